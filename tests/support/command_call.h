// Calling a host command function (args, out, err) as a test would run the
// command: what it printed to each stream and its exit status.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tallowmark::testing {

struct CommandOutcome {
  int status = -1;  // -1: the streams could not be made
  std::string out;
  std::string err;
};

// ReadAll: everything written to `file`, from its start.
inline std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, n);
  return text;
}

template <typename Command>
CommandOutcome CallCommand(Command command, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CommandOutcome outcome;
  if (out != nullptr && err != nullptr) {
    outcome.status = command(args, out, err);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
  }
  if (out != nullptr) std::fclose(out);
  if (err != nullptr) std::fclose(err);
  return outcome;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tallowmark::testing

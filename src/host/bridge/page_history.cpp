/*
 * Keeps the record of what web pages did with the user's keys, and the per-origin certificates
 * grant, as small files in a profile folder. AppendHistory turns a HistoryEntry into one compact
 * JSON line and appends it to the history file. RunHistory later reads that file whole, keeps each
 * line that parses as an object, and prints them as JSON lines or as an aligned table.
 * CertificatesGrant stores, per origin, the millisecond time of its grant in one JSON object.
 * Granted only reads that object, while Remember rewrites it under an exclusive flock on a
 * separate lock file, so hosts running at once do not lose each other's entries.
 */
#include "host/bridge/page_history.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/terminal_text.h"
#include "platform/crypto.h"
#include "platform/files_io.h"
#include "platform/profile_files.h"

namespace tallowmark::host {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Remember holds its lock on this second file, which is never rewritten, rather than on the grants
// file it replaces.
constexpr std::string_view kGrantsFile = "bridge-certificates";
constexpr std::string_view kGrantsLock = "bridge-certificates.lock";
// The grants file holds a few origins; anything larger is not ours.
constexpr std::uintmax_t kMaxGrantsBytes = 1 << 20;
// The history grows a line per consent; it is read whole up to this size.
constexpr std::uintmax_t kMaxHistoryBytes = 64ull << 20;

// Compact one-line JSON; invalid UTF-8 in a string is replaced instead of throwing, so a bad
// origin or certificate name cannot abort a write or a listing.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// UTC to the second, a 20-character text of the form YYYY-MM-DDTHH:MM:SSZ that RunHistory
// recognises by its length and its T and Z positions; empty if gmtime_r fails.
std::string IsoTime(Clock::time_point at) {
  const std::time_t seconds = Clock::to_time_t(at);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Milliseconds since the system clock's epoch, the integer stored for each grant.
int64_t Millis(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Read without following a symlink and capped at kMaxGrantsBytes; a failed read, a failed parse
// (exceptions are off, so parse gives a discarded value) or content that is not an object all
// count as an empty object, so nothing is granted.
Json ReadGrants(const std::filesystem::path& path) {
  platform::ReadOptions options;
  options.max_bytes = kMaxGrantsBytes;
  options.follow_links = false;
  const platform::ReadResult read = platform::ReadFileWhole(path, options);
  if (read.status != platform::ReadStatus::kOk) return Json::object();
  Json json = Json::parse(read.bytes.begin(), read.bytes.end(), nullptr, false);
  return json.is_object() ? json : Json::object();
}

// Chinese table labels for the use names HistoryEntry lists; any other value prints as ?.
std::string_view UseText(std::string_view use) {
  if (use == "sign") return "签名";
  if (use == "open") return "解密";
  if (use == "envelope") return "加密给他人";
  if (use == "release") return "交出解密内容";
  if (use == "certificates") return "查看证书";
  return "?";
}

std::string_view AnswerText(std::string_view answer) {
  if (answer == "allow") return "允许";
  if (answer == "always") return "始终允许";
  if (answer == "deny") return "拒绝";
  return "?";
}

// Member: a string member of a history line, control characters shown as
// blanks so a line cannot steer the terminal.
std::string Member(const Json& line, const char* name) {
  // A missing member, or one that is not a string, reads as empty, so a line lacking a field still
  // prints.
  const auto found = line.find(name);
  if (found == line.end() || !found->is_string()) return {};
  std::string text = found->get<std::string>();
  for (char& c : text) {
    // Bytes 0x00 to 0x1F and DEL become spaces; bytes 0x80 and above are kept, so multibyte UTF-8
    // text is unchanged.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

}  // namespace

bool AppendHistory(const std::filesystem::path& dir, const HistoryEntry& entry,
                   Clock::time_point now) {
  // An empty dir means there is nowhere to keep history; the folder is made private before the
  // file is opened.
  if (dir.empty() || !platform::MakePrivateDirs(dir)) return false;
  // ordered_json keeps the members in this order; call, certificate and sha256 are left out when
  // empty.
  Json line;
  line["time"] = IsoTime(now);
  line["origin"] = entry.origin;
  line["method"] = entry.method;
  if (!entry.call.empty()) line["call"] = entry.call;
  line["use"] = entry.use;
  if (!entry.certificate.empty()) line["certificate"] = entry.certificate;
  if (!entry.sha256.empty()) line["sha256"] = entry.sha256;
  line["answer"] = entry.answer;
  const std::string text = Dump(line) + "\n";
  const std::filesystem::path path = dir / kHistoryFile;
  // O_NOFOLLOW refuses a symlink at the history path, and O_CREAT with 0600 makes a new file
  // owner-only; O_APPEND puts each single write at the end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat info {};
  // The target must be a regular file; an existing one with any group or other permission bits is
  // narrowed to 0600 before anything is written, and a failing fchmod fails the append.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ((info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  ok = ok && platform::WriteAll(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  ::close(fd);
  return ok;
}

// A grant holds from its stored millisecond for kGrantDays: 90 days is 90 * 24 hours =
// 7,776,000,000 ms. A stored time later than now, or a value that is not an integer, is no grant.
bool CertificatesGrant::Granted(std::string_view origin, Clock::time_point now) const {
  if (dir_.empty()) return false;
  const Json grants = ReadGrants(dir_ / kGrantsFile);
  const auto found = grants.find(std::string(origin));
  if (found == grants.end() || !found->is_number_integer()) return false;
  const int64_t granted = found->get<int64_t>();
  const int64_t lasts =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * kGrantDays))
          .count();
  return granted <= Millis(now) && Millis(now) - granted < lasts;
}

bool CertificatesGrant::Remember(std::string_view origin, Clock::time_point now) {
  if (dir_.empty() || !platform::MakePrivateDirs(dir_)) return false;
  // The exclusive flock is held across the whole read, prune and rewrite and released when the
  // descriptor closes, so two hosts remembering origins at once each keep the other's entry.
  const int lock =
      ::open((dir_ / kGrantsLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  bool ok = ::flock(lock, LOCK_EX) == 0;
  if (ok) {
    Json grants = ReadGrants(dir_ / kGrantsFile);
    // Grants past their time are dropped, so the file stays small.
    for (auto it = grants.begin(); it != grants.end();) {
      // Each entry is checked through Granted, which reads the file again by its key; expired and
      // non-integer entries are erased alike.
      if (!it->is_number_integer() || !Granted(it.key(), now)) {
        it = grants.erase(it);
      } else {
        ++it;
      }
    }
    // The new or repeated origin is stamped with now, which restarts its kGrantDays.
    grants[std::string(origin)] = Millis(now);
    const std::string text = Dump(grants) + "\n";
    ok = platform::WriteFileAtomic(dir_ / kGrantsFile,
                                   {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                   platform::WriteOptions{});
  }
  ::close(lock);
  return ok;
}

int RunHistory(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  bool json = false;
  // Any argument other than --json is a usage error with status 2.
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      std::fprintf(err, "用法：tallowmark history [--json]\n");
      return 2;
    }
  }
  platform::ReadOptions options;
  options.max_bytes = kMaxHistoryBytes;
  options.follow_links = false;
  const std::filesystem::path path = platform::ProfileDir() / kHistoryFile;
  const platform::ReadResult read = platform::ReadFileWhole(path, options);
  // An over-large history is reported with status 1; any other status that is not kOk, such as a
  // missing file, leaves the list empty.
  if (read.status == platform::ReadStatus::kTooLarge) {
    std::fprintf(err, "记录文件 %s 超过 64 MiB，请移走或删除后再查看\n", path.c_str());
    return 1;
  }
  std::vector<Json> lines;
  if (read.status == platform::ReadStatus::kOk) {
    const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()),
                                read.bytes.size());
    std::size_t at = 0;
    // Splits at newlines; a last line without a newline is still read, and blank or unparseable
    // lines are skipped.
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      Json line = Json::parse(text.substr(at, end - at), nullptr, false);
      if (line.is_object()) lines.push_back(std::move(line));
      at = end + 1;
    }
  }
  // --json reprints each kept line compacted, and prints nothing for an empty history.
  if (json) {
    for (const Json& line : lines) std::fprintf(out, "%s\n", Dump(line).c_str());
    return 0;
  }
  if (lines.empty()) {
    std::fprintf(out, "还没有网页使用过本机的证书或密钥\n");
    return 0;
  }
  // The same widths go to PadRight for the header and every row, keeping the columns lined up.
  std::fprintf(out, "%s  %s  %s  %s  %s\n", PadRight("时间 (UTC)", 20).c_str(),
               PadRight("网页", 32).c_str(), PadRight("操作", 36).c_str(),
               PadRight("回答", 8).c_str(), "证书");
  for (const Json& line : lines) {
    const std::string call = Member(line, "call");
    // The operation column is the use label followed by the called method where the line records
    // one, else by the consent's method.
    const std::string operation = std::string(UseText(Member(line, "use"))) + " " +
                                  (call.empty() ? Member(line, "method") : call);
    std::string certificate = Member(line, "certificate");
    // The hash follows the certificate name, or stands alone when there is none.
    if (const std::string hash = Member(line, "sha256"); !hash.empty()) {
      certificate += (certificate.empty() ? "SHA-256 " : "  SHA-256 ") + hash;
    }
    std::string time = Member(line, "time");  // 2026-12-13T12:00:00Z, shown as UTC
    // A time in the form IsoTime writes shows as date, a space and time, without T and Z; any
    // other text prints as it is.
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z')
      time = time.substr(0, 10) + " " + time.substr(11, 8);
    std::fprintf(out, "%s  %s  %s  %s  %s\n", PadRight(time, 20).c_str(),
                 PadRight(Member(line, "origin"), 32).c_str(), PadRight(operation, 36).c_str(),
                 PadRight(AnswerText(Member(line, "answer")), 8).c_str(), certificate.c_str());
  }
  return 0;
}

}  // namespace tallowmark::host

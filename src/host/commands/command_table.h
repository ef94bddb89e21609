// The `tallowmark` program's commands, listed once: the usage text, `help
// COMMAND` and the dispatch in main.cpp all read this table.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace tallowmark::host {

using CommandHandler = int (*)(std::span<const std::string> args, std::FILE* out, std::FILE* err);

struct Command {
  std::string_view name;
  // The command's usage lines, each starting with two spaces and the
  // command's words; a line indented by six spaces explains the one above.
  std::string_view usage;
  // Null for a word that main.cpp answers itself (`help`).
  CommandHandler run;
};

// Commands: every command in the order the usage text lists them.
std::span<const Command> Commands();

// FindCommand: the command named `name`, or null.
const Command* FindCommand(std::string_view name);

// UsageText: "usage: tallowmark COMMAND ...\n" and every command's lines.
const std::string& UsageText();

// CommandHelp: the usage lines that start with the words `words` (a command,
// or a command and its first argument, as "store import"), with the lines
// that explain them, after "usage: tallowmark ...\n"; empty when no line
// does.
std::string CommandHelp(std::string_view words);

}  // namespace tallowmark::host

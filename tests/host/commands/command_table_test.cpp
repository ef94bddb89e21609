#include "host/commands/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tallowmark::host {
namespace {

// Every command appears once, each of its usage lines names it, and the
// usage text is the table's lines in order.
TEST(CommandTableTest, UsageTextIsTheTableInOrder) {
  std::set<std::string_view> names;
  std::string lines;
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    EXPECT_TRUE(names.insert(command.name).second) << "listed twice";
    ASSERT_FALSE(command.usage.empty());
    EXPECT_EQ(command.usage.back(), '\n');
    const std::string head = "  " + std::string(command.name);
    EXPECT_TRUE(command.usage.starts_with(head + " ") || command.usage.starts_with(head + "\n"));
    EXPECT_EQ(FindCommand(command.name), &command);
    EXPECT_EQ(command.run == nullptr, command.name == "help");
    lines += command.usage;
  }
  EXPECT_EQ(UsageText(), "usage: tallowmark COMMAND ...\n" + lines);
  EXPECT_EQ(FindCommand("nosuch"), nullptr);
  EXPECT_EQ(FindCommand("demo-"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

TEST(CommandTableTest, HelpPicksTheLinesOfOneCommand) {
  struct Case {
    const char* words;
    std::string help;  // empty: no line starts with the words
  };
  const Case cases[] = {
      {"demo",
       "usage: tallowmark ...\n"
       "  demo          sign, verify and take apart a form on a throwaway test PKI\n"},
      {"run",
       "usage: tallowmark ...\n"
       "  run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]\n"
       "      create one control and feed it one call per line (JSON arrays)\n"},
      {"origins forget",
       "usage: tallowmark ...\n"
       "  origins forget ORIGIN|--all   forget one origin's grants, or all of them\n"},
      {"store list", "usage: tallowmark ...\n  store list [STORE] [--json]\n"},
      {"dem", ""},
      {"", ""},
      {"create", ""},  // words of an explaining line are not a command
      {"usage:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(CommandHelp(c.words), c.help);
  }
  // Each command's help holds all of its own lines and no other command's.
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    EXPECT_EQ(CommandHelp(command.name), "usage: tallowmark ...\n" + std::string(command.usage));
  }
}

}  // namespace
}  // namespace tallowmark::host

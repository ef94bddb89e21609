#include "platform/profile_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;

// A uid that owns nothing on a test machine.
constexpr uid_t kStranger = 4242;

class ProfileRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tallowmark-profile-rule-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

enum class Entry { kFile, kFolder, kLink, kMissing };

TEST_F(ProfileRuleTest, ModesLinksAndMissingEntries) {
  struct Case {
    const char* name;
    Entry entry;
    mode_t mode;
    ProfileEntryFault fault;
    const char* reason;
  };
  const Case cases[] = {
      {"private file", Entry::kFile, 0600, ProfileEntryFault::kNone, ""},
      {"private folder", Entry::kFolder, 0700, ProfileEntryFault::kNone, ""},
      {"readable by others", Entry::kFile, 0644, ProfileEntryFault::kNone, ""},
      {"folder open to read", Entry::kFolder, 0755, ProfileEntryFault::kNone, ""},
      {"file writable by its group", Entry::kFile, 0660, ProfileEntryFault::kGroupWritable,
       " is writable by its group (mode 0660)"},
      {"folder writable by its group", Entry::kFolder, 0770, ProfileEntryFault::kGroupWritable,
       " is writable by its group (mode 0770)"},
      {"writable by others", Entry::kFile, 0602, ProfileEntryFault::kOthersWritable,
       " is writable by others (mode 0602)"},
      {"writable by everybody", Entry::kFolder, 0777, ProfileEntryFault::kOthersWritable,
       " is writable by others (mode 0777)"},
      {"sticky and writable by others", Entry::kFolder, 01777, ProfileEntryFault::kOthersWritable,
       " is writable by others (mode 1777)"},
      // A link of the user's own is judged by what it points at.
      {"link to a private file", Entry::kLink, 0600, ProfileEntryFault::kNone, ""},
      {"link to a file writable by others", Entry::kLink, 0666, ProfileEntryFault::kOthersWritable,
       " is writable by others (mode 0666)"},
      {"missing", Entry::kMissing, 0, ProfileEntryFault::kNone, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / ("entry-" + std::to_string(n++));
    switch (c.entry) {
      case Entry::kFile: std::ofstream(path) << "x"; break;
      case Entry::kFolder: fs::create_directory(path); break;
      case Entry::kLink: {
        const fs::path target = path.string() + "-target";
        std::ofstream(target) << "x";
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        fs::create_symlink(target, path);
        break;
      }
      case Entry::kMissing: break;
    }
    if (c.entry == Entry::kFile || c.entry == Entry::kFolder) {
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    const ProfileEntryVerdict verdict = JudgeProfileEntry(path, ::geteuid());
    EXPECT_EQ(verdict.fault, c.fault);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.exists, c.entry != Entry::kMissing);
    EXPECT_EQ(verdict.link, c.entry == Entry::kLink);
    EXPECT_EQ(UnsafeProfileEntry(path), c.reason);
  }
}

// The owner: the user or root may own an entry, nobody else. Which uid
// counts as the user is the seam: an entry of this process's user is
// foreign to a stranger; as root, a file can be given to the stranger.
TEST_F(ProfileRuleTest, OwnerIsTheUserOrRoot) {
  const fs::path mine = dir_ / "mine";
  std::ofstream(mine) << "x";
  ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
  const uid_t me = ::geteuid();

  EXPECT_EQ(JudgeProfileEntry(mine, me).fault, ProfileEntryFault::kNone);
  // "/" belongs to root, which every user may rely on.
  EXPECT_EQ(JudgeProfileEntry("/", kStranger).fault, ProfileEntryFault::kNone);

  if (me != 0) {
    const ProfileEntryVerdict verdict = JudgeProfileEntry(mine, kStranger);
    EXPECT_EQ(verdict.fault, ProfileEntryFault::kForeignOwner);
    EXPECT_EQ(verdict.reason, " is owned by another user (uid " + std::to_string(me) + ")");
  } else {
    // Root's own files pass for root whoever asks, so give one away.
    EXPECT_EQ(JudgeProfileEntry(mine, kStranger).fault, ProfileEntryFault::kNone);
    ASSERT_EQ(::chown(mine.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
    const ProfileEntryVerdict verdict = JudgeProfileEntry(mine, me);
    EXPECT_EQ(verdict.fault, ProfileEntryFault::kForeignOwner);
    EXPECT_EQ(verdict.reason, " is owned by another user (uid 4242)");
    EXPECT_EQ(verdict.owner, kStranger);
    EXPECT_EQ(JudgeProfileEntry(mine, kStranger).fault, ProfileEntryFault::kNone);
    // Another user's link is not followed, whatever it points at.
    const fs::path link = dir_ / "link";
    fs::create_symlink("/", link);
    ASSERT_EQ(::lchown(link.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
    const ProfileEntryVerdict linked = JudgeProfileEntry(link, me);
    EXPECT_TRUE(linked.link);
    EXPECT_EQ(linked.fault, ProfileEntryFault::kForeignOwner);
    EXPECT_EQ(linked.reason, " is owned by another user (uid 4242)");
  }
}

// The control refuses a path when any folder from the profile down to it,
// or the path itself, breaks the rule, and names the one that does.
TEST_F(ProfileRuleTest, CheckProfilePathWalksFromTheProfileDown) {
  const fs::path profile = dir_ / "profile";
  fs::create_directories(profile / "stores" / "my");
  ASSERT_EQ(::chmod(profile.c_str(), 0700), 0);
  const testing::ScopedEnv home("TALLOWMARK_HOME", profile.string());

  const fs::path contents = profile / "stores" / "my" / "contents";
  EXPECT_TRUE(CheckProfilePath(contents));
  EXPECT_EQ(ProfilePathRefusal(contents), "");

  ASSERT_EQ(::chmod((profile / "stores").c_str(), 0777), 0);
  EXPECT_FALSE(CheckProfilePath(contents));
  EXPECT_EQ(ProfilePathRefusal(contents),
            (profile / "stores").string() + " is writable by others (mode 0777)");
  ASSERT_EQ(::chmod((profile / "stores").c_str(), 0700), 0);

  fs::create_directory(dir_ / "elsewhere");
  ASSERT_EQ(::chmod((dir_ / "elsewhere").c_str(), 0700), 0);
  fs::create_directory_symlink(dir_ / "elsewhere", profile / "stores" / "ca");
  EXPECT_TRUE(CheckProfilePath(profile / "stores" / "ca" / "contents"));
  ASSERT_EQ(::chmod((dir_ / "elsewhere").c_str(), 0777), 0);
  EXPECT_FALSE(CheckProfilePath(profile / "stores" / "ca" / "contents"));
  EXPECT_EQ(ProfilePathRefusal(profile / "stores" / "ca" / "contents"),
            (profile / "stores" / "ca").string() + " is writable by others (mode 0777)");
}

// A command that saw a refusal asks afresh which of the files the control
// checks is refused: each store's contents, the key set's secret and keys.
TEST_F(ProfileRuleTest, ProfileRefusalNamesTheRefusedFile) {
  const fs::path profile = dir_ / "profile";
  const fs::path keys = profile / "keys" / "default";
  fs::create_directories(profile / "stores" / "my");
  fs::create_directories(keys);
  for (const fs::path& file : {profile / "stores" / "my" / "contents", keys / "secret",
                               keys / "0a1b.key", keys / "notes.txt"}) {
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  for (const fs::path& dir :
       {profile, profile / "stores", profile / "stores" / "my", profile / "keys", keys}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
  const testing::ScopedEnv home("TALLOWMARK_HOME", profile.string());
  EXPECT_EQ(ProfileRefusal(), "");

  const struct {
    const char* label;
    fs::path path;
    mode_t mode;
    bool refused;
  } cases[] = {
      {"a store's contents", profile / "stores" / "my" / "contents", 0666, true},
      {"a key", keys / "0a1b.key", 0620, true},
      {"the key set's folder", keys, 0777, true},
      {"a file the control never reads", keys / "notes.txt", 0666, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const std::string refusal = ProfileRefusal();
    if (c.refused) {
      EXPECT_EQ(refusal.rfind(c.path.string() + " is writable by ", 0), 0u) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
  }
}

}  // namespace
}  // namespace tallowmark::platform

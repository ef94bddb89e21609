/*
 * Tests ReadFileWhole and WriteFileAtomic against real files in a fresh temporary folder for each
 * test. The fixture names that folder after the process id and the test name. It empties the
 * folder before and after each test, and its helpers put, get, list and stat entries there. Small
 * builders return ReadOptions or WriteOptions with one field changed from its default.
 * Table-driven cases check read statuses, bytes and errno values, and the permission bits of
 * written files under a fixed umask. Further tests check that failed writes set errno and leave
 * the target alone, and that Listing shows no temporary file after writes.
 */
#include "platform/files_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;

class FilesIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests apart, and remove_all
    // first clears anything left by an earlier run that was killed.
    dir_ = fs::temp_directory_path() /
           ("files-io-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorting makes the comparison with expected vectors independent of the order in which
    // directory entries are returned.
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t ModeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so results compare directly with values such as 0600.
    return info.st_mode & 07777;
  }

  fs::path dir_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

ReadOptions Capped(std::uintmax_t max_bytes) {
  ReadOptions options;
  options.max_bytes = max_bytes;
  return options;
}
ReadOptions NoLinks() {
  ReadOptions options;
  options.follow_links = false;
  return options;
}
ReadOptions NonBlocking() {
  ReadOptions options;
  options.non_blocking = true;
  return options;
}
WriteOptions Mode(NewFileMode mode) {
  WriteOptions options;
  options.mode = mode;
  return options;
}
WriteOptions NoReplace() {
  WriteOptions options;
  options.replace = false;
  return options;
}

TEST_F(FilesIoTest, ReadOutcomes) {
  Put("four", "abcd");
  Put("empty", "");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "four", dir_ / "link");
  // No writer ever opens this FIFO, and a blocking open for reading would wait for one, so the
  // pipe case sets non_blocking.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* label;
    std::string name;
    ReadOptions options;
    ReadStatus status;
    int error;
    std::string bytes;
  };
  // The cap is inclusive: the 4-byte file reads under a cap of 4 but gives kTooLarge with no bytes
  // under 3. An empty file with a cap of 0 still reads as kOk.
  const std::vector<Case> cases = {
      {"whole file", "four", {}, ReadStatus::kOk, 0, "abcd"},
      {"exactly at the cap", "four", Capped(4), ReadStatus::kOk, 0, "abcd"},
      {"one byte over the cap", "four", Capped(3), ReadStatus::kTooLarge, 0, ""},
      {"empty file, zero cap", "empty", Capped(0), ReadStatus::kOk, 0, ""},
      {"missing file", "absent", {}, ReadStatus::kOpenFailed, ENOENT, ""},
      {"a folder", "folder", {}, ReadStatus::kNotRegular, 0, ""},
      {"link followed", "link", {}, ReadStatus::kOk, 0, "abcd"},
      {"link refused", "link", NoLinks(), ReadStatus::kOpenFailed, ELOOP, ""},
      {"pipe not waited on", "pipe", NonBlocking(), ReadStatus::kNotRegular, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ReadResult read = ReadFileWhole(dir_ / c.name, c.options);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.bytes, Bytes(c.bytes));
  }
}

TEST_F(FilesIoTest, WriteModes) {
  // Under umask 027, a mode derived from the umask is 0666 & ~027 = 0640. The previous mask is
  // saved and restored after the loop.
  const mode_t mask = ::umask(027);
  Put("kept", "old");
  // 0604 keeps a read bit for others, which umask 027 clears, so seeing 0604 again proves that the
  // existing mode was kept.
  ASSERT_EQ(::chmod((dir_ / "kept").c_str(), 0604), 0);

  struct Case {
    const char* label;
    std::string name;
    NewFileMode mode;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"private whatever the umask", "private", NewFileMode::kPrivate, 0600},
      {"new file from the umask", "public", NewFileMode::kFromUmask, 0640},
      {"new file keeps nothing, so from the umask", "fresh", NewFileMode::kKeepExisting, 0640},
      {"replaced file keeps its mode", "kept", NewFileMode::kKeepExisting, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(WriteFileAtomic(dir_ / c.name, Bytes("new"), Mode(c.mode)));
    EXPECT_EQ(Get(c.name), "new");
    EXPECT_EQ(ModeOf(c.name), c.expected);
  }
  ::umask(mask);
  // No temporary file is left beside the targets.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"fresh", "kept", "private", "public"}));
}

TEST_F(FilesIoTest, WriteFailuresKeepErrnoAndLeaveNothing) {
  Put("existing", "old");
  fs::create_directory(dir_ / "folder");

  // errno is cleared before each call so that a value left over from earlier work cannot satisfy
  // the check.
  errno = 0;
  EXPECT_FALSE(WriteFileAtomic(dir_ / "existing", Bytes("new"), NoReplace()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Get("existing"), "old");

  errno = 0;
  EXPECT_FALSE(WriteFileAtomic(dir_ / "folder", Bytes("new"), WriteOptions{}));
  EXPECT_EQ(errno, EISDIR);

  errno = 0;
  EXPECT_FALSE(WriteFileAtomic(dir_ / "no-such-folder" / "file", Bytes("new"), WriteOptions{}));
  EXPECT_EQ(errno, ENOENT);

  // NoReplace still lets a new file be created; it refuses only an existing target.
  EXPECT_TRUE(WriteFileAtomic(dir_ / "created", Bytes("new"), NoReplace()));
  EXPECT_EQ(Get("created"), "new");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"created", "existing", "folder"}));
}

// A target name near the file system's limit has no room for a suffix; a
// short stem names the temporary file instead.
TEST_F(FilesIoTest, ShortTempStemServesLongNames) {
  // A 250-byte name leaves no room for the temporary name's suffix, so the default stem fails with
  // ENAMETOOLONG.
  const std::string name(250, 'n');
  errno = 0;
  EXPECT_FALSE(WriteFileAtomic(dir_ / name, Bytes("new"), WriteOptions{}));
  EXPECT_EQ(errno, ENAMETOOLONG);
  WriteOptions options;
  options.temp_stem = ".save-";
  EXPECT_TRUE(WriteFileAtomic(dir_ / name, Bytes("new"), options));
  EXPECT_EQ(Get(name), "new");
  // Only the target is listed, so the temporary file under the short stem was renamed away.
  EXPECT_EQ(Listing(), (std::vector<std::string>{name}));
}

}  // namespace
}  // namespace tallowmark::platform

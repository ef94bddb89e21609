// What hosts share: connection slots and the one dialog at a time, with
// several "hosts" in one process (flock holds between open files of one
// process as between processes).
#include "host/bridge/bridge_turns.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own folder under the temp directory, named from the process id and the test
// name, so tests run in parallel or left over from an earlier run never share slots or wait
// entries.
class BridgeTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-turns-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared, not created: Take and DialogQueue are expected to create the folder themselves, and
    // the mode check at the end of the first test relies on that.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// With 4 slots per origin and 16 in all, a takes 4, and b4 to b15 take one each, making 16; after
// that any origin is refused.
TEST_F(BridgeTurnsTest, SlotsAreCountedPerOriginAndInAllAndFreedWithTheirHolder) {
  std::vector<ConnectionSlot> held;
  for (int i = 0; i < ConnectionSlot::kPerOrigin; ++i) {
    std::optional<ConnectionSlot> slot = ConnectionSlot::Take(dir_, "https://a.example");
    ASSERT_TRUE(slot.has_value()) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(ConnectionSlot::Take(dir_, "https://a.example").has_value());
  EXPECT_FALSE(ConnectionSlot::Take(dir_, "https://a.example").has_value()) << "and stays busy";
  for (int i = ConnectionSlot::kPerOrigin; i < ConnectionSlot::kInAll; ++i) {
    std::optional<ConnectionSlot> slot =
        ConnectionSlot::Take(dir_, "https://b" + std::to_string(i) + ".example");
    ASSERT_TRUE(slot.has_value()) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(ConnectionSlot::Take(dir_, "https://c.example").has_value());
  // Index 5 is past a's four slots (0 to 3), so this destroys one b slot; the expected effect is
  // that its place in the total is free again.
  held.erase(held.begin() + 5);  // one of the b origins' hosts ends
  // Only the total has room now: a's own limit is still full, so a stays refused while the new
  // origin c fits.
  EXPECT_FALSE(ConnectionSlot::Take(dir_, "https://a.example").has_value());
  EXPECT_TRUE(ConnectionSlot::Take(dir_, "https://c.example").has_value());
  // The folder that Take created must have only the owner's permission bits set.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder under /proc/self cannot be created, and the expected outcome is to grant rather than
// refuse: one more Take than kInAll still succeeds, and the queue hands out a turn at once.
TEST(BridgeTurns, WithoutAUsableFolderNothingIsLimitedOrQueued) {
  const fs::path nowhere = "/proc/self/nonexistent/tallowmark";
  for (int i = 0; i < ConnectionSlot::kInAll + 1; ++i) {
    EXPECT_TRUE(ConnectionSlot::Take(nowhere, "https://a.example").has_value());
  }
  DialogQueue queue(nowhere);
  EXPECT_TRUE(queue.Wait([] { return true; }).has_value());
}

// Requests of several hosts queue in arrival order; one whose connection
// goes while it waits is dropped and never shown.
TEST_F(BridgeTurnsTest, DialogsAreShownOneAtATimeInArrivalOrderAndGoneRequestsDropped) {
  // The test takes the turn first, so every host thread below must queue behind it.
  DialogQueue queue(dir_, 5ms);
  std::optional<DialogQueue::Turn> first = queue.Wait([] { return true; });
  ASSERT_TRUE(first.has_value());

  std::mutex mutex;
  std::vector<int> shown;
  std::atomic<int> showing{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> third_wanted{true};
  std::atomic<bool> third_dropped{false};
  // Each thread opens its own DialogQueue on the same folder, as a separate host would; `showing`
  // goes above 1 only if two turns overlap, and the 10 ms sleep keeps each turn open long enough
  // for an overlap to show.
  const auto host = [&](int number, std::atomic<bool>* wanted, std::atomic<bool>* dropped) {
    DialogQueue own(dir_, 5ms);
    std::optional<DialogQueue::Turn> turn =
        own.Wait([wanted] { return wanted == nullptr || wanted->load(); });
    if (!turn) {
      if (dropped != nullptr) *dropped = true;
      return;
    }
    if (++showing > 1) overlapped = true;
    {
      std::lock_guard lock(mutex);
      shown.push_back(number);
    }
    std::this_thread::sleep_for(10ms);
    --showing;
  };
  // Counts the wait- files, one per queued request; the turn holder's file stays until its Turn
  // ends, so with hosts 2 to 6 queued the count is 6.
  const auto waiting = [&] {
    return std::count_if(fs::directory_iterator(dir_), fs::directory_iterator(),
                         [](const fs::directory_entry& entry) {
                           return entry.path().filename().string().starts_with("wait-");
                         });
  };
  // Until `done` holds, for at most 10 s.
  const auto until = [](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    return done();
  };
  std::vector<std::thread> hosts;
  // Host n is started only after the count reaches n (the test's own entry plus hosts 2 to n),
  // which fixes the arrival order the test later checks.
  for (int number = 2; number <= 6; ++number) {
    hosts.emplace_back(host, number, number == 3 ? &third_wanted : nullptr,
                       number == 3 ? &third_dropped : nullptr);
    // Each arrives after the one before it has joined the queue.
    EXPECT_TRUE(until([&] { return waiting() == number; })) << number;
  }
  third_wanted = false;  // the third's page closes while the first is still shown
  EXPECT_TRUE(until([&] { return third_dropped.load(); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(shown.empty()) << "nothing is shown while the first dialog is open";
  }
  first.reset();
  for (std::thread& thread : hosts) thread.join();
  // The four hosts that still wanted a dialog, in arrival order; 3 was dropped while it waited.
  EXPECT_EQ(shown, (std::vector<int>{2, 4, 5, 6}));
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(waiting(), 0) << "no request is left waiting";
}

// Nobody else is queued, so this request is first in line; its predicate is false, so it gets no
// Turn, and its wait entry must still be removed.
TEST_F(BridgeTurnsTest, ARequestWhoseConnectionWentIsNotShownEvenInItsTurn) {
  DialogQueue queue(dir_, 5ms);
  EXPECT_FALSE(queue.Wait([] { return false; }).has_value());
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("wait-"))
        << entry.path() << ": it left the queue";
  }
}

// A wait file whose lock nobody holds, as a host that died would leave, must not block: Wait
// returns a turn well within 5 s and deletes the file.
TEST_F(BridgeTurnsTest, ARequestLeftByAHostThatDiedHoldsNobodyUp) {
  fs::create_directories(dir_);
  const fs::path left = dir_ / "wait-0000000000000000005";
  std::ofstream(left) << "";  // nobody holds its lock
  DialogQueue queue(dir_, 5ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(queue.Wait([] { return true; }).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace tallowmark::host

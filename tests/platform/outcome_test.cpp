// Outcome: success and failure are its own flag; the error value is only
// the reason.
#include "platform/outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/error_values.h"

namespace tallowmark::platform {
namespace {

// Parse: a value-carrying outcome as the platform's functions make them.
Outcome<std::unique_ptr<std::string>> Parse(bool ok) {
  if (!ok) return Failure{error::kAsn1Error};
  auto made = std::make_unique<std::string>("made");
  return made;  // a move-only value moves in
}

TEST(Outcome, SuccessFailureAndTheirValues) {
  Outcome<std::unique_ptr<std::string>> parsed = Parse(true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.error(), error::kSuccess);
  EXPECT_EQ(*parsed.value(), "made");
  const std::unique_ptr<std::string> taken = std::move(parsed).value();
  EXPECT_EQ(*taken, "made");

  const Outcome<std::unique_ptr<std::string>> failed = Parse(false);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), error::kAsn1Error);

  const Outcome<> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.error(), error::kSuccess);
  const Outcome<> refused = Failure{error::kNoKeyProperty};
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), error::kNoKeyProperty);
}

// The value is reached as through a pointer, and value_or gives the
// fallback only after a failure, never in place of a value (empty included).
TEST(Outcome, PointerAccessAndFallback) {
  Outcome<std::string> named = std::string("CN=a");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), 4u);
  *named += ", O=b";
  EXPECT_EQ(named.value(), "CN=a, O=b");
  EXPECT_EQ(named.value_or("?"), "CN=a, O=b");
  const Outcome<std::string> empty = std::string();
  EXPECT_EQ(empty.value_or("?"), "");
  const Outcome<std::string> refused = Failure{error::kAsn1Error};
  EXPECT_EQ(refused.value_or("?"), "?");
}

// A layer that fails without a reason still fails: callers map the missing
// reason themselves (signing turns it into its own failure code).
TEST(Outcome, FailureWithoutAReasonIsStillAFailure) {
  const Outcome<> bare = Failure{error::kSuccess};
  EXPECT_FALSE(bare);
  EXPECT_EQ(bare.error(), error::kSuccess);
  const Outcome<int> bare_value = Failure{error::kSuccess};
  EXPECT_FALSE(bare_value);
}

}  // namespace
}  // namespace tallowmark::platform

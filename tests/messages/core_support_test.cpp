// GuardCore: the wall that keeps exceptions inside a message core.
#include "messages/core_support.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace tallowmark::messages {
namespace {

TEST(GuardCore, TurnsEachFailureIntoTheRightCode) {
  EXPECT_EQ(GuardCore(code::kSignFailed, [] { return int32_t{7}; }), 7);
  EXPECT_EQ(GuardCore(code::kSignFailed, []() -> int32_t { throw std::bad_alloc(); }),
            code::kOutOfMemory);
  // A logic error is the core's own failure, never memory exhaustion.
  EXPECT_EQ(GuardCore(code::kSignFailed, []() -> int32_t { throw std::runtime_error("x"); }),
            code::kSignFailed);
  EXPECT_EQ(GuardCore(code::kOpenFailed, []() -> int32_t { throw 1; }), code::kOpenFailed);
}

}  // namespace
}  // namespace tallowmark::messages

// GuardCore: the wall that keeps exceptions inside a message core; the
// output a core makes in the string it is handed.
#include "messages/core_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/base64.h"

namespace tallowmark::messages {
namespace {

TEST(GuardCore, TurnsEachFailureIntoTheRightCode) {
  EXPECT_EQ(GuardCore(code::kSignFailed, [] { return CoreResult(CoreFailure{-7}); }).code(), -7);
  EXPECT_EQ(GuardCore(code::kSignFailed, []() -> CoreResult { throw std::bad_alloc(); }).code(),
            code::kOutOfMemory);
  // A logic error is the core's own failure, never memory exhaustion.
  EXPECT_EQ(
      GuardCore(code::kSignFailed, []() -> CoreResult { throw std::runtime_error("x"); }).code(),
      code::kSignFailed);
  EXPECT_EQ(GuardCore(code::kOpenFailed, []() -> CoreResult { throw 1; }).code(),
            code::kOpenFailed);
  // A failure carries no output; a success hands its output through.
  EXPECT_TRUE(GuardCore(code::kOpenFailed, []() -> CoreResult { throw 1; }).output().empty());
  CoreResult made = GuardCore(code::kSignFailed, [] { return CoreResult(std::string("out")); });
  ASSERT_TRUE(made);
  EXPECT_EQ(made.code(), 0);
  EXPECT_EQ(std::move(made).output(), "out");
}

// The text of the whole message, written in one call.
std::string WholeText(const std::vector<uint8_t>& message) {
  std::string text(static_cast<std::size_t>(EncodedLinesLength(message.size())), '\0');
  int32_t written = 0;
  EXPECT_EQ(EncodeBase64Lines(
                message, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()),
                written),
            0);
  text.resize(static_cast<std::size_t>(written));
  return text;
}

TEST(EncodeMessageText, EncodedTextIsTheWholeMessagesTextWhateverTheStringHeld) {
  // A large message is written a piece (393,216 bytes) at a time: the
  // pieces' texts must join to the one text, at a piece's edge and past it.
  struct Case {
    const char* name;
    std::size_t size;
    std::string reserved;
  } cases[] = {
      {"no bytes: one line feed", 0, ""},
      {"one short line, string held text", 5, "left over from before"},
      {"exactly one piece", 48 * 8192, ""},
      {"one byte past a piece", 48 * 8192 + 1, std::string(100, 'x')},
      {"three pieces and a part", 3 * 48 * 8192 + 1000, ""},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> message(c.size);
    for (std::size_t k = 0; k < message.size(); ++k) message[k] = static_cast<uint8_t>(k * 7 + 3);
    std::string reserved = std::move(c.reserved);
    reserved.reserve(64);
    CoreResult text = EncodeMessageText(message, std::move(reserved));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(text.output(), WholeText(message)) << c.name;
  }

  const std::vector<uint8_t> content = {'a', 0, 'b'};
  CoreResult copied = ContentOutput(content, std::string("old content, longer"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied.output(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tallowmark::messages

// The native messaging framing and the chunked replies.
#include "host/bridge/native_messaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallowmark::host {
namespace {

// Copies the integer's in-memory bytes, so the prefix is in the machine's byte order, the same
// order EncodeFrame uses (checked at 151). On a little-endian machine, Length(5) is the bytes 05
// 00 00 00.
std::string Length(uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

// PieceSource hands out its bytes at most `piece` at a time, as a pipe may.
class PieceSource : public ByteSource {
 public:
  // `piece` must be nonzero. With 0, every Read returns 0 and the input looks finished at once.
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t Read(std::span<uint8_t> out) override {
    // Takes the smallest of the room in `out`, the piece size and the bytes still unsent. Once
    // everything is handed out it returns 0, which is how the cases reach kEnd or kTruncated.
    const std::size_t n = std::min({out.size(), piece_, bytes_.size() - at_});
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// HugeSource: a length header for `body` zero bytes that are made as they
// are read, then `tail`; counts the largest single read asked for.
class HugeSource : public ByteSource {
 public:
  // The header announces `body` bytes, but they are only produced on demand. A body of
  // kMaxRequestBytes + 1 therefore never has to sit in memory.
  HugeSource(uint32_t body, std::string tail)
      : prefix_(Length(body)), body_(body), tail_(std::move(tail)) {}
  std::size_t Read(std::span<uint8_t> out) override {
    // Every requested span counts, including the header reads, so the test can bound the largest
    // read ReadFrame ever asks for.
    largest_ = std::max(largest_, out.size());
    if (at_ < prefix_.size()) {
      const std::size_t n = std::min(out.size(), prefix_.size() - at_);
      std::memcpy(out.data(), prefix_.data() + at_, n);
      at_ += n;
      return n;
    }
    // `body_` counts down the bytes still owed. `n` never exceeds it, so the narrowing cast keeps
    // its value.
    if (body_ > 0) {
      const std::size_t n = std::min<std::size_t>(out.size(), body_);
      std::memset(out.data(), 'x', n);
      body_ -= static_cast<uint32_t>(n);
      return n;
    }
    // After the header and body, the tail is served. Once it is used up, n is 0 and the stream
    // reads as ended.
    const std::size_t n = std::min(out.size(), tail_.size() - tail_at_);
    std::memcpy(out.data(), tail_.data() + tail_at_, n);
    tail_at_ += n;
    return n;
  }
  std::size_t largest() const { return largest_; }

 private:
  std::string prefix_;
  std::size_t at_ = 0;
  uint32_t body_;
  std::string tail_;
  std::size_t tail_at_ = 0;
  std::size_t largest_ = 0;
};

// One case: the raw input, the piece size the source hands out, the limit passed to ReadFrame, and
// the result and message text each successive call must give.
struct FrameCase {
  const char* name;
  std::string input;
  std::size_t piece;
  uint32_t limit;
  std::vector<std::pair<FrameResult, std::string>> expected;  // then the input is done
};

// The cases cover a frame split across many reads, an empty body, a stream ending inside the
// header or the body, a body exactly at the limit, and a body one byte over it. In that last case
// kTooLarge is returned, yet the next frame "{}" is still read, so the oversized body was
// consumed. With header 20 and limit 10 but only 4 bytes following, the cut-off wins over the
// size.
TEST(ReadFrame, SplitsJoinsAndRefusesAsTheLengthSays) {
  const std::string a = R"({"connect":"https://a.example"})";
  const std::string b = R"({"id":1,"call":["Base64Encode","中文"]})";
  const FrameCase cases[] = {
      {"two messages read one byte at a time",
       EncodeFrame(a) + EncodeFrame(b),
       1,
       kMaxRequestBytes,
       {{FrameResult::kMessage, a}, {FrameResult::kMessage, b}, {FrameResult::kEnd, ""}}},
      {"two messages in pieces of 3",
       EncodeFrame(a) + EncodeFrame(b),
       3,
       kMaxRequestBytes,
       {{FrameResult::kMessage, a}, {FrameResult::kMessage, b}, {FrameResult::kEnd, ""}}},
      {"an empty message",
       EncodeFrame(""),
       7,
       kMaxRequestBytes,
       {{FrameResult::kMessage, ""}, {FrameResult::kEnd, ""}}},
      {"no input at all", "", 7, kMaxRequestBytes, {{FrameResult::kEnd, ""}}},
      {"a cut-off length",
       Length(5).substr(0, 2),
       1,
       kMaxRequestBytes,
       {{FrameResult::kTruncated, ""}}},
      {"a cut-off body",
       Length(10) + "12345",
       4,
       kMaxRequestBytes,
       {{FrameResult::kTruncated, ""}}},
      {"a message at the limit",
       EncodeFrame("0123456789"),
       4,
       10,
       {{FrameResult::kMessage, "0123456789"}, {FrameResult::kEnd, ""}}},
      {"one byte over the limit, then a message",
       EncodeFrame("0123456789a") + EncodeFrame("{}"),
       4,
       10,
       {{FrameResult::kTooLarge, ""}, {FrameResult::kMessage, "{}"}, {FrameResult::kEnd, ""}}},
      {"over the limit and cut off", Length(20) + "0123", 4, 10, {{FrameResult::kTruncated, ""}}},
      {"garbage JSON is still a message",
       EncodeFrame("{not json"),
       2,
       kMaxRequestBytes,
       {{FrameResult::kMessage, "{not json"}, {FrameResult::kEnd, ""}}},
  };
  for (const FrameCase& c : cases) {
    PieceSource in(c.input, c.piece);
    // Starts non-empty so that every expected "" proves ReadFrame clears `message` on kEnd,
    // kTruncated and kTooLarge rather than leaving older text.
    std::string message = "left over";
    for (const auto& [result, text] : c.expected) {
      EXPECT_EQ(ReadFrame(in, message, c.limit), result) << c.name;
      EXPECT_EQ(message, text) << c.name;
    }
  }
}

// One byte over the default limit. The whole body must be drained in reads of at most 1 << 20 =
// 1,048,576 bytes, leaving the following frame intact and readable.
TEST(ReadFrame, DropsARequestOverSixtyFourMebibytesInSmallReadsAndGoesOn) {
  const std::string next = R"({"id":2,"call":["GetErrorCode"]})";
  HugeSource in(kMaxRequestBytes + 1, EncodeFrame(next));
  std::string message;
  EXPECT_EQ(ReadFrame(in, message), FrameResult::kTooLarge);
  EXPECT_TRUE(message.empty());
  EXPECT_LE(in.largest(), std::size_t{1} << 20) << "the body was not read in small pieces";
  EXPECT_EQ(ReadFrame(in, message), FrameResult::kMessage);
  EXPECT_EQ(message, next);
}

// "abc" gives a 4-byte header plus 3 body bytes, 7 in all. Reading the header back in native order
// gives 3.
TEST(EncodeFrame, PutsTheLengthInTheMachinesByteOrder) {
  const std::string frame = EncodeFrame("abc");
  ASSERT_EQ(frame.size(), 7u);
  uint32_t length = 0;
  std::memcpy(&length, frame.data(), 4);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(frame.substr(4), "abc");
}

// Chunks collects ChunkReply's messages.
std::vector<nlohmann::json> Chunks(int64_t id, std::string_view line, std::size_t chunk_bytes,
                                   std::size_t* largest) {
  // The sink accepts every message, so ChunkReply should send all chunks and report true. Each
  // message is parsed as JSON, which fails the test if a chunk is not valid JSON.
  std::vector<nlohmann::json> chunks;
  *largest = 0;
  const bool sent = ChunkReply(
      id, line,
      [&](std::string_view message) {
        *largest = std::max(*largest, EncodeFrame(message).size());
        chunks.push_back(nlohmann::json::parse(message));
        return true;
      },
      chunk_bytes);
  EXPECT_TRUE(sent);
  return chunks;
}

// Checks that every chunk carries the request id and that only the last has "more" false. The
// "chunk" strings, concatenated in order, must give back `line` exactly.
void ExpectRejoins(const char* name, const std::vector<nlohmann::json>& chunks, int64_t id,
                   std::string_view line) {
  ASSERT_FALSE(chunks.empty()) << name;
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["id"], id) << name;
    // i + 1 < size is true for every chunk before the last; for a single chunk it is false at
    // once.
    EXPECT_EQ(chunks[i]["more"], i + 1 < chunks.size()) << name << " chunk " << i;
    joined += chunks[i]["chunk"].get<std::string>();
  }
  EXPECT_EQ(joined, line) << name;
}

TEST(ChunkReply, ALargeReplyGoesOutInMessagesUnderTheBrowsersLimit) {
  // The worst case for escaping: a reply line full of quotes and backslashes.
  std::string line = R"({"method":"Base64Encode","status":0,"out":")";
  while (line.size() < (5u << 20)) line += R"(\"\\中文ABCdef)";
  line += R"("})";
  std::size_t largest = 0;
  const std::vector<nlohmann::json> chunks = Chunks(7, line, kChunkBytes, &largest);
  // The escaped, framed chunk must still fit under the host message limit.
  EXPECT_LT(largest, kMaxHostMessageBytes);
  EXPECT_GE(chunks.size(), 13u);
  ExpectRejoins("5 MiB", chunks, 7, line);
}

// `mixed` holds 1-, 3- and 4-byte UTF-8 sequences. Chunk sizes 1 to 5 each fall inside some
// character, yet every chunk must parse and the chunks must rejoin exactly.
TEST(ChunkReply, NeverSplitsACharacterAndSendsAnEmptyLineAsOneChunk) {
  std::size_t largest = 0;
  const std::string mixed = "a中文bc𝄞d中";
  for (std::size_t size : {1u, 2u, 3u, 4u, 5u}) {
    const std::vector<nlohmann::json> chunks = Chunks(1, mixed, size, &largest);
    ExpectRejoins("mixed text", chunks, 1, mixed);
  }
  // Even an empty line produces one chunk with empty text and more false, so the page always gets
  // a final chunk.
  const std::vector<nlohmann::json> empty = Chunks(3, "", kChunkBytes, &largest);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["chunk"], "");
  EXPECT_EQ(empty[0]["more"], false);
}

// ++sent < 2 gives true for the first send (sent 1) and false for the second (sent 2). ChunkReply
// must return false and stop there, although 100 bytes at 10 per chunk would need about ten sends.
TEST(ChunkReply, StopsWhenThePortIsGone) {
  int sent = 0;
  EXPECT_FALSE(ChunkReply(
      1, std::string(100, 'a'), [&](std::string_view) { return ++sent < 2; }, 10));
  EXPECT_EQ(sent, 2);
}

// NestingWithin holds when the deepest bracket depth is at most `limit`. In ["\\",[[1]]] the
// string is one escaped backslash, so it closes at the next quote and [[1]] inside the outer array
// reaches depth 3 > 2. In "]]]][[[" the leading closers do not push the count below zero, so the
// three openers reach 3 > 2.
TEST(NestingWithin, CountsBracketsOutsideStringsOnly) {
  const struct {
    const char* name;
    std::string json;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"flat", R"(["a",1,null])", 1, true},
      {"one too deep", R"([["a"]])", 1, false},
      {"objects count", R"({"a":{"b":[1]}})", 3, true},
      {"objects count, too deep", R"({"a":{"b":[1]}})", 2, false},
      {"brackets in a string", R"(["[[[{{{"])", 1, true},
      {"an escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"an escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, false},
      {"closers first do not lower the count", "]]]][[[", 2, false},
      {"100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'), 64, false},
  };
  for (const auto& c : cases) EXPECT_EQ(NestingWithin(c.json, c.limit), c.within) << c.name;
}

}  // namespace
}  // namespace tallowmark::host

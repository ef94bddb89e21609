#include "text/byte_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/wide_text.h"

namespace tallowmark {
namespace {

class ByteRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { wide::ForceIsa(wide::BestIsa()); }
};

using Mover = std::size_t (*)(const char*, std::size_t, char*);

// Every set, every stopping byte at every offset of a text longer than two
// vectors, copying into a separate buffer and moving back within one.
TEST_F(ByteRunsTest, StopAtTheFirstByteThatDoesNotQualifyAndNeverWriteFromIt) {
  const struct {
    const char* name;
    Mover move;
    std::string stops;
  } kernels[] = {
      {"MoveAscii", bytes::MoveAscii, std::string("\x80\xFF\xE4", 3)},
      {"MoveJsonPlain", bytes::MoveJsonPlain, std::string("\"\\\x1F\n\x80\xC3", 6)},
  };
  constexpr std::size_t kLength = 80;
  for (const wide::Isa isa : {wide::Isa::kPortable, wide::Isa::kSse2, wide::Isa::kAvx2}) {
    if (!wide::Available(isa)) continue;
    wide::ForceIsa(isa);
    for (const auto& k : kernels) {
      for (const char stop : k.stops) {
        for (std::size_t at = 0; at <= kLength; ++at) {
          SCOPED_TRACE(std::string(k.name) + " isa " + std::to_string(static_cast<int>(isa)) +
                       " stop at " + std::to_string(at));
          std::string in(kLength, 'a');
          for (std::size_t i = 0; i < kLength; ++i) in[i] = static_cast<char>('A' + i % 26);
          if (at < kLength) in[at] = stop;

          std::string out(kLength, '#');
          EXPECT_EQ(k.move(in.data(), in.size(), out.data()), at);
          EXPECT_EQ(out.substr(0, at), in.substr(0, at));
          EXPECT_EQ(out.substr(at), std::string(kLength - at, '#'));

          // Moved three bytes back within the same buffer: the stopping
          // byte and everything after it are still there to be read.
          std::string buffer = "xyz" + in;
          EXPECT_EQ(k.move(buffer.data() + 3, in.size(), buffer.data()), at);
          EXPECT_EQ(buffer.substr(0, at), in.substr(0, at));
          EXPECT_EQ(buffer.substr(3 + at), in.substr(at));

          std::size_t ascii = 0;
          while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
          EXPECT_EQ(bytes::AsciiPrefix(in.data(), in.size()), ascii);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallowmark

/*
 * Tests the gzip member packer and unpacker and the blob wrappers built on them. Random and Text
 * supply incompressible and highly compressible input, and Pack and Unpack wrap GzipPack and
 * GzipUnpack with buffers sized from the data. TempDir and RunGzip pass data through the external
 * gzip program so members can be checked in both directions. The tests cover header parsing and
 * damaged members, the sizes reported when a buffer is too small, the CompressBlob threshold and
 * DecompressBlob's all-or-nothing replacement.
 */
#include "asn1/blob_compression.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tallowmark::asn1 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Returns n random octets, which deflate cannot shrink. The zero case skips RAND_bytes because an
// empty vector's data() need not point anywhere.
Bytes Random(size_t n) {
  Bytes v(n);
  if (n != 0) RAND_bytes(v.data(), static_cast<int>(n));
  return v;
}

// Repeats the 44-character phrase so that the output compresses well. The sizeof minus 1 leaves
// out the terminating NUL, so for example i = 44 wraps back to 't'.
Bytes Text(size_t n) {
  static const char words[] = "the quick brown fox jumps over the lazy dog ";
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(words[i % (sizeof words - 1)]);
  return v;
}

// A folder of temporary files, removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer.
    // The returned name is copied into path_ before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "blob_compression_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // Removes the folder together with every file RunGzip left in it.
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& p, const Bytes& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Reads the whole file. The braces build the end-of-stream iterator.
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs the gzip program: "-c" compresses (storing the file name), "-dc"
// expands. Returns its output.
Bytes RunGzip(const TempDir& dir, const char* option, const Bytes& input) {
  // Each call reuses the same two file names, so a later call overwrites the files of the one
  // before it.
  const fs::path in = dir / "input.bin";
  const fs::path out = dir / "output.bin";
  WriteFile(in, input);
  const std::string cmd =
      std::string("gzip ") + option + " '" + in.string() + "' > '" + out.string() + "'";
  // EXPECT rather than ASSERT, so a failed command is reported with its text and the caller still
  // gets whatever output file exists.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFile(out);
}

// Hands GzipUnpack a buffer of exactly capacity octets. On success the buffer is trimmed to the
// reported size. On any other code it is emptied, so that the caller's comparisons never see
// leftover zeros.
int Unpack(const Bytes& in, Bytes& out, size_t capacity) {
  out.assign(capacity, 0);
  uint32_t size = 0;
  const int rc = GzipUnpack(in, out, size);
  out.resize(rc == kGzipOk ? size : 0);
  return rc;
}

Bytes Pack(const Bytes& in) {
  // The 64 spare octets cover the 10-octet header, the 8-octet trailer and deflate's growth on
  // incompressible input such as Random(70000).
  Bytes out(in.size() + 64);
  uint32_t size = 0;
  EXPECT_EQ(GzipPack(in, out, size), kGzipOk);
  out.resize(size);
  return out;
}

// Writes v little-endian. For example, 12345 = 0x3039 becomes 39 30 00 00.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Members written by the gzip program (which sets the name flag) expand,
// and members we write expand with gzip -d.
TEST(Gzip, InteroperatesWithGzipProgram) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"one octet", Bytes{0x41}},
      {"text", Text(1000)},
      {"random, several input chunks", Random(70000)},
      {"text, several output chunks", Text(200000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes member = RunGzip(dir, "-c", c.data);
    // A member longer than 10 octets has a full fixed header, so octet 3, the gzip flag octet, can
    // be read.
    ASSERT_GT(member.size(), 10u);
    EXPECT_EQ(member[3] & 0x08, 0x08) << "gzip stores the name";
    Bytes out;
    // The capacity is exactly the original size, so the expanded data must fit with no spare room.
    EXPECT_EQ(Unpack(member, out, c.data.size()), kGzipOk);
    EXPECT_EQ(out, c.data);

    const Bytes ours = Pack(c.data);
    // Our header is fixed: magic 1F 8B, method 8 (deflate), no flags, zero time, zero extra flags
    // and OS octet 11. Every packed member therefore starts with the same 10 octets.
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 10), (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 11}));
    EXPECT_EQ(RunGzip(dir, "-dc", ours), c.data);
  }
}

// Hand-made headers and damaged members around one known deflate stream.
TEST(Gzip, UnpackHeadersAndDamage) {
  const Bytes content = Text(300);
  const Bytes packed = Pack(content);
  // Drops Pack's fixed 10-octet header and keeps the deflate data and the 8-octet trailer (CRC-32
  // then length), so the lambda can put any hand-made header in front of them.
  const Bytes deflated(packed.begin() + 10, packed.end() - 8);
  const Bytes trailer(packed.end() - 8, packed.end());
  auto member = [&](Bytes header) {
    header.insert(header.end(), deflated.begin(), deflated.end());
    header.insert(header.end(), trailer.begin(), trailer.end());
    return header;
  };
  // Flags 0x1E set FHCRC 0x02, FEXTRA 0x04, FNAME 0x08 and FCOMMENT 0x10. The extra length is the
  // little-endian 03 00.
  const Bytes all_flags =
      member({0x1F, 0x8B, 8,   0x1E, 0,   0, 0, 0, 0, 3,  // extra, name, comment, hcrc
              3,    0,    'x', 'y',  'z',                 // extra field of 3
              'n',  'a',  'm', 'e',  0,                   // name
              'c',  0,                                    // comment
              0xAB, 0xCD});                               // header CRC, not checked
  Bytes bad_crc = packed;
  // Flips the low bit of the first CRC octet. The expanded data is unchanged, so only the trailer
  // check can catch it.
  bad_crc[packed.size() - 8] ^= 1;
  Bytes bad_length = packed;
  // Overwrites the little-endian length in the last four octets. The case table expects this to be
  // accepted.
  PutLe32(bad_length, packed.size() - 4, 12345);
  Bytes two_members = packed;
  two_members.insert(two_members.end(), packed.begin(), packed.end());
  Bytes one_extra = packed;
  one_extra.push_back(0);
  Bytes long_name = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3};
  long_name.insert(long_name.end(), 20000, 'n');
  long_name.push_back(0);
  long_name = member(long_name);
  // An extra length of FF FF (65535) claims far more octets than the member holds.
  Bytes extra_too_long = {0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF};
  extra_too_long = member(extra_too_long);
  Bytes unterminated_name = {0x1F, 0x8B, 8,   0x08, 0,   0,   0,   0,   0,  3,
                             'a',  'b',  'c', 'd',  'e', 'f', 'g', 'h', 'i'};

  struct Case {
    const char* name;
    Bytes in;
    int code;
  };
  const Case cases[] = {
      {"plain", packed, kGzipOk},
      {"every header field", all_flags, kGzipOk},
      {"wrong length field accepted", bad_length, kGzipOk},
      {"crc mismatch", bad_crc, kGzipDataError},
      {"second member after", two_members, kGzipDataError},
      {"one octet after", one_extra, kGzipDataError},
      {"trailer missing", Bytes(packed.begin(), packed.end() - 8), kGzipDataError},
      {"trailer short by one", Bytes(packed.begin(), packed.end() - 1), kGzipDataError},
      {"header beyond first chunk", long_name, kGzipDataError},
      {"extra field beyond input", extra_too_long, kGzipDataError},
      {"name without end", unterminated_name, kGzipDataError},
      {"bad magic",
       [&] {
         Bytes b = packed;
         b[1] = 0x8C;
         return b;
       }(),
       kGzipDataError},
      {"method not deflate",
       [&] {
         Bytes b = packed;
         b[2] = 7;
         return b;
       }(),
       kGzipDataError},
      {"reserved flag",
       [&] {
         Bytes b = packed;
         b[3] = 0x20;
         return b;
       }(),
       kGzipDataError},
      {"damaged deflate data",
       [&] {
         Bytes b = packed;
         // An 0xFF first octet declares block type 3, which deflate reserves. The data error
         // therefore comes from the inflater.
         b[10] = 0xFF;
         b[11] = 0xFF;
         return b;
       }(),
       kGzipDataError},
      {"18 octets", Bytes(packed.begin(), packed.begin() + 18), kGzipDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Unpack(c.in, out, content.size()), c.code);
    if (c.code == kGzipOk) {
      EXPECT_EQ(out, content);
    }
  }
}

// Too small an output buffer: -5, the size needed, and as much as fitted.
TEST(Gzip, BufferTooSmallReportsSize) {
  const Bytes content = Text(50000);
  const Bytes packed = Pack(content);
  struct Case {
    const char* name;
    size_t capacity;
  };
  for (const Case& c :
       {Case{"empty", 0}, Case{"header only", 10}, Case{"one short", packed.size() - 1}}) {
    SCOPED_TRACE(c.name);
    Bytes out(c.capacity, 0xEE);
    uint32_t size = 0;
    EXPECT_EQ(GzipPack(content, out, size), kGzipBufError);
    EXPECT_EQ(size, packed.size());
    // When the buffer is too small, the header octets that fit are still written. Only the first
    // min(capacity, 10) octets are compared, and with capacity 0 nothing is compared.
    const size_t kept = std::min<size_t>(c.capacity, 10);
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(kept), packed.begin()));
  }
  for (size_t capacity : {size_t{0}, size_t{16383}, content.size() - 1}) {
    SCOPED_TRACE(capacity);
    Bytes out(capacity);
    uint32_t size = 0;
    EXPECT_EQ(GzipUnpack(packed, out, size), kGzipBufError);
    // The reported size is the full expanded length even though the output did not fit.
    EXPECT_EQ(size, content.size());
  }
  Bytes exact(packed.size());
  uint32_t size = 0;
  EXPECT_EQ(GzipPack(content, exact, size), kGzipOk);
  // A buffer of exactly the needed size gives output identical to Pack's, so packing the same
  // input twice gives the same octets.
  EXPECT_EQ(exact, packed);
  Bytes none;
  EXPECT_EQ(GzipPack(none, exact, size), kGzipDataError) << "nothing to pack";
}

TEST(Gzip, CompressBlobThreshold) {
  const Bytes text = Text(5000);
  struct Case {
    const char* name;
    Bytes blob;
    uint32_t threshold;
    int replaced;
  };
  // Taken together, the cases expect replacement only when the blob is non-empty and its size is
  // at least the threshold: 5000 against 5000 packs, while 5001 does not. 0x80000000 is read as a
  // large unsigned threshold, not as a negative one.
  const Case cases[] = {
      {"default threshold", text, 0x40000000u, 0},
      {"threshold 1", text, 1, 1},
      {"size equals threshold", text, 5000, 1},
      {"size below threshold", text, 5001, 0},
      {"empty blob", Bytes{}, 1, 0},
      {"threshold above 2^31 as unsigned", text, 0x80000000u, 0},
      {"incompressible, second attempt", Random(100000), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes blob = c.blob;
    // 1 means the blob was replaced by a gzip member, and 0 means it was left untouched.
    EXPECT_EQ(CompressBlob(c.threshold, blob), c.replaced);
    if (c.replaced == 0) {
      EXPECT_EQ(blob, c.blob);
      continue;
    }
    EXPECT_EQ(blob[0], 0x1F);
    EXPECT_EQ(DecompressBlob(blob), 1);
    EXPECT_EQ(blob, c.blob);
  }
}

TEST(Gzip, DecompressBlob) {
  TempDir dir;
  const Bytes big = Text(100000);
  const Bytes member = Pack(big);
  // The text must expand to more than twice its packed size, which is the case the first table
  // entry's name refers to.
  ASSERT_LT(member.size() * 2, big.size()) << "must need the second attempt";
  struct Case {
    const char* name;
    Bytes blob;
    int replaced;
    Bytes expect;
  };
  // Each failure case (not gzip, only 18 octets, last octet cut, empty) expects 0 and an unchanged
  // blob, so no partial output is ever left behind.
  const Case cases[] = {
      {"expands beyond twice", member, 1, big},
      {"member from gzip", RunGzip(dir, "-c", Text(100)), 1, Text(100)},
      {"not gzip", Text(100), 0, Text(100)},
      {"18 octets", Bytes(member.begin(), member.begin() + 18), 0,
       Bytes(member.begin(), member.begin() + 18)},
      {"damaged", Bytes(member.begin(), member.end() - 1), 0,
       Bytes(member.begin(), member.end() - 1)},
      {"empty", Bytes{}, 0, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes blob = c.blob;
    EXPECT_EQ(DecompressBlob(blob), c.replaced);
    EXPECT_EQ(blob, c.expect);
  }
}

}  // namespace
}  // namespace tallowmark::asn1

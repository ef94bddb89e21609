#include "asn1/blob_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tallowmark::asn1 {
namespace {

// Lengths in the system are signed 32-bit counts.
constexpr uint64_t kMaxLength = std::numeric_limits<int32_t>::max();

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x8B, kMethodDeflate = 8;
constexpr uint8_t kOsWritten = 11;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
                  kFlagsReserved = 0xE0;
// Raw DEFLATE: negative window bits drop zlib's own framing; 15 = 32 KB window.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;

// Output sink that copies pieces while they fit and counts them regardless.
// Once a piece does not fit no later one can, as the count only grows.
class Sink {
 public:
  explicit Sink(std::span<uint8_t> out) : out_(out) {}
  void Append(const uint8_t* data, size_t n) {
    if (size_ + n <= out_.size()) std::memcpy(out_.data() + size_, data, n);
    size_ += n;
  }
  // AppendPartial copies the octets that fit, one by one.
  void AppendPartial(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i, ++size_) {
      if (size_ < out_.size()) out_[size_] = data[i];
    }
  }
  uint64_t size() const { return size_; }
  bool Fits() const { return size_ <= out_.size(); }

 private:
  std::span<uint8_t> out_;
  uint64_t size_ = 0;
};

std::unique_ptr<uint8_t[]> NewWork() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kGzipChunkOctets]);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct DeflateStream {
  z_stream zs{};
  ~DeflateStream() { deflateEnd(&zs); }
};
struct InflateStream {
  z_stream zs{};
  ~InflateStream() { inflateEnd(&zs); }
};

// SkipHeader returns the offset of the deflate data inside the first chunk,
// or 0 when the header is not one we take or does not end inside it.
size_t SkipHeader(std::span<const uint8_t> chunk) {
  if (chunk.size() < kGzipHeaderOctets) return 0;
  if (chunk[0] != kMagic0 || chunk[1] != kMagic1 || chunk[2] != kMethodDeflate) return 0;
  const uint8_t flags = chunk[3];
  if ((flags & kFlagsReserved) != 0) return 0;
  size_t pos = kGzipHeaderOctets;  // past time, extra flags and system
  if ((flags & kFlagExtra) != 0) {
    if (chunk.size() - pos < 2) return 0;
    const size_t extra = chunk[pos] | (size_t{chunk[pos + 1]} << 8);
    pos += 2;
    if (chunk.size() - pos < extra) return 0;
    pos += extra;
  }
  for (const uint8_t flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    const auto end =
        std::find(chunk.begin() + static_cast<ptrdiff_t>(pos), chunk.end(), uint8_t{0});
    if (end == chunk.end()) return 0;
    pos = static_cast<size_t>(end - chunk.begin()) + 1;
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    if (chunk.size() - pos < 2) return 0;
    pos += 2;
  }
  return pos;
}

}  // namespace

int GzipPack(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& out_size) {
  DeflateStream stream;
  // deflateInit2 passes zlib's own version text and stream size.
  const int init = deflateInit2(&stream.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits,
                                kMemLevel, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) return init;
  out_size = 0;
  if (in.empty() || in.size() > kMaxLength) return kGzipDataError;
  auto work = NewWork();
  if (!work) return kGzipMemError;

  Sink sink(out);
  const uint8_t header[kGzipHeaderOctets] = {kMagic0, kMagic1, kMethodDeflate, 0, 0, 0, 0,
                                             0,       0,       kOsWritten};
  sink.AppendPartial(header, sizeof header);

  uLong crc = crc32(0, Z_NULL, 0);
  size_t offset = 0;
  while (offset < in.size()) {
    const size_t n = std::min<size_t>(kGzipChunkOctets, in.size() - offset);
    crc = crc32(crc, in.data() + offset, static_cast<uInt>(n));
    stream.zs.next_in = const_cast<Bytef*>(in.data() + offset);
    stream.zs.avail_in = static_cast<uInt>(n);
    offset += n;
    do {
      stream.zs.next_out = work.get();
      stream.zs.avail_out = kGzipChunkOctets;
      const int rc = deflate(&stream.zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
      sink.Append(work.get(), kGzipChunkOctets - stream.zs.avail_out);
    } while (stream.zs.avail_out == 0);
  }
  for (;;) {
    stream.zs.next_out = work.get();
    stream.zs.avail_out = kGzipChunkOctets;
    const int rc = deflate(&stream.zs, Z_FINISH);
    const size_t have = kGzipChunkOctets - stream.zs.avail_out;
    if (rc == Z_BUF_ERROR && have == 0) break;  // nothing more to write
    if (rc != Z_OK && rc != Z_STREAM_END) return rc;
    sink.Append(work.get(), have);
    if (rc == Z_STREAM_END) break;
  }

  uint8_t trailer[kGzipTrailerOctets];
  PutLe32(trailer, static_cast<uint32_t>(crc));
  PutLe32(trailer + 4, static_cast<uint32_t>(in.size()));
  sink.AppendPartial(trailer, sizeof trailer);
  if (sink.size() > kMaxLength) return kGzipMemError;
  out_size = static_cast<uint32_t>(sink.size());
  return sink.Fits() ? kGzipOk : kGzipBufError;
}

int GzipUnpack(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& out_size) {
  out_size = 0;
  if (in.size() <= kGzipHeaderOctets + kGzipTrailerOctets) return kGzipDataError;
  InflateStream stream;
  const int init = inflateInit2(&stream.zs, kRawWindowBits);
  if (init != Z_OK) return init;
  auto in_work = NewWork();
  auto out_work = NewWork();
  if (!in_work || !out_work) return kGzipMemError;

  // The input goes through a work buffer in chunks, the header read from
  // the first one.
  size_t consumed = std::min<size_t>(kGzipChunkOctets, in.size());
  std::memcpy(in_work.get(), in.data(), consumed);
  const size_t start = SkipHeader(std::span<const uint8_t>(in_work.get(), consumed));
  if (start == 0) return kGzipDataError;
  stream.zs.next_in = in_work.get() + start;
  stream.zs.avail_in = static_cast<uInt>(consumed - start);

  Sink sink(out);
  uLong crc = crc32(0, Z_NULL, 0);
  size_t filled = 0;  // octets of out_work holding output not yet handed on
  for (;;) {
    if (stream.zs.avail_in == 0) {
      if (consumed == in.size()) return kGzipDataError;  // stream cut short
      const size_t n = std::min<size_t>(kGzipChunkOctets, in.size() - consumed);
      std::memcpy(in_work.get(), in.data() + consumed, n);
      consumed += n;
      stream.zs.next_in = in_work.get();
      stream.zs.avail_in = static_cast<uInt>(n);
    }
    stream.zs.next_out = out_work.get() + filled;
    stream.zs.avail_out = static_cast<uInt>(kGzipChunkOctets - filled);
    const int rc = inflate(&stream.zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) return kGzipMemError;
    // Data errors, and anything else that cannot make progress with input
    // and room at hand, mean the member is damaged.
    if (rc != Z_OK && rc != Z_STREAM_END) return kGzipDataError;
    filled = kGzipChunkOctets - stream.zs.avail_out;
    if (filled == kGzipChunkOctets) {
      crc = crc32(crc, out_work.get(), kGzipChunkOctets);
      sink.Append(out_work.get(), kGzipChunkOctets);
      filled = 0;
      if (sink.size() > kMaxLength) return kGzipMemError;
    }
    if (rc == Z_STREAM_END) break;
  }
  // Exactly the trailer must remain after the deflate data.
  const size_t remaining = stream.zs.avail_in + (in.size() - consumed);
  if (remaining != kGzipTrailerOctets) return kGzipDataError;
  crc = crc32(crc, out_work.get(), static_cast<uInt>(filled));
  const uint8_t* trailer = in.data() + in.size() - kGzipTrailerOctets;
  if (GetLe32(trailer) != static_cast<uint32_t>(crc)) return kGzipDataError;
  // The length field is not checked: the CRC-32 already vouches for the data.
  sink.Append(out_work.get(), filled);
  if (sink.size() > kMaxLength) return kGzipMemError;
  out_size = static_cast<uint32_t>(sink.size());
  return sink.Fits() ? kGzipOk : kGzipBufError;
}

int CompressBlob(uint32_t compress_threshold, std::vector<uint8_t>& blob) {
  if (blob.empty() || blob.size() > kMaxLength) return 0;
  if (static_cast<uint32_t>(blob.size()) < compress_threshold) return 0;
  try {
    std::vector<uint8_t> packed(blob.size() + 20);
    uint32_t size = 0;
    int rc = GzipPack(blob, packed, size);
    if (rc == kGzipBufError) {
      packed.resize(size);
      rc = GzipPack(blob, packed, size);
    }
    if (rc != kGzipOk) return 0;
    packed.resize(size);
    blob.swap(packed);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int DecompressBlob(std::vector<uint8_t>& blob) {
  if (blob.empty() || blob.size() > kMaxLength) return 0;
  try {
    std::vector<uint8_t> expanded(blob.size() * 2);
    uint32_t size = 0;
    int rc = GzipUnpack(blob, expanded, size);
    if (rc == kGzipBufError) {
      expanded.resize(size);
      rc = GzipUnpack(blob, expanded, size);
    }
    if (rc != kGzipOk) return 0;
    expanded.resize(size);
    blob.swap(expanded);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace tallowmark::asn1

// Gzip members (RFC 1952) around raw DEFLATE (RFC 1951), in memory, for
// signed blobs.
//
// GzipPack and GzipUnpack return zlib's codes: kGzipOk, kGzipDataError (not
// a member, damaged, or nothing to pack), kGzipMemError, kGzipBufError (out
// too small: out_size then holds the size needed, and out holds as much as
// fitted), or another negative code from zlib's initialisation. The
// capacity is out.size(); out_size is set on every return except an
// initialisation failure.
//
// CompressBlob and DecompressBlob replace the blob only on success; on any
// failure it stays exactly as it was.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tallowmark::asn1 {

inline constexpr int kGzipOk = 0;
inline constexpr int kGzipDataError = -3;
inline constexpr int kGzipMemError = -4;
inline constexpr int kGzipBufError = -5;

// kGzipChunkOctets: input and output go through zlib in pieces of this size.
inline constexpr uint32_t kGzipChunkOctets = 16384;
// kGzipHeaderOctets and kGzipTrailerOctets frame the deflate data.
inline constexpr uint32_t kGzipHeaderOctets = 10;
inline constexpr uint32_t kGzipTrailerOctets = 8;

// GzipPack writes in as one gzip member. An empty input gives kGzipDataError.
[[nodiscard]] int GzipPack(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& out_size);

// GzipUnpack expands one gzip member that must fill in exactly. Contents
// that would exceed 2^31 - 1 octets give kGzipMemError.
[[nodiscard]] int GzipUnpack(std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t& out_size);

// CompressBlob replaces a non-empty blob of at least compress_threshold
// octets by its gzip member: 1 when replaced, 0 when left as it was.
int CompressBlob(uint32_t compress_threshold, std::vector<uint8_t>& blob);

// DecompressBlob replaces a blob that is a gzip member by its contents:
// 1 when replaced, 0 when left as it was.
int DecompressBlob(std::vector<uint8_t>& blob);

}  // namespace tallowmark::asn1

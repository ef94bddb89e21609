#include "messages/core_support.h"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>

#include "platform/error_values.h"
#include "text/base64.h"
#include "text/wide_text.h"

using tallowmark::certificates::CertDescription;
using tallowmark::certificates::DescribeCert;

namespace tallowmark::messages {

namespace {

// Input bytes of one piece of a large text: whole lines (48 bytes each), so
// the pieces' texts joined are the text of the whole message.
constexpr std::size_t kEncodePieceBytes = 48 * 8192;

}  // namespace

CoreResult EncodeMessageText(std::span<const uint8_t> message, std::string text,
                             bool release_message) {
  const int64_t text_length = EncodedLinesLength(message.size());
  if (text_length < 0) return CoreFailure{code::kBase64Encode};
  // The text grows a piece at a time as it is written: in a large text each
  // piece's zero fill is still in cache when the text overwrites it, and
  // nothing is filled twice from memory.
  text.clear();
  text.reserve(static_cast<std::size_t>(text_length));
  // One piece at least: no bytes give a text of one line feed.
  std::size_t done = 0;
  do {
    const std::span<const uint8_t> piece =
        message.subspan(done, std::min(kEncodePieceBytes, message.size() - done));
    const auto piece_length = static_cast<std::size_t>(EncodedLinesLength(piece.size()));
    const std::size_t at = text.size();
    text.resize(at + piece_length);
    int32_t written = 0;
    if (EncodeBase64Lines(
            piece, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data() + at), piece_length),
            written) != 0 ||
        static_cast<std::size_t>(written) != piece_length) {
      return CoreFailure{code::kBase64Encode};
    }
    if (release_message) wide::ReleasePages(piece.data(), piece.data() + piece.size());
    done += piece.size();
  } while (done < message.size());
  return text;
}

namespace {

// DecodedSizeBound: the most bytes the groups of `text` can give: three per
// four characters of the alphabet or pad (everything else is skipped).
// Tighter than the text length, which counts line feeds and the quarter
// that decoding removes, so large messages take less memory.
std::size_t DecodedSizeBound(std::span<const uint8_t> text) {
  std::size_t counted = 0;
  for (const uint8_t c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    counted += alphabet ? 1 : 0;
  }
  return counted / 4 * 3;
}

}  // namespace

int32_t DecodeMessageText(std::span<const uint8_t> text, std::vector<uint8_t>& out_message) {
  int32_t bound = 0;
  if (DecodeBase64Lines(text, std::span<uint8_t>(), bound) != 0 || bound < 0) {
    return code::kBase64Decode;
  }
  const std::size_t size = std::min(static_cast<std::size_t>(bound), DecodedSizeBound(text)) + 1;
  out_message.clear();
  out_message.reserve(size);
  wide::AdviseHugePages(out_message.data(), out_message.capacity());
  out_message.assign(size, 0);
  int32_t length = 0;
  if (DecodeBase64Lines(text, out_message, length) != 0 || length < 0 ||
      static_cast<std::size_t>(length) > out_message.size()) {
    return code::kBase64Decode;
  }
  out_message.resize(static_cast<std::size_t>(length));
  return 0;
}

CoreResult ContentOutput(std::span<const uint8_t> content, std::string output) {
  output.assign(reinterpret_cast<const char*>(content.data()), content.size());
  return output;
}

void DescribeInto(const platform::CertContext& cert, CertDescription* description) {
  if (description == nullptr) return;
  if (DescribeCert(&cert, description) != 0) description->Clear();
}

int32_t MappedPlatformError(const platform::Outcome<>& failed, uint32_t missing_key_value,
                            int32_t other_code) {
  return MapMessageError(failed.error(), missing_key_value, other_code);
}

int32_t DropContent(std::vector<uint8_t>& content) {
  OPENSSL_cleanse(content.data(), content.size());
  std::vector<uint8_t>().swap(content);
  return code::kOpenFailed;
}

}  // namespace tallowmark::messages

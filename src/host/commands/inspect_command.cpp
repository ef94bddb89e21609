#include "host/commands/inspect_command.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "asn1/blob_compression.h"
#include "asn1/cert_reader.h"
#include "asn1/signed_data.h"
#include "text/base64.h"
#include "text/byte_view.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace tallowmark::host {

namespace {

// Larger inputs are refused rather than read: no signed blob comes near it.
constexpr size_t kMaxInputOctets = size_t{256} << 20;

bool ReadAll(std::FILE* in, std::vector<uint8_t>& data) {
  std::array<uint8_t, 65536> chunk;
  while (true) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    if (got > 0) {
      if (data.size() + got > kMaxInputOctets) return false;
      data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    }
    if (got < chunk.size()) return !std::ferror(in);
  }
}

// The Base64 text without PEM armour: when a "-----BEGIN" line is present,
// only the lines after it up to the "-----END" line.
std::vector<uint8_t> StripArmour(std::span<const uint8_t> text) {
  const std::string_view all = AsChars(text);
  size_t begin = all.find("-----BEGIN");
  if (begin == std::string_view::npos) return {text.begin(), text.end()};
  size_t body = all.find('\n', begin);
  if (body == std::string_view::npos) return {};
  size_t end = all.find("-----END", body);
  std::string_view inner =
      all.substr(body + 1, end == std::string_view::npos ? std::string_view::npos : end - body - 1);
  return {inner.begin(), inner.end()};
}

// Length of the well-formed UTF-8 sequence at s[0], or 0.
size_t Utf8SequenceLength(std::string_view s) {
  const utf8::Decoded sequence = utf8::Decode(AsBytes(s).data(), s.size());
  return sequence.valid ? sequence.length : 0;
}

// Detached: whether the blob is signed data that carries no content (a
// detached signature); false for anything else.
bool Detached(std::span<const uint8_t> blob) {
  if (blob.empty() || blob.size() > static_cast<size_t>(std::numeric_limits<long>::max()))
    return false;
  const unsigned char* cursor = blob.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &cursor, static_cast<long>(blob.size())), PKCS7_free);
  const bool detached = p7 && PKCS7_type_is_signed(p7.get()) && PKCS7_get_detached(p7.get()) != 0;
  ERR_clear_error();
  return detached;
}

// PlatformVerifies: the platform's (OpenSSL's) check of every signature of
// the blob over its content (the one it carries, or `content` for a
// detached signature), with the signer's certificate from the blob. No
// chain is built and nothing is trusted: it tells only that the holder of
// that certificate's key signed this content. A detached signature without
// `content` has nothing to check: false.
bool PlatformVerifies(std::span<const uint8_t> blob, const std::vector<uint8_t>* content) {
  if (blob.empty() || blob.size() > static_cast<size_t>(std::numeric_limits<long>::max()))
    return false;
  if (content != nullptr && content->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return false;
  const unsigned char* cursor = blob.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &cursor, static_cast<long>(blob.size())), PKCS7_free);
  bool verified = false;
  if (p7 && cursor == blob.data() + blob.size() && PKCS7_type_is_signed(p7.get()) &&
      (PKCS7_get_detached(p7.get()) == 0) == (content == nullptr)) {
    std::unique_ptr<BIO, decltype(&BIO_free)> sink(BIO_new(BIO_s_null()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> data(
        content == nullptr ? nullptr
                           : BIO_new_mem_buf(content->data(), static_cast<int>(content->size())),
        BIO_free);
    verified = sink && (content == nullptr || data) &&
               PKCS7_verify(p7.get(), nullptr, nullptr, data.get(), sink.get(),
                            PKCS7_NOVERIFY | PKCS7_NOCHAIN | PKCS7_BINARY) == 1;
  }
  ERR_clear_error();
  return verified;
}

}  // namespace

std::string JsonQuote(std::string_view octets) {
  std::string out = "\"";
  size_t k = 0;
  while (k < octets.size()) {
    uint8_t c = static_cast<uint8_t>(octets[k]);
    size_t n = Utf8SequenceLength(octets.substr(k));
    char escape[8];
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      k += 1;
      continue;
    }
    if (n == 1) {
      if (c == '"')
        out += "\\\"";
      else if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c < 0x20 || c == 0x7F) {
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out.push_back(static_cast<char>(c));
      }
    } else {
      out.append(octets.substr(k, n));
    }
    k += n;
  }
  out += '"';
  return out;
}

std::vector<uint8_t> DecodeInspectInput(std::span<const uint8_t> input) {
  if (input.empty()) return {};
  if (input[0] == 0x30 || (input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B)) {
    return {input.begin(), input.end()};
  }
  std::vector<uint8_t> text = StripArmour(input);
  if (text.empty()) return {};
  std::vector<uint8_t> blob(static_cast<size_t>(DecodedPlainCapacity(text.size())));
  int32_t length = DecodeBase64Plain(text, blob);
  blob.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return blob;
}

int RunInspect(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::optional<std::string> source;
  std::optional<std::string> content_file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--content" && i + 1 < args.size() && !content_file) {
      content_file = args[++i];
    } else if (!source && (args[i] == "-" || !args[i].starts_with("--"))) {
      source = args[i];
    } else {
      std::fputs("usage: tallowmark inspect [FILE|-] [--content FILE]\n", err);
      return 2;
    }
  }
  std::optional<std::vector<uint8_t>> content;
  if (content_file) {
    std::FILE* file = std::fopen(content_file->c_str(), "rb");
    if (!file) {
      std::fprintf(err, "tallowmark inspect: cannot open %s: %s\n", content_file->c_str(),
                   std::strerror(errno));
      return 2;
    }
    content.emplace();
    const bool whole = ReadAll(file, *content);
    std::fclose(file);
    if (!whole) {
      std::fprintf(err, "tallowmark inspect: cannot read %s (or it exceeds 256 MiB)\n",
                   content_file->c_str());
      return 2;
    }
  }
  std::vector<uint8_t> input;
  bool from_stdin = !source || *source == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(source->c_str(), "rb");
  if (!in) {
    std::fprintf(err, "tallowmark inspect: cannot open %s: %s\n", source->c_str(),
                 std::strerror(errno));
    return 2;
  }
  bool read = ReadAll(in, input);
  if (!from_stdin) std::fclose(in);
  if (!read) {
    std::fputs("tallowmark inspect: cannot read the input (or it exceeds 256 MiB)\n", err);
    return 2;
  }
  std::vector<uint8_t> blob = DecodeInspectInput(input);
  if (blob.empty()) {
    std::fputs("tallowmark inspect: the input holds no blob (neither DER nor Base64)\n", err);
    return 2;
  }
  bool compressed = asn1::DecompressBlob(blob) == 1;

  std::vector<uint8_t> cert_list;
  std::vector<uint8_t> digest;
  asn1::DigestAlgorithm algorithm = asn1::DigestAlgorithm::kSha1;
  int32_t check = asn1::CheckSignedData(blob, cert_list, digest, algorithm);
  std::string json = std::string("{\"compressed\":") + (compressed ? "true" : "false") +
                     ",\"check\":" + std::to_string(check);
  if (check == asn1::kSignedDataOk) {
    asn1::CertSummary summary;
    std::array<char, asn1::kDnTextOctets> dn{};
    if (asn1::ReadCertList(cert_list, summary, dn) == 1) {
      json += ",\"dn\":" + JsonQuote(dn.data());
      if (auto issuer = asn1::IssuerNameFromTaggedText(summary.issuer_tagged)) {
        json += ",\"issuerName\":" + JsonQuote(AsChars(*issuer));
      }
    }
    json += ",\"digest\":\"" + HexText(digest) + "\"";
    json += ",\"digestAlgorithm\":\"" + std::string(asn1::DigestAlgorithmName(algorithm)) + "\"";
  }
  // The own check above does not tie the signature to the content; this is
  // the verification that does. A detached signature is checked over the
  // content given with --content.
  const bool detached = Detached(blob);
  if (detached) {
    json += ",\"detached\":true";
    if (!content) {
      std::fputs(
          "tallowmark inspect: a detached signature carries no content; give the signed "
          "content with --content FILE to verify it\n",
          err);
    }
  } else if (content) {
    std::fputs(
        "tallowmark inspect: --content is for a detached signature; this one carries its "
        "own content\n",
        err);
    return 2;
  }
  const bool verified = PlatformVerifies(blob, content ? &*content : nullptr);
  json += std::string(",\"verified\":") + (verified ? "true" : "false");
  json += "}\n";
  std::fputs(json.c_str(), out);
  // The own check cannot see a detached signature's content: where the
  // content is given, the verification over it decides.
  if (detached && content) return verified ? 0 : 1;
  return check == asn1::kSignedDataOk ? 0 : 1;
}

}  // namespace tallowmark::host

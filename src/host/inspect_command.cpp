#include "host/inspect_command.h"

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

// PlatformVerifies: the platform's (OpenSSL's) check of every signature of
// the blob over the content it carries, with the signer's certificate from
// the blob. No chain is built and nothing is trusted: it tells only that
// the holder of that certificate's key signed this content. A blob without
// content (a detached signature) has nothing to check here: false.
bool PlatformVerifies(std::span<const uint8_t> blob) {
  if (blob.empty() || blob.size() > static_cast<size_t>(std::numeric_limits<long>::max()))
    return false;
  const unsigned char* cursor = blob.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &cursor, static_cast<long>(blob.size())), PKCS7_free);
  bool verified = false;
  if (p7 && cursor == blob.data() + blob.size() && PKCS7_type_is_signed(p7.get()) &&
      PKCS7_get_detached(p7.get()) == 0) {
    std::unique_ptr<BIO, decltype(&BIO_free)> sink(BIO_new(BIO_s_null()), BIO_free);
    verified = sink && PKCS7_verify(p7.get(), nullptr, nullptr, nullptr, sink.get(),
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
  if (args.size() > 1) {
    std::fputs("usage: tallowmark inspect [FILE|-]\n", err);
    return 2;
  }
  std::vector<uint8_t> input;
  bool from_stdin = args.empty() || args[0] == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(err, "tallowmark inspect: cannot open %s: %s\n", args[0].c_str(),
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
  int32_t check = asn1::CheckSignedData(blob, cert_list, digest);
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
  }
  // The own check above does not tie the signature to the content; this is
  // the verification that does.
  json += std::string(",\"verified\":") + (PlatformVerifies(blob) ? "true" : "false");
  json += "}\n";
  std::fputs(json.c_str(), out);
  return check == asn1::kSignedDataOk ? 0 : 1;
}

}  // namespace tallowmark::host

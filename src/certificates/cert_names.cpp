/*
 * Turns certificates into texts in code page 936 and looks them up by issuer. Name texts come from
 * the platform's NameToStr and are compared only after NormalizeDnText; labels from FindNameLabel
 * narrow the platform's store searches. GetCertText produces one text by kind, with the length
 * convention of the platform. DescribeCert fills its five texts from GetCertText, and CertText
 * wraps GetCertText. CollectSubjectsByIssuer and Control::DescribeCertificates turn a
 * semicolon-separated list of issuer DNs into the matching subject texts.
 */
#include "certificates/cert_names.h"

#include <cstdio>
#include <utility>

#include "control/control.h"
#include "control/errors.h"
#include "text/cp936.h"
#include "text/hex.h"

namespace tallowmark::certificates {

// True only when no text is null; IsEmpty below is its mirror, true only when every text is null.
bool CertDescription::IsComplete() const {
  for (const MbText& text : texts) {
    if (text.IsNull()) return false;
  }
  return true;
}

bool CertDescription::IsEmpty() const {
  for (const MbText& text : texts) {
    if (!text.IsNull()) return false;
  }
  return true;
}

// Adds a space after each comma that lacks one and never removes any, so "CN=A,O=B" becomes "CN=A,
// O=B", and "CN=A,  O=B" keeps both of its spaces.
std::string NormalizeDnText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // The byte after a trailing comma is the text's terminator, which is not a
  // space either: "O=CA," becomes "O=CA, ".
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == ',' && (i + 1 == text.size() || text[i + 1] != ' ')) out.push_back(' ');
  }
  return out;
}

// The keys are tried in the order CN=, OU=, O=, and the first key found anywhere in the text wins:
// "O=CA, CN=Bob" gives "Bob". The label runs up to the next comma or the end. Without any key the
// whole text is the label and key_found is false.
NameLabel FindNameLabel(std::string_view text) {
  for (std::string_view key :
       {std::string_view("CN="), std::string_view("OU="), std::string_view("O=")}) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + key.size());
    return {rest.substr(0, std::min(rest.find(','), rest.size())), true};
  }
  return {text, false};
}

std::string_view ExtractNameLabel(std::string_view text) { return FindNameLabel(text).label; }

// Any failure of NameToStr becomes nullopt. SubjectText and IssuerText also give nullopt for an
// empty context.
std::optional<std::string> NameText(std::span<const uint8_t> encoded_name) {
  platform::Outcome<std::string> text = platform::NameToStr(encoded_name);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> SubjectText(const platform::CertContext& cert) {
  if (cert.empty()) return std::nullopt;
  platform::Outcome<std::string> text = platform::NameToStr(cert.subject_der());
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> IssuerText(const platform::CertContext& cert) {
  if (cert.empty()) return std::nullopt;
  platform::Outcome<std::string> text = platform::NameToStr(cert.issuer_der());
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// Digits are written most significant byte first, in upper case, with a space before every group
// of four after the first. Serial bytes 01 02 03 (least significant first) give "0302 01". An
// empty serial gives an empty text.
std::string SerialText(std::span<const uint8_t> serial_le) {
  std::string out;
  out.reserve(serial_le.size() * 2 + serial_le.size() / 2 + 1);
  std::size_t digits = 0;
  for (std::size_t k = serial_le.size(); k-- > 0;) {
    if (digits >= 4 && digits % 4 == 0) out.push_back(' ');
    AppendHex(out, serial_le.subspan(k, 1), HexLetters::kUpper);
    digits += 2;
  }
  return out;
}

// The file time is rebuilt from its two 32-bit halves. The text reads "YYYY年MM月DD日
// hh:mm:ss(格林威治时间)". A null out_text still yields the length. A failed conversion returns -1 with
// length 0.
int32_t FormatCertTime(uint32_t low, uint32_t high, std::string* out_text, int32_t* out_length) {
  if (out_length == nullptr) return code::kNoSourceData;
  platform::SystemTime time;
  const uint64_t file_time = (static_cast<uint64_t>(high) << 32) | low;
  if (!platform::FileTimeToSystemTime(file_time, time)) {
    *out_length = 0;
    return -1;
  }
  // Each unit is converted to code page 936 once, on the first call.
  static const std::string kYear = GbkFromUtf8("年");
  static const std::string kMonth = GbkFromUtf8("月");
  static const std::string kDay = GbkFromUtf8("日 ");
  static const std::string kSuffix = GbkFromUtf8("(格林威治时间)");
  std::string text;
  // Each field is at most five digits (the year stays below 30828).
  auto put = [&text](const char* format, uint16_t value, std::string_view unit) {
    char digits[8];
    std::snprintf(digits, sizeof digits, format, unsigned{value});
    text.append(digits).append(unit);
  };
  put("%04u", time.year, kYear);
  put("%02u", time.month, kMonth);
  put("%02u", time.day, kDay);
  put("%02u", time.hour, ":");
  put("%02u", time.minute, ":");
  put("%02u", time.second, kSuffix);
  *out_length = static_cast<int32_t>(text.size());
  if (out_text != nullptr) *out_text = std::move(text);
  return 0;
}

// Kinds follow CertTextKind. Subject and issuer lengths count a terminating zero, so they are size
// + 1; times and serials count bytes only. An unknown kind succeeds with length 0 and leaves
// out_text as it was.
int32_t GetCertText(const platform::CertContext* cert, int32_t kind, std::string* out_text,
                    int32_t* out_length) {
  if (cert == nullptr || out_length == nullptr || cert->empty()) return code::kNoSourceData;
  switch (kind) {
    case static_cast<int32_t>(CertTextKind::kSubject):
    case static_cast<int32_t>(CertTextKind::kIssuer): {
      std::optional<std::string> name = kind == static_cast<int32_t>(CertTextKind::kSubject)
                                            ? SubjectText(*cert)
                                            : IssuerText(*cert);
      if (!name) {
        *out_length = 0;
        return code::kCertTextFailed;
      }
      // The platform's count includes the terminating zero.
      *out_length = static_cast<int32_t>(name->size() + 1);
      if (out_text != nullptr) *out_text = std::move(*name);
      return 0;
    }
    case static_cast<int32_t>(CertTextKind::kValidFrom):
    case static_cast<int32_t>(CertTextKind::kValidTo): {
      const uint64_t time = kind == static_cast<int32_t>(CertTextKind::kValidFrom)
                                ? cert->not_before()
                                : cert->not_after();
      int32_t length = 0;
      // A zero length is treated as a failure, like a failed conversion, and it clears any partial
      // text.
      if (FormatCertTime(static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), out_text,
                         &length) != 0 ||
          length == 0) {
        *out_length = 0;
        if (out_text != nullptr) out_text->clear();
        return code::kCertTextFailed;
      }
      *out_length = length;
      return 0;
    }
    case static_cast<int32_t>(CertTextKind::kSerial): {
      std::string serial = SerialText(cert->serial_le());
      *out_length = static_cast<int32_t>(serial.size());
      if (out_text != nullptr) *out_text = std::move(serial);
      return 0;
    }
    default: *out_length = 0; return 0;
  }
}

// Only the serial may be empty. For any other kind, length 0 means no text, which also covers
// unknown kinds.
std::optional<std::string> CertText(const platform::CertContext& cert, CertTextKind kind) {
  std::string text;
  int32_t length = 0;
  if (GetCertText(&cert, static_cast<int32_t>(kind), &text, &length) != 0) return std::nullopt;
  if (length == 0 && kind != CertTextKind::kSerial) return std::nullopt;
  return text;
}

// Kinds 1 to 5 fill texts[0] to texts[4] in that order. The result is built in a local, so `out`
// is either fully replaced or cleared and given the first failing code; it is never left half
// filled.
int32_t DescribeCert(const platform::CertContext* cert, CertDescription* out) {
  if (cert == nullptr || out == nullptr) return code::kNoSourceData;
  try {
    CertDescription description;
    for (int32_t kind = 1; kind <= 5; ++kind) {
      std::string text;
      int32_t length = 0;
      const int32_t result = GetCertText(cert, kind, &text, &length);
      if (result != 0) {
        out->Clear();
        return result;
      }
      description.texts[static_cast<std::size_t>(kind - 1)] = MbText::FromBytes(text);
    }
    *out = std::move(description);
    return 0;
  } catch (const std::bad_alloc&) {
    out->Clear();
    return code::kOutOfMemory;
  }
}

// The platform's issuer search by label only narrows the hits. Each hit must then equal the
// normalized DN exactly. Subjects are appended to `results`, which may already hold entries from
// earlier DNs, and the return value is the total count.
int32_t CollectSubjectsByIssuer(std::span<const platform::CertStore* const> stores,
                                std::string_view issuer_dn, std::vector<std::string>& results) {
  // The DN is a zero-terminated text: bytes after a zero do not belong to it.
  issuer_dn = issuer_dn.substr(0, std::min(issuer_dn.find('\0'), issuer_dn.size()));
  // An empty DN names no issuer (and would make the issuer find match all).
  if (issuer_dn.empty()) return static_cast<int32_t>(results.size());
  const std::string normalized = NormalizeDnText(issuer_dn);
  const std::u16string key = Utf16FromGbk(ExtractNameLabel(issuer_dn));
  for (const platform::CertStore* store : stores) {
    if (store == nullptr) continue;
    for (platform::CertContext hit = store->FindByIssuerStr(key); !hit.empty();
         hit = store->FindByIssuerStr(key, hit)) {
      // The limit covers the whole shared vector, so earlier DNs can use it up before this one
      // adds anything.
      if (results.size() >= kMaxCollectedSubjects) return static_cast<int32_t>(results.size());
      const std::optional<std::string> issuer = IssuerText(hit);
      if (!issuer || *issuer != normalized) continue;
      std::optional<std::string> subject = CertText(hit, CertTextKind::kSubject);
      if (subject) results.push_back(std::move(*subject));
    }
  }
  return static_cast<int32_t>(results.size());
}

}  // namespace tallowmark::certificates

namespace tallowmark {

// Each segment between semicolons is searched in the user's "MY" store, and the subjects are
// joined with ';' in the order found. Empty segments, as in "A;;B", add nothing. The result is 1
// when conversion fails or the store cannot be opened, the latter also setting errorCode. It is 0
// with an empty `out` when no subject matched.
int32_t Control::DescribeCertificates(const Bstr& issuer_dns, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  out = Bstr();
  // The DNs are compared with name texts in code page 936, so they are
  // converted to it (not to UTF-8): a Chinese issuer DN finds its subjects.
  const MbText dns = WideToMb(issuer_dns, CodePage::kGbk);
  if (dns.IsNull()) return 1;
  platform::Outcome<platform::CertStore> store = platform::CertStore::OpenSystem(u"MY", nullptr);
  if (!store) {
    state_.errorCode = code::kSignatureCheckFailed;
    return 1;
  }
  try {
    // A one-element array, so that the single store can be passed as the span
    // CollectSubjectsByIssuer takes.
    const platform::CertStore* stores[] = {&*store};
    std::vector<std::string> subjects;
    std::string_view rest = dns.View();
    for (;;) {
      const std::size_t semicolon = rest.find(';');
      certificates::CollectSubjectsByIssuer(
          stores, rest.substr(0, std::min(semicolon, rest.size())), subjects);
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    if (subjects.empty()) return 0;
    std::string joined;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      if (i > 0) joined.push_back(';');
      joined += subjects[i];
    }
    // The joined text is converted back from code page 936, matching the conversion applied to the
    // input.
    out = MbToWide(joined, CodePage::kGbk);
    return 0;
  } catch (const std::bad_alloc&) {
    out = Bstr();
    return 1;
  }
}

}  // namespace tallowmark

// Certificate names as text, display names, the folded attribute values the
// string finds compare (FoldCase: fold_case.cpp), and the comparison of
// serial numbers.
#include <array>
#include <string>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"
#include "text/cp936.h"
#include "text/hex.h"

namespace tallowmark::platform {

namespace {

using asn1::kTagBmpString;
using asn1::kTagGeneralString;
using asn1::kTagGraphicString;
using asn1::kTagIa5String;
using asn1::kTagNumericString;
using asn1::kTagOid;
using asn1::kTagPrintableString;
using asn1::kTagSequence;
using asn1::kTagSet;
using asn1::kTagT61String;
using asn1::kTagUniversalString;
using asn1::kTagUtf8String;
using asn1::kTagVideotexString;
using asn1::kTagVisibleString;

// Pairs an attribute type, given as the content octets of its OID, with the key that NameToStr
// writes before its value.
struct KeyName {
  std::span<const uint8_t> oid;
  const char* key;
};

// Attribute types and the keys the platform writes for them in X.500 name
// texts; every other type is written as OID.n.n.n.
constexpr uint8_t kOidCn[] = {0x55, 0x04, 0x03};            // 2.5.4.3
constexpr uint8_t kOidSurname[] = {0x55, 0x04, 0x04};       // 2.5.4.4
constexpr uint8_t kOidSerialNumber[] = {0x55, 0x04, 0x05};  // 2.5.4.5
constexpr uint8_t kOidC[] = {0x55, 0x04, 0x06};             // 2.5.4.6
constexpr uint8_t kOidL[] = {0x55, 0x04, 0x07};             // 2.5.4.7
constexpr uint8_t kOidS[] = {0x55, 0x04, 0x08};             // 2.5.4.8
constexpr uint8_t kOidStreet[] = {0x55, 0x04, 0x09};        // 2.5.4.9
constexpr uint8_t kOidO[] = {0x55, 0x04, 0x0A};             // 2.5.4.10
constexpr uint8_t kOidOu[] = {0x55, 0x04, 0x0B};            // 2.5.4.11
constexpr uint8_t kOidTitle[] = {0x55, 0x04, 0x0C};         // 2.5.4.12
constexpr uint8_t kOidDescription[] = {0x55, 0x04, 0x0D};   // 2.5.4.13
constexpr uint8_t kOidPostalCode[] = {0x55, 0x04, 0x11};    // 2.5.4.17
constexpr uint8_t kOidPoBox[] = {0x55, 0x04, 0x12};         // 2.5.4.18
constexpr uint8_t kOidPhone[] = {0x55, 0x04, 0x14};         // 2.5.4.20
constexpr uint8_t kOidGivenName[] = {0x55, 0x04, 0x2A};     // 2.5.4.42
constexpr uint8_t kOidInitials[] = {0x55, 0x04, 0x2B};      // 2.5.4.43
constexpr uint8_t kOidDnQualifier[] = {0x55, 0x04, 0x2E};   // 2.5.4.46
constexpr uint8_t kOidEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                 0x0D, 0x01, 0x09, 0x01};  // 1.2.840.113549.1.9.1
constexpr uint8_t kOidDc[] = {0x09, 0x92, 0x26, 0x89, 0x93,
                              0xF2, 0x2C, 0x64, 0x01, 0x19};  // 0.9.2342.19200300.100.1.25

// Each OID appears once, so NameToStr's scan, which keeps the last match, finds at most one key.
constexpr std::array<KeyName, 19> kKeyNames = {{
    {kOidCn, "CN"},
    {kOidL, "L"},
    {kOidO, "O"},
    {kOidOu, "OU"},
    {kOidEmail, "E"},
    {kOidC, "C"},
    {kOidS, "S"},
    {kOidStreet, "STREET"},
    {kOidTitle, "T"},
    {kOidGivenName, "G"},
    {kOidInitials, "I"},
    {kOidSurname, "SN"},
    {kOidDc, "DC"},
    {kOidSerialNumber, "SERIALNUMBER"},
    {kOidDescription, "Description"},
    {kOidPostalCode, "PostalCode"},
    {kOidPoBox, "POBox"},
    {kOidPhone, "Phone"},
    {kOidDnQualifier, "dnQualifier"},
}};

// Compares encodings byte for byte, which is enough because DER gives each OID one encoding.
bool SameOid(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// DottedOid: "n.n.n" of an OID's content octets; false when malformed.
bool DottedOid(std::span<const uint8_t> oid, std::string& out) {
  // A last octet with its top bit set would leave the final arc unfinished.
  if (oid.empty() || (oid.back() & 0x80) != 0) return false;
  out.clear();
  uint64_t value = 0;
  bool first = true;
  int octets = 0;
  for (uint8_t b : oid) {
    // An arc may not start with 0x80, which would only add leading zero bits.
    if (octets == 0 && b == 0x80) return false;  // non-minimal
    // At most nine 7-bit groups, that is 63 bits, so `value` cannot overflow.
    if (++octets > 9) return false;              // beyond 63 bits
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) != 0) continue;
    if (first) {
      // The first subidentifier packs two arcs as arc1*40+arc2, with arc1 at most 2. Content 55 04
      // 03 gives 85, so 2.5, then 4 and 3, making 2.5.4.3.
      const uint64_t arc1 = value < 80 ? value / 40 : 2;
      out += std::to_string(arc1);
      out += '.';
      out += std::to_string(value - arc1 * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(value);
    }
    value = 0;
    octets = 0;
  }
  return true;
}

// Checks the shape only: each lead byte announces 0 to 3 continuation bytes, and each of them must
// be present and of the form 10xxxxxx.
bool IsUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = bytes[i];
    size_t extra = 0;
    if (b < 0x80) {
      extra = 0;
    } else if ((b >> 5) == 6) {
      extra = 1;
    } else if ((b >> 4) == 14) {
      extra = 2;
    } else if ((b >> 3) == 30) {
      extra = 3;
    } else {
      return false;
    }
    // Written as a subtraction so it cannot overflow; i is below the size here, so size - i - 1
    // cannot wrap.
    if (extra > bytes.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Each byte becomes the code point of the same value, which is how Latin-1 maps onto UTF-16.
void AppendLatin1(std::span<const uint8_t> bytes, std::u16string& out) {
  for (uint8_t b : bytes) out.push_back(static_cast<char16_t>(b));
}

bool NeedsQuotes(std::u16string_view value) {
  // Empty values and values with a space at either end are quoted, as well as those holding a
  // special character.
  if (value.empty() || value.front() == u' ' || value.back() == u' ') return true;
  for (char16_t c : value) {
    switch (c) {
      case u',':
      case u'+':
      case u'=':
      case u'"':
      case u'\n':
      case u'\r':
      case u'<':
      case u'>':
      case u'#':
      case u';': return true;
      default: break;
    }
  }
  return false;
}

// AppendValueText: the value as the name text writes it (code page 936).
void AppendValueText(const Tlv& value, std::string& out) {
  std::u16string text;
  // A value with no text form is written as '#' followed by the upper-case hex of its `whole`
  // bytes.
  if (!Utf16Value(value, text)) {
    out += '#';
    AppendHex(out, value.whole, HexLetters::kUpper);
    return;
  }
  if (!NeedsQuotes(text)) {
    AppendGbkFromUtf16(text, out);
    return;
  }
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back(u'"');
  for (char16_t c : text) {
    quoted.push_back(c);
    // Quotes inside the value are doubled, so a"b becomes "a""b".
    if (c == u'"') quoted.push_back(u'"');
  }
  quoted.push_back(u'"');
  AppendGbkFromUtf16(quoted, out);
}

}  // namespace

// Flattens a Name into one list in encoding order. A Name is a SEQUENCE of SETs, each holding
// SEQUENCEs of an OID and a value. rdn_index ties together the attributes of one multi-valued RDN.
// Any other shape, or bytes after the Name, fails, and `out` may then hold a partial list.
bool WalkName(std::span<const uint8_t> name_der, std::vector<NameAttribute>& out) {
  out.clear();
  Tlv name;
  std::span<const uint8_t> input = name_der;
  if (!ReadTlv(input, name) || name.tag != kTagSequence || !input.empty()) return false;
  std::span<const uint8_t> rdns = name.content;
  for (size_t rdn_index = 0; !rdns.empty(); ++rdn_index) {
    Tlv rdn;
    if (!ReadTlv(rdns, rdn) || rdn.tag != kTagSet) return false;
    std::span<const uint8_t> attributes = rdn.content;
    while (!attributes.empty()) {
      Tlv attribute, type, value;
      if (!ReadTlv(attributes, attribute) || attribute.tag != kTagSequence) return false;
      std::span<const uint8_t> fields = attribute.content;
      if (!ReadTlv(fields, type) || type.tag != kTagOid || !ReadTlv(fields, value) ||
          !fields.empty()) {
        return false;
      }
      out.push_back({rdn_index, type.content, value});
    }
  }
  return true;
}

// Decodes a string value to UTF-16 by its tag. It returns false for tags that are not strings and
// for lengths that do not fit the unit size.
bool Utf16Value(const Tlv& value, std::u16string& out) {
  out.clear();
  const std::span<const uint8_t> bytes = value.content;
  switch (value.tag) {
    case kTagUtf8String:
      out = Utf16FromUtf8(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return true;
    case kTagT61String:
      // Teletex strings in the wild are mostly UTF-8 or Latin-1; the
      // platform reads them as UTF-8 when they are valid UTF-8.
      if (IsUtf8(bytes)) {
        out = Utf16FromUtf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else {
        AppendLatin1(bytes, out);
      }
      return true;
    case kTagNumericString:
    case kTagPrintableString:
    case kTagVideotexString:
    case kTagIa5String:
    case kTagGraphicString:
    case kTagVisibleString:
    case kTagGeneralString: AppendLatin1(bytes, out); return true;
    case kTagBmpString:
      // BMPString is big-endian, with two bytes per unit.
      if (bytes.size() % 2 != 0) return false;
      for (size_t i = 0; i < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
      }
      return true;
    case kTagUniversalString:
      if (bytes.size() % 4 != 0) return false;
      for (size_t i = 0; i < bytes.size(); i += 4) {
        // UniversalString holds big-endian 32-bit code points.
        const uint32_t c = static_cast<uint32_t>(bytes[i]) << 24 | bytes[i + 1] << 16 |
                           bytes[i + 2] << 8 | bytes[i + 3];
        if (c < 0x10000) {
          out.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
          // Code points above U+FFFF become surrogate pairs. For U+1F600, less 0x10000 gives
          // 0xF600; its high 10 bits 0x3D give D83D and its low 10 bits 0x200 give DE00.
          out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
          // Values past U+10FFFF become U+FFFD rather than failing the name.
          out.push_back(u'\uFFFD');
        }
      }
      return true;
    default: return false;
  }
}

// Folds each attribute value that has a text form, in name order. Values without a text form are
// skipped, and an undecodable name gives an empty list.
std::vector<std::u16string> FoldedValues(std::span<const uint8_t> name_der) {
  std::vector<NameAttribute> attributes;
  std::vector<std::u16string> out;
  if (!WalkName(name_der, attributes)) return out;
  std::u16string text;
  for (const NameAttribute& attribute : attributes) {
    if (Utf16Value(attribute.value, text)) out.push_back(FoldCase(text));
  }
  return out;
}

Outcome<std::string> NameToStr(std::span<const uint8_t> name_der) {
  std::vector<NameAttribute> attributes;
  if (!WalkName(name_der, attributes)) {
    return Failure{error::kAsn1Error};
  }
  std::string out;
  std::string dotted;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const NameAttribute& attribute = attributes[i];
    // Attributes of the same RDN are joined by " + " and all others by ", ", as in CN=a + OU=b,
    // O=c.
    if (i > 0) out += attributes[i - 1].rdn == attribute.rdn ? " + " : ", ";
    const char* key = nullptr;
    for (const KeyName& known : kKeyNames) {
      if (SameOid(known.oid, attribute.oid)) key = known.key;
    }
    if (key != nullptr) {
      out += key;
    } else if (DottedOid(attribute.oid, dotted)) {
      out += "OID." + dotted;
    } else {
      // An unlisted type whose OID is malformed fails the whole text rather than being left out.
      return Failure{error::kAsn1Error};
    }
    out += '=';
    AppendValueText(attribute.value, out);
  }
  return out;
}

// The text's size including a terminating NUL. An undecodable name still counts 1, room for the
// NUL alone.
uint32_t NameToStrCount(std::span<const uint8_t> name_der) {
  const Outcome<std::string> text = NameToStr(name_der);
  return text ? static_cast<uint32_t>(text->size() + 1) : 1;
}

// Takes the first convertible value of CN, then OU, then O, then E. Failing all of those, it takes
// the first convertible value of any type, and otherwise returns empty. The result is in code page
// 936.
std::string GetSimpleDisplayName(const CertContext& cert, bool issuer) {
  std::vector<NameAttribute> attributes;
  // An empty context or an undecodable name gives an empty string.
  if (cert.empty() || !WalkName(issuer ? cert.issuer_der() : cert.subject_der(), attributes)) {
    return {};
  }
  std::u16string text;
  for (std::span<const uint8_t> wanted :
       {std::span<const uint8_t>(kOidCn), std::span<const uint8_t>(kOidOu),
        std::span<const uint8_t>(kOidO), std::span<const uint8_t>(kOidEmail)}) {
    for (const NameAttribute& attribute : attributes) {
      if (SameOid(attribute.oid, wanted) && Utf16Value(attribute.value, text)) {
        return GbkFromUtf16(text);
      }
    }
  }
  for (const NameAttribute& attribute : attributes) {
    if (Utf16Value(attribute.value, text)) return GbkFromUtf16(text);
  }
  return {};
}

// The blobs keep their most significant byte last, as the trimming shows, and are equal when they
// differ only in sign-repeating bytes. {05 00} equals {05}. {80 00} keeps its 00, since 80 has its
// top bit set. {FF FF} becomes {FF}.
bool CompareIntegerBlob(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Drop the most significant bytes that only repeat the sign: 0x00 before
  // a byte whose top bit is clear, 0xFF before one whose top bit is set.
  auto significant = [](std::span<const uint8_t> blob) {
    size_t n = blob.size();
    // The check n > 1 keeps at least one byte, so the sign-carrying byte itself is never dropped.
    while (n > 1 && ((blob[n - 1] == 0x00 && (blob[n - 2] & 0x80) == 0) ||
                     (blob[n - 1] == 0xFF && (blob[n - 2] & 0x80) != 0))) {
      --n;
    }
    // A lone zero is the same number as no bytes at all.
    if (n == 1 && blob[0] == 0) n = 0;
    return blob.first(n);
  };
  const std::span<const uint8_t> x = significant(a);
  const std::span<const uint8_t> y = significant(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace tallowmark::platform

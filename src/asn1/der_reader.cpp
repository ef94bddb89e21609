/*
 * Reads DER from a private copy of the input through a cursor, and DerScan drives that cursor from
 * a format text in which each character names one step. DerOpen makes the reader, DerRead and
 * DerUnread move the cursor, DerReadTag and DerReadLength decode headers on top of them, and
 * DerReadElement copies one whole element. DerScan checks every slot-taking character against the
 * next output with SlotsAgree, then hands each character to ScanOne, which reads a header and
 * passes the content length to a Scan helper. Opening brackets read only a header and closing ones
 * read nothing, so nested content is read as one flat run of elements.
 */
#include "asn1/der_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tallowmark::asn1 {

namespace {

// DerOpen refuses longer input, so every count DerRead returns fits its int32_t result.
constexpr size_t kMaxInput = static_cast<size_t>(std::numeric_limits<int32_t>::max());
constexpr int kMaxHighTagOctetsWithMore = 4;  // a tag number of at most five octets
constexpr int kMaxHighTagLoop = 8;

// The kind of slot a format character consumes.
enum class SlotKind {
  kNone,
  kTag,
  kElement,
  kInt,
  kOctet,
  kArcs,
  kOctets,
  kText,
  kCaller,
  kBits,
  kUnknown
};

SlotKind SlotFor(char c) {
  switch (c) {
    case '{':
    case '[':
    case '(':
    case '}':
    case ']':
    case ')':
    case 'x':
    case 'n': return SlotKind::kNone;
    case 't': return SlotKind::kTag;
    case '$': return SlotKind::kElement;
    case 'i':
    case 'e': return SlotKind::kInt;
    case 'b': return SlotKind::kOctet;
    case 'O': return SlotKind::kArcs;
    case 'o':
    case '6': return SlotKind::kOctets;
    case 'a':
    case 'I': return SlotKind::kText;
    case 'g':
    case 'u': return SlotKind::kCaller;
    case 'B': return SlotKind::kBits;
    default: return SlotKind::kUnknown;
  }
}

// A slot matches when the variant holds the pointer type its kind writes through and that pointer
// is not null; a CallerBuffer is held by value, so only its alternative is checked.
bool SlotMatches(SlotKind kind, const DerOut& slot) {
  auto non_null = [](auto* p) { return p != nullptr; };
  switch (kind) {
    case SlotKind::kTag:
      return std::holds_alternative<DerTag*>(slot) && non_null(std::get<DerTag*>(slot));
    case SlotKind::kElement:
    case SlotKind::kOctets:
      return std::holds_alternative<std::vector<uint8_t>*>(slot) &&
             non_null(std::get<std::vector<uint8_t>*>(slot));
    case SlotKind::kInt:
      return std::holds_alternative<int32_t*>(slot) && non_null(std::get<int32_t*>(slot));
    case SlotKind::kOctet:
      return std::holds_alternative<uint8_t*>(slot) && non_null(std::get<uint8_t*>(slot));
    case SlotKind::kArcs:
      return std::holds_alternative<ArcList*>(slot) && non_null(std::get<ArcList*>(slot));
    case SlotKind::kText:
      return std::holds_alternative<std::string*>(slot) && non_null(std::get<std::string*>(slot));
    case SlotKind::kCaller: return std::holds_alternative<CallerBuffer>(slot);
    case SlotKind::kBits:
      return std::holds_alternative<BitString*>(slot) && non_null(std::get<BitString*>(slot));
    default: return false;
  }
}

// Checks the whole format text against the slots before anything is read.
bool SlotsAgree(std::string_view format, std::span<const DerOut> outputs) {
  // Outputs are matched in format order, and outputs left over also fail: "{ii}" needs exactly two
  // int32_t* entries.
  size_t next = 0;
  for (char c : format) {
    SlotKind kind = SlotFor(c);
    if (kind == SlotKind::kNone || kind == SlotKind::kUnknown) continue;
    if (next >= outputs.size() || !SlotMatches(kind, outputs[next])) return false;
    ++next;
  }
  return next == outputs.size();
}

// Reads exactly out.size() octets; false (cursor moved by what was there)
// when fewer remain.
bool ReadExact(DerReader& reader, std::span<uint8_t> out) {
  return DerRead(reader, out) == static_cast<int32_t>(out.size());
}

int32_t ReadOctet(DerReader& reader, uint8_t& octet) {
  return DerRead(reader, std::span<uint8_t>(&octet, 1));
}

// `i` / `e`: big-endian two's complement of 0 to 4 octets.
int32_t ScanInteger(DerReader& reader, int32_t length, int32_t& out) {
  if (length > 4) return kDerMalformed;
  std::array<uint8_t, 4> octets{};
  if (!ReadExact(reader, std::span<uint8_t>(octets.data(), static_cast<size_t>(length)))) {
    return kDerMalformed;
  }
  // Starting from all ones when the sign bit is set makes the shifts sign-extend: 0xFF 0x7F
  // becomes 0xFFFFFF7F, that is -129; an empty content reads as 0.
  uint32_t value = (length > 0 && (octets[0] & 0x80)) ? 0xFFFFFFFFu : 0u;
  for (int32_t k = 0; k < length; ++k) value = (value << 8) | octets[static_cast<size_t>(k)];
  out = static_cast<int32_t>(value);
  return 0;
}

// `O`: OBJECT IDENTIFIER content, X.690 section 8.19.
int32_t ScanOid(DerReader& reader, int32_t length, ArcList& out) {
  // The first octet holds two arcs as 40 * first + second: 85 gives 2 and 5, and 120 or more is
  // refused.
  if (length < 1) return kDerMalformed;
  uint8_t first = 0;
  if (ReadOctet(reader, first) != 1 || first >= 120) return kDerMalformed;
  out.arcs[0] = first / 40;
  out.arcs[1] = first % 40;
  int32_t count = 2;
  int32_t left = length - 1;
  while (left > 0) {
    if (count >= static_cast<int32_t>(ArcList::kMaxArcs)) return kDerMalformed;
    uint32_t arc = 0;
    uint8_t octet = 0x80;
    // Base-128 octets with the top bit as continuation: 0x86 0x48 gives (6 << 7) | 0x48 = 840;
    // content that ends while the bit is set fails.
    while (octet & 0x80) {
      if (left == 0 || ReadOctet(reader, octet) != 1) return kDerMalformed;
      --left;
      arc = (arc << 7) | (octet & 0x7F);
    }
    out.arcs[static_cast<size_t>(count++)] = arc;
  }
  out.count = count;
  return 0;
}

// `B`: BIT STRING content, X.690 section 8.6.
int32_t ScanBits(DerReader& reader, int32_t length, BitString& out) {
  out.octets.clear();
  out.bit_count = 0;
  if (length == 0) return 0;
  uint8_t unused = 0;
  if (ReadOctet(reader, unused) != 1 || unused > 8) return kDerMalformed;
  size_t data_length = static_cast<size_t>(length) - 1;
  // No data octets leave no bits to mark unused.
  if (data_length == 0 && unused != 0) return kDerMalformed;
  // Checked before resize, so a forged length never allocates more than the input holds.
  if (reader.remaining() < data_length) return kDerMalformed;
  out.octets.resize(data_length);
  if (!ReadExact(reader, out.octets)) return kDerMalformed;
  // Clears the unused low bits of the last octet: 3 unused bits mask it with 0xF8, and three data
  // octets then give a bit_count of 21.
  if (data_length > 0) out.octets.back() &= static_cast<uint8_t>(0xFF << unused);
  out.bit_count = static_cast<int32_t>(8 * data_length - unused);
  return 0;
}

int32_t ScanContent(DerReader& reader, int32_t length, std::vector<uint8_t>& out) {
  if (reader.remaining() < static_cast<size_t>(length)) return kDerMalformed;
  out.resize(static_cast<size_t>(length));
  return ReadExact(reader, out) ? 0 : kDerMalformed;
}

int32_t ScanText(DerReader& reader, int32_t length, std::string& out) {
  if (reader.remaining() < static_cast<size_t>(length)) return kDerMalformed;
  out.resize(static_cast<size_t>(length));
  return ReadExact(reader, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()))
             ? 0
             : kDerMalformed;
}

int32_t ScanHex(DerReader& reader, int32_t length, std::string& out) {
  // Two uppercase digits per octet: 0x0A 0xFF gives "0AFF".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (reader.remaining() < static_cast<size_t>(length)) return kDerMalformed;
  out.clear();
  out.reserve(2 * static_cast<size_t>(length));
  for (int32_t k = 0; k < length; ++k) {
    uint8_t octet = 0;
    if (ReadOctet(reader, octet) != 1) return kDerMalformed;
    out.push_back(kDigits[octet >> 4]);
    out.push_back(kDigits[octet & 0x0F]);
  }
  return 0;
}

int32_t ScanIntoCaller(DerReader& reader, int32_t length, CallerBuffer out) {
  // Room for the content and a terminating zero: a 5-octet content needs at least 6 chars, and a
  // smaller buffer fails before anything is read.
  size_t need = static_cast<size_t>(length) + 1;
  if (out.buffer.size() < need || reader.remaining() < static_cast<size_t>(length)) {
    return kDerMalformed;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(out.buffer.data());
  if (!ReadExact(reader, std::span<uint8_t>(bytes, static_cast<size_t>(length))))
    return kDerMalformed;
  out.buffer[static_cast<size_t>(length)] = '\0';
  return 0;
}

int32_t ScanSkip(DerReader& reader, int32_t length) {
  if (reader.remaining() < static_cast<size_t>(length)) return kDerMalformed;
  // Discards the content through a 256-octet scratch array: 600 octets go in steps of 256, 256 and
  // 88.
  std::array<uint8_t, 256> sink;
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    size_t step = std::min(left, sink.size());
    if (!ReadExact(reader, std::span<uint8_t>(sink.data(), step))) return kDerMalformed;
    left -= step;
  }
  return 0;
}

// slot is null for characters that take no output; the SlotsAgree check in DerScan ensures each
// std::get below finds the alternative it names.
int32_t ScanOne(DerReader& reader, char c, const DerOut* slot) {
  switch (c) {
    case '}':
    case ']':
    case ')': return 0;
    case 't': {
      // push_back restores the tag octets, so the cursor stays on the element and the next
      // character reads it again.
      DerTag& tag = *std::get<DerTag*>(*slot);
      tag.number = DerReadTag(reader, &tag.class_bits, true, nullptr);
      return tag.number < 0 ? tag.number : 0;
    }
    case '$': return DerReadElement(reader, *std::get<std::vector<uint8_t>*>(*slot));
    default: break;
  }
  // Every other character starts with a header; the tag number serves only to check that the
  // header reads and is not compared with the character.
  int32_t tag = DerReadTag(reader, nullptr, false, nullptr);
  if (tag < 0) return tag;
  int32_t length = DerReadLength(reader, nullptr);
  if (length < 0) return kDerMalformed;
  switch (c) {
    case '{':
    case '[':
    case '(':
    // Only the header is consumed, so the next character reads the first element inside (or the
    // content of) this one.
    case 'n': return 0;
    case 'i':
    case 'e': return ScanInteger(reader, length, *std::get<int32_t*>(*slot));
    case 'b': {
      // One octet whatever the length says.
      uint8_t octet = 0;
      if (ReadOctet(reader, octet) != 1 || (octet != 0x00 && octet != 0xFF)) return kDerMalformed;
      *std::get<uint8_t*>(*slot) = octet;
      return 0;
    }
    case 'O': return ScanOid(reader, length, *std::get<ArcList*>(*slot));
    case 'o':
    case '6': return ScanContent(reader, length, *std::get<std::vector<uint8_t>*>(*slot));
    case 'a': return ScanText(reader, length, *std::get<std::string*>(*slot));
    case 'I': return ScanHex(reader, length, *std::get<std::string*>(*slot));
    case 'g':
    case 'u': return ScanIntoCaller(reader, length, std::get<CallerBuffer>(*slot));
    case 'B': return ScanBits(reader, length, *std::get<BitString*>(*slot));
    case 'x': return ScanSkip(reader, length);
    default: return kDerMalformed;
  }
}

}  // namespace

// The reader keeps its own copy, at least one octet long even for empty input, so DerUnread can
// write into it without touching the caller's bytes; end_ holds the real size.
DerReader::DerReader(std::span<const uint8_t> data)
    : buffer_(data.empty() ? 1 : data.size()), end_(data.size()) {
  if (!data.empty()) std::memcpy(buffer_.data(), data.data(), data.size());
}

std::unique_ptr<DerReader> DerOpen(std::span<const uint8_t> data) {
  // A span with a null data pointer is refused even when empty, as is input over kMaxInput; a
  // failed allocation also gives nullptr.
  if (data.data() == nullptr || data.size() > kMaxInput) return nullptr;
  try {
    return std::make_unique<DerReader>(data);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t DerRead(DerReader& reader, std::span<uint8_t> destination) {
  // Short reads are allowed: the result is the count copied, 0 at the end, and position_ never
  // passes end_.
  size_t count = std::min(destination.size(), reader.end_ - reader.position_);
  if (count > 0) std::memcpy(destination.data(), reader.buffer_.data() + reader.position_, count);
  reader.position_ += count;
  return static_cast<int32_t>(count);
}

int32_t DerUnread(DerReader& reader, std::span<const uint8_t> source) {
  // Moves the cursor back and writes the octets there, refusing to step before the start; the
  // callers here pass back exactly what they just read, so the copy stays unchanged.
  if (reader.position_ < source.size()) return kDerMalformed;
  reader.position_ -= source.size();
  if (!source.empty())
    std::memmove(reader.buffer_.data() + reader.position_, source.data(), source.size());
  return static_cast<int32_t>(source.size());
}

// Returns the tag number; class_bits gets the top three bits of the first octet, push_back puts
// the octets back, and copy_out receives them for DerReadElement.
int32_t DerReadTag(DerReader& reader, uint8_t* class_bits, bool push_back,
                   DerHeaderOctets* copy_out) {
  DerHeaderOctets read;
  uint8_t first = 0;
  if (ReadOctet(reader, first) != 1) return kDerEnd;
  read.octets[0] = first;
  read.count = 1;
  if (class_bits) *class_bits = first & 0xE0;
  uint32_t number = first & 0x1F;
  // 31 marks the high-tag-number form with the number in base 128: 0x1F 0x81 0x00 gives 128.
  if (number == 31) {
    // High-tag-number form, X.690 section 8.1.2.4.
    uint64_t value = 0;
    int with_more = 0;
    bool done = false;
    for (int k = 0; k < kMaxHighTagLoop && !done; ++k) {
      uint8_t octet = 0;
      bool failed = ReadOctet(reader, octet) != 1;
      if (!failed) {
        read.octets[static_cast<size_t>(read.count++)] = octet;
        value = value * 128 + (octet & 0x7F);
        if (octet & 0x80) {
          // A fifth octet with its continuation bit set fails, so the number takes at most five
          // octets and the loop never runs to kMaxHighTagLoop.
          failed = ++with_more > kMaxHighTagOctetsWithMore;
        } else {
          done = true;
        }
      }
      // A number that would read as negative could pass for a result code.
      if (done && value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) failed = true;
      // Putting back every octet read leaves the cursor where it was before the call.
      if (failed) {
        (void)DerUnread(
            reader, std::span<const uint8_t>(read.octets.data(), static_cast<size_t>(read.count)));
        return kDerMalformed;
      }
    }
    number = static_cast<uint32_t>(value);
  }
  if (push_back) {
    (void)DerUnread(reader,
                    std::span<const uint8_t>(read.octets.data(), static_cast<size_t>(read.count)));
  }
  if (copy_out) *copy_out = read;
  return static_cast<int32_t>(number);
}

// Unlike DerReadTag, a failure here leaves the octets already read consumed.
int32_t DerReadLength(DerReader& reader, DerHeaderOctets* copy_out) {
  DerHeaderOctets read;
  uint8_t first = 0;
  if (ReadOctet(reader, first) != 1) return kDerMalformed;
  read.octets[0] = first;
  read.count = 1;
  uint32_t length = first;
  // Long form: 0x82 0x01 0x00 gives 256; 0x80 with no length octets reads as 0, and a value with
  // its top bit set is refused so the result stays non-negative.
  if (first >= 0x80) {
    int n = first & 0x7F;
    if (n > 4) return kDerMalformed;
    length = 0;
    for (int k = 0; k < n; ++k) {
      uint8_t octet = 0;
      if (ReadOctet(reader, octet) != 1) return kDerMalformed;
      read.octets[static_cast<size_t>(read.count++)] = octet;
      length = (length << 8) | octet;
    }
    if (length & 0x80000000u) return kDerMalformed;
  }
  if (copy_out) *copy_out = read;
  return static_cast<int32_t>(length);
}

// Rebuilds the whole element: the identifier and length octets as read, then the content copied
// straight from the reader.
int32_t DerReadElement(DerReader& reader, std::vector<uint8_t>& element) {
  DerHeaderOctets tag_octets;
  DerHeaderOctets length_octets;
  int32_t tag = DerReadTag(reader, nullptr, false, &tag_octets);
  if (tag < 0) return tag;
  int32_t length = DerReadLength(reader, &length_octets);
  if (length < 0) return kDerMalformed;
  // Checked before allocating, so a forged length costs nothing.
  if (reader.remaining() < static_cast<size_t>(length)) return kDerMalformed;
  const size_t header =
      static_cast<size_t>(tag_octets.count) + static_cast<size_t>(length_octets.count);
  try {
    element.resize(header + static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return kDerMalformed;
  }
  std::memcpy(element.data(), tag_octets.octets.data(), static_cast<size_t>(tag_octets.count));
  std::memcpy(element.data() + tag_octets.count, length_octets.octets.data(),
              static_cast<size_t>(length_octets.count));
  return ReadExact(reader, std::span<uint8_t>(element).subspan(header)) ? 0 : kDerMalformed;
}

int32_t DerScan(DerReader& reader, std::string_view format, std::span<const DerOut> outputs) {
  if (!SlotsAgree(format, outputs)) return kDerMalformed;
  size_t next = 0;
  // resize and reserve in the Scan helpers can throw bad_alloc, which becomes kDerMalformed.
  try {
    for (char c : format) {
      SlotKind kind = SlotFor(c);
      const DerOut* slot = nullptr;
      if (kind != SlotKind::kNone && kind != SlotKind::kUnknown) slot = &outputs[next++];
      int32_t result = ScanOne(reader, c, slot);
      // The first failure stops the scan with the cursor wherever that step left it, and earlier
      // outputs stay written.
      if (result < 0) return result;
    }
  } catch (const std::bad_alloc&) {
    return kDerMalformed;
  }
  return 0;
}

}  // namespace tallowmark::asn1

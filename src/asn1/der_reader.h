// Sequential BER/DER reader of the own library, driven by format texts.
//
// Contract of the reader (every operation below keeps it):
// - A DerReader owns a private copy of its input; the caller's bytes may go
//   away as soon as DerOpen returns. It does not track nesting and compares
//   no tag: the format text is the whole description of the structure, and
//   the reader only consumes identifier, length and content octets in order.
// - The cursor only moves forward, except for the push-back: DerUnread puts
//   octets back in front of the cursor, and DerReadTag with push_back reads
//   the identifier and unreads it again (a peek).
// - Results: 0 or a positive count for success, kDerMalformed (-1) for
//   malformed or truncated input, a missing or mistyped output slot, or
//   exhausted memory, and kDerEnd (-2) when the data ended where an
//   element's identifier octet was due (a clean end that stops loops).
// - On failure the cursor stays wherever the failing read stopped, and the
//   caller abandons the reader; the one exception is a high-tag-number
//   identifier that cannot be read, which restores the cursor. A failed
//   DerScan keeps what it had already stored in earlier output slots.
// - Nothing here throws; an allocation failure is kDerMalformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowmark::asn1 {

inline constexpr int32_t kDerMalformed = -1;
inline constexpr int32_t kDerEnd = -2;

// DerReader: one per buffer being walked; created by DerOpen, closed by
// destroying it. Not copyable.
class DerReader {
 public:
  explicit DerReader(std::span<const uint8_t> data);
  DerReader(const DerReader&) = delete;
  DerReader& operator=(const DerReader&) = delete;

  size_t position() const { return position_; }
  size_t end() const { return end_; }
  size_t remaining() const { return end_ - position_; }

 private:
  friend int32_t DerRead(DerReader& reader, std::span<uint8_t> destination);
  friend int32_t DerUnread(DerReader& reader, std::span<const uint8_t> source);

  // Capacity is the input length, or 1 for an empty input.
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  size_t end_ = 0;
};

// DerOpen copies data into a new reader. Returns null when data is missing
// (a null pointer) or is longer than 2^31 - 1 octets, or memory is exhausted.
[[nodiscard]] std::unique_ptr<DerReader> DerOpen(std::span<const uint8_t> data);

// DerRead copies min(destination.size(), remaining) octets and advances.
// Returns their number; 0 at the end of the data. Never fails otherwise.
int32_t DerRead(DerReader& reader, std::span<uint8_t> destination);

// DerUnread moves the cursor back by source.size() and writes source there,
// undoing a partial or peeked read. Returns the count, or kDerMalformed
// (nothing changed) when the cursor is less than the count.
[[nodiscard]] int32_t DerUnread(DerReader& reader, std::span<const uint8_t> source);

// DerHeaderOctets: the identifier or length octets as read, for callers
// that want them copied out (an identifier takes at most 6, a length 5).
struct DerHeaderOctets {
  std::array<uint8_t, 8> octets{};
  int32_t count = 0;
};

// DerReadTag reads an identifier and returns its tag number, kDerMalformed
// or kDerEnd. class_bits (optional) receives the first identifier octet AND
// 0xE0; copy_out (optional) the identifier octets. With push_back the
// identifier is unread again afterwards. A high-tag-number form of more than
// five octets, one cut short, or a number above 2^31 - 1 restores the
// cursor and fails.
[[nodiscard]] int32_t DerReadTag(DerReader& reader, uint8_t* class_bits, bool push_back,
                                 DerHeaderOctets* copy_out);

// DerReadLength reads length octets and returns the content length or
// kDerMalformed: more than four long-form octets, too few octets, or a
// length of 2^31 or more. 0x80 (the indefinite form) reads as 0. The length
// is not compared with what remains.
[[nodiscard]] int32_t DerReadLength(DerReader& reader, DerHeaderOctets* copy_out);

// DerReadElement reads one whole element (identifier, length and content
// octets) into element, replacing what it held. Returns 0, kDerMalformed
// (also when the content is cut short) or kDerEnd.
[[nodiscard]] int32_t DerReadElement(DerReader& reader, std::vector<uint8_t>& element);

// --- DerScan and its output slots ---

// DerTag: the output of `t`: the peeked tag number (or kDerMalformed /
// kDerEnd) and the class bits.
struct DerTag {
  int32_t number = 0;
  uint8_t class_bits = 0;
};

// ArcList: the output of `O`, the arcs of an object identifier. An arc that
// exceeds 32 bits keeps its low 32 bits.
struct ArcList {
  static constexpr size_t kMaxArcs = 50;
  std::array<uint32_t, kMaxArcs> arcs{};
  int32_t count = 0;
  std::span<const uint32_t> View() const { return {arcs.data(), static_cast<size_t>(count)}; }
};

// BitString: the output of `B`: the octets after the unused-bit count, the
// last one masked, and the number of bits.
struct BitString {
  std::vector<uint8_t> octets;
  int32_t bit_count = 0;
};

// CallerBuffer: the output of `g` and `u`: text written into the caller's
// own buffer, zero-terminated; content that does not fit fails the scan.
struct CallerBuffer {
  std::span<char> buffer;
};

// DerOut: one output slot. Each format character that has outputs takes
// exactly one slot, of the kind its row names:
//   `t`        DerTag*                   peeked tag
//   `$`        std::vector<uint8_t>*     whole element (identifier onwards)
//   `i` `e`    int32_t*                  INTEGER / ENUMERATED of 0-4 octets
//   `b`        uint8_t*                  BOOLEAN octet (0x00 or 0xFF)
//   `O`        ArcList*                  object identifier
//   `o` `6`    std::vector<uint8_t>*     content octets
//   `a` `I`    std::string*              content as text / as uppercase hex
//   `g` `u`    CallerBuffer              content as text in the caller's buffer
//   `B`        BitString*                BIT STRING
// `{ [ ( } ] ) x n` take none.
using DerOut = std::variant<DerTag*, std::vector<uint8_t>*, int32_t*, uint8_t*, ArcList*,
                            std::string*, CallerBuffer, BitString*>;

// DerScan walks the format text. Before any character except `t $ } ] )`
// it reads the next element's header (kDerEnd when no identifier is left);
// then the character acts on the content. Returns 0 when the format text
// ends (data left over is ignored), or the first failure: kDerMalformed or
// kDerEnd. Slots are checked against the format text before anything is
// read: a missing, null, extra or mistyped slot fails with kDerMalformed
// and leaves the reader untouched.
[[nodiscard]] int32_t DerScan(DerReader& reader, std::string_view format,
                              std::span<const DerOut> outputs);

// Convenience for the common call shape DerScan(r, "...", {&a, &b}).
[[nodiscard]] inline int32_t DerScan(DerReader& reader, std::string_view format,
                                     std::initializer_list<DerOut> outputs = {}) {
  return DerScan(reader, format, std::span<const DerOut>(outputs.begin(), outputs.size()));
}

}  // namespace tallowmark::asn1

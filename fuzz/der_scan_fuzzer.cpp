// Fuzzes DerScan with the format texts of the signed-data check and with
// formats that use every character. The first input octet picks the
// format; the rest is the data. A format is applied repeatedly, as the
// attribute loop does, until it fails.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/der_reader.h"

using namespace tallowmark::asn1;

namespace {

constexpr std::string_view kFormats[] = {
    "{O($)}",  "{i$",           "$",        "t",     "($",   "[$]",  "(", "{O$}", "(o)", "o", "}",
    "{i$$t$}", "{iebOo6aIBxn}", "{[(gu)]}", "tttt$", "OOOO", "BIa6",
};

struct Slots {
  std::deque<DerTag> tags;
  std::deque<std::vector<uint8_t>> octets;
  std::deque<int32_t> ints;
  std::deque<uint8_t> bytes;
  std::deque<ArcList> arcs;
  std::deque<std::string> texts;
  std::deque<std::vector<char>> caller;
  std::deque<BitString> bits;
  std::vector<DerOut> slots;

  explicit Slots(std::string_view format) {
    for (char c : format) {
      switch (c) {
        case 't': slots.push_back(&tags.emplace_back()); break;
        case '$':
        case 'o':
        case '6': slots.push_back(&octets.emplace_back()); break;
        case 'i':
        case 'e': slots.push_back(&ints.emplace_back()); break;
        case 'b': slots.push_back(&bytes.emplace_back()); break;
        case 'O': slots.push_back(&arcs.emplace_back()); break;
        case 'a':
        case 'I': slots.push_back(&texts.emplace_back()); break;
        case 'g':
        case 'u': slots.push_back(CallerBuffer{caller.emplace_back(16)}); break;
        case 'B': slots.push_back(&bits.emplace_back()); break;
        default: break;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view format = kFormats[data[0] % std::size(kFormats)];
  auto reader = DerOpen(std::span<const uint8_t>(data + 1, size - 1));
  if (!reader) return 0;
  for (int round = 0; round < 64; ++round) {
    Slots slots(format);
    int32_t rc = DerScan(*reader, format, slots.slots);
    if (reader->position() > reader->end()) std::abort();
    for (const ArcList& a : slots.arcs) {
      if (a.count < 0 || a.count > static_cast<int32_t>(ArcList::kMaxArcs)) std::abort();
    }
    if (rc != 0) break;
    for (const auto& element : slots.octets) {
      // Whole elements are reopened by the check: do the same.
      if (element.empty()) continue;
      auto inner = DerOpen(element);
      std::vector<uint8_t> out;
      if (inner) (void)DerScan(*inner, "(o)", {&out});
    }
  }
  return 0;
}

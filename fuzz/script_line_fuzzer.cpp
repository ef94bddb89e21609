// Fuzzes the script line parser and the reply writer: no input may make
// the parser read outside its line; every kernel set and the in-place
// parse give the same call; and every string it accepts, written as a JSON
// string and parsed again, comes back unchanged (unpaired surrogates as
// U+FFFD, as the writer writes them); strings kept as UTF-8 are written and
// converted to code page 936 as their wide forms are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/script_line.h"
#include "text/cp936.h"
#include "text/wide_text.h"

// The reply writer's method table is not linked in; the fuzzer writes only
// strings.
int tallowmark::dispatch::MethodInfo::InCount() const { return 0; }
std::optional<tallowmark::dispatch::ArgKind> tallowmark::dispatch::MethodInfo::OutKind() const {
  return std::nullopt;
}

namespace {

using namespace tallowmark;

std::u16string AsWritten(std::u16string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text[i] = 0xFFFD;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string error;
  wide::ForceIsa(wide::BestIsa());
  const std::optional<host::ScriptCall> call = host::ParseScriptLine(line, error);
  for (const wide::Isa isa : {wide::Isa::kPortable, wide::Isa::kSse2}) {
    if (!wide::Available(isa)) continue;
    wide::ForceIsa(isa);
    std::string other_error;
    const std::optional<host::ScriptCall> other = host::ParseScriptLine(line, other_error);
    if (other.has_value() != call.has_value() || other_error != error) std::abort();
    if (other && (other->method != call->method || other->args != call->args)) std::abort();
  }
  wide::ForceIsa(wide::BestIsa());
  // In place, a final carriage return is dropped (as hosts drop it before
  // parsing a line they only read).
  std::string_view without_return = line;
  if (!without_return.empty() && without_return.back() == '\r') without_return.remove_suffix(1);
  std::string read_error;
  const std::optional<host::ScriptCall> read = host::ParseScriptLine(without_return, read_error);
  std::string given_up = line;
  std::string in_place_error;
  const std::optional<host::ScriptCall> in_place =
      host::ParseScriptLineInPlace(std::move(given_up), in_place_error);
  if (in_place.has_value() != read.has_value() || in_place_error != read_error) std::abort();
  if (read && (in_place->method != read->method || in_place->args != read->args)) std::abort();
  // The same behind the start of a string long enough to be decoded in
  // place, so the input's bytes are decoded over the front of the line.
  const std::string padded = "[\"M\",\"" + std::string(70000, 'p') + std::string(without_return);
  std::string_view padded_without_return = padded;
  if (padded_without_return.back() == '\r') padded_without_return.remove_suffix(1);
  const std::optional<host::ScriptCall> padded_read =
      host::ParseScriptLine(padded_without_return, read_error);
  given_up = padded;
  const std::optional<host::ScriptCall> padded_in_place =
      host::ParseScriptLineInPlace(std::move(given_up), in_place_error);
  if (padded_in_place.has_value() != padded_read.has_value() || in_place_error != read_error)
    std::abort();
  if (padded_read && padded_in_place->args != padded_read->args) std::abort();
  if (!call) return 0;

  for (const dispatch::InArg& arg : call->args) {
    const Bstr* text = std::get_if<Bstr>(&arg);
    if (text == nullptr || text->IsNull()) continue;
    if (const std::string* utf8 = text->Utf8Form()) {
      // Kept as UTF-8: written as it is, converted to code page 936 directly
      // and in place, each as the wide form would be.
      const Bstr wide(std::u16string(Bstr::FromValidUtf8(std::string(*utf8)).View()));
      std::string direct, through;
      {
        host::JsonWriter a(&direct), b(&through);
        a.String(std::string_view(*utf8));
        b.String(wide.View());
      }
      if (direct != through) std::abort();
      const std::string gbk = GbkFromUtf16(wide.View());
      std::string in_place_gbk = *utf8;
      GbkFromValidUtf8InPlace(in_place_gbk);
      if (GbkFromUtf8(*utf8) != gbk || in_place_gbk != gbk) std::abort();
    }
    std::string json;
    {
      host::JsonWriter writer(&json);
      writer.String(text->View());
    }
    const std::optional<host::ScriptCall> again =
        host::ParseScriptLine("[\"X\"," + json + "]", error);
    if (!again || again->args.size() != 1) std::abort();
    const Bstr* back = std::get_if<Bstr>(&again->args[0]);
    if (back == nullptr || back->View() != AsWritten(std::u16string(text->View()))) std::abort();
  }
  return 0;
}

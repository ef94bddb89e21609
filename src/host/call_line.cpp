#include "host/call_line.h"

#include <new>
#include <optional>

#include "dispatch/dispatch.h"

namespace tallowmark::host {

bool IsSkippedLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first == std::string_view::npos || line[first] == '#';
}

namespace {

// Guarded runs one step of a line that may run out of memory (parsing the
// line, writing the reply) and turns what it throws into an error reply.
// The call itself needs no guard: Invoke is the failure boundary.
template <class Step>
bool Guarded(JsonWriter& writer, Step&& step) noexcept {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    WriteError(writer, "out of memory");
  } catch (...) {
    WriteError(writer, "internal error");
  }
  return false;
}

// ParsedLine: the call a line carries and its method, or nothing when the
// line was rejected (the error reply is written then).
struct ParsedLine {
  std::optional<ScriptCall> call;
  const dispatch::MethodInfo* method = nullptr;
};

bool ParseLine(std::string_view line, std::string* owner, ParsedLine& parsed, JsonWriter& writer) {
  std::string error;
  if (owner) {
    // The line may be large (a whole document); its parsed form is all we
    // keep, and its largest string may take the line's memory over.
    parsed.call = ParseScriptLineInPlace(std::move(*owner), error);
    std::string().swap(*owner);
  } else {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    parsed.call = ParseScriptLine(line, error);
  }
  if (parsed.call) {
    parsed.method = dispatch::FindMethod(parsed.call->method);
    if (!parsed.method) error = "unknown method: " + parsed.call->method;
  }
  if (!parsed.method) {
    WriteError(writer, error);
    return false;
  }
  // The arguments are dropped after the call: a method may use up its
  // large texts while it converts them.
  for (dispatch::InArg& arg : parsed.call->args) {
    if (auto* text = std::get_if<Bstr>(&arg)) text->MarkDisposable();
  }
  return true;
}

bool RunParsedLine(Control& control, std::string_view line, std::string* owner,
                   JsonWriter& writer) noexcept {
  ParsedLine parsed;
  if (!Guarded(writer, [&] { return ParseLine(line, owner, parsed, writer); })) return false;
  const std::optional<dispatch::CallResult> result =
      dispatch::Invoke(control, *parsed.method, parsed.call->args);
  return Guarded(writer, [&] {
    if (!result) {
      WriteError(writer, "wrong arguments for " + parsed.call->method + ": expected " +
                             std::to_string(parsed.method->InCount()) +
                             " (strings, null or integers in order)");
      return false;
    }
    // The arguments may be large (a whole document); free them before the
    // reply, which may be large too, is written.
    parsed.call.reset();
    WriteReply(writer, *parsed.method, *result);
    return true;
  });
}

}  // namespace

bool RunLine(Control& control, std::string_view line, JsonWriter& writer) noexcept {
  return RunParsedLine(control, line, nullptr, writer);
}

bool RunLine(Control& control, std::string&& line, JsonWriter& writer) noexcept {
  return RunParsedLine(control, line, &line, writer);
}

LineReply CallLine(Control& control, std::string_view line) noexcept {
  LineReply reply;
  {
    JsonWriter writer(&reply.text);
    reply.rejected = !RunLine(control, line, writer);
    // What the writer still holds goes into the reply string, which may
    // fail to grow.
    try {
      writer.Flush();
    } catch (const std::bad_alloc&) {
      reply.text = R"({"error":"out of memory"})";
      reply.rejected = true;
      return reply;
    } catch (...) {
      reply.text = R"({"error":"internal error"})";
      reply.rejected = true;
      return reply;
    }
  }
  if (!reply.text.empty() && reply.text.back() == '\n') reply.text.pop_back();
  return reply;
}

}  // namespace tallowmark::host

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

bool RunParsedLine(Control& control, std::string_view line, std::string* owner,
                   JsonWriter& writer) {
  std::string error;
  std::optional<ScriptCall> call;
  if (owner) {
    // The line may be large (a whole document); its parsed form is all we
    // keep, and its largest string may take the line's memory over.
    call = ParseScriptLineInPlace(std::move(*owner), error);
    std::string().swap(*owner);
  } else {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    call = ParseScriptLine(line, error);
  }
  const MethodInfo* method = nullptr;
  if (call) {
    method = FindMethod(call->method);
    if (!method) error = "unknown method: " + call->method;
  }
  std::optional<CallResult> result;
  if (method) {
    // The arguments are dropped after the call: a method may use up its
    // large texts while it converts them.
    for (InArg& arg : call->args) {
      if (auto* text = std::get_if<Bstr>(&arg)) text->MarkDisposable();
    }
    result = Invoke(control, *method, call->args);
    if (!result) {
      error = "wrong arguments for " + call->method + ": expected " +
              std::to_string(method->InCount()) + " (strings, null or integers in order)";
    }
  }
  if (!result) {
    WriteError(writer, error);
    return false;
  }
  // The arguments may be large (a whole document); free them before the
  // reply, which may be large too, is written.
  call.reset();
  WriteReply(writer, *method, *result);
  return true;
}

}  // namespace

bool RunLine(Control& control, std::string_view line, JsonWriter& writer) noexcept {
  try {
    return RunParsedLine(control, line, nullptr, writer);
  } catch (const std::bad_alloc&) {
    WriteError(writer, "out of memory");
  } catch (...) {
    WriteError(writer, "internal error");
  }
  return false;
}

bool RunLine(Control& control, std::string&& line, JsonWriter& writer) noexcept {
  try {
    return RunParsedLine(control, line, &line, writer);
  } catch (const std::bad_alloc&) {
    WriteError(writer, "out of memory");
  } catch (...) {
    WriteError(writer, "internal error");
  }
  return false;
}

LineReply CallLine(Control& control, std::string_view line) noexcept {
  LineReply reply;
  try {
    JsonWriter writer(&reply.text);
    reply.rejected = !RunLine(control, line, writer);
    writer.Flush();
    if (!reply.text.empty() && reply.text.back() == '\n') reply.text.pop_back();
  } catch (const std::bad_alloc&) {
    reply.text = R"({"error":"out of memory"})";
    reply.rejected = true;
  } catch (...) {
    reply.text = R"({"error":"internal error"})";
    reply.rejected = true;
  }
  return reply;
}

}  // namespace tallowmark::host

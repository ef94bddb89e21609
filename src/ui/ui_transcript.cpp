/*
 * Turns requests and answers into one-line JSON transcript entries, with code page 936 texts
 * converted to UTF-8. The JSON helpers build the request part of each line, and the public
 * request-line functions return that part alone. UiTranscript then adds the "answer" member, keeps
 * the line in memory and appends it to the log file when one was opened. RunRecordedDialog drives
 * a dialog class through a RecordedDialog without a screen. ChosenPath checks a typed path against
 * the dialog's buffer.
 */
#include "ui/ui_transcript.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "text/cp936.h"

namespace tallowmark::ui {
namespace {

using Json = nlohmann::ordered_json;

std::string Utf8(std::string_view gbk) { return Utf8FromGbk(gbk); }

}  // namespace

// A value outside the four named buttons is written as "ok".
std::string_view BoxAnswerName(BoxAnswer answer) {
  switch (answer) {
    case kAnswerOk: return "ok";
    case kAnswerCancel: return "cancel";
    case kAnswerYes: return "yes";
    case kAnswerNo: return "no";
  }
  return "ok";
}

// A value outside the three answers is written as "deny".
std::string_view ConsentAnswerName(ConsentAnswer answer) {
  switch (answer) {
    case ConsentAnswer::kAllow: return "allow";
    case ConsentAnswer::kAlways: return "always";
    case ConsentAnswer::kDeny: return "deny";
  }
  return "deny";
}

// Only the low four bits decide. 0x24 gives 4, so Yes/No. 0x10 and 0x30 give 0, so OK only.
bool IsYesNoBox(uint32_t style) { return (style & 0x0F) == 0x04; }

BoxAnswer DefaultBoxAnswer(uint32_t style) { return IsYesNoBox(style) ? kAnswerNo : kAnswerOk; }

// An index out of range also clears any earlier selection back to -1.
bool RecordedCombo::Select(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
    selected_ = -1;
    return false;
  }
  selected_ = index;
  return true;
}

// The probe opens for appending and writes nothing, so an existing log is left as it was. The
// probe closes when Open returns.
std::optional<UiTranscript> UiTranscript::Open(const std::optional<std::filesystem::path>& log,
                                               std::string& error) {
  UiTranscript transcript;
  if (log) {
    std::ofstream probe(*log, std::ios::app | std::ios::binary);
    if (!probe) {
      error = "cannot append to the user-interface log " + log->string();
      return std::nullopt;
    }
    transcript.log_ = *log;
  }
  return transcript;
}

// The line goes to the file first, then into memory. A failed write is not reported, and the line
// is kept in memory regardless.
void UiTranscript::Add(std::string line) {
  if (log_) {
    // Opened per line so that every line is on disk even if the host dies
    // in the middle of a later call.
    std::ofstream out(*log_, std::ios::app | std::ios::binary);
    out << line << '\n';
  }
  lines_.push_back(std::move(line));
}

namespace {

// Indent -1 keeps the output on one line. Bytes that are not valid UTF-8 are replaced with U+FFFD
// instead of making the dump throw.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The members of each kind of line before its answer, shared by the
// transcript and the request lines a host answers.
// A request raised for a web page names it; a local caller's has no member.
void PutOrigin(Json& line, std::string_view origin) {
  if (!origin.empty()) line["origin"] = Utf8(origin);
}

// Names and fields are converted from code page 936. The hexadecimal digest is copied unchanged.
Json FormJson(const FormView& form) {
  Json fields = Json::array();
  for (const std::string& field : form.fields) fields.push_back(Utf8(field));
  Json files = Json::array();
  for (const FormFileView& file : form.files) {
    Json entry;
    entry["name"] = Utf8(file.name);
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    files.push_back(std::move(entry));
  }
  Json form_json;
  form_json["fields"] = std::move(fields);
  form_json["files"] = std::move(files);
  return form_json;
}

// ordered_json keeps members in insertion order, so lines read kind, caption, text, style, then
// origin and form.
Json BoxJson(const BoxRequest& request) {
  Json line;
  line["kind"] = "box";
  line["caption"] = Utf8(request.caption);
  line["text"] = Utf8(request.text);
  line["style"] = request.style;
  PutOrigin(line, request.origin);
  if (request.form != nullptr) line["form"] = FormJson(*request.form);
  return line;
}

Json DialogJson(int resource, const RecordedDialog& dialog, std::string_view origin) {
  Json line;
  line["kind"] = "dialog";
  line["resource"] = resource;
  line["caption"] = Utf8(dialog.caption());
  line["prompt"] = Utf8(dialog.combo().text());
  Json items = Json::array();
  for (const std::string& item : dialog.combo().items()) items.push_back(Utf8(item));
  line["items"] = std::move(items);
  PutOrigin(line, origin);
  return line;
}

// A save line always has "suggested", even when empty. An open line has it only when something was
// suggested.
Json FileJson(bool save, const FileDialogRequest& request) {
  Json line;
  line["kind"] = save ? "save" : "open";
  line["title"] = Utf8(request.title);
  line["filter"] = Utf8(request.filter);
  if (save || !request.suggested.empty()) line["suggested"] = Utf8(request.suggested);
  if (!request.folder.empty()) line["folder"] = Utf8(request.folder);
  PutOrigin(line, request.origin);
  return line;
}

}  // namespace

std::string BoxRequestLine(const BoxRequest& request) { return Dump(BoxJson(request)); }

std::string DialogRequestLine(int resource, const RecordedDialog& dialog, std::string_view origin) {
  return Dump(DialogJson(resource, dialog, origin));
}

std::string FileRequestLine(bool save, const FileDialogRequest& request) {
  return Dump(FileJson(save, request));
}

// "origin" is always written here, even when empty, unlike the PutOrigin lines. Issuer and
// validity are not written.
std::string ConsentRequestLine(const ConsentRequest& request) {
  Json line;
  line["kind"] = "consent";
  line["origin"] = Utf8(request.origin);
  line["method"] = Utf8(request.method);
  line["certificate"] = Utf8(request.certificate);
  line["summary"] = Utf8(request.summary);
  if (!request.recipient.empty()) line["recipient"] = Utf8(request.recipient);
  if (!request.key_location.empty()) line["keyLocation"] = Utf8(request.key_location);
  const ConsentContent& content = request.content;
  // Indexing "content" creates the nested object. For kNone no "content" member appears.
  switch (content.kind) {
    case ConsentContent::kNone: break;
    case ConsentContent::kText: line["content"]["text"] = Utf8(content.text); break;
    case ConsentContent::kForm: line["content"]["form"] = FormJson(content.form); break;
    case ConsentContent::kBytes:
      line["content"]["bytes"] = content.bytes;
      line["content"]["sha256"] = content.sha256;
      break;
  }
  return Dump(line);
}

// "retriesLeft" is always present, as null when the token gave no count.
std::string PinRequestLine(const PinRequest& request) {
  Json line;
  line["kind"] = "pin";
  line["token"] = Utf8(request.token);
  line["certificate"] = Utf8(request.certificate);
  if (request.retries_left) {
    line["retriesLeft"] = *request.retries_left;
  } else {
    line["retriesLeft"] = nullptr;
  }
  // A re-ask after a wrong PIN says so; a first ask keeps the plain line.
  if (request.after_wrong) line["afterWrong"] = true;
  PutOrigin(line, request.origin);
  return Dump(line);
}

// Splices the answer in as the last member. For example, {"kind":"pin"} with "entered" becomes
// {"kind":"pin","answer":"entered"}.
void UiTranscript::Answered(std::string_view request_line, std::string_view answer_json) {
  std::string line(request_line);
  if (!line.empty() && line.back() == '}') line.pop_back();
  line += R"(,"answer":)";
  line += answer_json;
  line += '}';
  Add(std::move(line));
}

void UiTranscript::Box(const BoxRequest& request, BoxAnswer answer) {
  Json line = BoxJson(request);
  line["answer"] = std::string(BoxAnswerName(answer));
  Add(Dump(line));
}

void UiTranscript::Dialog(int resource, const RecordedDialog& dialog,
                          std::optional<DialogAnswer> answer, std::string_view origin) {
  // The answer is null when nobody was asked, the item number for a selection, or "ok" or
  // "cancel".
  Json line = DialogJson(resource, dialog, origin);
  if (!answer) {
    line["answer"] = nullptr;
  } else if (answer->kind == DialogAnswer::kSelect) {
    line["answer"] = answer->item;
  } else {
    line["answer"] = answer->kind == DialogAnswer::kOk ? "ok" : "cancel";
  }
  Add(Dump(line));
}

void UiTranscript::File(bool save, const FileDialogRequest& request,
                        FileDialogResult::Outcome outcome, std::string_view chosen_utf8) {
  Json line = FileJson(save, request);
  switch (outcome) {
    // A failed path is recorded as "error", not as what was typed.
    case FileDialogResult::kChosen: line["answer"] = std::string(chosen_utf8); break;
    case FileDialogResult::kCancelled: line["answer"] = "cancel"; break;
    case FileDialogResult::kFailed: line["answer"] = "error"; break;
  }
  Add(Dump(line));
}

void UiTranscript::Consent(const ConsentRequest& request, ConsentAnswer answer) {
  // Dumping a JSON string adds the quotes that Answered expects of a JSON value.
  Answered(ConsentRequestLine(request), Dump(Json(std::string(ConsentAnswerName(answer)))));
}

void UiTranscript::Pin(const PinRequest& request, bool entered) {
  // Only whether a PIN was entered, never the PIN.
  Answered(PinRequestLine(request), entered ? R"("entered")" : R"("cancel")");
}

// OnInitDialog runs first. If it already called EndDialog, choose is skipped and that value is
// returned.
int RunRecordedDialog(int resource, DialogHandler& handler,
                      const std::function<DialogAnswer(const RecordedDialog&)>& choose,
                      UiTranscript& transcript) {
  RecordedDialog dialog;
  handler.OnInitDialog(dialog);
  if (dialog.end_value()) {
    // The dialog class gave up while setting itself up: nobody was asked.
    transcript.Dialog(resource, dialog, std::nullopt, handler.Context().origin);
    return *dialog.end_value();
  }

  DialogAnswer answer = choose(dialog);
  int command = kDialogCancel;
  switch (answer.kind) {
    case DialogAnswer::kSelect:
      // An item that is not there selects nothing; OK is pressed all the same.
      if (!dialog.combo().Select(answer.item)) answer = DialogAnswer{DialogAnswer::kOk, -1};
      // A selection always sends OK, even after an invalid item was rewritten to a plain OK.
      command = kDialogOk;
      break;
    case DialogAnswer::kOk: command = kDialogOk; break;
    case DialogAnswer::kCancel: command = kDialogCancel; break;
  }
  handler.OnCommand(dialog, command);
  // If OK did not end the dialog, Cancel is sent and the recorded answer becomes cancel. A Cancel
  // that did not end it is not retried.
  if (!dialog.end_value() && command != kDialogCancel) {
    answer = DialogAnswer{DialogAnswer::kCancel, -1};
    handler.OnCommand(dialog, kDialogCancel);
  }
  transcript.Dialog(resource, dialog, answer, handler.Context().origin);
  // EndDialog keeps only its first value. A dialog that never ended returns -1.
  return dialog.end_value().value_or(-1);
}

FileDialogResult ChosenPath(const FileDialogRequest& request, std::string_view path_utf8) {
  FileDialogResult result;
  // With the default buffer_size of 1024, a 1023-byte path is accepted and a 1024-byte one fails.
  // An empty result from the conversion fails too.
  std::string path = GbkFromUtf8(path_utf8);
  if (path.empty() || path.find('\0') != std::string::npos || path.size() >= request.buffer_size) {
    result.outcome = FileDialogResult::kFailed;
    return result;
  }
  result.outcome = FileDialogResult::kChosen;
  result.path = std::move(path);
  return result;
}

}  // namespace tallowmark::ui

/*
 * Parses scripted answers from JSON text and plays them back as a front end. ParseScriptedAnswers
 * splits the text into lines, skips blank and '#' lines, and checks each of the rest with
 * ParseAnswer. ScriptedUi keeps the answers in a deque, and each request calls Take for its own
 * kind. Take's result, or its absence, becomes an answer through BoxAnswerFor, DialogAnswerFor,
 * FileResultFor or the consent and PIN rules, and the request and result are logged to the
 * transcript.
 */
#include "ui/scripted_ui.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tallowmark::ui {
namespace {

using Json = nlohmann::json;

// No token takes a longer PIN.
constexpr std::size_t kMaxPinBytes = 256;

// The object must have exactly one member: its key picks the kind and its value is checked for
// that kind. On any failure `why` gets the reason.
std::optional<ScriptedAnswer> ParseAnswer(const Json& json, std::string& why) {
  if (!json.is_object() || json.size() != 1) {
    why = "an answer is an object with one member";
    return std::nullopt;
  }
  const auto member = json.begin();
  const std::string& key = member.key();
  const Json& value = member.value();
  ScriptedAnswer answer;
  if (key == "box") {
    answer.kind = ScriptedAnswer::kBox;
    if (!value.is_string()) {
      why = "a box answer is a button name";
      return std::nullopt;
    }
    answer.text = value.get<std::string>();
    // Only these four names pass here; whether the box has that button is decided later in
    // BoxAnswerFor.
    if (answer.text != "ok" && answer.text != "yes" && answer.text != "no" &&
        answer.text != "cancel") {
      why = "unknown button \"" + answer.text + "\"";
      return std::nullopt;
    }
    return answer;
  }
  if (key == "dialog") {
    answer.kind = ScriptedAnswer::kDialog;
    if (value.is_number_integer()) {
      const auto item = value.get<int64_t>();
      // The integer is read as 64-bit and rejected outside int's range, so {"dialog":5000000000}
      // fails instead of being cut down.
      if (item < std::numeric_limits<int>::min() || item > std::numeric_limits<int>::max()) {
        why = "item number out of range";
        return std::nullopt;
      }
      answer.item = static_cast<int>(item);
      return answer;
    }
    if (value.is_string() && (value == "ok" || value == "cancel")) {
      answer.text = value.get<std::string>();
      return answer;
    }
    why = "a dialog answer is an item number, \"ok\" or \"cancel\"";
    return std::nullopt;
  }
  if (key == "open" || key == "save") {
    answer.kind = key == "open" ? ScriptedAnswer::kOpen : ScriptedAnswer::kSave;
    // An empty path is refused; "cancel" and "error" are stored as text like any path and told
    // apart in FileResultFor.
    if (!value.is_string() || value.get<std::string>().empty()) {
      why = "a file answer is a path, \"cancel\" or \"error\"";
      return std::nullopt;
    }
    answer.text = value.get<std::string>();
    return answer;
  }
  if (key == "consent") {
    answer.kind = ScriptedAnswer::kConsent;
    if (!value.is_string() || (value != "allow" && value != "always" && value != "deny")) {
      why = "a consent answer is \"allow\", \"always\" or \"deny\"";
      return std::nullopt;
    }
    answer.text = value.get<std::string>();
    return answer;
  }
  if (key == "pin") {
    answer.kind = ScriptedAnswer::kPin;
    // Length is counted in bytes of the UTF-8 string, so 256 bytes pass and 257 fail.
    if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
        value.get_ref<const std::string&>().size() > kMaxPinBytes) {
      why = "a PIN answer is a PIN of 1 to 256 bytes or \"cancel\"";
      return std::nullopt;
    }
    // "cancel" leaves `pin` empty, which ScriptedUi::Pin reads as cancelled.
    if (value != "cancel")
      answer.pin = SecretText(std::string(value.get_ref<const std::string&>()));
    return answer;
  }
  why = "unknown answer kind \"" + key + "\"";
  return std::nullopt;
}

// Strips trailing CR, LF, space and tab and leading space and tab, so one answer read with its
// line ending still parses.
std::string_view TrimBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ||
                           line.back() == '\n')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::optional<ScriptedAnswer> ParseScriptedAnswer(std::string_view text, std::string& error) {
  const Json json = Json::parse(TrimBlanks(text), nullptr, /*allow_exceptions=*/false);
  // This reason is replaced only when ParseAnswer fails, so `error` means something only when
  // nothing is returned.
  error = "not JSON";
  if (json.is_discarded()) return std::nullopt;
  return ParseAnswer(json, error);
}

BoxAnswer BoxAnswerFor(uint32_t style, const std::optional<ScriptedAnswer>& given) {
  if (given && given->kind == ScriptedAnswer::kBox) {
    // A Yes/No box takes only "yes" and any other box only "ok"; "no", "cancel" or a button the
    // box lacks falls through to the style's default.
    if (IsYesNoBox(style)) {
      if (given->text == "yes") return kAnswerYes;
    } else if (given->text == "ok") {
      return kAnswerOk;
    }
  }
  return DefaultBoxAnswer(style);
}

DialogAnswer DialogAnswerFor(const std::optional<ScriptedAnswer>& given) {
  if (!given || given->kind != ScriptedAnswer::kDialog)
    return DialogAnswer{DialogAnswer::kCancel, -1};
  if (given->item) return DialogAnswer{DialogAnswer::kSelect, *given->item};
  if (given->text == "ok") return DialogAnswer{DialogAnswer::kOk, -1};
  return DialogAnswer{DialogAnswer::kCancel, -1};
}

FileDialogResult FileResultFor(const FileDialogRequest& request,
                               const std::optional<ScriptedAnswer>& given,
                               std::string& chosen_utf8) {
  FileDialogResult result;  // cancelled
  chosen_utf8.clear();
  if (!given || (given->kind != ScriptedAnswer::kOpen && given->kind != ScriptedAnswer::kSave)) {
    return result;
  }
  // "error" gives kFailed and "cancel" keeps the cancelled default, both leaving chosen_utf8
  // empty; any other text is a path handed to ChosenPath.
  if (given->text == "error") {
    result.outcome = FileDialogResult::kFailed;
  } else if (given->text != "cancel") {
    result = ChosenPath(request, given->text);
    chosen_utf8 = given->text;
  }
  return result;
}

std::optional<std::vector<ScriptedAnswer>> ParseScriptedAnswers(std::string_view lines,
                                                                std::string& error) {
  std::vector<ScriptedAnswer> answers;
  // Blank and comment lines are counted too, so the number in `error` matches the line in the
  // text.
  std::size_t number = 0;
  while (!lines.empty()) {
    ++number;
    const std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    const Json json = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    std::string why = "not JSON";
    std::optional<ScriptedAnswer> answer;
    if (!json.is_discarded()) answer = ParseAnswer(json, why);
    if (!answer) {
      error = "answers line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    answers.push_back(std::move(*answer));
  }
  return answers;
}

ScriptedUi::ScriptedUi(std::vector<ScriptedAnswer> answers, UiTranscript transcript)
    : answers_(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end())),
      transcript_(std::move(transcript)) {}

std::optional<ScriptedUi> ScriptedUi::FromText(std::string_view lines, std::string& error) {
  std::optional<std::vector<ScriptedAnswer>> answers = ParseScriptedAnswers(lines, error);
  if (!answers) return std::nullopt;
  return ScriptedUi(std::move(*answers), UiTranscript());
}

std::optional<ScriptedAnswer> ScriptedUi::Take(ScriptedAnswer::Kind kind) {
  if (answers_.empty() || answers_.front().kind != kind) return std::nullopt;
  ScriptedAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

BoxAnswer ScriptedUi::Box(const BoxRequest& request) {
  const BoxAnswer answer = BoxAnswerFor(request.style, Take(ScriptedAnswer::kBox));
  transcript_.Box(request, answer);
  return answer;
}

int ScriptedUi::RunDialog(int resource, DialogHandler& handler) {
  return RunRecordedDialog(
      resource, handler,
      [this](const RecordedDialog&) { return DialogAnswerFor(Take(ScriptedAnswer::kDialog)); },
      transcript_);
}

FileDialogResult ScriptedUi::RunFileDialog(bool save, const FileDialogRequest& request) {
  std::string chosen;
  FileDialogResult result =
      FileResultFor(request, Take(save ? ScriptedAnswer::kSave : ScriptedAnswer::kOpen), chosen);
  transcript_.File(save, request, result.outcome, chosen);
  return result;
}

ConsentAnswer ScriptedUi::Consent(const ConsentRequest& request) {
  ConsentAnswer answer = ConsentAnswer::kDeny;
  if (std::optional<ScriptedAnswer> given = Take(ScriptedAnswer::kConsent)) {
    if (given->text == "allow") answer = ConsentAnswer::kAllow;
    // "always" becomes kAlways only when the request offers it; otherwise, and for "deny", the
    // answer stays kDeny.
    if (given->text == "always" && request.offer_always) answer = ConsentAnswer::kAlways;
  }
  transcript_.Consent(request, answer);
  return answer;
}

std::optional<SecretText> ScriptedUi::Pin(const PinRequest& request) {
  std::optional<SecretText> pin;
  if (std::optional<ScriptedAnswer> given = Take(ScriptedAnswer::kPin);
      given && !given->pin.empty()) {
    pin = std::move(given->pin);
  }
  transcript_.Pin(request, pin.has_value());
  return pin;
}

FileDialogResult ScriptedUi::OpenFile(const FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

FileDialogResult ScriptedUi::SaveFile(const FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

}  // namespace tallowmark::ui

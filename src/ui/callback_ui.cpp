/*
 * Puts each box, dialog, file dialog, consent and PIN request to the host's function as a request
 * line and turns the answer it writes into the interface's result. The answer lands in one fixed
 * buffer, made at the first question, that is wiped after every answer by a BufferWiper. Boxes,
 * dialogs and file dialogs go through Ask and AskFor, which copy the answer out and accept it only
 * as a well-formed scripted answer of the expected kind. Consent parses its copy as JSON. A PIN is
 * parsed in place by PinReader, straight into a reserved string. Each result is then written to
 * the transcript.
 */
#include "ui/callback_ui.h"

#include <cstring>  // explicit_bzero
#include <utility>

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace tallowmark::ui {
namespace {

// The four characters JSON allows between tokens.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// PinReader: a forward-only reader over the answer text. Every Expect and
// Read either consumes what it names or fails; a failure ends the parse.
class PinReader {
 public:
  explicit PinReader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (!text_.empty() && IsBlank(text_.front())) text_.remove_prefix(1);
  }
  // Blanks are skipped before the token, so `{ "pin" : "1" }` matches as well as the compact form.
  bool Expect(std::string_view token) {
    SkipBlanks();
    if (!text_.starts_with(token)) return false;
    text_.remove_prefix(token.size());
    return true;
  }
  bool AtEnd() {
    SkipBlanks();
    return text_.empty();
  }

  // ReadString decodes a JSON string into `out`, whose capacity must hold
  // the whole remaining text, so that it never reallocates and leaves a
  // copy behind.
  bool ReadString(std::string& out) {
    if (!Expect("\"")) return false;
    while (!text_.empty()) {
      const char c = text_.front();
      text_.remove_prefix(1);
      if (c == '"') return true;
      // A raw control character is not allowed inside a JSON string, so an unescaped newline fails
      // the whole parse.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Bytes of 0x80 and above are copied as they are; no UTF-8 check is made here.
        out.push_back(c);
        continue;
      }
      // A backslash at the very end of the text is an incomplete escape.
      if (text_.empty()) return false;
      const char escape = text_.front();
      text_.remove_prefix(1);
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

 private:
  // Exactly four hex digits of either case, most significant first: "00e9" gives 0xE9. `text_` is
  // advanced only once all four are valid.
  bool ReadHex4(char32_t& value) {
    if (text_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[static_cast<std::size_t>(i)];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    text_.remove_prefix(4);
    return true;
  }

  // After "\u": one code point, a surrogate pair taking two escapes. Its
  // UTF-8 form is never longer than the escape text it came from.
  bool ReadUnicodeEscape(std::string& out) {
    char32_t cp = 0;
    if (!ReadHex4(cp)) return false;
    // A low surrogate cannot begin a character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      if (!text_.starts_with("\\u")) return false;
      text_.remove_prefix(2);
      if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::Append(out, cp);
    return true;
  }

  std::string_view text_;
};

// WipeString overwrites the whole buffer of `text` and empties it.
void WipeString(std::string& text) {
  // Growing to the capacity keeps the same allocation, so the zeroing reaches every byte of it,
  // including those past the decoded text.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  // clear keeps the zeroed allocation.
  text.clear();
}

}  // namespace

std::optional<SecretText> ParsePinAnswer(std::string_view text) {
  std::string pin;
  // The capacity is at least the answer's length, and decoding never lengthens the text, so
  // push_back never reallocates and leaves no unwiped old buffer behind.
  pin.reserve(text.size());
  PinReader reader(text);
  // Stops at the first failure. AtEnd rejects trailing text such as `{"pin":"1"} x`.
  const bool parsed = reader.Expect("{") && reader.Expect("\"pin\"") && reader.Expect(":") &&
                      reader.ReadString(pin) && reader.Expect("}") && reader.AtEnd();
  // The word "cancel" is the cancel answer, so it can never be entered as a PIN. Both paths wipe
  // whatever was decoded.
  if (!parsed || pin == "cancel") {
    WipeString(pin);
    return std::nullopt;
  }
  return SecretText(std::move(pin));
}

CallbackUi::CallbackUi(AskFunction ask, void* user_data, UiTranscript transcript)
    : ask_(ask), user_data_(user_data), transcript_(std::move(transcript)) {}

std::string_view CallbackUi::AskInBuffer(const std::string& request) {
  // Value-initialized, hence zeroed; made only at the first question.
  if (!buffer_) buffer_ = std::make_unique<char[]>(kAnswerSize);  // zeroed
  const std::size_t length = ask_(user_data_, request.c_str(), buffer_.get(), kAnswerSize);
  // A length of 0 asks for the default. A length beyond the buffer is also treated as no answer,
  // so the view never reaches past kAnswerSize bytes.
  if (length == 0 || length > kAnswerSize) return {};
  // The view points into buffer_ and is only good until the next wipe.
  return std::string_view(buffer_.get(), length);
}

void CallbackUi::WipeBuffer() {
  if (buffer_) explicit_bzero(buffer_.get(), kAnswerSize);
}

CallbackUi::BufferWiper::~BufferWiper() { ui.WipeBuffer(); }

std::string CallbackUi::Ask(const std::string& request) {
  // The wiper is destroyed after the returned string is built, so the copy is taken before the
  // wipe.
  const BufferWiper wiper{*this};
  return std::string(AskInBuffer(request));
}

std::optional<ScriptedAnswer> CallbackUi::AskFor(const std::string& request,
                                                 ScriptedAnswer::Kind kind) {
  const std::string text = Ask(request);
  if (text.empty()) return std::nullopt;
  std::string error;
  std::optional<ScriptedAnswer> answer = ParseScriptedAnswer(text, error);
  // An answer of another kind, e.g. a dialog answer to a box, counts as none; the parse error text
  // is dropped.
  if (!answer || answer->kind != kind) return std::nullopt;
  return answer;
}

BoxAnswer CallbackUi::Box(const BoxRequest& request) {
  // BoxAnswerFor receives nullopt for any missing or unusable answer.
  const BoxAnswer answer =
      BoxAnswerFor(request.style, AskFor(BoxRequestLine(request), ScriptedAnswer::kBox));
  transcript_.Box(request, answer);
  return answer;
}

int CallbackUi::RunDialog(int resource, DialogHandler& handler) {
  return RunRecordedDialog(
      resource, handler,
      [this, resource, &handler](const RecordedDialog& dialog) {
        // Each recorded dialog gets its own request line, built from the resource and the
        // handler's current origin.
        return DialogAnswerFor(AskFor(DialogRequestLine(resource, dialog, handler.Context().origin),
                                      ScriptedAnswer::kDialog));
      },
      transcript_);
}

FileDialogResult CallbackUi::RunFileDialog(bool save, const FileDialogRequest& request) {
  std::string chosen;
  // `chosen` is handed to FileResultFor and then written to the transcript together with the
  // outcome.
  FileDialogResult result = FileResultFor(
      request,
      AskFor(FileRequestLine(save, request), save ? ScriptedAnswer::kSave : ScriptedAnswer::kOpen),
      chosen);
  transcript_.File(save, request, result.outcome, chosen);
  return result;
}

FileDialogResult CallbackUi::OpenFile(const FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

FileDialogResult CallbackUi::SaveFile(const FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

ConsentAnswer CallbackUi::Consent(const ConsentRequest& request) {
  const std::string line = ConsentRequestLine(request);
  // Ask has already wiped the buffer by the time this copy is parsed.
  const std::string text = Ask(line);
  ConsentAnswer answer = ConsentAnswer::kDeny;
  // Parsed with exceptions off: malformed text yields a value that is not an object, so the answer
  // stays kDeny.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Only an object with exactly one member, a string "consent", is read; extra members deny.
  if (json.is_object() && json.size() == 1 && json.contains("consent") &&
      json["consent"].is_string()) {
    const std::string& given = json["consent"].get_ref<const std::string&>();
    if (given == "allow") {
      answer = ConsentAnswer::kAllow;
    } else if (given == "always" && request.offer_always) {
      answer = ConsentAnswer::kAlways;
    }
  }
  // The transcript records the decided answer, not the host's raw text, as a JSON string such as
  // "allow" in quotes.
  std::string quoted = "\"";
  quoted += ConsentAnswerName(answer);
  quoted += '"';
  transcript_.Answered(line, quoted);
  return answer;
}

std::optional<SecretText> CallbackUi::Pin(const PinRequest& request) {
  const std::string line = PinRequestLine(request);
  // The answer is read in the buffer itself, so the PIN is never copied
  // anywhere but into the SecretText.
  std::optional<SecretText> pin;
  {
    // The wiper's scope ends before the transcript is written, so the buffer is zeroed right after
    // parsing.
    const BufferWiper wiper{*this};
    pin = ParsePinAnswer(AskInBuffer(line));
  }
  // Only "entered" or "cancel" is logged, never the PIN itself.
  transcript_.Answered(line, pin ? R"("entered")" : R"("cancel")");
  return pin;
}

}  // namespace tallowmark::ui

/*
 * Shows the control's message boxes, list dialogs and file dialogs on a text terminal. Each call
 * prints the GBK-coded caption and text as UTF-8, then reads typed lines until one is an accepted
 * answer, and records the question and its answer in the UiTranscript. Input and output share one
 * /dev/tty stream, or use two streams handed in. When neither exists, Print writes nothing and
 * ReadLine reports end of input, so every call falls back to its default or cancel answer.
 */
#include "platform/terminal_ui.h"


#include "text/cp936.h"

namespace tallowmark::platform {
namespace {

// A typed line longer than this is cut; no answer needs more.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Lowercases ASCII letters only; other bytes, including multi-byte UTF-8, pass unchanged, so
// answers compare case-blind only in ASCII.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces, tabs and carriage returns from both ends; a line holding only those becomes
// empty. The carriage return covers lines typed with CRLF endings.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Accepts only 1 to 9 decimal digits, so the largest value, 999999999, stays below the int limit.
// For example "007" gives 7, while "-1", "1a" and "" give nullopt.
std::optional<int> ParseItem(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// If /dev/tty cannot be opened, both streams are null, and every box and dialog then takes its
// default or cancel answer.
TerminalUi::TerminalUi(UiTranscript transcript)
    : tty_(std::fopen("/dev/tty", "r+")), transcript_(std::move(transcript)) {
  in_ = tty_.get();
  out_ = tty_.get();
}

// Uses the given streams and leaves tty_ default-constructed.
TerminalUi::TerminalUi(UiTranscript transcript, std::FILE* in, std::FILE* out)
    : in_(in), out_(out), transcript_(std::move(transcript)) {}

void TerminalUi::Print(const std::string& text) {
  if (out_ == nullptr) return;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

// Returns nullopt only at end of input with nothing read. A last line without a line feed is still
// returned. Bytes past kMaxLineBytes are read and dropped, so the next call starts at the next
// line.
std::optional<std::string> TerminalUi::ReadLine() {
  if (in_ == nullptr) return std::nullopt;
  std::string line;
  for (;;) {
    const int c = std::fgetc(in_);
    if (c == EOF) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
  }
  return Trim(line);
}

// A yes/no box asks again until "y", "yes", "n" or "no" arrives, in any ASCII case. End of input
// leaves DefaultBoxAnswer(style). The transcript gets the caption and text as passed, not the
// UTF-8 form printed.
BoxAnswer TerminalUi::MessageBox(std::string_view text, std::string_view caption,
                                 uint32_t style) {
  const bool yes_no = IsYesNoBox(style);
  Print("\n[" + Utf8FromGbk(caption) + "]\n" + Utf8FromGbk(text) + "\n");
  BoxAnswer answer = DefaultBoxAnswer(style);
  for (;;) {
    Print(yes_no ? "(y)es / (n)o? " : "(o)k ");
    std::optional<std::string> line = ReadLine();
    if (!line) break;
    const std::string typed = Lower(*line);
    if (!yes_no) break;  // any line presses OK
    if (typed == "y" || typed == "yes") {
      answer = kAnswerYes;
      break;
    }
    if (typed == "n" || typed == "no") {
      answer = kAnswerNo;
      break;
    }
  }
  transcript_.Box(text, caption, style, answer);
  return answer;
}

// Lists the combo's items numbered from 0. A number below the item count selects that item; an
// out-of-range number or any other text asks again. End of input counts as cancel.
int TerminalUi::RunDialog(int resource, DialogHandler& handler) {
  return RunRecordedDialog(
      resource, handler,
      [this](const RecordedDialog& dialog) {
        std::string shown = "\n[" + Utf8FromGbk(dialog.caption()) + "]\n" +
                            Utf8FromGbk(dialog.combo().text()) + "\n";
        const auto& items = dialog.combo().items();
        for (std::size_t i = 0; i < items.size(); ++i) {
          shown += "  " + std::to_string(i) + ") " + Utf8FromGbk(items[i]) + "\n";
        }
        Print(shown);
        for (;;) {
          Print("number and OK, (o)k with nothing chosen, (c)ancel: ");
          std::optional<std::string> line = ReadLine();
          if (!line) return DialogAnswer{DialogAnswer::kCancel, -1};
          const std::string typed = Lower(*line);
          if (typed == "c" || typed == "cancel") return DialogAnswer{DialogAnswer::kCancel, -1};
          if (typed == "o" || typed == "ok") return DialogAnswer{DialogAnswer::kOk, -1};
          if (std::optional<int> item = ParseItem(typed);
              item && static_cast<std::size_t>(*item) < items.size()) {
            return DialogAnswer{DialogAnswer::kSelect, *item};
          }
        }
      },
      transcript_);
}

// An empty line or end of input keeps the default-constructed result. The transcript gets the
// typed path, or an empty string when nothing was chosen.
FileDialogResult TerminalUi::RunFileDialog(bool save, const FileDialogRequest& request) {
  std::string shown = "\n[" + Utf8FromGbk(request.title) + "] (" + Utf8FromGbk(request.filter) + ")\n";
  if (save && !request.suggested.empty()) {
    shown += "suggested name: " + Utf8FromGbk(request.suggested) + "\n";
  }
  Print(shown + (save ? "save as (empty line cancels): " : "open (empty line cancels): "));
  FileDialogResult result;  // cancelled
  std::string chosen;
  if (std::optional<std::string> line = ReadLine(); line && !line->empty()) {
    chosen = *line;
    result = ChosenPath(request, chosen);
  }
  transcript_.File(save, request, result.outcome, chosen);
  return result;
}

FileDialogResult TerminalUi::OpenFile(const FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

FileDialogResult TerminalUi::SaveFile(const FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

}  // namespace tallowmark::platform

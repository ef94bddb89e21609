/*
 * Puts each request from the control to the user as plain-text prompts on a terminal and reads
 * typed answers back. Every window method builds one block of text, converting code page 936 texts
 * to UTF-8, and prints it. It then loops on ReadLine until it gets an answer it recognises, and
 * finally records the request and answer in the shared UiTranscript. When input ends, or no
 * terminal could be opened, the read yields nullopt and each method falls back to its default
 * answer. Dialog logic runs through RunRecordedDialog, and typed paths go through ChosenPath.
 */
#include "ui/terminal_ui.h"

#include <termios.h>
#include <unistd.h>

#include "text/cp936.h"
#include "ui/consent_text.h"

namespace tallowmark::ui {
namespace {

// A typed line longer than this is cut; no answer needs more.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
// No token takes a longer PIN.
constexpr std::size_t kMaxPinBytes = 257;

// Folds only the ASCII letters A to Z. Other bytes, including the bytes of UTF-8 characters, pass
// through unchanged, so answers match case-insensitively on ASCII only.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces, tabs and carriage returns at both ends. A line made only of these becomes empty,
// so "  \r" counts as an empty answer.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Accepts 1 to 9 decimal digits and nothing else, so the value is at most 999,999,999 and cannot
// overflow int. "007" gives 7, while "", "-1", " 3" and "1234567890" all give nullopt.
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

// If /dev/tty cannot be opened, tty_ holds null and so do in_ and out_. Print then does nothing
// and every read returns nullopt, so each request gets its default answer.
TerminalUi::TerminalUi(UiTranscript transcript)
    : tty_(std::fopen("/dev/tty", "r+")), transcript_(std::move(transcript)) {
  in_ = tty_.get();
  out_ = tty_.get();
}

// tty_ stays empty here, so FileCloser never closes the borrowed streams.
TerminalUi::TerminalUi(UiTranscript transcript, std::FILE* in, std::FILE* out)
    : in_(in), out_(out), transcript_(std::move(transcript)) {}

void TerminalUi::Print(const std::string& text) {
  if (out_ == nullptr) return;
  std::fputs(text.c_str(), out_);
  // Flushed so that the prompt is visible before the blocking read that follows it.
  std::fflush(out_);
}

// Reads byte by byte up to a newline. At end of input, a partial line is still returned and only
// an empty one gives nullopt.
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
    // Bytes past 64 KiB are dropped, but reading goes on to the newline, so the rest of a long
    // line is never taken as the next answer.
    if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
  }
  return Trim(line);
}

std::optional<SecretText> TerminalUi::ReadSecretLine() {
  if (in_ == nullptr) return std::nullopt;
  const int fd = fileno(in_);
  termios saved{};
  // Echo is only touched when the stream is a terminal whose attributes can be read. A pipe or
  // file used in tests is read the same way with no mode change.
  const bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // ECHO off hides the typed bytes, while ECHONL still echoes the final newline. TCSAFLUSH also
    // discards input typed before the prompt appeared.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  // Reserved up front so the PIN never moves to a second buffer.
  std::string typed;
  // At most 256 bytes are kept (kMaxPinBytes - 1), so the 257 reserved bytes always suffice.
  // Further bytes are read and dropped until the newline.
  typed.reserve(kMaxPinBytes);
  bool ended = false;
  for (;;) {
    const int c = std::fgetc(in_);
    if (c == EOF) {
      // End of input after some bytes still returns those bytes as the PIN. Only end of input with
      // nothing typed gives nullopt.
      ended = typed.empty();
      break;
    }
    if (c == '\n') break;
    if (typed.size() < kMaxPinBytes - 1) typed.push_back(static_cast<char>(c));
  }
  // The saved mode is restored before the result is built, on both the newline and the
  // end-of-input path.
  if (terminal) tcsetattr(fd, TCSAFLUSH, &saved);
  while (!typed.empty() && typed.back() == '\r') typed.pop_back();
  // The typed bytes are handed to a SecretText on both paths, including the one that returns
  // nullopt.
  SecretText pin(std::move(typed));
  if (ended) return std::nullopt;
  return pin;
}

// A Yes/No box repeats its prompt until y, yes, n or no. Any other style ends on the first line
// read, even an empty one.
BoxAnswer TerminalUi::Box(const BoxRequest& request) {
  const uint32_t style = request.style;
  const bool yes_no = IsYesNoBox(style);
  // The whole text, never cut; a form record is shown as its fields and
  // files.
  std::string shown = "\n[" + Utf8FromGbk(request.caption) + "]\n";
  if (!request.origin.empty()) shown += "来自网页：" + std::string(request.origin) + "\n";
  if (request.form != nullptr) {
    shown += Utf8FromGbk(BoxQuestion(request.text)) + "\n" + FormLines(*request.form);
  } else {
    shown += Utf8FromGbk(request.text) + "\n";
  }
  Print(shown);
  // Kept when input ends: No for a Yes/No box (style 0x24), OK for the others.
  BoxAnswer answer = DefaultBoxAnswer(style);
  for (;;) {
    Print(yes_no ? "是(y) / 否(n)？ " : "按回车键确定 ");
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
  transcript_.Box(request, answer);
  return answer;
}

int TerminalUi::RunDialog(int resource, DialogHandler& handler) {
  return RunRecordedDialog(
      resource, handler,
      [this, &handler](const RecordedDialog& dialog) {
        const DialogContext context = handler.Context();
        std::string shown = "\n[" + Utf8FromGbk(dialog.caption()) + "]\n";
        if (!context.origin.empty()) shown += "来自网页：" + context.origin + "\n";
        shown += Utf8FromGbk(dialog.combo().text()) + "\n";
        const auto& items = dialog.combo().items();
        for (std::size_t i = 0; i < items.size(); ++i) {
          shown += "  " + std::to_string(i) + ") " + Utf8FromGbk(items[i]) + "\n";
          if (i < context.items.size()) {
            shown += "     " + CertItemDetailLine(context.items[i]) + "\n";
          }
        }
        Print(shown);
        for (;;) {
          Print("输入序号选择并确定；o 不选择而确定；c 取消：");
          std::optional<std::string> line = ReadLine();
          // End of input cancels the dialog.
          if (!line) return DialogAnswer{DialogAnswer::kCancel, -1};
          const std::string typed = Lower(*line);
          if (typed == "c" || typed == "cancel") return DialogAnswer{DialogAnswer::kCancel, -1};
          if (typed == "o" || typed == "ok") return DialogAnswer{DialogAnswer::kOk, -1};
          // An index outside the list, or any unrecognised text, brings the prompt back.
          if (std::optional<int> item = ParseItem(typed);
              item && static_cast<std::size_t>(*item) < items.size()) {
            return DialogAnswer{DialogAnswer::kSelect, *item};
          }
        }
      },
      transcript_);
}

// One read only: an empty line or end of input leaves the default cancelled result.
FileDialogResult TerminalUi::RunFileDialog(bool save, const FileDialogRequest& request) {
  std::string shown =
      "\n[" + Utf8FromGbk(request.title) + "] (" + Utf8FromGbk(request.filter) + ")\n";
  if (save && !request.suggested.empty()) {
    shown += "建议的文件名：" + Utf8FromGbk(request.suggested) + "\n";
  }
  if (!request.origin.empty()) shown += "来自网页：" + request.origin + "\n";
  Print(shown + (save ? "保存为（空行取消）：" : "打开文件（空行取消）："));
  FileDialogResult result;  // cancelled
  std::string chosen;
  if (std::optional<std::string> line = ReadLine(); line && !line->empty()) {
    chosen = *line;
    // ChosenPath may still give kFailed, for a path too long for buffer_size or one holding a zero
    // byte.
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

}  // namespace tallowmark::ui

namespace tallowmark::ui {

// Lists only the fields that are non-empty. Full content is shown by kind, and the one-line
// summary is shown only when there is no content.
ConsentAnswer TerminalUi::Consent(const ConsentRequest& request) {
  std::string shown =
      "\n[网页请求] " + request.origin + "\n" + ConsentMethodLine(request.method) + "\n";
  if (!request.certificate.empty()) shown += "证书：" + Utf8FromGbk(request.certificate) + "\n";
  if (!request.issuer.empty()) shown += "签发者：" + Utf8FromGbk(request.issuer) + "\n";
  if (!request.validity.empty()) shown += "有效期：" + ValidityWords(request.validity) + "\n";
  if (!request.key_location.empty())
    shown += "密钥位置：" + Utf8FromGbk(request.key_location) + "\n";
  if (!request.recipient.empty()) shown += "接收者：" + Utf8FromGbk(request.recipient) + "\n";
  const ConsentContent& content = request.content;
  if (content.kind != ConsentContent::kNone) {
    shown += "内容：" + ContentHeading(content) + "\n";
    if (content.kind == ConsentContent::kText) shown += Utf8FromGbk(content.text) + "\n";
    if (content.kind == ConsentContent::kForm) shown += FormLines(content.form);
    if (content.kind == ConsentContent::kBytes) shown += "SHA-256：" + content.sha256 + "\n";
  } else if (!request.summary.empty()) {
    shown += "内容：" + Utf8FromGbk(request.summary) + "\n";
  }
  Print(shown);
  // Kept when input ends, so silence denies.
  ConsentAnswer answer = ConsentAnswer::kDeny;
  for (;;) {
    Print(request.offer_always ? "允许(a) / 总是允许(w) / 拒绝(d)？ " : "允许(a) / 拒绝(d)？ ");
    std::optional<std::string> line = ReadLine();
    if (!line) break;
    const std::string typed = Lower(*line);
    if (typed == "a" || typed == "allow") {
      answer = ConsentAnswer::kAllow;
      break;
    }
    // "w" and "always" count only when the request offers them. Otherwise they fall through and
    // the prompt repeats.
    if (request.offer_always && (typed == "w" || typed == "always")) {
      answer = ConsentAnswer::kAlways;
      break;
    }
    if (typed == "d" || typed == "deny") break;
  }
  transcript_.Consent(request, answer);
  return answer;
}

std::optional<SecretText> TerminalUi::Pin(const PinRequest& request) {
  std::string shown = "\n[PIN] " + Utf8FromGbk(request.token) + "\n";
  if (!request.certificate.empty()) shown += "证书：" + Utf8FromGbk(request.certificate) + "\n";
  if (request.after_wrong) shown += "PIN 不正确。\n";
  if (request.final_try) {
    shown += "警告：这是最后一次尝试，再输错一次将锁定设备。\n";
  } else if (request.retries_left) {
    shown += "警告：还剩 " + std::to_string(*request.retries_left) + " 次尝试机会。\n";
  }
  if (!request.origin.empty()) shown += "来自网页：" + request.origin + "\n";
  Print(shown + "PIN（空行取消）：");
  std::optional<SecretText> pin = ReadSecretLine();
  // An empty line cancels, just like end of input.
  if (pin && pin->empty()) pin.reset();
  // The transcript receives only whether a PIN was given.
  transcript_.Pin(request, pin.has_value());
  return pin;
}

}  // namespace tallowmark::ui

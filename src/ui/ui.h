// What the control shows to the user: message boxes, the modal certificate
// dialogs, the open and save dialogs, and the idle drawing.
//
// All texts cross this interface as code page 936 bytes, the way the control
// keeps them; an implementation converts them for its own display.
// Everything is modal within the calling method.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/secret.h"

namespace tallowmark::ui {

// The four message-box styles the control uses.
enum BoxStyle : uint32_t {
  kBoxPlain = 0x00,          // OK, no icon
  kBoxStop = 0x10,           // OK, stop icon
  kBoxQuestionYesNo = 0x24,  // Yes and No, question icon
  kBoxExclamation = 0x30,    // OK, exclamation icon
};

// The button that closed a box, with the platform's values.
enum BoxAnswer : int32_t { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Control identifiers inside the certificate dialogs.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;
inline constexpr int kCertificateCombo = 201;

// Dialog resources.
inline constexpr int kResourceCertChoice = 104;
inline constexpr int kResourceCertSelect = 203;

// FormView: a form record as a window shows it, its fields and its files,
// never the raw record. Texts are code page 936.
struct FormFileView {
  std::string name;    // the file's name as the record carries it
  uint64_t size = 0;   // its length in bytes
  std::string sha256;  // the SHA-256 of its bytes, lowercase hexadecimal
};
struct FormView {
  std::vector<std::string> fields;
  std::vector<FormFileView> files;
};

// BoxRequest: a message box and what it shows besides its text. Everything
// is borrowed for the call.
struct BoxRequest {
  std::string_view text;     // code page 936, exactly as the control builds it
  std::string_view caption;  // code page 936
  uint32_t style = kBoxPlain;
  // The web page whose call raised the box (ASCII); empty for local callers.
  std::string_view origin;
  // The record's fields and files when the box confirms a form record;
  // null for a text.
  const FormView* form = nullptr;
};

// The drop-down list of a certificate dialog (control 201).
class ComboBox {
 public:
  virtual ~ComboBox() = default;
  virtual void SetText(std::string_view text) = 0;
  // AddString appends an item; the list never sorts.
  virtual void AddString(std::string_view item) = 0;
  // GetCurSel: the selected position, -1 for none.
  virtual int GetCurSel() const = 0;
  virtual void SetDroppedWidth(int width) = 0;
};

// What a running dialog offers to its dialog class.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual void SetCaption(std::string_view caption) = 0;
  // Combo gives the drop-down list with the given identifier (201).
  virtual ComboBox& Combo(int id) = 0;
  // MeasureText: the width of a text in the dialog, in pixels.
  virtual int MeasureText(std::string_view text) = 0;
  // CenterOverOwner places the dialog over its owner or the work area.
  virtual void CenterOverOwner() = 0;
  // EndDialog ends the modal loop with a value.
  virtual void EndDialog(int value) = 0;
};

// What a front end may show of one certificate dialog item besides its
// text (the item text itself is what the control puts into the list).
struct CertItemDetail {
  std::string valid_to;     // the last day of validity, "2027-01-01"; empty when unknown
  std::string serial_tail;  // the serial number's last 8 hexadecimal digits, uppercase
  std::string token;        // code page 936: the token's label; empty for a profile key
  enum Mark { kUsable, kExpired, kNotYetValid, kRevoked };
  Mark mark = kUsable;
};

// What a dialog is about: who asks, and details of its items in list order.
struct DialogContext {
  std::string origin;  // the web page whose call raised it (ASCII); empty for local callers
  std::vector<CertItemDetail> items;
};

// A dialog class: it receives the initialisation and the commands.
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  virtual void OnInitDialog(DialogWindow& window) = 0;
  virtual void OnCommand(DialogWindow& window, int command) = 0;
  // Context: read after OnInitDialog; none by default.
  virtual DialogContext Context() const { return {}; }
};

// The open and save dialogs.
struct FileDialogRequest {
  std::string title;               // code page 936
  std::string filter;              // shown as "*.*"
  std::string suggested;           // save dialog: the proposed file name
  uint32_t flags = 0;              // OFN_* flags of the caller, for the record
  std::size_t buffer_size = 1024;  // chosen paths of this size or longer are refused
  std::string origin;              // the web page whose call raised it; empty for local callers
  std::string folder;              // code page 936: the folder to start in; empty for the default
};

struct FileDialogResult {
  enum Outcome { kChosen, kCancelled, kFailed };
  Outcome outcome = kCancelled;
  std::string path;  // code page 936, when chosen
};

// ConsentContent: the whole of what a consent is about, for the window to
// show in full (the request's summary is a one-line digest of it).
struct ConsentContent {
  enum Kind { kNone, kText, kForm, kBytes };
  Kind kind = kNone;
  std::string text;    // kText: code page 936
  FormView form;       // kForm
  uint64_t bytes = 0;  // kBytes: the length of data that is neither text nor form
  std::string sha256;  // kBytes: lowercase hexadecimal
};

// A web page's request through the browser bridge, put to the user before
// the page connects for the first time and before each use of a private key.
struct ConsentRequest {
  std::string origin;         // the page's origin as the browser reported it (ASCII)
  std::string method;         // the method called, or "connect" for a first connection
  std::string certificate;    // code page 936: the certificate's subject; empty for "connect"
  std::string issuer;         // code page 936: its issuer; empty when not known
  std::string validity;       // UTF-8: the validity ("2026-01-01 至 2027-01-01"); may be empty
  std::string summary;        // code page 936: what is signed or opened; empty for "connect"
  bool offer_always = false;  // "Always" is offered (only for a first connection)
  std::string recipient;      // code page 936: the recipient's subject when enveloping; else empty
  std::string key_location;  // code page 936: "本机" or "令牌：LABEL"; empty when no key is used
  ConsentContent content;    // the whole of what is signed, enveloped or released
};

enum class ConsentAnswer { kDeny, kAllow, kAlways };

// A token's PIN, asked at the first use of a key on the token.
struct PinRequest {
  std::string token;        // code page 936: the token's label, trailing blanks removed
  std::string certificate;  // code page 936: the subject of the certificate whose key is used
  std::optional<int> retries_left;  // where the token reports a low count
  bool final_try = false;           // the token says one more wrong PIN locks it
  bool after_wrong = false;         // the PIN given before was wrong
  std::string origin;               // the web page whose call needs it; empty for local callers
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Box shows a modal box without owner and returns the button.
  virtual BoxAnswer Box(const BoxRequest& request) = 0;
  // MessageBox: a box with nothing besides its text.
  BoxAnswer MessageBox(std::string_view text, std::string_view caption, uint32_t style) {
    BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.style = style;
    return Box(request);
  }

  // RunDialog runs the dialog resource modally with `handler` as its class
  // and returns the value passed to EndDialog, or -1 when it cannot be shown.
  virtual int RunDialog(int resource, DialogHandler& handler) = 0;

  virtual FileDialogResult OpenFile(const FileDialogRequest& request) = 0;
  virtual FileDialogResult SaveFile(const FileDialogRequest& request) = 0;

  // Consent asks whether a web page may go on; deny unless the user allows.
  // kAlways is returned only when the request offers it.
  virtual ConsentAnswer Consent(const ConsentRequest& request) { return ConsentAnswer::kDeny; }

  // Pin asks for a token's PIN (UTF-8); nullopt when the user cancels. The
  // PIN is never recorded anywhere.
  virtual std::optional<SecretText> Pin(const PinRequest& request) { return std::nullopt; }
};

// The host's drawing surface for the idle drawing.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;
  virtual void Rectangle(const Rect& bounds) = 0;
  virtual void SetTextAlign(uint32_t align) = 0;
  virtual void TextOut(int32_t x, int32_t y, std::string_view text) = 0;  // 8-bit text
};

}  // namespace tallowmark::ui

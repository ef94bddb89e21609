// The control object: creation, settings, setters and getters.
#include "control/control.h"

#include "control/errors.h"
#include "control/method_frame.h"
#include "control/user_messages.h"
#include "platform/settings.h"
#include "text/cp936.h"
#include "ui/default_ui.h"

namespace tallowmark {
namespace {

// The text of string resource 102.
constexpr std::string_view kResource102 = "Tallowmark signing control";
constexpr std::string_view kGreeting = "Welcome to Tallowmark";
constexpr uint32_t kTextAlignCenterBaseline = 30;  // TA_CENTER | TA_BASELINE

// "maxsize" is in KiB; the product is formed in signed 32-bit arithmetic,
// wrapping on overflow, and capped at the default.
int32_t MaxFileSizeFromSettings(const std::filesystem::path& path) {
  // A missing settings file or a missing "maxsize" value gives kDefaultMaxFileSize.
  std::optional<platform::SettingsFile> settings = platform::SettingsFile::Open(path);
  if (!settings) return kDefaultMaxFileSize;
  std::optional<uint32_t> kib = settings->Dword("maxsize");
  if (!kib) return kDefaultMaxFileSize;
  // For example, 1024 KiB gives 1048576 bytes, which is kept unless it exceeds
  // kDefaultMaxFileSize.
  const auto product = static_cast<int32_t>(*kib * 1024u);
  return product > kDefaultMaxFileSize ? kDefaultMaxFileSize : product;
}

// Always returns 0, so the getters built on it report success whatever the field held.
int32_t TakeInto(MbText& field, Bstr& out) {
  out = TakeText(field);
  return 0;
}

}  // namespace

// "maxsize" is read only here. Later changes to the settings file are not seen, and SetMaxFileSize
// replaces the value.
Control::Control(ui::UserInterface& ui, std::filesystem::path settings_path) : state_(ui) {
  state_.settingsPath = std::move(settings_path);
  state_.maxFileSize = MaxFileSizeFromSettings(state_.settingsPath);
}

Control::Control(std::filesystem::path settings_path)
    : Control(ui::DefaultUi::Instance(), std::move(settings_path)) {}

// The text is anchored at the integer centre of the bounds; left 0 and right 101 give x 50.
void Control::Draw(ui::DrawingSurface& surface, const ui::Rect& bounds) const {
  surface.Rectangle(bounds);
  surface.SetTextAlign(kTextAlignCenterBaseline);
  surface.TextOut((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, kGreeting);
}

// --- getters that take their result -----------------------------------------

int32_t Control::GetFormSignature(Bstr& out) {
  // The three signature getters clear signForm before handing out their result. The verification
  // and hash getters leave it as it is.
  state_.signForm.Clear();
  return TakeInto(state_.formSignature, out);
}

int32_t Control::GetTextSignature(Bstr& out) {
  state_.signForm.Clear();
  return TakeInto(state_.textSignature, out);
}

int32_t Control::GetSignEnvelope(Bstr& out) {
  state_.signForm.Clear();
  return TakeInto(state_.signEnvelope, out);
}

int32_t Control::GetVerifiedContent(Bstr& out) { return TakeInto(state_.verifiedContent, out); }
int32_t Control::GetVerifiedDigest(Bstr& out) { return TakeInto(state_.verifiedDigest, out); }
int32_t Control::GetHashResult(Bstr& out) { return TakeInto(state_.hashResult, out); }

// --- other getters ------------------------------------------------------------

int32_t Control::GetErrorCode(int32_t& out) {
  out = state_.errorCode;
  return 0;
}

// Copies the text and leaves both it and errorCode in place, so they can be read any number of
// times.
int32_t Control::GetErrorText(Bstr& out) {
  out = state_.errorText;
  return 0;
}

int32_t Control::GetSignerName(Bstr& out) {
  out = state_.signerName;
  return 0;
}

int32_t Control::GetMaxFileSize(int32_t& out) {
  out = state_.maxFileSize;
  return 0;
}

int32_t Control::GetCompressThreshold(int32_t& out) {
  out = state_.compressThreshold;
  return 0;
}

// Unlike the other getters, this one resets errorCode to kOk.
int32_t Control::GetResourceText(Bstr& out) {
  out = Bstr::FromUtf8(kResource102);
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::GetResultText(Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    // An empty result gives an absent Bstr rather than a converted empty text. The result itself
    // is kept.
    if (state_.result.IsEmpty()) {
      out = Bstr();
      return;
    }
    out = MbToWide(state_.result.View());
  });
}

namespace {

// Kinds 1 to 5 map to items[0] to items[4], so kind 3 reads items[2]. Any other kind raises
// kBadItemKind inside the frame and leaves `out` unset.
int32_t GetCertItem(ControlState& state, const CertItems& items, int32_t kind, Bstr& out) {
  return RunMethodFrame(state, &out, [&] {
    if (kind < 1 || kind > 5) Raise(code::kBadItemKind, "类型错误，没有该类型的值");
    out = items.items[kind - 1];
  });
}

}  // namespace

int32_t Control::GetSignCertItem(int32_t kind, Bstr& out) {
  return GetCertItem(state_, state_.signCertItems, kind, out);
}

int32_t Control::GetCryptCertItem(int32_t kind, Bstr& out) {
  // The key-use scope spans the whole call, whereas GetSignCertItem opens none.
  const platform::ScopedKeyUse keys = UseKeys();
  return GetCertItem(state_, state_.cryptCertItems, kind, out);
}

// --- settings ---------------------------------------------------------------------

int32_t Control::SetMaxFileSize(int32_t value) {
  // Zero and negative values are ignored; larger values are capped at kDefaultMaxFileSize.
  if (value > 0) state_.maxFileSize = std::min(value, kDefaultMaxFileSize);
  return 0;
}

int32_t Control::SetCompressThreshold(int32_t value) {
  // Zero and negative values are ignored, with no upper limit.
  if (value > 0) state_.compressThreshold = value;
  return 0;
}

int32_t Control::EnableConfirm() {
  state_.confirmEnabled = 1;
  return 0;
}

int32_t Control::DisableConfirm() {
  state_.confirmEnabled = 0;
  return 0;
}

int32_t Control::SetSilentMode(int32_t flag) {
  // Any non-zero flag is stored as 1, and switching the mode also clears the last error text and
  // code.
  state_.silentMode = flag != 0 ? 1 : 0;
  state_.errorText = Bstr();
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::SetDelimiter(const Bstr& text) {
  // Not checked here. An empty delimiter makes SetSignerDN refuse with a message.
  state_.dnDelimiter = WideToMb(text);
  return 0;
}

// --- DN settings ----------------------------------------------------------------

int32_t Control::SetSignerDN(const Bstr& parts) {
  // Every refusal still returns 0 and is reported only by a message box.
  if (state_.dnDelimiter.IsEmpty()) {
    ShowMessage(state_, "未设置DN分隔符", "设置分隔符", ui::kBoxPlain);
    return 0;
  }
  state_.signerDn = WideToMb(parts);
  // An empty conversion is stored as null, not as an empty text.
  if (state_.signerDn.IsEmpty()) {
    state_.signerDn.Reset();
    return 0;
  }
  state_.signerDnText = parts;
  // More than four delimiters means more than five parts: with "," the text "a,b,c,d,e,f" has five
  // commas and is refused. Both stored forms are then reset together.
  if (CountOccurrences(state_.signerDn.View(), state_.dnDelimiter.View()) > 4) {
    ShowMessage(state_, "部分DN最多为5个", "DN设置失败", ui::kBoxPlain);
    state_.signerDn.Reset();
    state_.signerDnText = Bstr();
  }
  return 0;
}

int32_t Control::SetRecipientDN(const Bstr& dn) {
  // An absent DN becomes a null text instead of going through conversion.
  state_.recipientDn = dn.IsAbsent() ? MbText() : WideToMb(dn);
  return 0;
}

// --- input setters ----------------------------------------------------------------

int32_t Control::SetSignText(const Bstr& text) {
  state_.signText = WideToMb(text);
  return 0;
}

int32_t Control::SetDetachedContent(const Bstr& text) {
  state_.detachedContent = WideToMb(text);
  return 0;
}

int32_t Control::SetSourceText(const Bstr& text) {
  return RunMethodFrame(state_, nullptr, [&] {
    if (text.IsAbsent()) Raise(code::kNoSourceData, kTextNoSource);
    MbText converted = ConsumeToMb(text);
    const auto length = static_cast<int32_t>(converted.size());
    // An absent, null, empty or over-long text raises kNoSourceData, and `source` is replaced only
    // when the text passes.
    if (converted.IsNull() || length == 0 || length > kMaxTextBytes) {
      Raise(code::kNoSourceData, kTextNoSource);
    }
    state_.source = ByteBuf(converted.Take());
  });
}

}  // namespace tallowmark

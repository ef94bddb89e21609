// The steps every message method shares: input kinds, DN checks, the
// output's reservation and the core's result, certificate items, and what
// happens to `source` and the item sets when the method ends. Each method
// states only its own choices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "certificates/cert_names.h"
#include "control/control_state.h"
#include "control/method_frame.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "text/byte_view.h"
#include "text/wide_text.h"
#include "ui/ui.h"

namespace tallowmark::messages {

// Box texts and failure texts of the message methods (UTF-8 here).
inline constexpr std::string_view kTextTooManyParts = "部分DN最多为5个";
inline constexpr std::string_view kTextTooManySignParts = "指定签名部分DN最多为5个";
inline constexpr std::string_view kTextTooManyCryptParts = "指定加密部分DN最多为5个";
inline constexpr std::string_view kTextNeedDefaultDn = "必须设置默认证书DN";
inline constexpr std::string_view kTextSignFailed = "签名失败";
inline constexpr std::string_view kTextVerifyFailed = "验证错误";
inline constexpr std::string_view kTextEncryptFailed = "加密失败";
inline constexpr std::string_view kTextDecryptFailed = "解密错误";
inline constexpr std::string_view kTextHashFailed = "摘要失败";
inline constexpr std::string_view kTextRecipientKeyNotRsa =
    "加密失败：接收者证书的密钥不是RSA密钥，PKCS #7数字信封不支持密钥协商，无法为其加密。"
    "请选择使用RSA密钥的接收者证书";

// RunEnvelopeCore runs an enveloping core call, `call(&platform_error)`,
// and raises -10022 with kTextRecipientKeyNotRsa when it failed because the
// recipient's key is not an RSA key (an elliptic-curve key: PKCS #7
// enveloped data carries the content key only by key transport); any other
// result is returned.
template <class Call>
CoreResult RunEnvelopeCore(Call&& call) {
  uint32_t platform_error = platform::error::kSuccess;
  CoreResult result = call(&platform_error);
  if (result.code() == code::kEnvelopeFailed && platform_error == platform::error::kBadAlgorithm) {
    Raise(result.code(), kTextRecipientKeyNotRsa);
  }
  return result;
}

// The certificate item sets a method fills; each is cleared when it fails.
struct FilledItems {
  CertItems* sign = nullptr;
  CertItems* crypt = nullptr;
};

// Whether the method consumes `source` (emptied however the method ends).
enum class SourceUse { kLeave, kEmpty };

// RunMessageMethod runs `body` in the method frame and then applies the
// rules that hold after any message method: `source` emptied for the
// methods that consume it, the filled item sets cleared on failure.
template <class Body>
int32_t RunMessageMethod(ControlState& state, Bstr* out, FilledItems items, SourceUse source,
                         Body&& body) {
  const int32_t status = RunMethodFrame(state, out, body);
  if (source == SourceUse::kEmpty) state.source.Clear();
  if (status != 0) {
    if (items.sign != nullptr) items.sign->Clear();
    if (items.crypt != nullptr) items.crypt->Clear();
  }
  return status;
}

// RequireText: the method frame's (control/method_frame.h).
using tallowmark::RequireText;

// OptionalText: the argument's text when it is usable (not absent,
// converts, not too long); nullopt otherwise, silently.
std::optional<std::string> OptionalText(const Bstr& argument);

// RequireMessageText: RequireText for a message argument (a signed or
// enveloped message in Base64), whose bound is kMaxMessageTextBytes
// (message_limits.h): everything the control makes it can read back.
std::string RequireMessageText(const Bstr& argument);
// OptionalMessageText: OptionalText with the same bound. Both, like
// RequireText, use up a disposable argument.
std::optional<std::string> OptionalMessageText(const Bstr& argument);

// HoldsZeroBeforeEnd: whether the argument has a U+0000 before its last
// character. The control's texts end at their first zero, so such an
// argument is not the text the caller holds (and shows).
bool HoldsZeroBeforeEnd(const Bstr& argument);

// TakeSource hands over the bytes of `source`, leaving it empty (the
// methods that use it empty it in any case). Raises -10001 "源数据为空"
// when it holds nothing.
std::string TakeSource(ControlState& state);

// UsableDn: the DN argument under the DN rule (CheckDnParts: boxes for a
// missing delimiter or more than five parts, `too_many_text` for the
// latter); nullopt when absent or dropped.
std::optional<std::string> UsableDn(ControlState& state, const Bstr& dn,
                                    std::string_view too_many_text);

// AsBytes: a text as the borrowed bytes a core takes.
using tallowmark::AsBytes;

// ReserveOutput reserves bound + 1 bytes for a core's output and hands the
// empty string over, after the two rules of an output's bound, in this
// order: a bound of INT32_MAX or more raises -10000 with `failure_text`
// (CheckOutputBound), bytes that cannot be had raise -10000 with
// "没有可使用的内存空间". The core writes into the string as its output
// grows, so no page is zero-filled ahead of the output and none is touched
// while the core still works on the message.
std::string ReserveOutput(uint64_t bound, std::string_view failure_text);

// OutputOf: the output of a core that succeeded. A failed core raises its
// code with `failure_text`.
std::string OutputOf(CoreResult&& result, std::string_view failure_text);

// StoreItems: each text the description holds replaces its item; absent
// texts leave their items as they were.
void StoreItems(CertItems& items, const certificates::CertDescription& description);

// HandOut makes a produced text the out-parameter (TakeMbText: a message in
// Base64 is handed out as it is, anything else released while converted).
Bstr HandOut(std::string&& text);

}  // namespace tallowmark::messages

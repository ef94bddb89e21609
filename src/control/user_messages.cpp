/*
 * Shows message boxes and builds error texts for the methods. UTF-8 texts are converted to code
 * page 936 and passed to the control's user interface, together with the page origin.
 * PlatformErrorText turns a platform error value into a name, a description or a hex code, and
 * ShowPlatformError puts that text in a box. CheckDnParts uses CountOccurrences to keep or drop a
 * DN by its delimiter count.
 */
#include "control/user_messages.h"

#include <cstdio>

#include "platform/error_values.h"
#include "text/cp936.h"

namespace tallowmark {

ui::BoxAnswer ShowMessage(ControlState& control, std::string_view text, std::string_view caption,
                          uint32_t style) {
  const std::string text_gbk = GbkFromUtf8(text);
  const std::string caption_gbk = GbkFromUtf8(caption);
  ui::BoxRequest request;
  request.text = text_gbk;
  request.caption = caption_gbk;
  request.style = style;
  // The box carries pageOrigin, which is empty for local callers.
  request.origin = control.pageOrigin;
  return control.ui.Box(request);
}

std::string PlatformErrorText(uint32_t error) {
  namespace e = platform::error;
  const char* named = nullptr;
  const char* described = nullptr;
  switch (error) {
    case e::kInvalidHandle: named = "ERROR_INVALID_HANDLE"; break;
    case e::kMoreData: named = "ERROR_MORE_DATA"; break;
    case e::kInvalidArg: named = "E_INVALIDARG"; break;
    case e::kBadKeyset: described = "密钥存储介质不能打开，或者不存在。"; break;
    case e::kKeysetNotDefined: described = "请插入相应的密钥存储介质。"; break;
    case e::kKeysetEntryBad: described = "所找到的密钥存储介质已经损坏。"; break;
    case e::kAsn1Error: described = "不可识别的ASN编码。"; break;
    // This value returns its full text directly, without the "错误！" prefix and without the 255-byte
    // cap below.
    case e::kNoKeyProperty:
      return GbkFromUtf8(
          "该证书缺少CERT_KEY_PROV_INFO_PROP_ID 或 CERT_KEY_CONTEXT_PROP_ID 属性, 无法用于签名！");
    default: break;
  }
  std::string utf8;
  if (named != nullptr) {
    utf8 = std::string("错误！出错代码为：") + named;
  } else if (described != nullptr) {
    utf8 = std::string("错误！") + described;
  } else {
    // Sixteen bytes hold the up to eight hex digits of a 32-bit value plus the terminator; 0x1f4
    // prints as "1f4".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", error);
    utf8 = std::string("错误！出错代码为：0x") + hex;
  }
  std::string text = GbkFromUtf8(utf8);
  // The cap counts code page 936 bytes, not UTF-8 bytes.
  if (text.size() > 255) text.resize(255);
  return text;
}

void ShowPlatformError(ControlState& control, std::string_view context, uint32_t error) {
  const std::string text = PlatformErrorText(error);
  const std::string caption = GbkFromUtf8(context);
  ui::BoxRequest request;
  request.text = text;
  request.caption = caption;
  request.style = ui::kBoxExclamation;
  request.origin = control.pageOrigin;
  control.ui.Box(request);
}

int CountOccurrences(std::string_view text, std::string_view delimiter) {
  if (delimiter.empty()) return 0;
  int count = 0;
  // Each search resumes past the whole hit, so hits never overlap: "aaa" with "aa" counts 1.
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, at + delimiter.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string_view> SplitAtDelimiter(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::size_t start = 0;
  // Adjacent delimiters give empty pieces: "a||b" with "|" gives "a", "", "b".
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

MbText CheckDnParts(ControlState& control, const Bstr& dn, std::string_view too_many_text) {
  // A zero-length DN, or one that converts to nothing, is dropped without a box.
  if (CheckedLength(dn) == 0) return MbText();
  MbText text = WideToMb(dn);
  if (text.IsEmpty()) return MbText();
  if (control.dnDelimiter.IsEmpty()) {
    ShowMessage(control, "未设置DN分隔符", "设置分隔符", ui::kBoxPlain);
    return MbText();
  }
  // More than four delimiters means more than five parts: "a|b|c|d|e" is kept, "a|b|c|d|e|f" is
  // dropped.
  if (CountOccurrences(text.View(), control.dnDelimiter.View()) > 4) {
    ShowMessage(control, too_many_text, "DN设置失败", ui::kBoxPlain);
    return MbText();
  }
  return text;
}

}  // namespace tallowmark

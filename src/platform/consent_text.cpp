#include "platform/consent_text.h"

namespace tallowmark::platform {

std::string_view ConsentMethodWords(std::string_view method) {
  const bool signs = method.find("Sign") != std::string_view::npos;
  const bool envelopes = method.find("Envelope") != std::string_view::npos;
  if (method == "connect") return "连接签名控件";
  if (signs && envelopes) return "签名并制作数字信封";
  if (signs) return "对内容签名";
  if (envelopes || method.find("Open") != std::string_view::npos ||
      method.find("Decrypt") != std::string_view::npos) {
    return "打开数字信封（解密）";
  }
  return "使用您的私钥";
}

std::string ConsentMethodLine(std::string_view method) {
  std::string line(ConsentMethodWords(method));
  line += "（";
  // The name comes from the page's call; only printable ASCII is shown.
  for (char c : method.substr(0, 64)) line.push_back(c > 0x20 && c < 0x7F ? c : '?');
  line += "）";
  return line;
}

}  // namespace tallowmark::platform

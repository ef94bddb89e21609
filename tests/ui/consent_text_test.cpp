// The words a consent window opens with: what the page asks to do.
#include "ui/consent_text.h"

#include <gtest/gtest.h>

namespace tallowmark::ui {
namespace {

TEST(ConsentMethodWords, SayWhatThePageAsksFor) {
  const struct {
    const char* method;
    const char* words;
  } cases[] = {
      {"connect", "连接签名控件"},
      {"SignData", "对内容签名"},
      {"ConfirmSignForm", "对内容签名"},
      {"SignEncryptSource", "签名并制作数字信封"},
      {"EncryptSource", "制作数字信封（加密给收件人）"},
      {"DecryptToResult", "打开数字信封（解密）"},
      {"DecryptVerifyToResult", "打开数字信封（解密）"},
      {"release", "把解密出的内容交给网页"},
      {"certificates", "查看您有哪些证书"},
      {"SomethingElse", "使用您的私钥"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsentMethodWords(c.method), c.words) << c.method;
  EXPECT_EQ(ConsentMethodLine("SignData\x1b"), "对内容签名（SignData?）");
}

}  // namespace
}  // namespace tallowmark::ui

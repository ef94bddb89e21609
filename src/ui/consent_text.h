// Plain words that the front ends share when they put a request to a person:
// what a web page asks to do, what is signed (a text, a form's fields and
// files, other data), and what tells certificates apart. All UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace tallowmark::ui {

// ConsentMethodWords: what the method does, in the control's language
// (UTF-8), e.g. "对内容签名" for a signing method, "连接签名控件" for a first
// connection, "把解密出的内容交给网页" for a release. Unknown methods read as a
// use of the private key.
std::string_view ConsentMethodWords(std::string_view method);

// ConsentMethodLine: the plain words followed by the method's own name in
// brackets, e.g. "对内容签名（SignData）" (UTF-8; `method` is ASCII).
std::string ConsentMethodLine(std::string_view method);

// ByteCount: "1,234 字节".
std::string ByteCount(uint64_t bytes);

// ValidityWords: a request's validity ("2026-01-01 to 2027-01-01") as the
// window shows it, "2026-01-01 至 2027-01-01"; any other text unchanged.
std::string ValidityWords(std::string_view validity);

// ContentHeading: one line naming what a consent is about: "文本，18 字节",
// "表单：2 个字段，1 个文件", "数据，300 字节"; empty for kNone.
std::string ContentHeading(const ConsentContent& content);

// FormLines: a form's fields and files for a terminal, every field whole:
//   字段 1：姓名=张三
//   文件 1：a.pdf，1,234 字节，SHA-256：9f86…
// Texts of the view are code page 936; the result is UTF-8.
std::string FormLines(const FormView& form);

// BoxQuestion: what a box that confirms a form asks, the text up to its
// first empty line (the record itself follows it and is shown as a form);
// the whole text when it has no empty line.
std::string_view BoxQuestion(std::string_view text);

// CertItemMarkWords: "已过期", "尚未生效", "已吊销"; empty for a usable one.
std::string_view CertItemMarkWords(CertItemDetail::Mark mark);

// CertItemDetailLine: what tells a certificate apart, beneath its item:
// "至 2027-01-01　序列号尾号 1A2B3C4D　令牌：Alice token　已过期" (the
// parts that are known; UTF-8).
std::string CertItemDetailLine(const CertItemDetail& detail);

}  // namespace tallowmark::ui

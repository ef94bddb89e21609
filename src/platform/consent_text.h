// Plain words for what a web page asks to do, shared by the front ends that
// put a consent request to a person.
#pragma once

#include <string>
#include <string_view>

namespace tallowmark::platform {

// ConsentMethodWords: what the method does, in the control's language
// (UTF-8), e.g. "对内容签名" for a signing method, "连接签名控件" for a first
// connection, "把解密出的内容交给网页" for a release. Unknown methods read as a
// use of the private key.
std::string_view ConsentMethodWords(std::string_view method);

// ConsentMethodLine: the plain words followed by the method's own name in
// brackets, e.g. "对内容签名（SignData）" (UTF-8; `method` is ASCII).
std::string ConsentMethodLine(std::string_view method);

}  // namespace tallowmark::platform

// HashData and HashText: digested data checked with `openssl asn1parse`,
// the two encodings of the same message, and HashText's outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "control/control.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// Uses the shared message fixture unchanged: NewControl, the file helpers, Run and the handle
// count taken at the start.
class HashMethodsTest : public MessageTest {};

// Uppercase hex, high nibble first: the byte 0x3A becomes "3A", the form the asn1parse output is
// searched for.
std::string UpperHex(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

TEST_F(HashMethodsTest, HashDataIsDigestedDataWithContent) {
  Control& control = NewControl();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short ASCII", "abc"},
      {"Chinese", "摘要 digest"},
      {"100,000 bytes", std::string(100'000, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr first;
    // Two calls on the same text must give the same encoding, so nothing random enters the output.
    ASSERT_EQ(control.HashData(Wide(c.text), first), 0) << Utf8(control.state().errorText);
    Bstr second;
    ASSERT_EQ(control.HashData(Wide(c.text), second), 0);
    EXPECT_EQ(first, second);
    const std::string b64 = Utf8(first);
    // The base64 text ends in a line feed and is longer than the GBK content, since it wraps the
    // content together with its digest.
    EXPECT_EQ(b64.back(), '\n');
    EXPECT_GT(b64.size(), Gbk(c.text).size());
    const std::string der = DecodeLines(first);
    const auto path = WriteFile("hashed.p7", der);
    const CommandResult parsed = Run("openssl asn1parse -inform DER -in " + path.string());
    ASSERT_EQ(parsed.exit_status, 0) << parsed.output;
    EXPECT_NE(parsed.output.find(":pkcs7-digestData"), std::string::npos);
    EXPECT_NE(parsed.output.find(":sha1"), std::string::npos);
    // The SHA-1 of the GBK content must appear as an uppercase hex dump, so the helper's hex is
    // upper-cased before the search.
    EXPECT_NE(parsed.output.find("[HEX DUMP]:" +
                                 [&] {
                                   std::string hex = Sha1Hex(Gbk(c.text));
                                   std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
                                   return hex;
                                 }()),
              std::string::npos)
        << parsed.output.substr(0, 2000);
    // The content is inside: as text or as a hex dump, depending on what
    // asn1parse makes of it.
    const std::string content = Gbk(c.text);
    // asn1parse may print the content octets as text after a colon or as hex, so either form is
    // accepted; the raw DER must hold the content bytes in every case.
    const bool as_text = parsed.output.find(":" + content + "\n") != std::string::npos;
    const bool as_hex = parsed.output.find(UpperHex(content)) != std::string::npos;
    EXPECT_TRUE(as_text || as_hex);
    EXPECT_NE(der.find(content), std::string::npos);
  }
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(HashMethodsTest, HashDataFailures) {
  Control& control = NewControl();
  // Null and empty text both fail with 1 and -10001, and the output is nulled rather than left
  // stale.
  for (const Bstr& text : {Bstr(), Wide("")}) {
    Bstr out = Wide("stale");
    EXPECT_EQ(control.HashData(text, out), 1);
    EXPECT_EQ(control.state().errorCode, -10001);
    EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
    EXPECT_TRUE(out.IsNull());
  }
}

TEST_F(HashMethodsTest, HashTextKeepsOnePlainResult) {
  Control& control = NewControl();
  Bstr lines;
  ASSERT_EQ(control.HashData(Wide("第一"), lines), 0);
  // The expected hash result is the HashData text with its line feeds removed.
  std::string plain = Utf8(lines);
  plain.erase(std::remove(plain.begin(), plain.end(), '\n'), plain.end());

  // A failed framed method leaves a text that HashText must not touch.
  Bstr ignored;
  ASSERT_EQ(control.HashData(Bstr(), ignored), 1);
  EXPECT_EQ(control.HashText(Wide("")), 1);
  EXPECT_EQ(control.state().errorCode, -10001);
  EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
  EXPECT_EQ(control.HashText(Bstr()), 1);
  EXPECT_EQ(control.state().errorCode, -10001);

  // Each successful HashText replaces the kept result, so only the result for "第一" remains to be
  // taken.
  ASSERT_EQ(control.HashText(Wide("不要")), 0);
  ASSERT_EQ(control.HashText(Wide("第一")), 0);
  EXPECT_EQ(control.state().errorCode, 0);
  Bstr result;
  // GetHashResult hands the result out once; a second call still returns 0 but gives a null
  // string.
  ASSERT_EQ(control.GetHashResult(result), 0);
  EXPECT_EQ(Utf8(result), plain);
  ASSERT_EQ(control.GetHashResult(result), 0);
  EXPECT_TRUE(result.IsNull());
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

}  // namespace
}  // namespace tallowmark::testing

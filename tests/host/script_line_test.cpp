/*
 * Tests that turn one script line, a JSON array of a method name followed by string, null or
 * 32-bit integer arguments, into a ScriptCall, and that write replies and errors as JSON lines
 * through JsonWriter. A table of cases drives ParseScriptLine, and Written captures a writer's
 * output in memory so the exact bytes can be compared. Long strings are written under each
 * available kernel set, compared with a reference encoder that works one unit at a time, and then
 * parsed back. The in-place parser is held to the reading parser's result on the same lines, and a
 * last test pins the dispatch table's size, slot order and some argument shapes.
 */
#include "host/script_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "text/wide_text.h"

namespace tallowmark::host {
namespace {

// One parser input; method and args are compared only when ok is true, so rejected cases leave
// them empty.
struct ParseCase {
  const char* name;
  const char* line;
  bool ok;
  const char* method;
  std::vector<dispatch::InArg> args;
};

TEST(ScriptLine, ParsesCallsAndRejectsMalformedLines) {
  // The accepted cases show several things: null gives Bstr() while "" gives Bstr(u""), both int32
  // bounds parse, and an escaped surrogate pair and the raw four-byte UTF-8 of the same character
  // decode to the same UTF-16 pair. The lower bound is spelled -2147483647 - 1 because the literal
  // 2147483648 does not fit in int.
  const ParseCase cases[] = {
      {"no arguments", R"(["GetErrorCode"])", true, "GetErrorCode", {}},
      {"string and spaces",
       R"( [ "SignData" , "abc", "CN=Alice" ] )",
       true,
       "SignData",
       {Bstr(u"abc"), Bstr(u"CN=Alice")}},
      {"null is the null string", R"(["SetSignText",null])", true, "SetSignText", {Bstr()}},
      {"empty string stays empty", R"(["SetSignText",""])", true, "SetSignText", {Bstr(u"")}},
      {"integers", R"(["SetMaxFileSize",-5])", true, "SetMaxFileSize", {int32_t{-5}}},
      {"int32 bounds",
       R"(["X",2147483647,-2147483648])",
       true,
       "X",
       {int32_t{2147483647}, int32_t{-2147483647 - 1}}},
      {"escapes and UTF-8", R"(["X","a\"\\\/\n\t\u4e2d文"])", true, "X", {Bstr(u"a\"\\/\n\t中文")}},
      {"astral character as surrogate pair",
       R"(["X","\ud83d\ude00😀"])",
       true,
       "X",
       {Bstr(u"\U0001F600\U0001F600")}},
      {"not an array", R"({"method":"X"})", false, "", {}},
      {"empty array", R"([])", false, "", {}},
      {"method not a string", R"([1])", false, "", {}},
      {"null method", R"([null])", false, "", {}},
      {"nested array", R"(["X",[1]])", false, "", {}},
      {"boolean", R"(["X",true])", false, "", {}},
      {"float", R"(["X",1.5])", false, "", {}},
      {"out of range", R"(["X",2147483648])", false, "", {}},
      {"leading zero", R"(["X",01])", false, "", {}},
      {"unterminated string", R"(["X","abc)", false, "", {}},
      {"missing bracket", R"(["X","abc")", false, "", {}},
      {"trailing text", R"(["X"] x)", false, "", {}},
      {"raw control character", "[\"X\",\"a\x01\"]", false, "", {}},
      {"bad escape", R"(["X","\q"])", false, "", {}},
      {"short unicode escape", R"(["X","\u12"])", false, "", {}},
      {"invalid UTF-8", "[\"X\",\"\xC3\x28\"]", false, "", {}},
      {"overlong UTF-8", "[\"X\",\"\xC0\xAF\"]", false, "", {}},
      {"truncated UTF-8 at the end", "[\"X\",\"\xE4\xB8", false, "", {}},
  };
  for (const ParseCase& c : cases) {
    // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<ScriptCall> call = ParseScriptLine(c.line, error);
    // ASSERT ends the test at the first case whose acceptance differs, and prints the parser's
    // error text.
    ASSERT_EQ(call.has_value(), c.ok) << error;
    // A rejected line has no call to compare, but it must still leave a non-empty error message.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(call->method, c.method);
    // Vector equality compares each argument's variant alternative as well as its value, so an
    // int32 and a string with the same digits do not match.
    EXPECT_EQ(call->args, c.args);
  }
}

// Runs `write` against a JsonWriter on an open_memstream stream and returns every byte that was
// produced.
std::string Written(const std::function<void(JsonWriter&)>& write) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    // The inner scope destroys the writer before fclose, so anything it still holds can reach the
    // stream first.
    JsonWriter writer(f);
    write(writer);
  }
  std::fclose(f);
  // data and size are settled only after fclose, and size does not count the trailing null byte
  // open_memstream adds.
  std::string out(data, size);
  std::free(data);  // open_memstream's buffer belongs to the C library
  return out;
}

// Each reply is one JSON object and a newline: method, status, then "out" only for methods that
// have an out argument.
TEST(ScriptLine, RepliesAreJsonLines) {
  const dispatch::MethodInfo* sign = dispatch::FindMethod("SignData");
  const dispatch::MethodInfo* code = dispatch::FindMethod("GetErrorCode");
  const dispatch::MethodInfo* enable = dispatch::FindMethod("EnableConfirm");
  // The three lookups must succeed before they are dereferenced below.
  ASSERT_TRUE(sign && code && enable);
  EXPECT_EQ(Written([&](JsonWriter& w) {
              // The reply pair is {status, out}; the quotes and newline are escaped, while 中
              // passes through as raw UTF-8.
              WriteReply(w, *sign, {0, Bstr(u"MII\n\"中\"")});
            }),
            "{\"method\":\"SignData\",\"status\":0,\"out\":\"MII\\n\\\"中\\\"\"}\n");
  // A null Bstr out is written as JSON null, not as an empty string.
  EXPECT_EQ(Written([&](JsonWriter& w) {
              WriteReply(w, *sign, {1, Bstr()});
            }),
            "{\"method\":\"SignData\",\"status\":1,\"out\":null}\n");
  EXPECT_EQ(Written([&](JsonWriter& w) {
              WriteReply(w, *code, {0, int32_t{-10001}});
            }),
            "{\"method\":\"GetErrorCode\",\"status\":0,\"out\":-10001}\n");
  EXPECT_EQ(Written([&](JsonWriter& w) {
              // EnableConfirm has no out argument, so its reply has no "out" key even though an
              // empty value is passed.
              WriteReply(w, *enable, {0, {}});
            }),
            "{\"method\":\"EnableConfirm\",\"status\":0}\n");
  // An unpaired surrogate cannot be written as UTF-8.
  EXPECT_EQ(Written([&](JsonWriter& w) { w.String(std::u16string_view(u"a\xD800z")); }),
            "\"a\xEF\xBF\xBDz\"");
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteError(w, "bad\x01"); }),
            "{\"error\":\"bad\\u0001\"}\n");
}

// The JSON string of `text` written one unit at a time, as the writer's
// plain form: the reference for the vector runs.
std::string NaiveJsonString(std::u16string_view text) {
  // The opening quote here is matched by the one appended on return.
  std::string out = "\"";
  auto put = [&](char32_t cp) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      default: break;
    }
    char buf[8];
    if (cp < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Two-byte form: é, U+00E9, gives 0xC0|0x03 = 0xC3 and then 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three-byte form: U+FFFF gives EF BF BF.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four-byte form, for code points from 0x10000 up.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate followed by a low one makes a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Skips the low half that has already been consumed.
      ++i;
    } else {
      // Any other surrogate (a lone high, a lone low, or a high at the end) is written as U+FFFD,
      // the EF BF BD expected in the test above.
      put(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u});
    }
  }
  return out + "\"";
}

// Long strings with every kind of special character at offsets around the
// vector widths and around the writer's 64 KiB piece: the writer gives the
// plain form's bytes and the parser gives the text back, under every
// kernel set.
TEST(ScriptLine, LongStringsRoundTripUnderEveryKernelSet) {
  // One of each kind: the two escaped characters, a newline, a bare control, DEL (written raw),
  // two- and three-byte UTF-8, a surrogate pair, each lone surrogate half, and the last BMP unit.
  const std::u16string specials[] = {u"\"",
                                     u"\\",
                                     u"\n",
                                     u"\x01",
                                     u"\x7F",
                                     u"é",
                                     u"中",
                                     u"😀",
                                     std::u16string(1, char16_t{0xD800}),
                                     std::u16string(1, char16_t{0xDC00}),
                                     u"\uFFFF"};
  std::vector<std::u16string> texts;
  for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 65u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& special : specials) {
        std::u16string t(length, u'a');
        // Each special replaces the 'a' at every offset; a two-unit special makes the text one
        // unit longer than `length`.
        t.replace(at, 1, special);
        texts.push_back(t);
      }
    }
  }
  // Across the writer's pieces: a special character right before, at and
  // after each 64 KiB boundary of the output.
  for (std::size_t near : {65534u, 65535u, 65536u, 65537u, 131071u}) {
    for (const auto& special : specials) {
      // With the opening quote ahead of the ASCII run, the special starts at output byte near + 1,
      // so 65535 puts it at byte 65536.
      std::u16string t(near, u'b');
      t += special;
      // The 70000 trailing units carry the output past the next 64 KiB boundary as well.
      t.append(70000, u'c');
      texts.push_back(t);
    }
  }
  // The fixed seed makes the random texts identical on every run.
  std::mt19937 rng(7);
  for (int k = 0; k < 50; ++k) {
    std::u16string t;
    for (int i = 0; i < 3000; ++i) {
      // About one unit in 40 is a special. The rest run from '0' to 69 past it, a range that
      // includes the backslash, so escapes appear between the specials as well.
      t += rng() % 40 == 0 ? specials[rng() % std::size(specials)]
                           : std::u16string(1, u'0' + rng() % 70);
    }
    texts.push_back(t);
  }
  for (const wide::Isa isa : {wide::Isa::kPortable, wide::Isa::kSse2, wide::Isa::kAvx2}) {
    // Kernel sets this machine lacks are skipped, so the loop may run fewer than three times.
    if (!wide::Available(isa)) continue;
    wide::ForceIsa(isa);
    SCOPED_TRACE(static_cast<int>(isa));
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::u16string& text = texts[k];
      const std::string written =
          Written([&](JsonWriter& w) { w.String(std::u16string_view(text)); });
      // k identifies the failing text within `texts`.
      ASSERT_EQ(written, NaiveJsonString(text)) << k;
      std::string error;
      // The written string, placed as the only argument of a call, must parse back.
      const std::optional<ScriptCall> call = ParseScriptLine("[\"X\"," + written + "]", error);
      ASSERT_TRUE(call) << k << ": " << error;
      ASSERT_EQ(call->args.size(), 1u);
      // Unpaired surrogates come back as U+FFFD, as written.
      std::u16string expected = text;
      // The expected text applies the reference's rule: pairs are kept, and lone halves become
      // 0xFFFD.
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const char16_t u = expected[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < expected.size() && expected[i + 1] >= 0xDC00 &&
            expected[i + 1] <= 0xDFFF) {
          ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          expected[i] = 0xFFFD;
        }
      }
      ASSERT_EQ(std::get<Bstr>(call->args[0]), Bstr(expected)) << k;
      // Escaped surrogates pass through as units.
      std::string escaped = "[\"X\",\"" + std::string(k % 40, 'z') + "\\ud800\\udc00\\udbff\"]";
      const std::optional<ScriptCall> raw = ParseScriptLine(escaped, error);
      ASSERT_TRUE(raw);
      ASSERT_EQ(std::get<Bstr>(raw->args[0]).View().substr(k % 40),
                (std::u16string{0xD800, 0xDC00, 0xDBFF}));
    }
  }
  // Restores the best kernel set so later tests do not run on the forced one.
  wide::ForceIsa(wide::BestIsa());
}

// A line given up is parsed within its own memory: every line gives the
// same call (or the same error) as when it is only read, whatever its large
// strings hold and wherever they stand.
TEST(ScriptLine, InPlaceParseGivesTheSameCallAsReading) {
  // 70000 bytes is more than one 64 KiB piece.
  const std::string big(70000, 'a');
  const std::string mixed = [] {
    std::string text;
    // The text holds JSON escapes written out literally, raw Chinese UTF-8, an escaped pair and a
    // raw four-byte character, repeated 3000 times.
    for (int i = 0; i < 3000; ++i) text += "Base64 line\\n中文 \\\"q\\\" \\u4e2d \\ud83d\\ude00 😀 ";
    return text;
  }();
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"one large plain string", "[\"SetSourceText\",\"" + big + "\"]"},
      {"escapes, Chinese and pairs", "[\"SetSourceText\",\"" + mixed + "\"]"},
      {"after short arguments", "[\"SignDataByIssuerDN\",\"x\",7,\"" + mixed + "\",null]"},
      {"two large strings", "[\"VerifyData\",\"" + mixed + "\",\"" + big + "\"]"},
      {"large method name", "[\"" + big + "\",\"" + big + "\"]"},
      {"unpaired surrogate made wide", "[\"X\",\"" + big + "\\udc00" + big + "\"]"},
      {"carriage return at the end", "[\"X\",\"" + mixed + "\"]\r"},
      {"error after the string", "[\"X\",\"" + big + "\",true]"},
      {"unterminated", "[\"X\",\"" + big},
      {"invalid UTF-8 late", "[\"X\",\"" + big + "\xC3\x28\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read_line = c.line;
    // The reading parse gets the line without its final \r, while the in-place parse gets it with
    // the \r, and both must give the same result.
    if (read_line.back() == '\r') read_line.pop_back();
    std::string read_error;
    const std::optional<ScriptCall> read = ParseScriptLine(read_line, read_error);
    std::string given_up = c.line;
    std::string error;
    // The line is moved in, so the parser owns the buffer it decodes.
    const std::optional<ScriptCall> in_place = ParseScriptLineInPlace(std::move(given_up), error);
    ASSERT_EQ(in_place.has_value(), read.has_value()) << error << " / " << read_error;
    // Even the error wording must match word for word.
    EXPECT_EQ(error, read_error);
    if (!read) continue;
    EXPECT_EQ(in_place->method, read->method);
    EXPECT_EQ(in_place->args, read->args);
  }
  // The decoded text itself, against the escapes' meaning.
  std::string error;
  const std::optional<ScriptCall> call =
      ParseScriptLineInPlace("[\"X\",\"" + big + "\\n\\u4e2d\\ud83d\\ude00\\\"\"]", error);
  ASSERT_TRUE(call) << error;
  const Bstr& text = std::get<Bstr>(call->args[0]);
  // The decoded Bstr must offer a UTF-8 form before that form is read.
  ASSERT_NE(text.Utf8Form(), nullptr);
  EXPECT_EQ(*text.Utf8Form(), big + "\n中😀\"");
}

// 60 entries, where entry i has slot i + 1, so the slots run from 1 to 60 with no gaps; lookups of
// 0 and 61 return null.
TEST(Dispatch, TableHasSixtyMethodsInSlotOrder) {
  auto table = dispatch::MethodTable();
  ASSERT_EQ(table.size(), 60u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].slot, static_cast<int>(i + 1));
  EXPECT_EQ(dispatch::FindMethod(1)->name, "ConfirmSignForm");
  EXPECT_EQ(dispatch::FindMethod(39)->name, "SignSource");
  EXPECT_EQ(dispatch::FindMethod(60)->name, "DisableConfirm");
  EXPECT_EQ(dispatch::FindMethod(0), nullptr);
  EXPECT_EQ(dispatch::FindMethod(61), nullptr);
  // InCount is the number of in arguments; HasCertificate's out is a kLongOut, which appears as an
  // integer "out" in replies.
  EXPECT_EQ(dispatch::FindMethod("SignSource")->InCount(), 1);
  EXPECT_EQ(dispatch::FindMethod("SignDataByIssuerDN")->InCount(), 3);
  EXPECT_EQ(dispatch::FindMethod("HasCertificate")->OutKind(), dispatch::ArgKind::kLongOut);
}

}  // namespace
}  // namespace tallowmark::host

#include "host/script_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tallowmark::host {
namespace {

struct ParseCase {
  const char* name;
  const char* line;
  bool ok;
  const char* method;
  std::vector<InArg> args;
};

TEST(ScriptLine, ParsesCallsAndRejectsMalformedLines) {
  const ParseCase cases[] = {
      {"no arguments", R"(["GetErrorCode"])", true, "GetErrorCode", {}},
      {"string and spaces", R"( [ "SignData" , "abc", "CN=Alice" ] )", true, "SignData",
       {Bstr(u"abc"), Bstr(u"CN=Alice")}},
      {"null is the null string", R"(["SetSignText",null])", true, "SetSignText", {Bstr()}},
      {"empty string stays empty", R"(["SetSignText",""])", true, "SetSignText", {Bstr(u"")}},
      {"integers", R"(["SetMaxFileSize",-5])", true, "SetMaxFileSize", {int32_t{-5}}},
      {"int32 bounds", R"(["X",2147483647,-2147483648])", true, "X",
       {int32_t{2147483647}, int32_t{-2147483647 - 1}}},
      {"escapes and UTF-8", R"(["X","a\"\\\/\n\t\u4e2d文"])", true, "X", {Bstr(u"a\"\\/\n\t中文")}},
      {"astral character as surrogate pair", R"(["X","\ud83d\ude00😀"])", true, "X",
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
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<ScriptCall> call = ParseScriptLine(c.line, error);
    ASSERT_EQ(call.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->args, c.args);
  }
}

std::string Written(const std::function<void(JsonWriter&)>& write) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    JsonWriter writer(f);
    write(writer);
  }
  std::fclose(f);
  std::string out(data, size);
  std::free(data);  // open_memstream's buffer belongs to the C library
  return out;
}

TEST(ScriptLine, RepliesAreJsonLines) {
  const MethodInfo* sign = FindMethod("SignData");
  const MethodInfo* code = FindMethod("GetErrorCode");
  const MethodInfo* enable = FindMethod("EnableConfirm");
  ASSERT_TRUE(sign && code && enable);
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteReply(w, *sign, {0, Bstr(u"MII\n\"中\"")}); }),
            "{\"method\":\"SignData\",\"status\":0,\"out\":\"MII\\n\\\"中\\\"\"}\n");
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteReply(w, *sign, {1, Bstr()}); }),
            "{\"method\":\"SignData\",\"status\":1,\"out\":null}\n");
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteReply(w, *code, {0, int32_t{-10001}}); }),
            "{\"method\":\"GetErrorCode\",\"status\":0,\"out\":-10001}\n");
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteReply(w, *enable, {0, {}}); }),
            "{\"method\":\"EnableConfirm\",\"status\":0}\n");
  // An unpaired surrogate cannot be written as UTF-8.
  EXPECT_EQ(Written([&](JsonWriter& w) { w.String(std::u16string_view(u"a\xD800z")); }),
            "\"a\xEF\xBF\xBDz\"");
  EXPECT_EQ(Written([&](JsonWriter& w) { WriteError(w, "bad\x01"); }),
            "{\"error\":\"bad\\u0001\"}\n");
}

TEST(Dispatch, TableHasSixtyMethodsInSlotOrder) {
  auto table = MethodTable();
  ASSERT_EQ(table.size(), 60u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].slot, static_cast<int>(i + 1));
  EXPECT_EQ(FindMethod(1)->name, "ConfirmSignForm");
  EXPECT_EQ(FindMethod(39)->name, "SignSource");
  EXPECT_EQ(FindMethod(60)->name, "DisableConfirm");
  EXPECT_EQ(FindMethod(0), nullptr);
  EXPECT_EQ(FindMethod(61), nullptr);
  EXPECT_EQ(FindMethod("SignSource")->InCount(), 1);
  EXPECT_EQ(FindMethod("SignDataByIssuerDN")->InCount(), 3);
  EXPECT_EQ(FindMethod("HasCertificate")->OutKind(), ArgKind::kLongOut);
}

}  // namespace
}  // namespace tallowmark::host

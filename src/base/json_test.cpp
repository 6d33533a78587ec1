#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/io.h"

namespace velka::json {
namespace {

using nlohmann::ordered_json;

TEST(Json, StringEscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\r\b\f\\", R"("tab\tnl\ncr\r\b\f\\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Json, DoublesInShortestRoundTripFormWithGoThresholds) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},      {-0.0, "-0"},          {1.0, "1"},          {0.1, "0.1"},
      {1.5e-6, "0.0000015"}, {1e-6, "0.000001"}, {9.99e-7, "9.99e-7"}, {1e-7, "1e-7"},
      {1.2345e-10, "1.2345e-10"}, {123456789.0, "123456789"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1.5e300, "1.5e+300"}, {-2.5, "-2.5"}, {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendDouble(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.in) << "does not read back: " << out;
  }
  std::string nan;
  appendDouble(nan, std::nan(""));
  EXPECT_EQ(nan, "null");
}

TEST(Json, EncodeKeepsDeclaredOrderAndIntegers) {
  ordered_json v = ordered_json::object();
  v["zeta"] = 1;
  v["alpha"] = ordered_json::array({true, nullptr, -5, 18446744073709551615ull, 2.0, "x"});
  v["mid"] = ordered_json::object();
  v["list"] = ordered_json::array();
  EXPECT_EQ(encode(v), R"({"zeta":1,"alpha":[true,null,-5,18446744073709551615,2,"x"],"mid":{},"list":[]})");
}

TEST(Json, SortKeysSortsEveryObject) {
  auto v = ordered_json::parse(R"({"b":[{"y":1,"x":2}],"a":{"d":null,"c":true}})");
  EXPECT_EQ(encode(sortKeys(v)), R"({"a":{"c":true,"d":null},"b":[{"x":2,"y":1}]})");
}

TEST(Json, IndentedFormMatchesGoMarshalIndent) {
  auto v = ordered_json::parse(R"({"b":{"c":[1,{"d":"<"}],"e":{}},"a":[]})");
  EXPECT_EQ(encodeIndent(v), "{\n  \"b\": {\n    \"c\": [\n      1,\n      {\n        \"d\": \"\\u003c\"\n      }\n    ],\n"
                             "    \"e\": {}\n  },\n  \"a\": []\n}");
  EXPECT_EQ(encodeIndent(ordered_json::array({1}), ">", "\t"), "[\n>\t1\n>]");
  EXPECT_EQ(encodeIndent(ordered_json(3)), "3");
}

TEST(Json, StreamingMatchesTextForLargeDocuments) {
  ordered_json list = ordered_json::array();
  for (int i = 0; i < 20000; ++i) list.push_back({{"name", "server-" + std::to_string(i)}, {"cpu", i * 0.25}});
  ordered_json doc = {{"servers", list}};
  io::StringOutput compact;
  ASSERT_TRUE(encodeTo(compact, doc));
  EXPECT_EQ(compact.str(), encode(doc));
  io::StringOutput pretty;
  ASSERT_TRUE(encodeTo(pretty, doc, "", "  "));
  EXPECT_EQ(pretty.str(), encodeIndent(doc));
}

TEST(Json, StreamingReportsWriteFailure) {
  struct Failing : io::Output {
    bool write(std::string_view) override { return false; }
  } out;
  EXPECT_FALSE(encodeTo(out, ordered_json::array({1, 2})));
}

TEST(Json, DepthIsCheckedWithoutDecoding) {
  auto nest = [](std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the limit", nest(kMaxDepth), true},
      {"one level more", nest(kMaxDepth + 1), false},
      {"objects count as levels", "{\"a\":" + nest(kMaxDepth) + "}", false},
      {"siblings do not add up", nest(kMaxDepth) + "," + nest(kMaxDepth), true},
      {"brackets in strings do not count", "[\"" + std::string(2 * kMaxDepth, '[') + "\"]", true},
      {"an escaped quote does not end a string", "[\"\\\"" + std::string(2 * kMaxDepth, '{') + "\"]", true},
      {"a backslash at the end of a string", "[\"\\\\\"," + nest(kMaxDepth) + "]", false},
      {"very deep", nest(100000), false},
  };
  for (const auto& c : cases) {
    auto st = checkDepth(c.text);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().kind(), "SyntaxError") << c.name;
      EXPECT_EQ(st.error().text(), "JSON nested deeper than 1000 levels") << c.name;
    }
  }
  EXPECT_EQ(checkDepth(nest(kMaxDepth + 1)).error().integer("Offset"), static_cast<std::int64_t>(kMaxDepth));
}

}  // namespace
}  // namespace velka::json

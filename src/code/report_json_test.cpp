#include "code/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/io.h"

namespace velka::code {
namespace {

// Hands its text over in pieces of `step` bytes, as a file or a pipe does.
class PieceInput : public io::Input {
 public:
  PieceInput(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  long read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, step_, text_.size() - at_});
    std::copy_n(text_.data() + at_, k, buf);
    at_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

Result<std::string> copied(const std::string& text, const JsonLayout& layout, std::size_t step = 1 << 20) {
  PieceInput in(text, step);
  io::StringOutput out;
  if (auto st = copyJson(in, &out, layout); !st) return fail(st.error());
  // A check alone agrees.
  PieceInput again(text, step);
  EXPECT_TRUE(copyJson(again, nullptr)) << text;
  return out.str();
}

const JsonLayout kCompact{};
const JsonLayout kNested{"    ", "  "};

TEST(CopyJson, LaysOutEscapesMarkupAndKeepsTheToolsOwnText) {
  struct Case {
    std::string in, compact, nested;
  } cases[] = {
      {" {\"a\" : [1, -0.5e+10, true ,null], \"b\":{}, \"c\":[ ]}\n", R"({"a":[1,-0.5e+10,true,null],"b":{},"c":[]})",
       "{\n      \"a\": [\n        1,\n        -0.5e+10,\n        true,\n        null\n      ],\n      \"b\": {},\n"
       "      \"c\": []\n    }"},
      // Markup escaped, escapes and numbers as written, U+2028 escaped, bad UTF-8 replaced.
      {R"(["<a href='x'>&amp;</a>", "\u00e9\/\n", 12345678901234567890123, 1.50])",
       R"(["\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e","\u00e9\/\n",12345678901234567890123,1.50])", ""},
      {"[\"\xe2\x80\xa8 \xc3\xa9 \xff\"]", "[\"\\u2028 \xc3\xa9 \\ufffd\"]", ""},
      // A surrogate pair stays; a lone half does not.
      {R"(["\ud83d\ude00", "\ud83d", "\ude00x", "\ud83d\u0041"])", R"(["\ud83d\ude00","\ufffd","\ufffdx","\ufffd\u0041"])", ""},
      {"\"just a string\"", "\"just a string\"", "\"just a string\""},
      {"0", "0", "0"},
      {"[[[]]]", "[[[]]]", "[\n      [\n        []\n      ]\n    ]"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      auto compact = copied(c.in, kCompact, step);
      ASSERT_TRUE(compact) << c.in << ": " << compact.error().text();
      EXPECT_EQ(*compact, c.compact) << c.in << " step " << step;
      if (!c.nested.empty()) {
        EXPECT_EQ(*copied(c.in, kNested, step), c.nested) << c.in;
      }
      // The same value as the original (where the reference reads it: not bad UTF-8).
      auto original = nlohmann::json::parse(c.in, nullptr, false);
      if (!original.is_discarded()) {
        EXPECT_EQ(nlohmann::json::parse(*compact), original) << c.in;
      }
    }
  }
}

TEST(CopyJson, WhatIsNoJsonIsNamedWithItsPlace) {
  struct Case {
    std::string in, text;
  } cases[] = {
      {"", "unexpected end of the text where a value was expected at line 1, column 1"},
      {"this is not json\n", "unexpected character 'h' in a literal at line 1, column 2"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "unexpected character '2' after a member name at line 3, column 7"},
      {"[1, 2", "unexpected end of the text in a list at line 1, column 6"},
      {"[1,]", "unexpected character ']' where a value was expected at line 1, column 4"},
      {"{\"a\":1}{}", "unexpected character '{' after the end of the value at line 1, column 8"},
      {"[01]", "unexpected character '1' in a list at line 1, column 3"},
      {"[1.]", "unexpected character ']' in a number at line 1, column 4"},
      {"[\"a\nb\"]", "control character line break inside a string at line 1, column 4"},
      {"[\"\\q\"]", "invalid escape '\\q' at line 1, column 3"},
      {"[\"\\u12g4\"]", "unexpected character 'g' in a \\u escape at line 1, column 7"},
      {"\xef\xbb\xbf{}", "unexpected byte 0xEF where a value was expected at line 1, column 1"},
      {std::string(1001, '['), "lists and objects nested deeper than 1000 levels at line 1, column 1001"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      PieceInput in(c.in, step);
      io::StringOutput out;
      Status st = copyJson(in, &out, kNested);
      ASSERT_FALSE(st) << c.in;
      EXPECT_TRUE(st.error().is(kJsonSyntaxError)) << c.in;
      EXPECT_EQ(st.error().text(), c.text) << c.in;
    }
  }
}

// Against the reference reader on generated documents: the copy is the same value, laid out as
// the reference writer lays it out.
TEST(CopyJson, AgreesWithTheReferenceOnGeneratedDocuments) {
  std::mt19937 rng(7);
  std::function<nlohmann::ordered_json(int)> make = [&](int depth) -> nlohmann::ordered_json {
    switch (depth > 4 ? rng() % 4 : rng() % 6) {
      case 0: return static_cast<std::int64_t>(rng()) - (1 << 30);
      case 1: return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40));
      case 2: {
        std::string s;
        for (int i = rng() % 12; i > 0; --i) s.push_back("ab<>&\"\\\n\t/ z"[rng() % 12]);
        return s;
      }
      case 3: return rng() % 2 ? nlohmann::ordered_json(true) : nlohmann::ordered_json(nullptr);
      case 4: {
        auto a = nlohmann::ordered_json::array();
        for (int i = rng() % 5; i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        auto o = nlohmann::ordered_json::object();
        for (int i = rng() % 5; i > 0; --i) o["k" + std::to_string(rng() % 100)] = make(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    auto doc = make(0);
    std::string text = doc.dump(rng() % 2 ? 4 : -1);
    auto compact = copied(text, kCompact, 1 + rng() % 50);
    ASSERT_TRUE(compact) << text << ": " << compact.error().text();
    EXPECT_EQ(nlohmann::ordered_json::parse(*compact), doc) << text;
    auto pretty = copied(text, JsonLayout{"", "  "});
    ASSERT_TRUE(pretty);
    std::string reference = doc.dump(2);
    // The reference leaves markup as it is.
    std::string escaped;
    for (char ch : reference) {
      if (ch == '<') escaped += "\\u003c";
      else if (ch == '>') escaped += "\\u003e";
      else if (ch == '&') escaped += "\\u0026";
      else escaped.push_back(ch);
    }
    EXPECT_EQ(*pretty, escaped) << text;
  }
}

TEST(QuotedInside, QuotesAndBackslashes) {
  std::string out;
  appendQuotedInside(out, R"({"a":"b\"c"})");
  EXPECT_EQ(out, R"({\"a\":\"b\\\"c\"})");
  EXPECT_EQ(quotedInsideSize(R"({"a":"b\"c"})"), out.size());
  EXPECT_EQ(nlohmann::json::parse("\"" + out + "\"").get<std::string>(), R"({"a":"b\"c"})");
}

}  // namespace
}  // namespace velka::code

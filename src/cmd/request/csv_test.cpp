#include "cmd/request/csv.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/export/export.h"
#include "cmd/request/request.h"

namespace velka::cmd {
namespace {

TEST(JsonToCsv, Table) {
  struct Case {
    std::string json, csv;
  } cases[] = {
      {R"([{"id":1,"name":"a"},{"id":2,"tags":["x","y"]}])", "id,name,tags/0,tags/1\n1,a,,\n2,,x,y\n"},
      {R"({"n":1234567})", "n\n1.234567e+06\n"},
      {R"({"small":0.00001,"big":1e21,"mid":123456,"neg":-2.5})", "big,mid,neg,small\n1e+21,123456,-2.5,1e-05\n"},
      {R"({"a":{"b":[1,{"c":true}]},"z":null,"e":{},"l":[]})", "a/b/0,a/b/1/c\n1,true\n"},
      {R"([1,"two",null,[3]])", "0,1,3/0\n1,two,3\n"},
      {R"([{"k":"x"},[1]])", "0/k,1/0\nx,1\n"},
      {R"({"q":"say \"hi\"","c":"a,b","lead":" x","bs":"\\.","nl":"a\nb","plain":"\\x"})",
       "bs,c,lead,nl,plain,q\n\"\\.\",\"a,b\",\" x\",\"a\nb\",\\x,\"say \"\"hi\"\"\"\n"},
      {"{}", ""},
      {"[]", ""},
  };
  for (auto& c : cases) {
    auto r = jsonToCsv(nlohmann::json::parse(c.json));
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.csv) << c.json;
  }
  // Index 10 sorts before index 2 (byte-wise).
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 11; ++i) many.push_back(i);
  EXPECT_EQ(jsonToCsv(many)->substr(0, 10), "0,1,10,2,3");
}

TEST(JsonToCsv, PlainValuesAreRefused) {
  for (auto text : {"1", "\"x\"", "true", "null"}) {
    auto r = jsonToCsv(nlohmann::json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "Unsupported JSON structure.");
  }
}

TEST(RequestMethod, NormalisedOrRefused) {
  EXPECT_EQ(normaliseMethod(" post ").value(), "POST");
  EXPECT_EQ(normaliseMethod("delete").value(), "DELETE");
  auto bad = normaliseMethod("patch");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), "InvalidHTTPMethodError");
  EXPECT_EQ(bad.error().text(), "invalid method: \"PATCH\"");
  EXPECT_EQ(bad.error().str("Method"), "PATCH");
  EXPECT_EQ(bad.error().strings("ValidMethods"), (std::vector<std::string>{"GET", "POST", "PUT", "DELETE"}));
}

TEST(CleanPath, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {{"./out//apps.json", "out/apps.json"}, {"a/../b", "b"}, {"/x/./y/", "/x/y"},
               {"../a", "../a"},                      {"", "."},         {"/..", "/"}};
  for (auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// A field beginning with white space is quoted, Unicode's white space included.
TEST(JsonToCsv, LeadingWhiteSpaceOfUnicodeIsQuoted) {
  struct Case {
    const char* name;
    std::string text;
    bool quoted;
  } cases[] = {
      {"blank", " x", true},
      {"tab", "\tx", true},
      {"vertical tab", "\vx", true},
      {"next line U+0085", "\xC2\x85x", true},
      {"no-break space U+00A0", "\xC2\xA0x", true},
      {"ogham space mark U+1680", "\xE1\x9A\x80x", true},
      {"em space U+2003", "\xE2\x80\x83x", true},
      {"line separator U+2028", "\xE2\x80\xA8x", true},
      {"narrow no-break space U+202F", "\xE2\x80\xAFx", true},
      {"ideographic space U+3000", "\xE3\x80\x80x", true},
      {"ideographic comma U+3001", "\xE3\x80\x81x", false},
      {"zero width space U+200B", "\xE2\x80\x8Bx", false},
      {"e acute", "\xC3\xA9x", false},
      {"white space later", "x\xE3\x80\x80", false},
      {"a cut sequence", "\xE3\x80", false},
  };
  for (const auto& c : cases) {
    auto r = jsonToCsv(nlohmann::json{{"f", c.text}});
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, "f\n" + (c.quoted ? "\"" + c.text + "\"" : c.text) + "\n") << c.name;
  }
}

TEST(JsonToCsv, DeepValuesAreRefused) {
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) deep = nlohmann::json::array({std::move(deep), 1});
  auto r = jsonToCsv(nlohmann::json{{"deep", std::move(deep)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "JSON nested deeper than 1000 levels");
}

}  // namespace
}  // namespace velka::cmd

#include "api/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "api/records.h"
#include "base/io.h"
#include "base/json.h"

namespace velka::api {
namespace {

TEST(JsonText, IndentKeepsLiteralsAndOrder) {
  EXPECT_EQ(indentJson(R"( {"b":1.50,"a":[1, {"x":null}],"e":{},"f":[],"s":"a\"\u00e9<>"} )").value(),
            "{\n  \"b\": 1.50,\n  \"a\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n  \"e\": {},\n"
            "  \"f\": [],\n  \"s\": \"a\\\"\\u00e9<>\"\n}\n");
  EXPECT_EQ(indentJson("[]").value(), "[]\n");
  EXPECT_EQ(indentJson("-0.5e+10").value(), "-0.5e+10\n");
}

TEST(JsonText, CompactEscapesMarkup) {
  EXPECT_EQ(compactJson("{ \"a\" : \"<&>\xE2\x80\xA8\" , \"b\" : [ true , false ] }").value(),
            "{\"a\":\"\\u003c\\u0026\\u003e\\u2028\",\"b\":[true,false]}");
  EXPECT_EQ(compactJson("\"\xE2\x82\xAC\"").value(), "\"\xE2\x82\xAC\"");
}

TEST(JsonText, ErrorsNameTheCharacter) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1] [2]", "invalid character '[' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"01", "invalid character '1' after top-level value"},
      {"1.", "unexpected end of JSON input"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
  };
  for (auto& c : cases) {
    auto s = validateJson(c.in);
    ASSERT_FALSE(s) << c.in;
    EXPECT_EQ(s.error().text(), c.error) << c.in;
  }
}

TEST(JsonText, FeedsInPieces) {
  std::string doc = R"({"name":"caf)" "\xE2\x80\xA8" R"(","list":[1,2,3]})";
  for (std::size_t cut = 1; cut < doc.size(); ++cut) {
    io::StringOutput out;
    JsonReformatter r(JsonReformatter::Mode::CompactEscaped, &out);
    ASSERT_TRUE(r.feed(doc.substr(0, cut)));
    ASSERT_TRUE(r.feed(doc.substr(cut)));
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(out.str(), R"({"name":"caf\u2028","list":[1,2,3]})") << cut;
  }
}

// Optional members: given (even as 0, false or "") is sent, not given is not.
TEST(Records, OptionalMembersTable) {
  struct Case {
    std::string name;
    Json json;
    std::string expect;
  };
  Server zero;
  zero.cpuCount = 0;
  zero.isVirtual = false;
  zero.description = "";
  zero.ramUsedGb = 2.5;
  App app;
  app.totalUsers = 0;
  app.pii = false;
  app.customFields["b"] = 1;
  app.customFields["a"] = "x";
  app.tags = {};
  DatabaseInstance db;
  db.databaseSizeMb = 0;
  Field field;
  field.name = "f";
  NmapHost host;
  host.ipAddr = "10.0.0.1";
  URL url;
  url.url = "https://a";
  URLTechnology tech;
  tech.name = "nginx";
  Case cases[] = {
      {"server with zero values", toJson(zero), R"({"cpu_count":0,"description":"","ram_used_gb":2.5,"virtual":false})"},
      {"empty server", toJson(Server{}), "{}"},
      {"app custom fields sorted, empty tags left out", toJson(app),
       R"({"custom_fields":{"a":"x","b":1},"total_users":0,"pii":false})"},
      {"database size 0", toJson(db), R"({"database_size_mb":0})"},
      {"field times always written", toJson(field),
       R"({"name":"f","created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})"},
      {"nmap host without ports", toJson(host), R"({"ip_address":"10.0.0.1"})"},
      {"url lists as null", toJson(url), R"({"ip_addresses":null,"technologies":null,"dns":null,"url":"https://a"})"},
      {"technology without version", toJson(tech), R"({"categories":null,"name":"nginx"})"},
      {"log analysis upload", toJson(logAnalysisUpload("2024-01-02T03:04:05Z", "v1.2.3", Json{{"a", 1}})),
       R"({"analysis":{"date":"2024-01-02T03:04:05Z","category":"logs","format":"json","tool":"velka_logs",)"
       R"("tool_version":"v1.2.3","results":"{\"a\":1}","execute_params":{"args":null,"env":null}}})"},
      {"scc upload wraps data", toJson(codeAnalysisUpload("scc", "3.0", "2024-01-02T03:04:05Z", Json::array(), {"-a"}, {{"k", "v"}})),
       R"({"analysis":{"date":"2024-01-02T03:04:05Z","category":"code","format":"scc_json","tool":"scc",)"
       R"("tool_version":"3.0","results":"{\"data\":[]}","execute_params":{"args":["-a"],"env":{"k":"v"}}}})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.json.dump(), c.expect) << c.name;

  // Reading keeps the distinction.
  Server back;
  ASSERT_TRUE(fromJson(Json::parse(R"({"cpu_count":0,"virtual":false,"zone":null})"), back));
  EXPECT_EQ(back.cpuCount, 0.0);
  EXPECT_EQ(back.isVirtual, false);
  EXPECT_FALSE(back.zone.has_value());
  EXPECT_FALSE(back.hostName.has_value());
  EXPECT_EQ(tech.str(), "nginx  []\n");
}

TEST(JsonText, NestingIsBounded) {
  auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(validateJson(nest(json::kMaxDepth)));
  for (auto mode : {JsonReformatter::Mode::Validate, JsonReformatter::Mode::Indent, JsonReformatter::Mode::CompactEscaped}) {
    io::StringOutput out;
    JsonReformatter r(mode, &out);
    auto st = r.feed("{\"a\":" + nest(30000) + "}");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "JSON nested deeper than 1000 levels");
    EXPECT_EQ(st.error().integer("Offset"), static_cast<std::int64_t>(5 + json::kMaxDepth - 1));
  }
}

// Indentation multiplies the text; what one piece produces is passed on as it grows.
TEST(JsonText, IndentedOutputIsPassedOnWhileAPieceIsFed) {
  struct Counting : io::Output {
    std::size_t largest = 0, total = 0;
    bool write(std::string_view bytes) override {
      largest = std::max(largest, bytes.size());
      total += bytes.size();
      return true;
    }
  } out;
  JsonReformatter r(JsonReformatter::Mode::Indent, &out);
  const std::string text = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  ASSERT_TRUE(r.feed(text));
  ASSERT_TRUE(r.finish());
  EXPECT_GT(out.total, std::size_t{1} << 20);
  EXPECT_LT(out.largest, std::size_t{1} << 17);
}

}  // namespace
}  // namespace velka::api

namespace velka::api {
namespace {

// Text taken in runs (whole pieces) and text fed one byte at a time (every byte through the
// state machine) give the same output, error and error offset, on valid and mutated JSON.
TEST(JsonText, RunsAndSingleBytesAgree) {
  auto run = [](JsonReformatter::Mode mode, std::string_view text, std::size_t piece) {
    io::StringOutput out;
    JsonReformatter r(mode, &out);
    Status st;
    for (std::size_t at = 0; st && at < text.size(); at += piece) st = r.feed(text.substr(at, piece));
    if (st) st = r.finish();
    std::string result = out.str() + "|";
    if (!st) result += st.error().text() + "@" + std::to_string(r.offset());
    return result;
  };
  const std::string seed =
      R"({"a": [1, -2.5e+3, 0, true, false, null, "x<y>&z \u00e9 \" \\ )"
      "\xE2\x80\xA8 \xE2\x80\xA9 \xE2\x82\xAC caf\xC3\xA9"
      R"(", {}, [], {"k": {"n": [ 10 , 20 ]}}], "b" : "" ,"c":12345678901234567890})";
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]\",:\\ 0-1.eE+tfnu\x80\xE2\xA8\x1F<&";
  for (int i = 0; i < 3000; ++i) {
    std::string text = seed;
    if (i > 0) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    for (auto mode : {JsonReformatter::Mode::Indent, JsonReformatter::Mode::CompactEscaped,
                      JsonReformatter::Mode::Validate}) {
      const std::string whole = run(mode, text, text.size());
      EXPECT_EQ(whole, run(mode, text, 1)) << text;
      EXPECT_EQ(whole, run(mode, text, 1 + rng() % 7)) << text;
    }
  }
}

}  // namespace
}  // namespace velka::api

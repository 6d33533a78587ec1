// The test workspace's sync answer, made from the request's text, against the same answer made
// from a parsed tree (what the workspace did before): same records, same "id"s, same refusals;
// likewise the member check of scans.

#include "sync_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velka::testing {
namespace {

using ojson = nlohmann::ordered_json;

// The answer from a tree: every element of the list with "id" set (non-objects become an
// object); nullopt where the workspace answers 422.
std::optional<ojson> treeAnswer(const std::string& body, const char* member, long firstId) {
  auto doc = ojson::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains(member) || !doc[member].is_array()) return std::nullopt;
  ojson out = ojson::array();
  for (auto& item : doc[member]) {
    ojson copy = item.is_object() ? item : ojson::object();
    copy["id"] = firstId++;
    out.push_back(copy);
  }
  return out;
}

// The text answer, made in pieces of at most about `limit` bytes, checked against its size.
std::string pieces(SyncAnswer& answer, std::size_t limit) {
  std::string out;
  while (answer.next(out, limit)) {
  }
  EXPECT_EQ(out.size(), answer.size());
  return out;
}

// Bodies the answer is made of, and bodies refused.
std::vector<std::string> bodies() {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  return {
      // Answered.
      R"({"servers":[]})",
      R"({"servers":[{"host_name":"a","cpu_count":2},{"b":[1,{"id":2}],"environment":{"id":4}}]})",
      R"({"servers":[{"name":"x","id":5,"more":true},{"id":"text"}]})",
      R"({"servers":[1,"s",null,[1,2],true,false,-0.5e+3]})",
      " \r\n\t{ \"servers\" : [ { } , {\"a\" : 1 } ,{\"b\":2\n} ] , \"other\" : [ ] } \n",
      R"({"serv\u0065rs":[{"\u0069d":1,"a":2},{"i\"d":3}]})",
      R"({"servers":[{"a":1}],"servers":[{"b":2}]})",
      R"({"apps":[{"x":[]}],"servers":[{"y":"\"}]{["}]})",
      "{\"servers\":[{\"name\":\"\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80\",\"esc\":\"\\uD83D\\uDE00\\n\\/\\\\\"}]}",
      R"({"servers":[{"n":-0.5e+3,"m":0,"k":123456789012345678901234567890,"u":1.5e-400,"e":1E2}]})",
      "\xEF\xBB\xBF{\"servers\":[{}]}",
      "{\"servers\":[" + deep + ",{\"deep\":" + deep + "}]}",
      std::string("{\"servers\":[]}\0 x", 17),  // the parser stops at a NUL byte
      // Refused.
      "",
      "{}",
      R"({"apps":[]})",
      R"({"servers":{}})",
      R"({"servers":[{"a":1}],"servers":3})",
      R"([{"servers":[]}])",
      R"("servers")",
      R"({"servers":[{"a":1}])",
      R"({"servers":[{"a":1},]})",
      R"({"servers":[{"a":1,}]})",
      R"({"servers":[{,}]})",
      R"({"servers":[}]})",
      R"({"servers":[{"a" 1}]})",
      R"({"servers":[{"a":1}]} x)",
      R"({"servers":[01]})",
      R"({"servers":[1.]})",
      R"({"servers":[.5]})",
      R"({"servers":[1e]})",
      R"({"servers":[-]})",
      R"({"servers":[+1]})",
      R"({"servers":[tru]})",
      R"({"servers":[1e999]})",
      R"({"servers":["\uD800"]})",
      R"({"servers":["\uDC00x"]})",
      R"({"servers":["\uD800\u0041"]})",
      R"({"servers":["\x"]})",
      R"({"servers":["\u12G4"]})",
      "{\"servers\":[\"\x01\"]}",
      "{\"servers\":[\"\xC0\x80\"]}",
      "{\"servers\":[\"\xED\xA0\x80\"]}",
      "{\"servers\":[\"\xF4\x90\x80\x80\"]}",
      "{\"servers\":[\"\xE2\x98\"]}",
      "{\"servers\":[\"unterminated]}",
      std::string("{\"servers\":[\0]}", 16),
  };
}

TEST(SyncAnswer, AgreesWithTheTreeAnswer) {
  for (const auto& body : bodies()) {
    SCOPED_TRACE(body.size() > 200 ? body.substr(0, 200) : body);
    auto want = treeAnswer(body, "servers", 1000);
    auto got = SyncAnswer::scan(body, "servers");
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) continue;
    got->number(1000);
    auto again = *got;
    std::string text = pieces(*got, 1);
    EXPECT_EQ(ojson::parse(text), *want) << text;
    EXPECT_EQ(pieces(again, 1 << 20), text);
  }
}

TEST(SyncAnswer, HasMemberAgreesWithTheTree) {
  auto cases = bodies();
  cases.insert(cases.end(), {R"({"nmap_output":null})", R"({"a":{"nmap_output":1}})", R"([{"nmap_output":1}])",
                             R"({"nmap_output":{"hosts":[]},"x":1})", R"({"nmap_output":{"hosts":[}})"});
  for (const auto& body : cases) {
    SCOPED_TRACE(body.size() > 200 ? body.substr(0, 200) : body);
    auto doc = ojson::parse(body, nullptr, false);
    for (const char* member : {"servers", "nmap_output"})
      EXPECT_EQ(hasMember(body, member), !doc.is_discarded() && doc.is_object() && doc.contains(member)) << member;
  }
}

TEST(SyncAnswer, SplicesIdsIntoTheSentText) {
  std::string body = R"({"servers":[{"b":1.50,"a":"\u00e9"},{},7,{"id":9,"c":1}]})";
  auto answer = SyncAnswer::scan(body, "servers");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->count(), 4u);
  answer->number(98);
  // Records keep their own text; one with an "id" of its own is written anew.
  EXPECT_EQ(answer->text(), R"([{"b":1.50,"a":"\u00e9","id":98},{"id":99},{"id":100},{"id":101,"c":1}])");
}

}  // namespace
}  // namespace velka::testing

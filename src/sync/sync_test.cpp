#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "sync/custom_fields.h"
#include "sync/documents.h"
#include "sync/payload.h"
#include "sync/send.h"

namespace velka::sync {
namespace {

using Json = nlohmann::ordered_json;

Result<Payload> decode(const DocumentKind& kind, std::string text) {
  io::StringInput in(std::move(text));
  return payloadDecoder(kind)(in, "input");
}

Json records(const Payload& p) { return Json::parse("[" + p.records + "]"); }

TEST(ServersPayload, MembersGivenAreSentMembersAbsentAreNot) {
  auto p = decode(serversDocument(), R"({"servers":[
      {"host_name":"a","virtual":false,"cpu_count":0,"description":"","unknown":1},
      {"host_name":"b"},
      {}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->count, 3u);
  Json r = records(*p);
  EXPECT_EQ(r[0], Json::parse(R"({"cpu_count":0,"description":"","host_name":"a","virtual":false})"));
  EXPECT_FALSE(r[1].contains("virtual"));
  EXPECT_FALSE(r[1].contains("cpu_count"));
  EXPECT_EQ(r[2], Json::object());
}

TEST(ServersPayload, DocumentsAndCustomFields) {
  // Two documents back to back; a field seen again takes the later value.
  auto p = decode(serversDocument(),
                  R"({"servers":[{"host_name":"a","custom_fields":{"cost":1,"owner":"x"}}]}
                     {"servers":[{"host_name":"b","custom_fields":{"cost":2.5,"tags":[1,2],"gone":null}}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->count, 2u);
  EXPECT_EQ(records(*p)[1]["host_name"], "b");
  EXPECT_EQ(p->customFields.at("cost"), "2.5");
  EXPECT_EQ(p->customFields.at("owner"), "\"x\"");
  EXPECT_EQ(p->customFields.at("tags"), "[1,2]");
}

TEST(ServersPayload, WrongTypeFailsTheWholeSource) {
  auto p = decode(serversDocument(), R"({"servers":[{"host_name":"a"}]} {"servers":[{"cpu_count":"four"}]})");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), "UnmarshalTypeError");
  EXPECT_NE(p.error().text().find("cpu_count"), std::string::npos) << p.error().text();
}

TEST(Payloads, EachKindReadsItsOwnMember) {
  const std::string doc =
      R"({"apps":[{"name":"shop","pii":false,"total_users":0}],"servers":[{"host_name":"h"}],)"
      R"("database_instances":[{"name":"db","database_size_mb":0}]})";
  auto apps = decode(appsDocument(), doc);
  auto servers = decode(serversDocument(), doc);
  auto dbs = decode(databasesDocument(), doc);
  ASSERT_TRUE(apps && servers && dbs);
  EXPECT_EQ(records(*apps), Json::parse(R"([{"name":"shop","total_users":0,"pii":false}])"));
  EXPECT_EQ(records(*servers), Json::parse(R"([{"host_name":"h"}])"));
  EXPECT_EQ(records(*dbs), Json::parse(R"([{"name":"db","database_size_mb":0}])"));
}

TEST(Payloads, AppendKeepsSourceOrder) {
  auto a = decode(serversDocument(), R"({"servers":[{"host_name":"1"},{"host_name":"2"}]})");
  auto empty = decode(serversDocument(), R"({"servers":[]})");
  auto b = decode(serversDocument(), R"({"servers":[{"custom_fields":{"k":"b"},"host_name":"3"}]})");
  ASSERT_TRUE(a && empty && b);
  Payload all;
  all.append(std::move(*empty));
  all.append(std::move(*a));
  all.append(std::move(*b));
  EXPECT_EQ(all.count, 3u);
  EXPECT_EQ(requestBody("servers", std::move(all)),
            R"({"servers":[{"host_name":"1"},{"host_name":"2"},{"custom_fields":{"k":"b"},"host_name":"3"}]})");
}

TEST(CustomFields, MissingFields) {
  FieldSamples samples{{"cost", "1"}, {"owner", "\"x\""}, {"tier", "2"}};
  EXPECT_EQ(missingFields(samples, {"owner", "other"}), (std::vector<std::string>{"cost", "tier"}));
  EXPECT_TRUE(missingFields(samples, {"cost", "owner", "tier"}).empty());
}

TEST(Answers, ElementsAndIndentedList) {
  std::vector<std::string> got;
  IndentedList list;
  io::StringInput answer(R"([{"b":1,"a":{"d":2,"c":[{"z":0,"y":1}]}},3])");
  auto st = forEachAnswer(answer, "[]interface {}", [&](Json&& e) -> Status {
    got.push_back(e.dump());
    list.add(sortedMembers(e));
    return {};
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(list.finish(),
            "[\n  {\n    \"a\": {\n      \"c\": [\n        {\n          \"y\": 1,\n          \"z\": 0\n        }\n"
            "      ],\n      \"d\": 2\n    },\n    \"b\": 1\n  },\n  3\n]");
  EXPECT_EQ(IndentedList().finish(), "[]");
  int n = 0;
  io::StringInput empty("");
  EXPECT_TRUE(forEachAnswer(empty, "[]Server", [&](Json&&) -> Status { return ++n, Status{}; }));
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace velka::sync

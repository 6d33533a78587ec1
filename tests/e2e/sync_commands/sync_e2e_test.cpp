// `velka sync apps|dbs|servers|nmap` as a user runs them, against the test workspace on
// loopback: files and piped input, merged sources, bad sources named on the error stream,
// custom fields created with their types (at a terminal, those chosen from the question),
// --to-json, and the failures that end the command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

std::string syncFixture(const std::string& name) { return std::string(SYNC_FIXTURES) + "/" + name; }
std::string nmapFixture(const std::string& name) { return std::string(NMAP_FIXTURES) + "/" + name; }

class SyncE2E : public WorkspaceE2E {
 protected:
  // The program with the workspace configured through the environment.
  ProcessSpec spec(std::vector<std::string> args) { return programSpec(std::move(args)); }

  // Runs the program; `input` is piped (not a terminal).
  ProcessResult velka(std::vector<std::string> args, std::string input = "") {
    ProcessSpec s = spec(std::move(args));
    s.input = std::move(input);
    auto r = runProcess(s);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out << r.err;
    return r;
  }

  // Runs the program on a terminal, typing the answers of `script` when their prompts appear.
  ProcessResult velkaAtTerminal(std::vector<std::string> args, const std::vector<Exchange>& script) {
    ProcessSpec s = spec(std::move(args));
    s.env["TERM"] = "dumb";
    s.timeout = std::chrono::seconds(30);
    auto r = runInTerminal(s, script);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out;
    return r;
  }

  // The body of the one request to `suffix`.
  Json body(std::string_view suffix) {
    auto reqs = server->requestsTo(suffix);
    EXPECT_EQ(reqs.size(), 1u) << suffix;
    return reqs.empty() ? Json() : Json::parse(reqs.back().body);
  }

  // The created custom fields: name -> the "field" object sent.
  std::map<std::string, Json> createdFields() {
    std::map<std::string, Json> out;
    for (const auto& r : server->requestsTo("fields")) {
      if (r.method != "POST") continue;
      Json f = Json::parse(r.body)["field"];
      out[f["name"].get<std::string>()] = f;
    }
    return out;
  }

  std::string copyFixture(const std::string& name) {
    fs::copy_file(syncFixture(name), home / name, fs::copy_options::overwrite_existing);
    return (home / name).string();
  }
};

std::set<std::string> names(const Json& records, const char* key) {
  std::set<std::string> out;
  for (const auto& r : records) out.insert(r[key].get<std::string>());
  return out;
}

TEST_F(SyncE2E, ServersFromSeveralFilesWithBadSourcesNamed) {
  std::string bad = copyFixture("not-json.csv");
  std::string malformed = copyFixture("malformed-second-document.json");
  auto r = velka({"sync", "servers", bad, syncFixture("servers.json"), malformed,
                  syncFixture("servers-bom-two-documents.json")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Could not process sync data from " + bad + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Could not process sync data from " + malformed + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Server Sync Successful!\n4 entries were created/updated.\n"));

  Json sent = body("servers/sync")["servers"];
  ASSERT_EQ(sent.size(), 4u);
  // Records of the malformed source are dropped, also those of its good first document.
  EXPECT_EQ(names(sent, "host_name"), (std::set<std::string>{"web-01", "db-01", "app-01", "app-02"}));
  for (const auto& s : sent) {
    if (s["host_name"] == "web-01") {
      // Members given as 0 and false are sent; members not in the record type are not.
      EXPECT_EQ(s["cpu_count"], 0);
      EXPECT_EQ(s["virtual"], false);
      EXPECT_FALSE(s.contains("not_a_server_member"));
      EXPECT_EQ(s["process_stats"][0]["pid"], 1200);
    }
    if (s["host_name"] == "db-01") {
      EXPECT_FALSE(s.contains("virtual"));
      EXPECT_FALSE(s.contains("cpu_count"));
    }
    if (s["host_name"] == "app-01") {
      EXPECT_EQ(s["description"], "");
    }
  }

  // Within one source, the documents keep their order.
  std::vector<std::string> order;
  for (const auto& s : sent) order.push_back(s["host_name"]);
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(pos("web-01"), pos("db-01"));
  EXPECT_LT(pos("app-01"), pos("app-02"));

  // Piped input is not a terminal: every missing field is created without asking, with the
  // type its sample suggests; "owner" already exists in the workspace.
  auto fields = createdFields();
  ASSERT_EQ(fields.size(), 2u) << r.out;
  EXPECT_EQ(fields["cost"]["field_type"], "number");
  EXPECT_EQ(fields["cost"]["model_type"], "servers");
  EXPECT_EQ(fields["cost"]["field_category"], "Other");
  EXPECT_EQ(fields["decommissioned"]["field_type"], "checkbox");
  EXPECT_EQ(server->requestsTo("fields").front().query, "model_type=servers");
}

TEST_F(SyncE2E, PipedDocumentsOfApplications) {
  std::string input = readFile(syncFixture("apps-a.json")) + readFile(syncFixture("apps-b.json"));
  auto r = velka({"sync", "apps"}, input);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Application Sync Successful!\n4 entries were created/updated.\n"));
  Json sent = body("apps/sync")["apps"];
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], Json::parse(R"({"name":"Webshop","custom_fields":{"team":"Shop"},"total_users":0,"pii":true})"));
  EXPECT_EQ(sent[1], Json::parse(R"({"name":"Intranet","cots":false})"));
  EXPECT_EQ(sent[2]["name"], "Payroll");
  EXPECT_EQ(sent[3]["tags"], Json::parse(R"(["sales"])"));
  auto fields = createdFields();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields["team"]["model_type"], "apps");
  EXPECT_EQ(fields["team"]["field_type"], "text");
}

TEST_F(SyncE2E, ToJsonPrintsTheAnswer) {
  auto servers = velka({"sync", "servers", "--to-json", syncFixture("servers.json")});
  ASSERT_EQ(servers.status, 0) << servers.out << servers.err;
  EXPECT_THAT(servers.out, Not(HasSubstr("Sync Successful")));
  Json printed = Json::parse(servers.out);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_TRUE(printed[0]["id"].is_number());
  // Written as Server records: the record's members in its order, two blanks per level.
  EXPECT_THAT(servers.out, HasSubstr("[\n  {\n    \"cpu_count\": 0,\n"));
  EXPECT_THAT(servers.out, Not(HasSubstr("not_a_server_member")));

  auto dbs = velka({"sync", "dbs", "--to-json"}, readFile(syncFixture("databases.json")));
  ASSERT_EQ(dbs.status, 0) << dbs.out << dbs.err;
  // Untyped answers: every member the platform returned, in ascending order of name.
  EXPECT_THAT(dbs.out, HasSubstr("\"custom_fields\": {\n      \"engine\": \"PostgreSQL\"\n    },\n"
                                 "    \"database_path\": \"/var/lib/pgsql\",\n    \"database_size_mb\": 0,\n"
                                 "    \"id\": "));
  EXPECT_EQ(body("database_instances/sync")["database_instances"][0]["database_size_mb"], 0);
}

TEST_F(SyncE2E, NothingLoadedSendsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"sync", "servers", syncFixture("empty-servers.json")}, "", "no server sync data was loaded"},
      {{"sync", "servers"}, "", "no server sync data was loaded"},
      {{"sync", "apps", syncFixture("not-json.csv")}, "", "no apps sync data was loaded"},
      {{"sync", "dbs"}, "[]", "no database sync data was loaded"},
      {{"sync", "nmap", syncFixture("nmap-output.json")}, "", "no nmap sync data was loaded"},
      {{"sync", "nmap"}, "<nmaprun></nmaprun>", "no nmap sync data was loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = velka(c.args, c.input);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_TRUE(server->requests().empty()) << server->requests().front().path;
  }
}

TEST_F(SyncE2E, ArgumentsThatAreNoFiles) {
  auto dir = velka({"sync", "servers", home.string()});
  EXPECT_EQ(dir.status, 255);
  EXPECT_THAT(dir.err, HasSubstr("must be a valid file path argument"));
  EXPECT_THAT(dir.out, Not(HasSubstr("Sync")));

  auto missing = velka({"sync", "apps", (home / "gone.json").string()});
  EXPECT_EQ(missing.status, 255);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(SyncE2E, TerminalAsksWhichMissingFieldsToCreate) {
  // Three fields the workspace lacks ("owner" it has), offered in the order of their names.
  fs::path file = home / "servers-three-fields.json";
  std::ofstream(file) << R"({"servers":[)"
                         R"({"host_name":"web-01","custom_fields":{"rack":"R12","owner":"Shop","cost":1200}},)"
                         R"({"host_name":"db-01","custom_fields":{"decommissioned":false}}]})";
  const std::string question = "Which of the custom fields would you like to create?";
  const std::string down = "\x1b[B", right = "\x1b[C";
  struct Case {
    std::string name;
    std::string keys;  // typed at the question, enter after them
    std::map<std::string, std::string> created;  // name -> field_type
    std::string answer;  // the line that replaces the question (the terminal ends lines with CR LF)
  };
  const std::vector<Case> cases = {
      {"first and third", " " + down + down + " ", {{"cost", "number"}, {"rack", "text"}}, question + ": cost, rack\r\n"},
      {"moved back up", down + down + " k k" + "j", {{"decommissioned", "checkbox"}, {"rack", "text"}},
       question + ": decommissioned, rack\r\n"},
      {"all", right, {{"cost", "number"}, {"decommissioned", "checkbox"}, {"rack", "text"}},
       question + ": cost, decommissioned, rack\r\n"},
      {"none", "", {}, question + ": \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearRequests();
    auto r = velkaAtTerminal({"sync", "servers", file.string()}, {{question, c.keys}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("The following custom fields for servers are absent."));
    // Each option is drawn, none chosen at first, the cursor on the first.
    EXPECT_THAT(r.out, HasSubstr("> [ ] cost"));
    EXPECT_THAT(r.out, HasSubstr("  [ ] decommissioned"));
    EXPECT_THAT(r.out, HasSubstr("  [ ] rack"));
    EXPECT_THAT(r.out, HasSubstr(c.answer));
    EXPECT_THAT(r.out, HasSubstr("Server Sync Successful!"));

    std::map<std::string, std::string> created;
    for (const auto& [name, field] : createdFields()) {
      created[name] = field["field_type"].get<std::string>();
      EXPECT_EQ(field["model_type"], "servers") << name;
    }
    EXPECT_EQ(created, c.created);
    // The sync request goes out whatever was chosen, with every record's custom fields.
    Json sent = body("servers/sync")["servers"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["custom_fields"]["rack"], "R12");
    EXPECT_EQ(sent[1]["custom_fields"]["decommissioned"], false);
  }
}

TEST_F(SyncE2E, CustomFieldWithAListSampleStopsTheSync) {
  auto r = velka({"sync", "servers", syncFixture("list-custom-field.json")});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_THAT(r.err, HasSubstr("unexpected type"));
  EXPECT_TRUE(server->requestsTo("servers/sync").empty());
}

TEST_F(SyncE2E, ApiFailureEndsTheCommand) {
  server->setFault("servers/sync", testing::Fault::Unprocessable);
  auto r = velka({"sync", "servers", syncFixture("servers.json")});
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.out, Not(HasSubstr("Sync Successful")));
  EXPECT_THAT(r.err, HasSubstr("422"));
}

TEST_F(SyncE2E, NmapScans) {
  std::string bad = copyFixture("servers.json");
  auto r = velka({"sync", "nmap", nmapFixture("version-scan.xml"), bad, nmapFixture("range-scan.xml")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Could not process XML sync data from " + bad + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Nmap Sync Successful!\n\nHead out to https://127.0.0.1/host-discovery to continue"));
  Json hosts = body("nmap")["nmap_output"]["hosts"];
  ASSERT_EQ(hosts.size(), 5u);
  std::set<std::string> addrs;
  for (const auto& h : hosts) addrs.insert(h["ip_address"].get<std::string>());
  EXPECT_EQ(addrs, (std::set<std::string>{"127.0.0.0", "127.0.0.1", "127.0.0.2", "127.0.0.3"}));
}

TEST_F(SyncE2E, NmapPipedXmlAndJson) {
  auto xml = velka({"sync", "nmap"}, readFile(nmapFixture("names-scan.xml")));
  ASSERT_EQ(xml.status, 0) << xml.out << xml.err;
  Json h = body("nmap")["nmap_output"]["hosts"][0];
  EXPECT_EQ(h["ptr_record"], "localhost");
  EXPECT_EQ(h["ports"][0]["service"], Json::parse(R"({"name":"","version":""})"));
  server->clearRequests();

  auto json = velka({"sync", "nmap", "--json"}, readFile(syncFixture("nmap-output.json")));
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_EQ(body("nmap"), Json::parse(readFile(syncFixture("nmap-output.json"))));
  server->clearRequests();

  auto wrong = velka({"sync", "nmap", "--json"}, readFile(nmapFixture("ping-scan.xml")));
  EXPECT_EQ(wrong.status, 255);
  EXPECT_THAT(wrong.err, HasSubstr("Could not process JSON sync data from input\n"));
  EXPECT_THAT(wrong.err, HasSubstr("no nmap sync data was loaded"));
}

}  // namespace
}  // namespace velka::e2e

#include "db/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "db/login.h"
#include "db/probe.h"
#include "db/template.h"

namespace velka::db {
namespace {

using ::testing::HasSubstr;

Configurations parsed(std::string_view doc) {
  auto r = parseConfiguration(doc);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? std::move(*r) : Configurations{};
}

TEST(DbConfig, MySqlEntryGivesTheConnectionFile) {
  auto list = parsed(R"(databases:
  - id: 7
    name: sales
    engine: MySQL
    version: "8.0"
    host: db1
    port: 3306
    db_name: shop
    user: u
    password: p
)");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->engine(), "mysql");
  EXPECT_EQ(list[0]->id(), 7u);
  auto form = list[0]->migVisor();
  EXPECT_EQ(form.configFileName(), "srcConfig_mysql.txt");
  EXPECT_EQ(form.bytes(), "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags\n7|sales:true:8.0:db1:3306:shop:u:p:\n");
  EXPECT_EQ(form.command(), (std::vector<std::string>{"analyze", "--probe", "--connections", "srcConfig_mysql.txt",
                                                      "--queries", "query_mysql.dat", "--zip"}));
  auto a = list[0]->dbAttributes();
  EXPECT_EQ(a.name, "sales");  // the login test uses the entry's name as the database
  EXPECT_EQ(a.port, "3306");
  EXPECT_TRUE(a.extra.empty());
}

TEST(DbConfig, EngineNamesAreNormalised) {
  struct Case {
    const char* engine;
    const char* expected;
  } cases[] = {{"SQL Server", "sqlserver"}, {"sqlserver", "sqlserver"}, {" SqlServer ", "sqlserver"},
               {"Postgres", "postgresql"},  {"PostgreSQL", "postgresql"}, {"ORACLE", "oracle"},
               {"mongo", "mongodb"},        {"MongoDB", "mongodb"},       {"my sql", "mysql"}};
  for (const auto& c : cases) {
    auto list = parsed(std::string("databases:\n  engine: \"") + c.engine + "\"\n");
    ASSERT_EQ(list.size(), 1u) << c.engine;
    EXPECT_EQ(list[0]->engine(), c.expected) << c.engine;
  }
}

TEST(DbConfig, BadDocumentsGiveTheirErrors) {
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"databases: [\n  - id: 1\n", "yaml: "},
      {"{databases", "yaml: "},
      {"other: 1\n", "parse: not implemented"},
      {"databases: just text\n", "parse: not implemented"},
      {"databases:\n", "parse: not implemented"},
      {"- a\n- b\n", "parse: not implemented"},
      {"", "parse: not implemented"},
      {"databases:\n  - engine: MS SQL\n", "unknown engine: \"mssql\""},
      {"databases:\n  - engine: \"ora\\\"cle\"\n", "unknown engine: \"ora\\\"cle\""},
      {"databases:\n  - engine: mysql\n    id: abc\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `abc` into uint64"},
      {"databases:\n  - engine: mysql\n    id: -4\n", "cannot unmarshal !!int `-4` into uint64"},
      {"databases:\n  - engine: mysql\n    host: [a, b]\n", "cannot unmarshal !!seq into string"},
      {"databases:\n  - engine: mysql\n    probe: maybe\n", "cannot unmarshal !!str `maybe` into bool"},
      {"databases:\n  - just text\n", "cannot unmarshal !!str `just text` into map"},
      // Values are named by the type the file gives them.
      {"databases:\n  - engine: mysql\n    id: 1.5\n", "line 3: cannot unmarshal !!float `1.5` into uint64"},
      {"databases:\n  - engine: mysql\n    id: 1e3\n", "cannot unmarshal !!float `1e3` into uint64"},
      {"databases:\n  - engine: mysql\n    id: .inf\n", "cannot unmarshal !!float `.inf` into uint64"},
      {"databases:\n  - engine: mysql\n    id: \"12\"x\n", "yaml: "},
      {"databases:\n  - engine: mysql\n    probe: 0o17\n", "cannot unmarshal !!int `0o17` into bool"},
      {"databases:\n  - engine: mysql\n    probe: 1.\n", "cannot unmarshal !!float `1.` into bool"},
      {"databases:\n  - engine: mysql\n    probe: 1.2.3\n", "cannot unmarshal !!str `1.2.3` into bool"},
      // An entry left empty is named on its own line, not on the line of what follows it.
      {"databases:\n  - engine: mysql\n    id: 1\n  -\n\n  # next\n  - engine: mysql\n",
       "line 4: cannot unmarshal !!null into map"},
      {"databases:\n  - engine: mysql\n  - # empty\n  - engine: mysql\n", "line 3: cannot unmarshal !!null into map"},
      {"databases:\n  - engine: mysql\n  - ~\n", "line 3: cannot unmarshal !!null into map"},
      {"databases:\n  - engine: mysql\n  -\n", "line 3: cannot unmarshal !!null into map"},
  };
  for (const auto& c : cases) {
    auto r = parseConfiguration(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.doc;
  }
}

TEST(DbConfig, RepeatedKeysAreRefusedWithTheirLines) {
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      // A second list would otherwise hide the first one's databases, or the other way round.
      {"databases:\n  - engine: mysql\n    id: 1\ndatabases:\n  - engine: mysql\n    id: 2\n",
       "yaml: line 4: mapping key \"databases\" already defined at line 1"},
      {"databases:\n  - engine: mysql\n    password: old\n    password: new\n",
       "yaml: line 4: mapping key \"password\" already defined at line 3"},
  };
  for (const auto& c : cases) {
    auto r = parseConfiguration(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(DbConfig, SharedSettingsMergeIntoEntries) {
  auto list = parsed(R"(shared: &pg
  engine: PostgreSQL
  user: probe
  password: "s3:cret"
  port: 5432
databases:
  - <<: *pg
    id: 1
    name: sales
    host: db1
  - <<: *pg
    id: 2
    host: db2
    port: 6432
)");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->engine(), "postgresql");
  EXPECT_EQ(list[0]->migVisor().bytes(),
            "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags\n1|sales:true::db1:5432::probe:\"s3:cret\":\n");
  EXPECT_EQ(list[1]->dbAttributes().port, "6432");
  EXPECT_EQ(list[1]->dbAttributes().password, "s3:cret");

  auto bad = parseConfiguration("databases:\n  - <<: not a map\n    engine: mysql\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "yaml: line 2: map merge requires map or sequence of maps as the value");
}

TEST(DbConfig, FirstErrorEndsParsingAndLaterEntriesAreNotRead) {
  auto r = parseConfiguration("databases:\n  - engine: mysql\n    id: 1\n  - engine: db2\n  - engine: x\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown engine: \"db2\"");
}

TEST(DbConfig, FieldsAreQuotedWhereTheFormatNeedsIt) {
  struct Case {
    std::string field;
    std::string written;
  } cases[] = {{"pa:ss", "\"pa:ss\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\nb", "\"a\nb\""},
               {"a\rb", "\"a\rb\""},     {" lead", "\" lead\""},               {"\tlead", "\"\tlead\""},
               {"\\.", "\"\\.\""},       {"\\.x", "\\.x"},                     {"trail ", "trail "},
               {"p=w 'x'", "p=w 'x'"},   {"", ""},                             {"\xC2\xA0nb", "\"\xC2\xA0nb\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(migvisor::record({c.field, "x"}), c.written + ":x\n") << c.field;
  }
}

TEST(DbConfig, EngineSpecificColumns) {
  auto list = parsed(R"(databases:
  - id: 1
    engine: SQL Server
    name: win
    user: dom\u
    password: secret
    windows_auth: true
  - id: 2
    engine: sqlserver
    name: sql
    user: sa
    password: "a:b"
  - id: 3
    engine: mongodb
    cluster_name: c1
    auth: SCRAM
    tls: true
    certificate: /ca.pem
  - id: 4
    engine: Oracle
    name: ora
    analyze_workload: true
    host: o1
    port: 1521
    db_id_type: SID
    sid_or_service_name: ORCL
    db_name: ignored
    user: system
    password: pw
    is_pdb: true
    cdb_sid: CDB
    cdb_user: cu
    cdb_password: cp
  - id: 5
    engine: postgres
    probe: false
)");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]->migVisor().bytes(),
            "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags:Windows Auth\n1|win:true::::::::true\n");
  EXPECT_EQ(list[1]->migVisor().bytes(),
            "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags:Windows Auth\n2|sql:true:::::sa:\"a:b\"::false\n");
  auto mongo = list[2]->migVisor();
  EXPECT_EQ(mongo.configFileName(), "dbConfig_mongodb.txt");
  EXPECT_EQ(mongo.bytes(),
            "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags:Cluster name:Authentication:SSL/TLS:CA Certificate\n"
            "3|:true::::::::c1:SCRAM:true:/ca.pem\n");
  auto oracle = list[3]->migVisor();
  EXPECT_EQ(oracle.configFileName(), "srcConfig_oracle.txt");
  EXPECT_EQ(oracle.command()[5], "query_oracle.dat");
  EXPECT_EQ(oracle.bytes(),
            "Name:Probe:Analyze workload:Version:Host:Port:DB ID Type:DB/SID:User:Pass:Tags:Is PDB:CDB SID:CDB "
            "User:CDB Password\n4|ora:true:true::o1:1521:SID:ORCL:system:pw::true:CDB:cu:cp\n");
  EXPECT_EQ(list[3]->dbAttributes().extra, std::vector<std::string>{"ORCL"});
  EXPECT_EQ(list[4]->migVisor().bytes(), "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags\n5|:false:::::::\n");
  EXPECT_EQ(list[4]->migVisor().configFileName(), "srcConfig_postgresql.txt");
}

TEST(DbConfig, OracleConnectsBySidOrServiceNameAsTheEntrySays) {
  struct Case {
    const char* idType;
    const char* connectData;
  } cases[] = {{"SID", "(CONNECT_DATA=(SID=ORCL))"},
               {" sid ", "(CONNECT_DATA=(SID=ORCL))"},
               {"Service Name", "(CONNECT_DATA=(SERVICE_NAME=ORCL))"},
               {"", "(CONNECT_DATA=(SERVICE_NAME=ORCL))"}};
  for (const auto& c : cases) {
    auto list = parsed(std::string("databases:\n  - engine: oracle\n    host: o1\n    port: 1521\n    db_id_type: \"") +
                       c.idType + "\"\n    sid_or_service_name: ORCL\n");
    ASSERT_EQ(list.size(), 1u);
    auto descriptor = oracleConnectDescriptor(list[0]->dbAttributes());
    ASSERT_TRUE(descriptor) << descriptor.error().text();
    EXPECT_THAT(*descriptor, HasSubstr("(HOST=o1)(PORT=1521)"));
    EXPECT_THAT(*descriptor, HasSubstr(c.connectData)) << c.idType;
  }
}

TEST(DbConfig, ArchiveNameIsTheLastOneTheLogNames) {
  EXPECT_EQ(archiveFromLog({"starting", "wrote migVisor_scan_a-1@x.zip and migVisor_scan_b.zip", "done"}),
            "migVisor_scan_a-1@x.zip");
  EXPECT_EQ(archiveFromLog({"migVisor_scan_first.zip", "noise", "saved /work/migVisor_scan_2024-01-01@h.zip!"}),
            "migVisor_scan_2024-01-01@h.zip");
  EXPECT_EQ(archiveFromLog({"migVisor_scan_x.tar", "nothing"}), "");
}

TEST(DbConfig, NetworkCheck) {
  auto local = checkDBNetworkConn(9, "localhost", "5432");
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().is(kDiagnosisError));
  EXPECT_EQ(local.error().text(), "diagnosis error: database id=9, err=localhost db connection is not supported\n");

  // Port 1 of loopback: nothing listens, the refusal is immediate.
  auto closed = checkDBNetworkConn(3, "127.0.0.1", "1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(),
            "diagnosis error: database id=3, err=dial tcp 127.0.0.1:1: connect: connection refused\n");

  auto badPort = checkDBNetworkConn(4, "127.0.0.1", "fivefour");
  ASSERT_FALSE(badPort);
  EXPECT_THAT(badPort.error().text(), HasSubstr("invalid port"));
}

TEST(DbConfig, TemplateReadsBackWithEveryEngine) {
  auto text = databasesTemplate("https://guides.example/analyze-database.html");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_TRUE(text->starts_with(std::string(128, '#') + "\n# This file holds")) << *text;
  EXPECT_THAT(*text, HasSubstr("\n" + std::string(128, '#') + "\n"));
  EXPECT_THAT(*text, HasSubstr("https://guides.example/analyze-database.html"));
  for (const char* comment : {"# Oracle", "# MS SQL", "# Postgres", "# MySQL", "# select one", "cdb_password"}) {
    EXPECT_THAT(*text, HasSubstr(comment));
  }
  YAML::Node doc = YAML::Load(*text);
  ASSERT_EQ(doc["databases"].size(), 4u);
  EXPECT_EQ(doc["databases"][0]["engine"].as<std::string>(), "Oracle");
  EXPECT_EQ(doc["databases"][0]["port"].as<std::string>(), "1521");
  EXPECT_EQ(doc["databases"][0]["cdb_user"].as<std::string>(), "");
  EXPECT_EQ(doc["databases"][1]["engine"].as<std::string>(), "SQL Server");
  EXPECT_EQ(doc["databases"][2]["port"].as<std::string>(), "5432");
  EXPECT_EQ(doc["databases"][3]["engine"].as<std::string>(), "MySQL");
  EXPECT_EQ(doc["databases"][3]["id"].as<std::string>(), "<number>");
}

}  // namespace
}  // namespace velka::db

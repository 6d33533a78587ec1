#include "db/template.h"

#include <yaml-cpp/yaml.h>

#include <vector>

namespace velka::db {

namespace {

/// One key of an example entry: its value (empty: an empty quoted text) and a line comment.
struct Key {
  const char* name;
  const char* value;
  const char* comment = "";
};

struct Example {
  const char* engine;  // the comment naming it
  std::vector<Key> keys;
};

std::vector<Key> plainEntry(const char* engine, const char* port) {
  return {{"id", "<number>"}, {"name", ""},      {"engine", engine}, {"version", "<version>"}, {"host", ""},
          {"port", port},     {"db_name", ""},   {"user", ""},       {"password", ""}};
}

const std::vector<Example>& examples() {
  static const std::vector<Example> list = {
      {"Oracle",
       {{"id", "<number>"},
        {"name", ""},
        {"analyze_workload", "true"},
        {"engine", "Oracle"},
        {"version", "<version>"},
        {"host", ""},
        {"port", "1521"},
        {"db_id_type", "<Service Name | SID>", "select one"},
        {"sid_or_service_name", "<Oracle database SID | Oracle service name>", "select one"},
        {"user", ""},
        {"password", ""},
        {"is_pdb", "false",
         "for a pluggable database (PDB) put the credentials of its container database (CDB) into cdb_sid, "
         "cdb_user and cdb_password"},
        {"cdb_sid", ""},
        {"cdb_user", ""},
        {"cdb_password", ""}}},
      {"MS SQL", plainEntry("SQL Server", "1433")},
      {"Postgres", plainEntry("PostgreSQL", "5432")},
      {"MySQL", plainEntry("MySQL", "3306")},
  };
  return list;
}

}  // namespace

Result<std::string> databasesTemplate(const std::string& guide) {
  // The frame is a line of number signs of its own; the writer's comments start with "# ".
  const std::string rule(128, '#');
  const std::string header = rule +
                             "\n# This file holds the settings for each supported database engine (Oracle, MS SQL, "
                             "MySQL and Postgres).\n"
                             "# Adjust the section of each database you want to analyze; delete or comment out the "
                             "others.\n"
                             "# Read more about database analysis: " +
                             guide + "\n" + rule + "\n\n";
  YAML::Emitter out;
  out.SetIndent(2);
  out << YAML::BeginMap << YAML::Key << "databases" << YAML::Value << YAML::BeginSeq;
  for (const auto& example : examples()) {
    out << YAML::Newline << YAML::Comment(example.engine);
    out << YAML::BeginMap;
    for (const auto& key : example.keys) {
      out << YAML::Key << key.name << YAML::Value;
      if (*key.value == '\0') out << YAML::DoubleQuoted << "";
      else out << key.value;
      if (*key.comment != '\0') out << YAML::Comment(key.comment);
    }
    out << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap;
  if (!out.good()) return fail(Error("yaml: " + out.GetLastError()));
  std::string text = header + out.c_str() + "\n";
  // The template must read back as YAML with every example in place.
  try {
    YAML::Node parsed = YAML::Load(text);
    if (!parsed["databases"].IsSequence() || parsed["databases"].size() != examples().size())
      return fail(Error("yaml: the database template lost its entries"));
  } catch (const YAML::Exception& e) {
    return fail(Error(std::string("yaml: ") + e.what()));
  }
  return text;
}

}  // namespace velka::db

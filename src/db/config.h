#pragma once
// Database analysis input: the databases.yaml file (a `databases` list, or one entry), one
// record per engine behind the common Configuration interface, and each record's migVisor
// form: the colon-separated connection-configuration file that the probe image reads and the
// command line that starts the probe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"

namespace velka::db {

/// Messages a probe hands to the console while it runs (see analyze()).
using MessageQueue = Channel<std::string>;

namespace migvisor {

/// The probe's view of one database: the connection-configuration file and the command.
class Configuration {
 public:
  Configuration(std::string fileName, std::string queryFile, std::vector<std::string> header,
                std::vector<std::string> values)
      : fileName_(std::move(fileName)), queryFile_(std::move(queryFile)), header_(std::move(header)),
        values_(std::move(values)) {}

  /// The file's content: the header record and the value record, each ending with a line feed.
  std::string bytes() const;
  /// analyze --probe --connections FILE --queries QUERIES --zip
  std::vector<std::string> command() const;
  const std::string& configFileName() const { return fileName_; }

 private:
  std::string fileName_, queryFile_;
  std::vector<std::string> header_, values_;
};

/// One record of colon-separated fields with a line feed; a field is quoted (quotes doubled)
/// when it holds a colon, a quote, CR or LF, begins with white space, or is exactly "\.".
std::string record(const std::vector<std::string>& fields);

}  // namespace migvisor

/// What the login test needs of a record.
struct DBAttributes {
  std::string name, host, port, user, password;
  /// Oracle: the SID or service name; empty for the other engines.
  std::vector<std::string> extra;
  /// Oracle: what `extra` names, "SID" or "Service Name" (db_id_type).
  std::string dbIdType;
};

/// Fields every engine's record has.
struct Common {
  std::uint64_t instanceID = 0;
  std::string name;
  bool probe = true;
  std::string version, host, port, db, user, password;
};

class Configuration {
 public:
  virtual ~Configuration() = default;
  /// Runs the probe in the database-analyzer container; the archive's bytes (see probe.h).
  Result<std::string> analyze(bool offline, MessageQueue& messages) const;
  virtual DBAttributes dbAttributes() const;
  /// "mysql", "postgresql", "sqlserver", "oracle" or "mongodb".
  virtual std::string_view engine() const = 0;
  std::uint64_t id() const { return common.instanceID; }
  virtual migvisor::Configuration migVisor() const = 0;

  Common common;

 protected:
  /// The value fields Name, Probe, Version, Host, Port, DB/SID, User, Pass, Tags (user and
  /// password given, so that Windows authentication can leave them empty).
  std::vector<std::string> commonValues(const std::string& user, const std::string& password) const;
};

class MySQL : public Configuration {
 public:
  std::string_view engine() const override { return "mysql"; }
  migvisor::Configuration migVisor() const override;
};

class PostgreSQL : public Configuration {
 public:
  std::string_view engine() const override { return "postgresql"; }
  migvisor::Configuration migVisor() const override;
};

class SQLServer : public Configuration {
 public:
  std::string_view engine() const override { return "sqlserver"; }
  migvisor::Configuration migVisor() const override;
  bool windowsAuth = false;
};

class MongoDB : public Configuration {
 public:
  std::string_view engine() const override { return "mongodb"; }
  migvisor::Configuration migVisor() const override;
  std::string clusterName, authentication;
  bool tls = false;
  std::string certificate;
};

class Oracle : public Configuration {
 public:
  std::string_view engine() const override { return "oracle"; }
  migvisor::Configuration migVisor() const override;
  DBAttributes dbAttributes() const override;
  bool analyzeWorkload = false;
  std::string dbIdType, dbOrSid;
  bool isPDB = false;
  std::string cdbSid, cdbUser, cdbPassword;
};

using Configurations = std::vector<std::unique_ptr<Configuration>>;

/// The records of a databases.yaml document in file order. A YAML error as the reader gives
/// it; "parse: not implemented" when `databases` is missing or neither a list nor a mapping;
/// "unknown engine: \"x\"" (the normalised name); a value of the wrong type (a non-number id)
/// as "yaml: unmarshal errors: ...".
Result<Configurations> parseConfiguration(std::string_view document);

}  // namespace velka::db

#pragma once
// The login test of the diagnosis: a real connection with the database's own protocol, through
// the engine's client library (opened on first use, see drivers.h), with the same time-outs
// and TLS choices as the probe's connection settings.

#include <string>
#include <string_view>

#include "base/error.h"
#include "db/config.h"

namespace velka::db {

/// Connects to the database named by `attributes` (the database is the entry's name) and
/// pings it. The driver's own error when that fails; for an engine without a SQL driver
/// (mongodb) the unknown-driver error "sql: unknown driver \"mongodb\" (forgotten import?)".
/// The client libraries' own fall-backs are never taken: an empty user fails ("the entry has
/// no user: ..."), as does an empty PostgreSQL password while PGPASSWORD is set, and no password
/// file is read. A database that does not exist (PostgreSQL, MySQL) sets the error's field
/// kUnknownDatabaseField.
Status tryLogin(std::string_view engine, const DBAttributes& attributes);

/// The login failed because the database named does not exist (or, MySQL, may not be used).
inline constexpr std::string_view kUnknownDatabaseField = "UnknownDatabase";

/// Oracle's connect descriptor for the login: the SID form when `dbIdType` says "SID", else the
/// service name; refuses host and name texts that would change the descriptor.
Result<std::string> oracleConnectDescriptor(const DBAttributes& attributes);

}  // namespace velka::db

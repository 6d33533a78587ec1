#pragma once
// The login test of the diagnosis: a real connection with the database's own protocol, through
// the engine's client library (opened on first use, see drivers.h), with the same time-outs
// and TLS choices as the probe's connection settings.

#include <string_view>

#include "base/error.h"
#include "db/config.h"

namespace velka::db {

/// Connects to the database named by `attributes` (the database is the entry's name) and
/// pings it. The driver's own error when that fails; for an engine without a SQL driver
/// (mongodb) the unknown-driver error "sql: unknown driver \"mongodb\" (forgotten import?)".
Status tryLogin(std::string_view engine, const DBAttributes& attributes);

}  // namespace velka::db

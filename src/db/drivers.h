#pragma once
// The databases' own client libraries, opened on first use (src/base/lazy_library.h): none of
// them is mapped when the program starts. Each load gives an error naming the library when it
// is missing.

#include "base/error.h"

namespace velka::db::drivers {

/// libpq (PostgreSQL).
Status loadPostgres();
/// MariaDB Connector/C (MySQL and MariaDB).
Status loadMariaDB();
/// FreeTDS db-lib (SQL Server, TDS 7.4).
Status loadSybdb();

}  // namespace velka::db::drivers

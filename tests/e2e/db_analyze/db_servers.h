#pragma once
// Real PostgreSQL 15 and MariaDB servers on 127.0.0.1 for the database tests, started once per
// test program (tests/support/db_servers/db-servers.sh) and stopped by PID at its end. Each
// has the database "shop" and the user "probe" with kProbePassword.

#include <string>

namespace velka::e2e {

/// Blanks, quotes, an equals sign and a colon: a password that breaks any connection string
/// made by pasting text together.
inline constexpr const char* kProbePassword = "p w'=\"x:y";

struct DbServers {
  int pgPort = 0;
  int mariadbPort = 0;
  /// Why they did not start (empty when they did).
  std::string error;
};

/// The servers of this test program (started by the environment registered in db_servers.cpp).
const DbServers& dbServers();

}  // namespace velka::e2e

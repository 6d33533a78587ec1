#include "db_servers.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sstream>

namespace velka::e2e {

namespace {

DbServers servers;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

class DbServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-dbs-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      servers.error = "mkdtemp failed";
      return;
    }
    state_ = tmpl;
    std::string command = "PROBE_PASSWORD=" + quote(kProbePassword) + " timeout 180 " + quote(VELKA_DB_SERVERS_SCRIPT) +
                          " start " + quote(state_) + " 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
      servers.error = "popen failed";
      return;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("PG_PORT=", 0) == 0) servers.pgPort = std::atoi(line.c_str() + 8);
      if (line.rfind("MARIADB_PORT=", 0) == 0) servers.mariadbPort = std::atoi(line.c_str() + 13);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || servers.pgPort == 0 || servers.mariadbPort == 0) {
      servers.error = "database servers did not start: " + out;
    }
  }
  void TearDown() override {
    if (state_.empty()) return;
    std::string command = "timeout 60 " + quote(VELKA_DB_SERVERS_SCRIPT) + " stop " + quote(state_) + " >/dev/null 2>&1";
    (void)std::system(command.c_str());
  }

 private:
  std::string state_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new DbServersEnvironment());

}  // namespace

const DbServers& dbServers() { return servers; }

}  // namespace velka::e2e

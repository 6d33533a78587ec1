// The login test of the database diagnosis against real servers: PostgreSQL and MariaDB on
// loopback (started once for the program), FreeTDS against a closed port and a listener that
// does not speak TDS, and the engines without a client here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/config.h"
#include "db/login.h"
#include "db/probe.h"
#include "db_servers.h"
#include "silent_server.h"

namespace velka::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

/// A loopback listener that answers every connection with an HTTP error and closes it.
class NotTds {
 public:
  NotTds() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        static const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, answer, sizeof answer - 1);
        ::close(c);
      }
    });
  }
  ~NotTds() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class DbLogin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dbServers().error, ""); }
  static db::DBAttributes at(int port, std::string name = "shop", std::string password = kProbePassword,
                             std::string user = "probe") {
    return db::DBAttributes{std::move(name), "127.0.0.1", std::to_string(port), std::move(user), std::move(password), {}};
  }
};

TEST_F(DbLogin, RealServersReportTheirOwnErrors) {
  const int pg = dbServers().pgPort, my = dbServers().mariadbPort;
  struct Case {
    const char* name;
    const char* engine;
    db::DBAttributes attributes;
    std::string error;  // empty: the login works
  } cases[] = {
      {"postgres, password with blanks, quotes, = and :", "postgresql", at(pg), ""},
      {"postgres, engine named postgres", "postgres", at(pg), ""},
      {"postgres, wrong password", "postgresql", at(pg, "shop", "wrong"),
       "password authentication failed for user \"probe\""},
      {"postgres, unknown database", "postgresql", at(pg, "nowhere"), "database \"nowhere\" does not exist"},
      {"postgres, a name that reads like a connection string stays a name", "postgresql",
       at(pg, "dbname=postgres user=postgres"), "database \"dbname=postgres user=postgres\" does not exist"},
      {"postgres, closed port", "postgresql", at(1), "Connection refused"},
      {"mariadb, password with blanks, quotes, = and :", "mysql", at(my), ""},
      {"mariadb, wrong password", "mysql", at(my, "shop", "wrong"),
       "Error 1045 (28000): Access denied for user 'probe'@'127.0.0.1' (using password: YES)"},
      {"mariadb, unknown database", "mysql", at(my, "nowhere"), "to database 'nowhere'"},
      {"mariadb, closed port", "mysql", at(1), "Error 2002 (HY000): Can't connect to server on '127.0.0.1'"},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto r = db::tryLogin(c.engine, c.attributes);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.name;
      EXPECT_THAT(r.error().text(), ::testing::Not(HasSubstr("p w'"))) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
}

TEST_F(DbLogin, DiagnosisGivesTheProbeErrorWhenTheLoginWorks) {
  const Error probe("container process error: probe failed, status code: 3");
  auto works = db::runDbDiagnosis(5, "postgresql", at(dbServers().pgPort), probe);
  EXPECT_TRUE(works.is(db::kDiagnosisError));
  EXPECT_EQ(works.text(), "diagnosis error: database id=5, err=container process error: probe failed, status code: 3\n");
  auto refused = db::runDbDiagnosis(6, "mysql", at(dbServers().mariadbPort, "shop", "nope"), probe);
  EXPECT_THAT(refused.text(), HasSubstr("diagnosis error: database id=6, err=Error 1045 (28000): Access denied"));
}

/// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// The probe gets exactly the entry's values; the login test must not stand others in for empty
// ones, or it reports a working login the probe never had.
TEST_F(DbLogin, OnlyTheEntrysOwnCredentialsAreTried) {
  const int pg = dbServers().pgPort, my = dbServers().mariadbPort;
  char dir[] = "/tmp/velka-pgpass-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string passfile = std::string(dir) + "/pgpass";
  std::ofstream(passfile) << "*:*:*:probe:" << "p w'=\"x\\:y" << "\n";
  ::chmod(passfile.c_str(), 0600);
  ScopedEnv pgUser("PGUSER", "probe");
  ScopedEnv pgPassFile("PGPASSFILE", passfile);
  ScopedEnv user("USER", "probe");
  struct Case {
    const char* name;
    const char* engine;
    db::DBAttributes attributes;
    std::string error;
  } cases[] = {
      {"postgres, no user (PGUSER set)", "postgresql", at(pg, "shop", kProbePassword, ""), "the entry has no user"},
      {"mariadb, no user (the system account would stand in)", "mysql", at(my, "shop", kProbePassword, ""),
       "the entry has no user"},
      {"sqlserver, no user", "sqlserver", at(1, "", "x", ""), "the entry has no user"},
      // The password file holds the right password: it must not be read.
      {"postgres, no password, a password file", "postgresql", at(pg, "shop", ""), "password"},
  };
  for (const auto& c : cases) {
    auto r = db::tryLogin(c.engine, c.attributes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.name;
  }
  {
    ScopedEnv pgPassword("PGPASSWORD", kProbePassword);
    auto r = db::tryLogin("postgresql", at(pg, "shop", ""));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), HasSubstr("the entry has no password"));
    EXPECT_THAT(r.error().text(), ::testing::Not(HasSubstr(kProbePassword)));
    // With the password given, the environment's is not needed.
    EXPECT_TRUE(db::tryLogin("postgresql", at(pg))) << "given password";
  }
  std::filesystem::remove_all(dir);
}

// When the entry's name is a label rather than a database, the diagnosis says what it tried.
TEST_F(DbLogin, DiagnosisNamesTheNameItTookAsTheDatabase) {
  const Error probe("container process error: probe failed, status code: 3");
  for (const auto& [engine, port] : {std::pair{"postgresql", dbServers().pgPort}, std::pair{"mysql", dbServers().mariadbPort}}) {
    auto e = db::runDbDiagnosis(5, engine, at(port, "Sales DB (prod)"), probe);
    EXPECT_THAT(e.text(), HasSubstr("the login test takes the entry's name \"Sales DB (prod)\" as the database name"))
        << engine;
    auto other = db::runDbDiagnosis(5, engine, at(port, "shop", "wrong"), probe);
    EXPECT_THAT(other.text(), ::testing::Not(HasSubstr("as the database name"))) << engine;
  }
}

// The servers' messages reach the console: control characters in them are shown, not sent.
TEST_F(DbLogin, ServerMessagesAreSafeForTheTerminal) {
  for (const auto& [engine, port] : {std::pair{"postgresql", dbServers().pgPort}, std::pair{"mysql", dbServers().mariadbPort}}) {
    auto r = db::tryLogin(engine, at(port, "x\x1b[2J\x1b]0;t\x07"));
    ASSERT_FALSE(r) << engine;
    EXPECT_EQ(r.error().text().find('\x1b'), std::string::npos) << engine << ": " << r.error().text();
    EXPECT_EQ(r.error().text().find('\x07'), std::string::npos) << engine << ": " << r.error().text();
    EXPECT_TRUE(r.error().hasField(db::kUnknownDatabaseField)) << engine;
  }
}

TEST_F(DbLogin, SqlServerThroughFreeTds) {
  NotTds notTds;
  ASSERT_NE(notTds.port(), 0);
  struct Case {
    const char* name;
    int port;
  } cases[] = {{"closed port", 1}, {"listener that does not speak TDS", notTds.port()}};
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto r = db::tryLogin("sqlserver", at(c.port, "", "sa-password", "sa"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_FALSE(r.error().text().empty()) << c.name;
    EXPECT_THAT(r.error().text(), ::testing::Not(HasSubstr("sa-password"))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    RecordProperty(c.name, r.error().text());
  }
  auto closed = db::tryLogin("sqlserver", at(1, "", "x", "sa"));
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().text(), HasSubstr("Unable to connect"));

  // A server that never answers: the time-out, without the leftover "in progress" of the connect.
  testing::SilentServer silent;
  auto timedOut = db::tryLogin("sqlserver", at(silent.port(), "", "x", "sa"));
  ASSERT_FALSE(timedOut);
  EXPECT_THAT(timedOut.error().text(), ::testing::Not(HasSubstr("in progress")));
  RecordProperty("time-out", timedOut.error().text());
}

TEST_F(DbLogin, EnginesWithoutAClientHere) {
  auto mongo = db::tryLogin("mongodb", at(1));
  ASSERT_FALSE(mongo);
  EXPECT_EQ(mongo.error().text(), "sql: unknown driver \"mongodb\" (forgotten import?)");

  auto noSid = db::tryLogin("oracle", at(1521));
  ASSERT_FALSE(noSid);
  EXPECT_EQ(noSid.error().text(), "db attrs empty. sid_or_service_name is required");

  auto oracle = at(1521);
  oracle.extra = {"ORCL"};
  auto noClient = db::tryLogin("oracle", oracle);
  ASSERT_FALSE(noClient);
  EXPECT_THAT(noClient.error().text(), HasSubstr("libclntsh.so"));
  EXPECT_THAT(noClient.error().text(), HasSubstr("Oracle Instant Client"));

  oracle.extra = {"ORCL)(HOST=elsewhere"};
  auto injected = db::tryLogin("oracle", oracle);
  ASSERT_FALSE(injected);
  EXPECT_THAT(injected.error().text(), HasSubstr("invalid Oracle address part"));
}

}  // namespace
}  // namespace velka::e2e

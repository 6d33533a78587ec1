#include "db/login.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <sybdb.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/console/safe_text.h"
#include "base/lazy_library.h"
#include "db/drivers.h"

namespace velka::db {

namespace {

/// Seconds allowed to connect and log in, for every engine.
constexpr int kLoginTimeout = 15;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

Error noUserError() {
  return Error("the entry has no user: the login test tries only the entry's own values, never a user from the "
               "environment or the system account");
}

Error noPasswordError() {
  return Error("the entry has no password: the login test tries only the entry's own values, never PGPASSWORD");
}

Result<unsigned> portNumber(const std::string& port) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n > 65535)
    return fail(Error(fmt::format("invalid port {:?}", port)));
  return n;
}

// A path no file can have (below a device), so libpq reads no password file and says nothing.
constexpr const char* kNoPasswordFile = "/dev/null/no-password-file";

// --- PostgreSQL (libpq) ---------------------------------------------------------------------------
// Keyword arrays, never a conninfo text: every value reaches the server as given, whatever
// blanks, quotes or equals signs it holds (expand_dbname off, so not even the database name is
// read as a connection string).

Status postgresLogin(const DBAttributes& a) {
  if (auto loaded = drivers::loadPostgres(); !loaded) return loaded;
  // libpq fills an empty value from the environment (PGPASSWORD): the login would then test a
  // password the probe never had. The password file is not read at all.
  if (a.password.empty()) {
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env != '\0') return fail(noPasswordError());
  }
  const std::string timeout = std::to_string(kLoginTimeout);
  const char* keywords[] = {"host",    "port",          "user",     "password", "dbname",
                            "sslmode", "connect_timeout", "passfile", nullptr};
  const char* values[] = {a.host.c_str(), a.port.c_str(), a.user.c_str(), a.password.c_str(), a.name.c_str(),
                          "disable",      timeout.c_str(), kNoPasswordFile, nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 0);
  if (conn == nullptr) return fail(Error("pq: out of memory"));
  struct Finish {
    PGconn* c;
    ~Finish() { PQfinish(c); }
  } finish{conn};
  if (PQstatus(conn) != CONNECTION_OK) {
    Error e(trimmed(PQerrorMessage(conn)));
    if (e.text().find(fmt::format("database \"{}\" does not exist", a.name)) != std::string::npos)
      e.set(std::string(kUnknownDatabaseField), true);
    return fail(std::move(e));
  }
  // The ping: one empty statement round trip.
  PGresult* res = PQexec(conn, "");
  ExecStatusType st = PQresultStatus(res);
  PQclear(res);
  if (st != PGRES_EMPTY_QUERY && st != PGRES_COMMAND_OK) return fail(Error(trimmed(PQerrorMessage(conn))));
  return {};
}

// --- MySQL and MariaDB (MariaDB Connector/C) ------------------------------------------------------

Error mysqlError(MYSQL* m) {
  return Error(fmt::format("Error {} ({}): {}", mysql_errno(m), mysql_sqlstate(m), mysql_error(m)));
}

Status mysqlLogin(const DBAttributes& a) {
  if (auto loaded = drivers::loadMariaDB(); !loaded) return loaded;
  auto port = portNumber(a.port);
  if (!port) return fail(port.error());
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return fail(Error("mysql: out of memory"));
  struct Close {
    MYSQL* m;
    ~Close() { mysql_close(m); }
  } close{m};
  const unsigned timeout = kLoginTimeout;
  // Always TCP (a host named like a socket path is still a host), the probe's clear-text
  // password plug-in allowed, and each step bounded.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  const my_bool cleartext = 1;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
  if (mysql_real_connect(m, a.host.c_str(), a.user.c_str(), a.password.c_str(),
                         a.name.empty() ? nullptr : a.name.c_str(), *port, nullptr, 0) == nullptr) {
    Error e = mysqlError(m);
    // ER_BAD_DB_ERROR, or ER_DBACCESS_DENIED_ERROR for a user who may not know it does not exist.
    if (mysql_errno(m) == 1049 || mysql_errno(m) == 1044) e.set(std::string(kUnknownDatabaseField), true);
    return fail(std::move(e));
  }
  if (mysql_ping(m) != 0) return fail(mysqlError(m));
  return {};
}

// --- SQL Server (FreeTDS db-lib, TDS 7.4) ---------------------------------------------------------
// db-lib reports through process-wide handlers; one login test runs at a time and collects
// what they report.

struct TdsReport {
  std::mutex run;  // one login at a time
  std::string messages;
};

TdsReport& tdsReport() {
  static TdsReport r;
  return r;
}

int tdsError(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  auto& r = tdsReport();
  std::string text = dberrstr != nullptr ? dberrstr : fmt::format("db-lib error {}", dberr);
  // A time-out leaves the connect's "in progress" behind as the system error: it explains nothing.
  if (oserr != 0 && oserr != EINPROGRESS && oserrstr != nullptr && *oserrstr != '\0')
    text += fmt::format(" ({})", oserrstr);
  r.messages += (r.messages.empty() ? "" : "; ") + text;
  return INT_CANCEL;
}

int tdsMessage(DBPROCESS*, DBINT msgno, int, int severity, char* msgtext, char*, char*, int) {
  // Severity above 10 is an error (login failures are 14); lower ones are notes such as
  // "Changed database context".
  if (severity <= 10) return 0;
  auto& r = tdsReport();
  r.messages += (r.messages.empty() ? "" : "; ") +
                fmt::format("mssql: {} (message {})", msgtext != nullptr ? msgtext : "", msgno);
  return 0;
}

Status sqlServerLogin(const DBAttributes& a) {
  if (auto loaded = drivers::loadSybdb(); !loaded) return loaded;
  auto port = portNumber(a.port);
  if (!port) return fail(port.error());
  static const bool initialised = [] {
    if (dbinit() == FAIL) return false;
    dberrhandle(tdsError);
    dbmsghandle(tdsMessage);
    return true;
  }();
  if (!initialised) return fail(Error("FreeTDS: db-lib could not be initialised"));
  auto& report = tdsReport();
  std::lock_guard lock(report.run);
  report.messages.clear();
  LOGINREC* login = dblogin();
  if (login == nullptr) return fail(Error("FreeTDS: out of memory"));
  struct FreeLogin {
    LOGINREC* l;
    ~FreeLogin() { dbloginfree(l); }
  } freeLogin{login};
  DBSETLUSER(login, a.user.c_str());
  DBSETLPWD(login, a.password.c_str());
  DBSETLAPP(login, "velka");
  dbsetlversion(login, DBVERSION_74);
  dbsetlogintime(kLoginTimeout);
  dbsettime(kLoginTimeout);
  // The server is named by address and port; db-lib reads the "host:port" form itself.
  const std::string server = fmt::format("{}:{}", a.host, *port);
  DBPROCESS* proc = dbopen(login, server.c_str());
  if (proc == nullptr) {
    return fail(Error(report.messages.empty() ? std::string("mssql: login failed") : report.messages));
  }
  dbclose(proc);
  return {};
}

// --- Oracle (Oracle Call Interface, when the user has it) -----------------------------------------
// Debian ships no Oracle client: libclntsh.so (Oracle Instant Client) is looked for at run time,
// and its absence is said plainly.

/// Whether `db_id_type` names the SID form ("SID", any case, blanks around it).
bool isSidType(std::string_view type) {
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
  return type.size() == 3 && std::tolower(static_cast<unsigned char>(type[0])) == 's' &&
         std::tolower(static_cast<unsigned char>(type[1])) == 'i' && std::tolower(static_cast<unsigned char>(type[2])) == 'd';
}

LazyLibrary& ociLibrary() {
  static LazyLibrary library("libclntsh.so");
  return library;
}

using sword = int;
using ub4 = unsigned int;
using text = unsigned char;
constexpr ub4 kOciThreaded = 0x00000001;
constexpr ub4 kOciHtypeError = 2;
constexpr sword kOciSuccess = 0;
constexpr sword kOciSuccessWithInfo = 1;

Status oracleLogin(const DBAttributes& a) {
  auto address = oracleConnectDescriptor(a);
  if (!address) return fail(address.error());
  if (auto loaded = ociLibrary().load(); !loaded) {
    return fail(Error(fmt::format("the Oracle login test needs the Oracle Call Interface library libclntsh.so "
                                  "(Oracle Instant Client) on the library path: {}",
                                  loaded.error().text())));
  }
  using EnvCreate = sword (*)(void**, ub4, void*, void*, void*, void*, std::size_t, void**);
  using HandleAlloc = sword (*)(const void*, void**, ub4, std::size_t, void**);
  using HandleFree = sword (*)(void*, ub4);
  using Logon = sword (*)(void*, void*, void**, const text*, ub4, const text*, ub4, const text*, ub4);
  using Logoff = sword (*)(void*, void*);
  using ErrorGet = sword (*)(void*, ub4, text*, int*, text*, ub4, ub4);
  auto envCreate = reinterpret_cast<EnvCreate>(ociLibrary().require("OCIEnvCreate"));
  auto handleAlloc = reinterpret_cast<HandleAlloc>(ociLibrary().require("OCIHandleAlloc"));
  auto handleFree = reinterpret_cast<HandleFree>(ociLibrary().require("OCIHandleFree"));
  auto logon = reinterpret_cast<Logon>(ociLibrary().require("OCILogon"));
  auto logoff = reinterpret_cast<Logoff>(ociLibrary().require("OCILogoff"));
  auto errorGet = reinterpret_cast<ErrorGet>(ociLibrary().require("OCIErrorGet"));
  void* env = nullptr;
  if (envCreate(&env, kOciThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != kOciSuccess) {
    return fail(Error("oracle: the OCI environment could not be created"));
  }
  struct FreeEnv {
    HandleFree f;
    void* h;
    ~FreeEnv() { f(h, 1); }
  } freeEnv{handleFree, env};
  void* err = nullptr;
  handleAlloc(env, &err, kOciHtypeError, 0, nullptr);
  void* svc = nullptr;
  sword rc = logon(env, err, &svc, reinterpret_cast<const text*>(a.user.data()), static_cast<ub4>(a.user.size()),
                   reinterpret_cast<const text*>(a.password.data()), static_cast<ub4>(a.password.size()),
                   reinterpret_cast<const text*>(address->data()), static_cast<ub4>(address->size()));
  Status out;
  if (rc != kOciSuccess && rc != kOciSuccessWithInfo) {
    text buf[1024] = {0};
    int code = 0;
    errorGet(err, 1, nullptr, &code, buf, sizeof buf, kOciHtypeError);
    out = fail(Error(trimmed(reinterpret_cast<const char*>(buf))));
  } else {
    logoff(svc, err);
  }
  handleFree(err, kOciHtypeError);
  return out;
}

}  // namespace

Result<std::string> oracleConnectDescriptor(const DBAttributes& a) {
  if (a.extra.empty()) return fail(Error("db attrs empty. sid_or_service_name is required"));
  auto port = portNumber(a.port);
  if (!port) return fail(port.error());
  for (const auto* part : {&a.host, &a.extra.front()}) {
    if (part->find_first_of("()=/ \t\r\n\"'") != std::string::npos) {
      return fail(Error(fmt::format("invalid Oracle address part {:?}", *part)));
    }
  }
  return fmt::format("(DESCRIPTION=(CONNECT_TIMEOUT={})(ADDRESS=(PROTOCOL=TCP)(HOST={})(PORT={}))"
                     "(CONNECT_DATA=({}={})))",
                     kLoginTimeout, a.host, *port, isSidType(a.dbIdType) ? "SID" : "SERVICE_NAME", a.extra.front());
}

Status tryLogin(std::string_view engine, const DBAttributes& attributes) {
  const bool sql = engine == "postgres" || engine == "postgresql" || engine == "mysql" || engine == "sqlserver" ||
                   engine == "sql server" || engine == "oracle";
  // The client libraries stand another user in for an empty one (PGUSER, the system account).
  if (sql && attributes.user.empty()) return fail(noUserError());
  Status out;
  if (engine == "postgres" || engine == "postgresql") {
    out = postgresLogin(attributes);
  } else if (engine == "mysql") {
    out = mysqlLogin(attributes);
  } else if (engine == "sqlserver" || engine == "sql server") {
    out = sqlServerLogin(attributes);
  } else if (engine == "oracle") {
    out = oracleLogin(attributes);
  } else {
    out = fail(Error(fmt::format("sql: unknown driver \"{}\" (forgotten import?)", engine)));
  }
  if (out) return out;
  // The servers' own words reach the console: their control characters are shown, not sent.
  Error shown(console::safeText(out.error().text(), console::LineBreaks::keep));
  for (const auto& [name, value] : out.error().fields()) shown.set(name, value);
  return fail(std::move(shown));
}

}  // namespace velka::db

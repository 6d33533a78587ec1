#include "db/drivers.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <sybdb.h>

#include "base/lazy_library.h"

namespace velka::db::drivers {

LazyLibrary& postgresLibrary() {
  static LazyLibrary library("libpq.so.5");
  return library;
}

LazyLibrary& mariadbLibrary() {
  static LazyLibrary library("libmariadb.so.3");
  return library;
}

LazyLibrary& sybdbLibrary() {
  static LazyLibrary library("libsybdb.so.5");
  return library;
}

Status loadPostgres() { return postgresLibrary().load(); }
Status loadMariaDB() { return mariadbLibrary().load(); }
Status loadSybdb() { return sybdbLibrary().load(); }

}  // namespace velka::db::drivers

// --- Forwarders ---------------------------------------------------------------------------------
// Same names and signatures as in libpq-fe.h, mysql.h and sybdb.h (the compiler checks them
// against those declarations).

using velka::db::drivers::mariadbLibrary;
using velka::db::drivers::postgresLibrary;
using velka::db::drivers::sybdbLibrary;

#define VELKA_FORWARD(library, ret, name, params, args) \
  ret name params {                                      \
    VELKA_LAZY_FUNCTION(library(), name);                \
    return real args;                                    \
  }

extern "C" {

VELKA_FORWARD(postgresLibrary, PGconn*, PQconnectdbParams,
              (const char* const* keywords, const char* const* values, int expand_dbname),
              (keywords, values, expand_dbname))
VELKA_FORWARD(postgresLibrary, ConnStatusType, PQstatus, (const PGconn* conn), (conn))
VELKA_FORWARD(postgresLibrary, char*, PQerrorMessage, (const PGconn* conn), (conn))
VELKA_FORWARD(postgresLibrary, PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))
VELKA_FORWARD(postgresLibrary, ExecStatusType, PQresultStatus, (const PGresult* res), (res))
VELKA_FORWARD(postgresLibrary, void, PQclear, (PGresult * res), (res))
VELKA_FORWARD(postgresLibrary, void, PQfinish, (PGconn * conn), (conn))

VELKA_FORWARD(mariadbLibrary, MYSQL*, mysql_init, (MYSQL * mysql), (mysql))
VELKA_FORWARD(mariadbLibrary, int, mysql_options, (MYSQL * mysql, enum mysql_option option, const void* arg),
              (mysql, option, arg))
VELKA_FORWARD(mariadbLibrary, MYSQL*, mysql_real_connect,
              (MYSQL * mysql, const char* host, const char* user, const char* passwd, const char* db,
               unsigned int port, const char* unix_socket, unsigned long clientflag),
              (mysql, host, user, passwd, db, port, unix_socket, clientflag))
VELKA_FORWARD(mariadbLibrary, int, mysql_ping, (MYSQL * mysql), (mysql))
VELKA_FORWARD(mariadbLibrary, unsigned int, mysql_errno, (MYSQL * mysql), (mysql))
VELKA_FORWARD(mariadbLibrary, const char*, mysql_error, (MYSQL * mysql), (mysql))
VELKA_FORWARD(mariadbLibrary, const char*, mysql_sqlstate, (MYSQL * mysql), (mysql))
VELKA_FORWARD(mariadbLibrary, void, mysql_close, (MYSQL * sock), (sock))

VELKA_FORWARD(sybdbLibrary, RETCODE, dbinit, (void), ())
VELKA_FORWARD(sybdbLibrary, EHANDLEFUNC, dberrhandle, (EHANDLEFUNC handler), (handler))
VELKA_FORWARD(sybdbLibrary, MHANDLEFUNC, dbmsghandle, (MHANDLEFUNC handler), (handler))
VELKA_FORWARD(sybdbLibrary, LOGINREC*, dblogin, (void), ())
VELKA_FORWARD(sybdbLibrary, void, dbloginfree, (LOGINREC * login), (login))
VELKA_FORWARD(sybdbLibrary, RETCODE, dbsetlname, (LOGINREC * login, const char* value, int which),
              (login, value, which))
VELKA_FORWARD(sybdbLibrary, RETCODE, dbsetlversion, (LOGINREC * login, BYTE version), (login, version))
VELKA_FORWARD(sybdbLibrary, RETCODE, dbsetlogintime, (int seconds), (seconds))
VELKA_FORWARD(sybdbLibrary, RETCODE, dbsettime, (int seconds), (seconds))
VELKA_FORWARD(sybdbLibrary, DBPROCESS*, tdsdbopen, (LOGINREC * login, const char* server, int msdblib),
              (login, server, msdblib))
VELKA_FORWARD(sybdbLibrary, void, dbclose, (DBPROCESS * dbproc), (dbproc))

}  // extern "C"

/*
** The database behind the embedded-SQL entry points. runtime.cpp assembles
** each statement and hands it to the one Backend of the process, chosen when
** the session connects by $ZOQ_DB_BACKEND: "sqlite" (the default; the
** embedded runtime in esql/sqlite/) or "postgresql" (a PostgreSQL server
** through libpq, in esql/pg/).
**
** Every operation reports its failure through diag::raise() (one error per
** statement) and leaves the SQLCA's row count and end-of-rows mark set; the
** entry points call them after diag::begin_statement(). Nothing throws.
**
** Transactions. Autocommit off (the default): the first statement begins a
** transaction that lasts until commit or rollback. Autocommit on: each
** statement is its own transaction (a cursor's when it is closed). With
** ON_ERROR=rollback STATEMENT a failing statement undoes only itself; with
** ON_ERROR=rollback TRANSACTION it undoes the whole transaction. Commit and
** rollback close every open cursor; prepared statements stay.
*/
#ifndef ESQL_BACKEND_H
#define ESQL_BACKEND_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "esql/esql.h"

namespace esql {

enum class BackendKind { sqlite, postgresql };

/* The backend $ZOQ_DB_BACKEND names (unset or empty: sqlite); false with
** `err` set for any other value. */
bool backend_from_environment(BackendKind &kind, std::string &err);

struct ConnectRequest {
    std::string database;
    std::string user; /* empty: the process's own user, unchecked;
                         refused when a password is to be checked */
    bool check_password = false;
    std::string password; /* wiped by the caller after connect */
    std::vector<std::string> options;
};

/* Host values given with IIputdomio, kept until the statement runs. */
struct HostValues {
    std::vector<IISQLVAR> slots;
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::unique_ptr<short>> indicators;
    void clear();
};

class Backend {
  public:
    virtual ~Backend() = default;

    /* Ends the session: an open transaction is rolled back. */
    virtual void disconnect() = 0;
    virtual void end_transaction(bool commit) = 0;

    virtual void prepare(const std::string &name, const std::string &text,
                         IISQLDA *describe_into) = 0;
    virtual void describe(const std::string &name, IISQLDA *da) = 0;
    virtual void execute_text(const std::string &text, const HostValues *values) = 0;
    virtual void execute_prepared(const std::string &name, const IISQLDA *in) = 0;

    virtual void open_cursor(const std::string &cursor, const std::string &name,
                             const IISQLDA *in) = 0;
    /* True when a row is ready for fetch_into(). */
    virtual bool fetch(std::string_view cursor) = 0;
    virtual void fetch_into(IISQLDA *da) = 0;
    virtual void close_cursor(const std::string &cursor) = 0;

    /* Singleton select: run, then next_row() once, get_value() per column. */
    virtual void select_singleton(const std::string &text, const HostValues *values) = 0;
    virtual bool next_row() = 0;
    virtual void get_value(short type, int len, void *data, short *ind) = 0;
    virtual void end_singleton() = 0;

    virtual void execute_procedure(const std::string &name) = 0;
};

/* Connect flags: "-Rrole/password" or "-R role/password", "-Ggroup" or
** "-G group", separated by blanks or commas. */
struct ConnectOptions {
    std::string role, role_password, group;
    bool has_role = false;
};

/* Reads the connect flags; false with IIERR_BAD_OPTION raised for any other. */
bool parse_connect_options(const std::vector<std::string> &texts, ConnectOptions &out);

/* Seconds from II_LOCK_TIMEOUT (whole seconds, 0 for no wait), else 30. */
int default_lock_timeout_seconds();

/* Checks and opens a session on the backend of the environment; null with
** the error raised on failure. */
std::unique_ptr<Backend> connect_backend(const ConnectRequest &req);

}  // namespace esql

#endif  // ESQL_BACKEND_H

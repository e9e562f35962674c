// The driver's handles and the helpers the entry points share.
//
// Every ODBC handle points to one of the records below, each starting with
// its Handle base (type tag and diagnostics). Environments own nothing but
// settings; a connection owns its statements, and a statement its four
// implicit descriptors. One mutex per connection serialises every call on
// the connection and its statements (Guard); entry points are thin wrappers
// that take the guard, clear the handle's diagnostics and call one function
// here, catching anything thrown so that no exception leaves the driver.
#ifndef ODBC_DRIVER_H
#define ODBC_DRIVER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/zoq_client.h"
#include "odbc/connstr.h"
#include "odbc/odbc_api.h"

namespace zoqodbc {

// ---- Diagnostics ----------------------------------------------------------

struct DiagRecord {
    std::string sqlstate;
    SQLINTEGER native = 0;
    std::string text;  // with the component prefix
    bool from_server = false;
    SQLLEN row = SQL_NO_ROW_NUMBER;
    SQLINTEGER column = static_cast<SQLINTEGER>(SQL_NO_COLUMN_NUMBER);
};

enum class Kind : SQLSMALLINT {
    Env = SQL_HANDLE_ENV,
    Dbc = SQL_HANDLE_DBC,
    Stmt = SQL_HANDLE_STMT,
    Desc = SQL_HANDLE_DESC,
};

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    Kind kind;
    std::vector<DiagRecord> diags;
    SQLRETURN last_return = SQL_SUCCESS;
    SQLLEN diag_row_count = 0;
};

// Adds a record made by the driver; returns SQL_ERROR for convenience.
SQLRETURN add_error(Handle &h, std::string_view sqlstate, std::string_view text);
void add_warning(Handle &h, std::string_view sqlstate, std::string_view text);
// Adds a record for an error of the client library or the server.
SQLRETURN add_client_error(Handle &h, const zoq::Error &e, bool odbc3);
// Adds the warnings the agent sent with a reply.
void add_server_warnings(Handle &h, const std::vector<zoq::Diagnostic> &d, bool odbc3);
// SQL_SUCCESS, or SQL_SUCCESS_WITH_INFO when h holds any record.
SQLRETURN success(const Handle &h);

// ---- Environment and connection ------------------------------------------

struct Env : Handle {
    Env() : Handle(Kind::Env) {}
    SQLINTEGER odbc_version = SQL_OV_ODBC3;
};

struct Stmt;

struct Dbc : Handle {
    explicit Dbc(Env *e) : Handle(Kind::Dbc), env(e) {}
    Env *env;
    std::mutex mu;
    std::optional<zoq::Connection> conn;
    bool dead = false;  // the link failed or a timeout closed it
    std::string dsn, user, database, host;
    // Settings, applied at connect when set before it.
    bool autocommit = true;
    bool read_only = false;
    SQLUINTEGER isolation = SQL_TXN_READ_COMMITTED;
    bool isolation_set = false;
    SQLUINTEGER login_timeout = 0;       // seconds; 0: the connection string's
    SQLUINTEGER connection_timeout = 0;  // seconds per answer; 0: no limit
    SQLULEN applied_timeout = 0;         // what the link waits now (seconds)
    std::vector<std::unique_ptr<Stmt>> stmts;
    Attributes browsed;  // what SQLBrowseConnect has been given so far

    bool odbc3() const { return env->odbc_version != static_cast<SQLINTEGER>(SQL_OV_ODBC2); }
    bool connected() const { return conn.has_value(); }
};

// ---- Descriptors -----------------------------------------------------------

enum class DescRole { Ard, Apd, Ird, Ipd };

// One record of a descriptor: bindings in the application descriptors,
// column or parameter descriptions in the implementation ones.
struct DescRec {
    SQLSMALLINT concise_type = SQL_C_DEFAULT;  // C type (ARD, APD) or SQL type
    SQLPOINTER data_ptr = nullptr;
    SQLLEN octet_length = 0;  // buffer length (ARD, APD), column octets (IRD)
    SQLLEN *octet_length_ptr = nullptr;
    SQLLEN *indicator_ptr = nullptr;
    SQLULEN length = 0;  // column size
    SQLSMALLINT precision = 0, scale = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    SQLSMALLINT param_type = SQL_PARAM_INPUT;
    SQLSMALLINT searchable = SQL_PRED_SEARCHABLE;
    bool is_unsigned = false;
    bool money = false;
    bool bound = false;  // an IPD record set by SQLBindParameter
    std::string name, type_name;
};

struct Desc : Handle {
    Desc(Stmt *s, DescRole r) : Handle(Kind::Desc), stmt(s), role(r) {}
    Stmt *stmt;
    DescRole role;
    std::vector<DescRec> recs;  // records 1..n at index 0..n-1
    SQLULEN array_size = 1;
    SQLUSMALLINT *array_status_ptr = nullptr;
    SQLULEN *rows_processed_ptr = nullptr;
    SQLLEN *bind_offset_ptr = nullptr;
    SQLULEN bind_type = SQL_BIND_BY_COLUMN;

    // Record n (1-based), created when missing.
    DescRec &rec(std::size_t n);
    SQLSMALLINT count() const { return static_cast<SQLSMALLINT>(recs.size()); }
};

// ---- Statements ------------------------------------------------------------

// The rows a statement reads: an open result of the agent, taken a portion
// at a time, or rows the driver made itself (catalog and type information).
struct Cursor {
    std::optional<zoq::ResultSet> live;
    std::vector<zoq::Row> rows;  // the current portion, or the made rows
    std::size_t pos = 0;
    bool open = false;
    std::size_t rows_read = 0;

    // Swaps the next row into row (whose old contents go back into the
    // portion, freed with it); false after the last (or on error, with err).
    bool next(zoq::Row &row, std::optional<zoq::Error> &err);
};

// Part of a value already returned by SQLGetData, per column.
struct Piece {
    SQLUSMALLINT column = 0;
    std::size_t offset = 0;  // bytes, or UTF-16 units for wide data
    bool done = false;
    std::u16string wide;  // the converted text of a wide value in pieces
};

// A parameter supplied at execution time with SQLPutData.
struct PendingParam {
    SQLUSMALLINT number = 0;
    std::optional<std::string> data;  // nullopt: nothing put; null put as sql_null
    bool sql_null = false;
};

struct Stmt : Handle {
    explicit Stmt(Dbc *d);
    Dbc *dbc;
    Desc ard, apd, ird, ipd;
    std::string sql;
    std::optional<zoq::Statement> prepared;
    bool executed = false;  // an execute has produced the current result
    bool has_result_set = false;
    SQLLEN row_count = -1;
    Cursor cursor;
    std::vector<zoq::Row> rowset;  // the rows of the last fetch
    Piece piece;
    std::string cursor_name;
    // Data at execution: the parameters still to be supplied, the one being
    // put, and whether the execution was direct.
    std::vector<PendingParam> pending;
    int pending_pos = -1;
    bool need_data = false;
    bool direct = false;
    // Attributes
    SQLULEN query_timeout = 0;  // seconds
    SQLULEN max_rows = 0;
    SQLULEN metadata_id = SQL_FALSE;
    SQLULEN no_scan = SQL_NOSCAN_OFF;
    // Set by SQLCancel when it found the connection busy (it cannot take the
    // lock); reported as HYC00 by the next diagnostics call on the statement.
    std::atomic<bool> cancel_refused{false};

    bool odbc3() const { return dbc->odbc3(); }
    void close_cursor();
};

// Ends what the statement did before a new execution (cursor, result,
// pending data) without touching its bindings.
void reset_for_execution(Stmt &s);
// Gives the statement a result the driver made: its columns and rows.
void set_made_result(Stmt &s, std::vector<DescRec> columns, std::vector<zoq::Row> rows);

// ---- Guards and entry --------------------------------------------------------

// Locks the connection of a handle for one call.
class Guard {
  public:
    explicit Guard(Dbc &d) : lock_(d.mu) {}

  private:
    std::lock_guard<std::mutex> lock_;
};

// Handle checks: the record behind h when it has the expected kind.
Env *as_env(SQLHANDLE h);
Dbc *as_dbc(SQLHANDLE h);
Stmt *as_stmt(SQLHANDLE h);
Desc *as_desc(SQLHANDLE h);

// Starts a call on a handle: clears its diagnostics.
void begin(Handle &h);
// Ends a call: remembers the return code for SQL_DIAG_RETURNCODE.
SQLRETURN finish(Handle &h, SQLRETURN rc);

// Runs f, turning any exception into an HY000 (or HY001) diagnostic on h.
template <class F>
SQLRETURN guarded(Handle &h, F &&f) {
    try {
        return finish(h, f());
    } catch (const std::bad_alloc &) {
        return finish(h, add_error(h, "HY001", "memory allocation error"));
    } catch (...) {
        return finish(h, add_error(h, "HY000", "internal error"));
    }
}

// Runs a call on a connection, statement or descriptor: its connection's lock,
// cleared diagnostics, and no exception escaping.
template <class F>
SQLRETURN on_dbc(SQLHDBC h, F &&f) {
    Dbc *d = as_dbc(h);
    if (!d) {
        return SQL_INVALID_HANDLE;
    }
    Guard g(*d);
    begin(*d);
    return guarded(*d, [&]() -> SQLRETURN { return f(*d); });
}

template <class F>
SQLRETURN on_stmt(SQLHSTMT h, F &&f) {
    Stmt *s = as_stmt(h);
    if (!s) {
        return SQL_INVALID_HANDLE;
    }
    Guard g(*s->dbc);
    begin(*s);
    return guarded(*s, [&]() -> SQLRETURN { return f(*s); });
}

template <class F>
SQLRETURN on_desc(SQLHDESC h, F &&f) {
    Desc *d = as_desc(h);
    if (!d) {
        return SQL_INVALID_HANDLE;
    }
    Guard g(*d->stmt->dbc);
    begin(*d);
    return guarded(*d, [&]() -> SQLRETURN { return f(*d); });
}

// The connection is usable: connected and not dead. Otherwise adds 08003 or
// 08S01 to h and returns false.
bool usable(Dbc &d, Handle &h);
// Records a client-library failure on h, marking the connection dead when the
// link is gone (I/O, protocol, timeout).
SQLRETURN fail(Dbc &d, Handle &h, const zoq::Error &e);
// Applies the statement's (or the connection's) answer timeout to the link,
// when it differs from the one in force (setting it costs system calls).
void apply_timeout(Dbc &d, SQLULEN seconds);

// ---- Output helpers ------------------------------------------------------------

// Copies text into an application buffer of buflen bytes (terminated, cut
// when short) and stores the full length in *outlen (16- or 32-bit). Adds
// 01004 to h and returns SQL_SUCCESS_WITH_INFO when cut.
SQLRETURN put_text(Handle &h, std::string_view text, SQLPOINTER buf, SQLLEN buflen,
                   SQLSMALLINT *outlen16, SQLINTEGER *outlen32 = nullptr);
// A text argument given as pointer and length (SQL_NTS allowed).
std::string arg_text(SQLCHAR *p, SQLLEN len);

}  // namespace zoqodbc

#endif  // ODBC_DRIVER_H

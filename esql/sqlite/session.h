/*
** The embedded backend's session: one SQLite connection, the prepared
** statements and open cursors by name, the transaction mode and the session
** settings. Every operation keeps the contract of esql/backend.h.
**
** Autocommit on is SQLite's own autocommit; with ON_ERROR=rollback STATEMENT
** a savepoint surrounds every writing statement inside a transaction.
*/
#ifndef ESQL_SQLITE_SESSION_H
#define ESQL_SQLITE_SESSION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "esql/backend.h"
#include "esql/control.h"
#include "esql/dialect/dialect.h"
#include "esql/esql.h"
#include "esql/sqlite/handles.h"
#include "esql/sqlite/privileges.h"
#include "esql/transfer.h"

namespace esql::sqlite {

/* One prepared statement: a control statement, or SQL with its SQLite
** statement and the Ingres description of its result columns, or a GRANT or
** REVOKE with the change of the grant records that carries it out. */
struct Prepared {
    std::string text;
    Control control;
    StmtHandle stmt;
    std::vector<dialect::ColumnInfo> columns;
    std::vector<ColumnForm> forms;
    std::vector<std::string> after; /* run after the statement, in its transaction */
    std::optional<dialect::Permit> permit;
    std::string permit_sql;
    SchemaEffects effects;
    std::uint64_t epoch = 0; /* Privileges::epoch() it was checked at */
};

struct Cursor {
    std::shared_ptr<Prepared> prepared;
    int rows = 0;
    bool done = false;
    bool confirmed = false; /* checked under the records of its snapshot */
};

class Session final : public Backend {
  public:
    /* Checks and opens; null with the error raised on failure. */
    static std::unique_ptr<Session> connect(const ConnectRequest &req);
    ~Session() override;

    /* Ends the session: an open transaction is rolled back. */
    void disconnect() override;
    void end_transaction(bool commit) override;

    void prepare(const std::string &name, const std::string &text, IISQLDA *describe_into) override;
    void describe(const std::string &name, IISQLDA *da) override;
    void execute_text(const std::string &text, const HostValues *values) override;
    void execute_prepared(const std::string &name, const IISQLDA *in) override;

    void open_cursor(const std::string &cursor, const std::string &name,
                     const IISQLDA *in) override;
    /* True when a row is ready for fetch_into(). */
    bool fetch(std::string_view cursor) override;
    void fetch_into(IISQLDA *da) override;
    void close_cursor(const std::string &cursor) override;

    /* Singleton select: run, then next_row() once, get_value() per column. */
    void select_singleton(const std::string &text, const HostValues *values) override;
    bool next_row() override;
    void get_value(short type, int len, void *data, short *ind) override;
    void end_singleton() override;

    void execute_procedure(const std::string &name) override;

  private:
    Session() = default;

    bool open_database_file(const std::string &path, const ConnectRequest &req,
                            const Identity &who);
    bool prepare_internal();
    std::shared_ptr<Prepared> compile(const std::string &text);
    int prepare_checked(Prepared &p, const std::string &sql, const char **tail);
    bool current(Prepared &p, bool confirm_after_step = false);
    bool confirm(Prepared &p);
    bool recheck(Prepared &p, bool keep_program);
    bool install_catalogs();
    bool misses_catalogs(int rc) const;
    void keep_catalogs();
    void raise_failure(int rc);
    bool run_after(const std::string &sql);
    void run_recorded(Prepared &p, sqlite3_stmt *st);
    Prepared *find_prepared(const std::string &name);
    bool ensure_transaction();
    bool in_transaction() const;
    void run_control(const Control &c);
    void run_statement(Prepared &p, const IISQLDA *in, const HostValues *values);
    void statement_failed(int rc, bool savepoint);
    void close_all_cursors();
    bool step_internal(sqlite3_stmt *st);
    Cursor *find_cursor(const std::string &name);

    DbHandle db_;
    Privileges privileges_;
    bool records_changed_ = false; /* by the open transaction */
    bool installation_ = false;
    bool catalogs_ = false;             /* created on this connection */
    bool catalogs_uncommitted_ = false; /* created in the open transaction */
    bool autocommit_ = false;
    bool rollback_transaction_on_error_ = false;
    ReadLock readlock_ = ReadLock::shared;
    int lock_timeout_ms_ = 0;
    dialect::Session info_;
    StmtHandle begin_, begin_immediate_, commit_, rollback_, savepoint_, release_, rollback_to_;
    std::unordered_map<std::string, std::shared_ptr<Prepared>> prepared_;
    std::unordered_map<std::string, Cursor> cursors_;
    Cursor *current_ = nullptr; /* cursor of the last successful fetch */
    std::string current_name_;
    FetchContext fetch_ctx_;
    std::shared_ptr<Prepared> singleton_;
    bool singleton_row_ = false;
    bool singleton_delivered_ = false;
    int singleton_col_ = 0;
};

}  // namespace esql::sqlite

#endif  // ESQL_SQLITE_SESSION_H

#include "esql/pg/session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "esql/admin.h"
#include "esql/control.h"
#include "esql/diag.h"
#include "esql/dialect/dialect.h"
#include "esql/dialect/syntax.h"
#include "esql/errors.h"
#include "esql/pg/connection.h"
#include "esql/pg/installation.h"
#include "esql/pg/placeholders.h"
#include "esql/pg/translate.h"
#include "esql/pg/values.h"
#include "esql/transfer.h"
#include "esql/watch.h"

namespace esql::pg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortion = 1000;  // rows per FETCH
constexpr int kMaxLockTimeoutS = 2000000;
constexpr const char *kSavepoint = "SAVEPOINT zoq_statement";
constexpr const char *kRelease = "RELEASE SAVEPOINT zoq_statement";
constexpr const char *kRollbackTo = "ROLLBACK TO SAVEPOINT zoq_statement";
constexpr const char *kCommit = "COMMIT";
constexpr const char *kRollback = "ROLLBACK";
constexpr const char *kQueryCanceled = "57014";
constexpr const char *kSerializationFailure = "40001";
constexpr Oid kTextOid = 25;

int lock_timeout_ms(int seconds) {
    return std::min(seconds, kMaxLockTimeoutS) * 1000;
}

bool failed(const PGresult *r) {
    const ExecStatusType s = PQresultStatus(r);
    return !r || (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK);
}

std::string_view sqlstate(const PGresult *r) {
    const char *s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

// Rows an INSERT, UPDATE, DELETE or MERGE changed; other statements none.
int changed_rows(const PGresult *r) {
    const std::string_view tag = PQcmdStatus(const_cast<PGresult *>(r));
    for (std::string_view verb : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
        if (tag.starts_with(verb)) {
            return std::atoi(PQcmdTuples(const_cast<PGresult *>(r)));
        }
    }
    return 0;
}

// One command of a round trip.
struct Cmd {
    enum Kind { query, execute, prepare, describe } kind = query;
    const char *sql = nullptr;  /* query, prepare */
    const char *name = nullptr; /* execute, prepare, describe */
    const Params *params = nullptr;
    const std::vector<Oid> *types = nullptr; /* query */
    int format = 0;                          /* of the results: 1 binary */
    bool watched = false;                    /* a client's statement */
};

Cmd internal(const char *sql) {
    return Cmd{Cmd::query, sql};
}

struct Prepared {
    std::string text;
    Control control;
    std::string sql;                   /* translated, parameters numbered */
    std::string server_name;           /* empty: not prepared on the server */
    int placeholders = 0;              /* the client's parameters */
    std::vector<std::string> literals; /* sent as the parameters after them */
    std::vector<Oid> param_types;
    std::vector<dialect::ColumnInfo> columns;
    std::vector<std::string> names;
    int format = 1; /* binary unless a column's type is not decoded here */
    /* The rows of its last cursor all came in the first portion: it runs
       itself next time, without a cursor. */
    bool short_result = false;
};

struct TableColumn {
    bool not_null = false;
    std::string declared; /* the Ingres type its check names, or empty */
};

// "iizoq:<sqlstate>:<declared type>:<column>" -> the declared type.
std::string check_declared_type(std::string_view name) {
    if (!name.starts_with(dialect::kCheckPrefix)) {
        return "";
    }
    name.remove_prefix(dialect::kCheckPrefix.size());
    const size_t state_end = name.find(':');
    const size_t type_end = name.find(':', state_end + 1);
    if (state_end == std::string_view::npos || type_end == std::string_view::npos) {
        return "";
    }
    return std::string(name.substr(state_end + 1, type_end - state_end - 1));
}

struct Cursor {
    std::shared_ptr<Prepared> prepared;
    std::string server_name;
    std::string fetch_sql;
    Result portion;
    Result ahead;          /* the next portion, once it has arrived */
    Result failed;         /* an error to report at the next fetch */
    int row = -1;          /* in portion */
    bool complete = false; /* every row has arrived */
    bool declared = true;  /* the server still has it */
    int rows = 0;
    bool done = false;
};

class Session final : public Backend {
  public:
    bool open(const ConnectRequest &req);

    void disconnect() override;
    void end_transaction(bool commit) override;
    void prepare(const std::string &name, const std::string &text, IISQLDA *describe_into) override;
    void describe(const std::string &name, IISQLDA *da) override;
    void execute_text(const std::string &text, const HostValues *values) override;
    void execute_prepared(const std::string &name, const IISQLDA *in) override;
    void open_cursor(const std::string &cursor, const std::string &name,
                     const IISQLDA *in) override;
    bool fetch(std::string_view cursor) override;
    void fetch_into(IISQLDA *da) override;
    void close_cursor(const std::string &cursor) override;
    void select_singleton(const std::string &text, const HostValues *values) override;
    bool next_row() override;
    void get_value(short type, int len, void *data, short *ind) override;
    void end_singleton() override;
    void execute_procedure(const std::string &name) override;

  private:
    // Round trips.
    std::vector<Result> run(const std::vector<Cmd> &cmds);
    bool send(const Cmd &c);
    bool wait(bool watched);
    Result collect(bool watched);
    void cancel(watch::Stop why);
    void arm_watch();
    void settle();
    bool alive();

    // Errors and transactions.
    void raise_result(const PGresult *r);
    void statement_failed(const PGresult *r, bool savepoint);
    bool in_block() const { return tx_open_ || cursor_tx_; }
    const char *begin_sql() const;
    void rollback_to_savepoint();
    void apply_lock_timeout();
    void run_control(const Control &c);

    // Statements.
    std::shared_ptr<Prepared> compile(const std::string &text, bool on_server);
    bool prepare_on_server(Prepared &p, bool report);
    bool type_columns(Prepared &p, const PGresult *d);
    bool lookup_table_columns(const PGresult *d, std::vector<const TableColumn *> &out);
    void retire(Prepared &p);
    Result execute(Prepared &p, const IISQLVAR *slots, int n, int format);
    Prepared *find_prepared(const std::string &name);
    Cursor *find_cursor(const std::string &name);
    void drop_cursor(const std::string &name);
    bool next_portion(Cursor &c);
    void send_ahead(Cursor &c);
    void end_own_transaction(bool commit);
    bool runs_itself(const Prepared &p) const;
    void open_direct(const std::string &cursor, Cursor c, const Params &params);
    void fetch_failed(Cursor &c, const PGresult *r);

    ConnHandle conn_;
    bool pipeline_ = true;
    bool lost_ = false;
    bool tx_open_ = false;   /* the session's transaction (autocommit off) */
    bool cursor_tx_ = false; /* autocommit on: the transaction of open cursors */
    bool autocommit_ = false;
    bool rollback_transaction_on_error_ = false;
    ReadLock readlock_ = ReadLock::shared;
    int lock_timeout_ms_ = 0;
    bool lock_timeout_in_tx_ = false; /* set inside the open transaction */
    int counter_ = 0;
    std::vector<std::string> deferred_; /* internal statements for the next round trip */
    std::unordered_map<std::string, std::shared_ptr<Prepared>> prepared_;
    std::unordered_map<std::string, Cursor> cursors_;
    std::unordered_map<std::uint64_t, TableColumn> table_columns_; /* by table oid and column */
    Cursor *inflight_ = nullptr;   /* its next portion is on its way */
    bool commit_inflight_ = false; /* a commit whose answer is not read yet */
    Cursor *current_ = nullptr;    /* cursor of the last fetched row */
    std::string current_name_;
    FetchContext fetch_ctx_;
    Result singleton_;
    int singleton_columns_ = 0;
    bool singleton_delivered_ = false;
    int singleton_col_ = 0;
    // The watch over the running statement.
    watch::Stop stop_ = watch::Stop::none;
    bool cancelled_ = false;
    Clock::time_point deadline_{};
};

// ---- Round trips ----------------------------------------------------------

bool Session::send(const Cmd &c) {
    PGconn *conn = conn_.get();
    const int n = c.params ? c.params->count() : 0;
    const char *const *values = c.params ? c.params->values.data() : nullptr;
    const Oid *types = c.types && !c.types->empty() ? c.types->data() : nullptr;
    switch (c.kind) {
        case Cmd::query:
            return PQsendQueryParams(conn, c.sql, n, types, values, nullptr, nullptr, c.format);
        case Cmd::execute:
            return PQsendQueryPrepared(conn, c.name, n, values, nullptr, nullptr, c.format);
        case Cmd::prepare:
            return PQsendPrepare(conn, c.name, c.sql, 0, nullptr);
        case Cmd::describe:
            return PQsendDescribePrepared(conn, c.name);
    }
    return false;
}

void Session::arm_watch() {
    stop_ = watch::Stop::none;
    cancelled_ = false;
    if (watch::timeout_seconds() > 0) {
        deadline_ = Clock::now() + std::chrono::seconds(watch::timeout_seconds());
    }
}

void Session::cancel(watch::Stop why) {
    cancelled_ = true;
    stop_ = why;
    if (PGcancel *c = PQgetCancel(conn_.get())) {
        char err[256];
        PQcancel(c, err, sizeof err);
        PQfreeCancel(c);
    }
}

// Waits until a result can be read without blocking; a client's statement
// is cancelled on the server when its client goes or its time runs out.
bool Session::wait(bool watched) {
    PGconn *conn = conn_.get();
    while (PQisBusy(conn)) {
        if (PQsocket(conn) < 0) {
            return false;  // the connection is gone: nothing will come
        }
        const bool watching = watched && !cancelled_;
        pollfd fds[2] = {{PQsocket(conn), POLLIN, 0},
                         {watch::client_fd(), watch::kClientEvents, 0}};
        const nfds_t n = watching && watch::client_fd() >= 0 ? 2 : 1;
        int timeout = -1;
        if (watching && watch::timeout_seconds() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                cancel(watch::Stop::timeout);
                continue;
            }
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
        }
        const int rc = ::poll(fds, n, timeout);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return false;
        }
        if (n == 2 && watch::client_hung_up(fds[1].revents)) {
            cancel(watch::Stop::client_gone);
        }
        if (fds[0].revents && !PQconsumeInput(conn)) {
            return false;
        }
    }
    return true;
}

// The results of one command: its error if it failed, else its last.
Result Session::collect(bool watched) {
    Result keep;
    for (;;) {
        if (!wait(watched)) {
            break;
        }
        PGresult *r = PQgetResult(conn_.get());
        if (!r) {
            break;
        }
        const bool pipeline_end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        // The first error, else the last result.
        if (!keep || !failed(keep.get())) {
            keep.reset(r);
        } else {
            PQclear(r);
        }
        if (pipeline_end) {
            break;
        }
    }
    return keep;
}

bool Session::alive() {
    if (lost_ || PQstatus(conn_.get()) != CONNECTION_OK) {
        raise_result(nullptr);
        return false;
    }
    return true;
}

// The portion a cursor asked for ahead arrives before anything else is sent.
void Session::settle() {
    if (commit_inflight_) {
        commit_inflight_ = false;
        Result r = collect(false);
        if (failed(r.get())) {
            raise_result(r.get());
        }
    }
    if (!inflight_) {
        return;
    }
    Cursor *c = inflight_;
    inflight_ = nullptr;
    // The portion was asked for long ago, maybe: its time starts now.
    arm_watch();
    c->ahead = collect(true);
}

// Runs `cmds` in one round trip (pipelined) or one by one, after the
// deferred internal statements; one result per command, null where a
// command did not run.
std::vector<Result> Session::run(const std::vector<Cmd> &cmds) {
    settle();
    std::vector<Result> out(cmds.size());
    if (!alive()) {
        return out;
    }
    std::vector<Cmd> all;
    std::vector<std::string> deferred = std::move(deferred_);
    deferred_.clear();
    for (const std::string &sql : deferred) {
        all.push_back(internal(sql.c_str()));
    }
    const size_t first = all.size();
    all.insert(all.end(), cmds.begin(), cmds.end());
    PGconn *conn = conn_.get();
    const bool pipelined = pipeline_ && all.size() > 1 && PQenterPipelineMode(conn);
    if (pipelined) {
        size_t sent = 0;
        while (sent < all.size() && send(all[sent])) {
            ++sent;
        }
        const bool synced = PQpipelineSync(conn) == 1;
        // The server sends the results of a pipeline at its end: waiting
        // for the first is waiting for the client's statement.
        const bool watched =
            std::any_of(all.begin(), all.end(), [](const Cmd &c) { return c.watched; });
        for (size_t i = 0; i < sent; ++i) {
            Result r = collect(watched);
            if (i >= first) {
                out[i - first] = std::move(r);
            }
        }
        if (synced) {
            collect(watched);
        }
        PQexitPipelineMode(conn);
    } else {
        for (size_t i = 0; i < all.size(); ++i) {
            if (!send(all[i])) {
                break;
            }
            Result r = collect(all[i].watched);
            const bool ok = !failed(r.get());
            if (i >= first) {
                out[i - first] = std::move(r);
            }
            if (!ok) {
                break;
            }
        }
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        lost_ = true;
    }
    return out;
}

// ---- Errors and transactions --------------------------------------------

void Session::raise_result(const PGresult *r) {
    if (lost_ || PQstatus(conn_.get()) != CONNECTION_OK) {
        // The server's reason, when it gave one.
        const char *primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        diag::raise(IIERR_SERVER_GONE, primary ? primary : "");
        lost_ = true;
        return;
    }
    if (!r) {
        diag::raise(IIERR_SQL, PQerrorMessage(conn_.get()));
        return;
    }
    if (stop_ != watch::Stop::none && sqlstate(r) == kQueryCanceled) {
        if (stop_ == watch::Stop::client_gone) {
            diag::raise(IIERR_CLIENT_GONE);
        } else {
            diag::raise(IIERR_STATEMENT_TIMEOUT,
                        "it ran longer than " + std::to_string(watch::timeout_seconds()) + " s");
        }
        return;
    }
    if (PQresultStatus(r) == PGRES_EMPTY_QUERY) {
        diag::raise(IIERR_SYNTAX, "statement text is empty");
        return;
    }
    if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
        diag::raise(IIERR_SQL, "not run: an earlier command failed");
        return;
    }
    const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char *constraint = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
    const std::string_view message = primary ? primary : PQresultErrorMessage(r);
    std::string detail;
    int number = pg_error_number(sqlstate(r), message, constraint ? constraint : "", detail);
    if (number == IIERR_SYNTAX && message.starts_with("cannot insert multiple commands")) {
        number = IIERR_MULTIPLE_STATEMENTS;
        detail.clear();
    }
    diag::raise(number,
                detail == error_text(number) ? std::string_view() : std::string_view(detail));
}

// A failed statement undoes itself (its savepoint) or, by the session's
// setting, when the server can no longer serialize it or when its client
// has gone, the whole transaction.
void Session::statement_failed(const PGresult *r, bool savepoint) {
    raise_result(r);
    if (lost_ || !in_block()) {
        return;
    }
    const bool whole = rollback_transaction_on_error_ || stop_ == watch::Stop::client_gone ||
                       sqlstate(r) == kSerializationFailure || !savepoint;
    if (whole && tx_open_) {
        end_transaction(false);
    } else if (savepoint) {
        rollback_to_savepoint();
    } else {
        end_transaction(false);
    }
}

void Session::rollback_to_savepoint() {
    auto r = run({internal(kRollbackTo), internal(kRelease)});
    // Without its savepoint the failed transaction cannot go on.
    if (!lost_ && (failed(r[0].get()) || failed(r[1].get()))) {
        end_transaction(false);
    }
}

const char *Session::begin_sql() const {
    return readlock_ == ReadLock::exclusive ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                            : "BEGIN ISOLATION LEVEL READ COMMITTED";
}

void Session::apply_lock_timeout() {
    const std::string setting = lock_timeout_setting(lock_timeout_ms_);
    Params p;
    p.texts = {setting};
    p.values = {p.texts[0].c_str()};
    Cmd c = internal("SELECT set_config('lock_timeout', $1, false)");
    c.params = &p;
    auto r = run({c});
    if (failed(r[0].get())) {
        raise_result(r[0].get());
        return;
    }
    // A rollback takes back a setting made inside the transaction.
    lock_timeout_in_tx_ = in_block();
}

void Session::end_transaction(bool commit) {
    settle();
    cursors_.clear();
    current_ = nullptr;
    deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                   [](const std::string &s) { return s.starts_with("CLOSE "); }),
                    deferred_.end());
    if (!in_block()) {
        return;
    }
    auto r = run({internal(commit ? kCommit : kRollback)});
    tx_open_ = cursor_tx_ = false;
    if (failed(r[0].get())) {
        raise_result(r[0].get());
        commit = false;
    } else if (commit && std::string_view(PQcmdStatus(r[0].get())) == kRollback) {
        diag::raise(IIERR_SQL, "the transaction had failed and was rolled back");
        commit = false;
    }
    if (!commit && lock_timeout_in_tx_) {
        apply_lock_timeout();
    }
    lock_timeout_in_tx_ = false;
}

void Session::disconnect() {
    if (!conn_) {
        return;
    }
    if (!lost_) {
        settle();
        if (in_block()) {
            run({internal(kRollback)});
        }
    }
    cursors_.clear();
    prepared_.clear();
    singleton_.reset();
    current_ = inflight_ = nullptr;
    conn_.reset();
}

void Session::run_control(const Control &c) {
    switch (c.kind) {
        case Control::commit:
        case Control::rollback:
            end_transaction(c.kind == Control::commit);
            return;
        case Control::autocommit:
            if (c.flag != autocommit_ && tx_open_) {
                diag::raise(IIERR_AUTOCOMMIT_IN_TRANSACTION);
                return;
            }
            autocommit_ = c.flag;
            return;
        case Control::on_error:
            rollback_transaction_on_error_ = c.flag;
            return;
        case Control::lockmode:
            if (c.has_readlock) {
                readlock_ = c.readlock;
            }
            if (c.timeout_s == Control::kTimeoutUnchanged) {
                return;
            }
            lock_timeout_ms_ = lock_timeout_ms(c.timeout_s == Control::kTimeoutDefault
                                                   ? default_lock_timeout_seconds()
                                                   : c.timeout_s);
            apply_lock_timeout();
            return;
        case Control::procedure:
            diag::raise(IIERR_NO_PROCEDURE);
            return;
        case Control::unsupported_set:
            diag::raise(IIERR_SET_STATEMENT);
            return;
        case Control::refused:
            diag::raise(IIERR_AUTHORIZATION, "transaction statements are COMMIT and ROLLBACK");
            return;
        case Control::sql:
            return;
    }
}

// ---- Statements -----------------------------------------------------------

// Translates and, `on_server`, prepares and describes; null with the error
// raised. Preparing inside a transaction goes under a savepoint: a refused
// text leaves the transaction as it was.
std::shared_ptr<Prepared> Session::compile(const std::string &text, bool on_server) {
    auto p = std::make_shared<Prepared>();
    p->text = text;
    p->control = parse_control(text);
    if (p->control.kind != Control::sql) {
        return p;
    }
    std::string sql, err;
    int refusal = IIERR_SYNTAX;
    if (!translate(text, sql, err, refusal)) {
        diag::raise(refusal, err);
        return nullptr;
    }
    Numbered numbered = number_placeholders(sql, true);
    if (numbered.empty) {
        diag::raise(IIERR_SYNTAX, "statement text is empty");
        return nullptr;
    }
    p->sql = numbered.sql;
    p->placeholders = numbered.count;
    p->literals = std::move(numbered.literals);
    if (!on_server && p->literals.empty()) {
        return p;
    }
    if (!p->literals.empty()) {
        if (prepare_on_server(*p, false)) {
            return p;
        }
        if (lost_) {
            return nullptr;
        }
        // The server could not type a literal as a parameter: as written.
        p->sql = number_placeholders(sql).sql;
        p->literals.clear();
    }
    return prepare_on_server(*p, true) ? p : nullptr;
}

// Prepares and describes p's text on the server; false on failure, with
// the error raised when `report`.
bool Session::prepare_on_server(Prepared &p, bool report) {
    p.server_name = "zoq_" + std::to_string(++counter_);
    const bool savepoint = in_block();
    std::vector<Cmd> cmds;
    if (savepoint) {
        cmds.push_back(internal(kSavepoint));
    }
    cmds.push_back(Cmd{Cmd::prepare, p.sql.c_str(), p.server_name.c_str()});
    cmds.push_back(Cmd{Cmd::describe, nullptr, p.server_name.c_str()});
    if (savepoint) {
        cmds.push_back(internal(kRelease));
    }
    auto r = run(cmds);
    const size_t at = savepoint ? 1 : 0;
    if (savepoint && failed(r[0].get())) {
        raise_result(r[0].get());
        p.server_name.clear();
        return false;
    }
    if (failed(r[at].get()) || failed(r[at + 1].get())) {
        if (report || lost_) {
            raise_result(failed(r[at].get()) ? r[at].get() : r[at + 1].get());
        }
        if (!failed(r[at].get())) {
            deferred_.push_back("DEALLOCATE " + p.server_name);
        }
        p.server_name.clear();
        if (savepoint && !lost_) {
            rollback_to_savepoint();
        }
        return false;
    }
    if (!type_columns(p, r[at + 1].get())) {
        retire(p);
        return false;
    }
    return true;
}

bool Session::type_columns(Prepared &p, const PGresult *d) {
    const int nparams = PQnparams(d);
    for (int i = 0; i < nparams; ++i) {
        p.param_types.push_back(PQparamtype(d, i));
    }
    const int n = PQnfields(d);
    std::vector<const TableColumn *> table_columns;
    if (!lookup_table_columns(d, table_columns)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const Oid type = PQftype(d, i);
        const TableColumn *t = table_columns[static_cast<size_t>(i)];
        // A text column without a length has no check to name it.
        const std::string declared = !t                                        ? ""
                                     : t->declared.empty() && type == kTextOid ? "text"
                                                                               : t->declared;
        if (!declared.empty()) {
            const dialect::IngresType it = dialect::map_declared_type(declared);
            p.columns.push_back({it.code, it.length, !t->not_null, it.scale});
        } else {
            p.columns.push_back(column_info(type, PQfmod(d, i), !(t && t->not_null)));
        }
        p.names.emplace_back(PQfname(d, i));
        if (!binary_decodable(type)) {
            p.format = 0;
        }
    }
    return true;
}

// What the catalogs say of each result column that is a table column (null
// for the others): NOT NULL, and the Ingres type its check names where the
// server's type is not enough (integer1, money, c, text). Kept for the
// session.
bool Session::lookup_table_columns(const PGresult *d, std::vector<const TableColumn *> &out) {
    const int n = PQnfields(d);
    auto key = [](Oid table, int column) {
        return (static_cast<std::uint64_t>(table) << 16) | static_cast<std::uint64_t>(column);
    };
    std::string tables;
    for (int i = 0; i < n; ++i) {
        const Oid t = PQftable(d, i);
        if (t != InvalidOid && !table_columns_.contains(key(t, PQftablecol(d, i)))) {
            tables += (tables.empty() ? "{" : ",") + std::to_string(t);
        }
    }
    if (!tables.empty()) {
        Params p;
        p.texts = {tables + "}"};
        p.values = {p.texts[0].c_str()};
        Cmd c = internal(
            "SELECT a.attrelid, a.attnum, a.attnotnull, "
            "(SELECT min(c.conname) FROM pg_constraint c WHERE c.conrelid = a.attrelid "
            "AND c.contype = 'c' AND c.conkey = ARRAY[a.attnum] AND c.conname LIKE 'iizoq:%') "
            "FROM pg_attribute a WHERE a.attrelid = ANY ($1::oid[]) AND a.attnum > 0");
        c.params = &p;
        auto r = run({c});
        if (failed(r[0].get())) {
            raise_result(r[0].get());
            return false;
        }
        const PGresult *a = r[0].get();
        for (int row = 0; row < PQntuples(a); ++row) {
            TableColumn &col = table_columns_[key(
                static_cast<Oid>(std::strtoul(PQgetvalue(a, row, 0), nullptr, 10)),
                std::atoi(PQgetvalue(a, row, 1)))];
            col.not_null = PQgetvalue(a, row, 2)[0] == 't';
            col.declared = check_declared_type(PQgetvalue(a, row, 3));
        }
    }
    out.assign(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
        const Oid t = PQftable(d, i);
        if (t != InvalidOid) {
            auto it = table_columns_.find(key(t, PQftablecol(d, i)));
            out[static_cast<size_t>(i)] = it != table_columns_.end() ? &it->second : nullptr;
        }
    }
    return true;
}

// The server forgets p's statement with the next round trip.
void Session::retire(Prepared &p) {
    if (!p.server_name.empty()) {
        deferred_.push_back("DEALLOCATE " + p.server_name);
        p.server_name.clear();
    }
}

Prepared *Session::find_prepared(const std::string &name) {
    auto it = prepared_.find(name);
    if (it != prepared_.end()) {
        return it->second.get();
    }
    diag::raise(IIERR_NO_STATEMENT, name);
    return nullptr;
}

void Session::prepare(const std::string &name, const std::string &text, IISQLDA *describe_into) {
    if (auto it = prepared_.find(name); it != prepared_.end()) {
        retire(*it->second);
        prepared_.erase(it);
    }
    auto p = compile(text, true);
    if (!p) {
        return;
    }
    prepared_[name] = std::move(p);
    if (describe_into) {
        describe(name, describe_into);
    }
}

void Session::describe(const std::string &name, IISQLDA *da) {
    Prepared *p = find_prepared(name);
    if (!p) {
        return;
    }
    if (int e = esql::describe_columns(da, p->columns, [p](int i) -> std::string_view {
            return p->names[static_cast<size_t>(i)];
        })) {
        diag::raise(e);
    }
}

// Runs p with the values of `n` slots inside the session's transaction,
// under a savepoint when one is open; the statement's result, or null with
// the error raised and the failure undone.
Result Session::execute(Prepared &p, const IISQLVAR *slots, int n, int format) {
    const int wanted = p.placeholders;
    if (n != wanted) {
        diag::raise(IIERR_PARAMETER_COUNT,
                    std::to_string(n) + " given, " + std::to_string(wanted) + " expected");
        return nullptr;
    }
    Params params;
    std::string detail;
    if (int e = encode_params(slots, n, p.param_types, p.literals, params, detail)) {
        diag::raise(e, detail);
        return nullptr;
    }
    const bool begin = !autocommit_ && !tx_open_;
    const bool savepoint = begin || in_block();
    std::vector<Cmd> cmds;
    if (begin) {
        cmds.push_back(internal(begin_sql()));
    }
    if (savepoint) {
        cmds.push_back(internal(kSavepoint));
    }
    Cmd c = p.server_name.empty() ? Cmd{Cmd::query, p.sql.c_str()}
                                  : Cmd{Cmd::execute, nullptr, p.server_name.c_str()};
    c.params = &params;
    c.format = format;
    c.watched = true;
    cmds.push_back(c);
    if (savepoint) {
        cmds.push_back(internal(kRelease));
    }
    arm_watch();
    auto r = run(cmds);
    size_t at = 0;
    if (begin) {
        if (failed(r[0].get())) {
            raise_result(r[0].get());
            return nullptr;
        }
        tx_open_ = true;
        at = 1;
    }
    if (savepoint && failed(r[at].get())) {
        raise_result(r[at].get());
        return nullptr;
    }
    at += savepoint ? 1 : 0;
    if (failed(r[at].get())) {
        statement_failed(r[at].get(), savepoint);
        return nullptr;
    }
    if (p.text.size() >= 5 && dialect::ascii_lower(p.text.substr(0, 5)) == "alter") {
        table_columns_.clear();
    }
    return std::move(r[at]);
}

void Session::execute_text(const std::string &text, const HostValues *values) {
    const int n = values ? static_cast<int>(values->slots.size()) : 0;
    // Text parameters need the server's parameter types (dates are sent in
    // ISO form): those statements are prepared first.
    const bool typed =
        values && std::any_of(values->slots.begin(), values->slots.end(), [](const IISQLVAR &v) {
            return std::abs(v.sqltype) == IISQ_CHA_TYPE || std::abs(v.sqltype) == IISQ_CHR_TYPE;
        });
    auto p = compile(text, typed);
    if (!p) {
        return;
    }
    if (p->control.kind != Control::sql) {
        run_control(p->control);
        return;
    }
    Result r = execute(*p, n ? values->slots.data() : nullptr, n, 0);
    retire(*p);
    if (r) {
        diag::set_rows(changed_rows(r.get()));
    }
}

void Session::execute_prepared(const std::string &name, const IISQLDA *in) {
    Prepared *p = find_prepared(name);
    if (!p) {
        return;
    }
    if (p->control.kind != Control::sql) {
        run_control(p->control);
        return;
    }
    if (in && (in->sqld < 0 || in->sqld > in->sqln)) {
        diag::raise(IIERR_BAD_DESCRIPTOR,
                    "sqld " + std::to_string(in->sqld) + " with sqln " + std::to_string(in->sqln));
        return;
    }
    if (Result r = execute(*p, in ? in->sqlvar : nullptr, in ? in->sqld : 0, 0)) {
        diag::set_rows(changed_rows(r.get()));
    }
}

// ---- Cursors --------------------------------------------------------------

Cursor *Session::find_cursor(const std::string &name) {
    auto it = cursors_.find(name);
    if (it != cursors_.end()) {
        return &it->second;
    }
    diag::raise(IIERR_CURSOR_NOT_OPEN, name);
    return nullptr;
}

// Forgets a cursor; the server closes it with the next round trip, or with
// the commit that ends the transaction of the last cursor in autocommit.
void Session::drop_cursor(const std::string &name) {
    auto it = cursors_.find(name);
    if (it == cursors_.end()) {
        return;
    }
    if (inflight_ == &it->second) {
        settle();
    }
    if (current_ == &it->second) {
        current_ = nullptr;
    }
    const std::string server_name = it->second.server_name;
    const bool declared = it->second.declared;
    cursors_.erase(it);
    // The rows of a cursor read whole are here: the commit may end it.
    const bool others = std::any_of(cursors_.begin(), cursors_.end(), [](const auto &kv) {
        return kv.second.declared && !kv.second.complete;
    });
    if (cursor_tx_ && !others) {
        auto r = run({internal(kCommit)});
        cursor_tx_ = false;
        for (auto &kv : cursors_) {
            kv.second.declared = false;
        }
        if (failed(r[0].get())) {
            raise_result(r[0].get());
        }
    } else if (declared && in_block()) {
        deferred_.push_back("CLOSE " + server_name);
    }
}

void Session::open_cursor(const std::string &cursor, const std::string &name, const IISQLDA *in) {
    auto it = prepared_.find(name);
    if (it == prepared_.end()) {
        diag::raise(IIERR_NO_STATEMENT, name);
        return;
    }
    std::shared_ptr<Prepared> p = it->second;
    if (p->control.kind != Control::sql || p->columns.empty()) {
        diag::raise(IIERR_NOT_SELECT, name);
        return;
    }
    if (in && (in->sqld < 0 || in->sqld > in->sqln)) {
        diag::raise(IIERR_BAD_DESCRIPTOR);
        return;
    }
    const int n = in ? in->sqld : 0;
    if (n != p->placeholders) {
        diag::raise(IIERR_PARAMETER_COUNT,
                    std::to_string(n) + " given, " + std::to_string(p->placeholders) + " expected");
        return;
    }
    Params params;
    std::string detail;
    if (int e = encode_params(in ? in->sqlvar : nullptr, n, p->param_types, p->literals, params,
                              detail)) {
        diag::raise(e, detail);
        return;
    }
    // Opening a cursor again closes it first.
    drop_cursor(cursor);
    if (diag::failed()) {
        return;
    }
    Cursor c;
    c.prepared = p;
    if (runs_itself(*p)) {
        open_direct(cursor, std::move(c), params);
        return;
    }
    c.server_name = "zoq_c" + std::to_string(++counter_);
    c.fetch_sql = "FETCH " + std::to_string(kPortion) + " FROM " + c.server_name;
    const std::string declare = "DECLARE " + c.server_name + " NO SCROLL CURSOR FOR " + p->sql;
    const bool begin = !in_block();
    // In autocommit a cursor opened outside any transaction gets one of its
    // own, which a failure ends; inside one it goes under a savepoint.
    const bool own = begin && autocommit_;
    std::vector<Cmd> cmds;
    if (begin) {
        cmds.push_back(internal(begin_sql()));
    }
    if (!own) {
        cmds.push_back(internal(kSavepoint));
    }
    Cmd d = internal(declare.c_str());
    d.params = &params;
    d.types = &p->param_types;
    d.watched = true;
    cmds.push_back(d);
    Cmd f = internal(c.fetch_sql.c_str());
    f.format = p->format;
    f.watched = true;
    cmds.push_back(f);
    if (!own) {
        cmds.push_back(internal(kRelease));
    }
    arm_watch();
    auto r = run(cmds);
    size_t at = 0;
    if (begin) {
        if (failed(r[0].get())) {
            raise_result(r[0].get());
            return;
        }
        (autocommit_ ? cursor_tx_ : tx_open_) = true;
        at = 1;
    }
    if (!own) {
        if (failed(r[at].get())) {
            raise_result(r[at].get());
            return;
        }
        ++at;
    }
    if (failed(r[at].get())) {
        if (own) {
            raise_result(r[at].get());
            end_own_transaction(false);
        } else {
            statement_failed(r[at].get(), true);
        }
        return;
    }
    if (failed(r[at + 1].get())) {
        // The first rows failed: the cursor reports it at its first fetch.
        c.failed = std::move(r[at + 1]);
        c.complete = true;
        c.declared = false;
        if (own) {
            end_own_transaction(false);
        } else {
            rollback_to_savepoint();
        }
    } else {
        c.portion = std::move(r[at + 1]);
        c.complete = PQntuples(c.portion.get()) < kPortion;
        p->short_result = c.complete;
        // Every row is here: the cursor's own transaction can end now, and
        // nobody waits for its end.
        if (own && c.complete) {
            end_own_transaction(true);
            c.declared = false;
        }
    }
    Cursor &open = cursors_[cursor] = std::move(c);
    if (!open.complete) {
        send_ahead(open);
    }
    diag::set_rows(0);
}

// A select whose rows all came in the first portion last time (a point
// select) runs its prepared statement itself: no transaction of its own, no
// DECLARE to plan, no COMMIT; its rows are read whole, like a cursor's that
// ended within its first portion. A longer result than expected is read
// whole once, and the statement goes back to a cursor. Outside a
// transaction this needs autocommit (else the statement begins one) and a
// READLOCK below EXCLUSIVE (whose isolation level comes with the BEGIN).
bool Session::runs_itself(const Prepared &p) const {
    return p.short_result && !p.server_name.empty() &&
           (in_block() || (autocommit_ && readlock_ != ReadLock::exclusive));
}

void Session::open_direct(const std::string &cursor, Cursor c, const Params &params) {
    const Prepared &p = *c.prepared;
    const bool savepoint = in_block();
    std::vector<Cmd> cmds;
    if (savepoint) {
        cmds.push_back(internal(kSavepoint));
    }
    Cmd e{Cmd::execute, nullptr, p.server_name.c_str()};
    e.params = &params;
    e.format = p.format;
    e.watched = true;
    cmds.push_back(e);
    if (savepoint) {
        cmds.push_back(internal(kRelease));
    }
    arm_watch();
    auto r = run(cmds);
    if (savepoint && failed(r[0].get())) {
        raise_result(r[0].get());
        return;
    }
    Result &rows = r[savepoint ? 1 : 0];
    if (!rows) {
        raise_result(nullptr);  // it did not run: the connection failed
        return;
    }
    if (failed(rows.get())) {
        // As when a cursor's first rows fail: reported at the first fetch.
        c.failed = std::move(rows);
        if (savepoint) {
            rollback_to_savepoint();
        }
    } else {
        c.prepared->short_result = PQntuples(rows.get()) < kPortion;
        c.portion = std::move(rows);
    }
    c.complete = true;
    c.declared = false;
    cursors_[cursor] = std::move(c);
    diag::set_rows(0);
}

// Ends the transaction that autocommit gave the open cursors; a commit is
// sent without waiting for its answer (settle() reads it).
void Session::end_own_transaction(bool commit) {
    cursor_tx_ = false;
    if (!commit) {
        run({internal(kRollback)});
        return;
    }
    settle();
    if (!lost_ &&
        PQsendQueryParams(conn_.get(), kCommit, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        commit_inflight_ = true;
    }
}

// Asks for the cursor's next portion without waiting for it.
void Session::send_ahead(Cursor &c) {
    if (inflight_ || commit_inflight_ || lost_) {
        return;
    }
    if (PQsendQueryParams(conn_.get(), c.fetch_sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                          c.prepared->format)) {
        inflight_ = &c;
    }
}

// Moves to the cursor's next portion; false at the end of its rows or on
// an error (raised).
bool Session::next_portion(Cursor &c) {
    Result next;
    arm_watch();
    if (inflight_ == &c) {
        inflight_ = nullptr;
        next = collect(true);
    } else if (c.ahead) {
        next = std::move(c.ahead);
    } else {
        Cmd f = internal(c.fetch_sql.c_str());
        f.format = c.prepared->format;
        f.watched = true;
        next = std::move(run({f})[0]);
    }
    if (failed(next.get())) {
        fetch_failed(c, next.get());
        return false;
    }
    c.portion = std::move(next);
    c.row = 0;
    c.complete = PQntuples(c.portion.get()) < kPortion;
    if (!c.complete) {
        send_ahead(c);
    } else if (cursor_tx_ && std::all_of(cursors_.begin(), cursors_.end(),
                                         [](const auto &kv) { return kv.second.complete; })) {
        end_own_transaction(true);
        for (auto &kv : cursors_) {
            kv.second.declared = false;
        }
    }
    return PQntuples(c.portion.get()) > 0;
}

// A failed fetch ends the cursor; the server has failed its transaction.
void Session::fetch_failed(Cursor &c, const PGresult *r) {
    c.done = true;
    c.declared = false;
    raise_result(r);
    if (!lost_ && in_block()) {
        end_transaction(false);
    }
}

bool Session::fetch(std::string_view cursor) {
    // Rows are fetched one call at a time, mostly from the same cursor.
    Cursor *c = current_ && current_name_ == cursor ? current_ : find_cursor(std::string(cursor));
    if (!c) {
        return false;
    }
    current_ = nullptr;
    if (c->failed) {
        Result r = std::move(c->failed);
        c->done = true;
        raise_result(r.get());
        if (rollback_transaction_on_error_ && tx_open_) {
            end_transaction(false);
        }
        return false;
    }
    if (c->done) {
        diag::set_end_of_rows();
        return false;
    }
    ++c->row;
    if (c->row >= PQntuples(c->portion.get())) {
        if (c->complete || PQntuples(c->portion.get()) < kPortion || !next_portion(*c)) {
            if (!diag::failed()) {
                c->done = true;
                diag::set_rows(c->rows);
                diag::set_end_of_rows();
            }
            return false;
        }
    }
    diag::set_rows(++c->rows);
    current_ = c;
    current_name_ = cursor;
    return true;
}

void Session::fetch_into(IISQLDA *da) {
    if (!current_) {
        diag::raise(IIERR_QUERY_SEQUENCE, "no row fetched");
        return;
    }
    if (!da || da->sqld < 0 || da->sqld > da->sqln) {
        diag::raise(IIERR_BAD_DESCRIPTOR);
        return;
    }
    const PGresult *r = current_->portion.get();
    const int ncols = PQnfields(r);
    const int n = std::min<int>(da->sqld, ncols);
    if (da->sqld != ncols) {
        diag::warn_column_count();
    }
    fetch_ctx_.truncated = false;
    std::string detail;
    for (int i = 0; i < n; ++i) {
        IISQLVAR &v = da->sqlvar[i];
        if (int e = fetch_pg_value(r, current_->row, i, v.sqltype, v.sqllen, v.sqldata, v.sqlind,
                                   fetch_ctx_, detail)) {
            diag::raise(e, detail);
            return;
        }
    }
    if (fetch_ctx_.truncated) {
        diag::warn_truncated();
    }
}

void Session::close_cursor(const std::string &cursor) {
    if (find_cursor(cursor)) {
        drop_cursor(cursor);
    }
}

// ---- Singleton selects ------------------------------------------------------

void Session::select_singleton(const std::string &text, const HostValues *values) {
    end_singleton();
    auto p = compile(text, true);
    if (!p) {
        return;
    }
    if (p->control.kind != Control::sql || p->columns.empty()) {
        retire(*p);
        diag::raise(IIERR_NOT_SELECT);
        return;
    }
    const int n = values ? static_cast<int>(values->slots.size()) : 0;
    Result r = execute(*p, n ? values->slots.data() : nullptr, n, p->format);
    retire(*p);
    if (!r) {
        return;
    }
    const bool row = PQntuples(r.get()) > 0;
    singleton_columns_ = static_cast<int>(p->columns.size());
    singleton_ = std::move(r);
    diag::set_rows(row ? 1 : 0);
    if (!row) {
        diag::set_end_of_rows();
    }
}

bool Session::next_row() {
    const bool row = singleton_ && PQntuples(singleton_.get()) > 0;
    if (!row || singleton_delivered_) {
        if (singleton_ && !row) {
            diag::set_end_of_rows();
        }
        return false;
    }
    singleton_delivered_ = true;
    singleton_col_ = 0;
    return true;
}

void Session::get_value(short type, int len, void *data, short *ind) {
    if (!singleton_ || !singleton_delivered_) {
        diag::raise(IIERR_QUERY_SEQUENCE, "no row to read");
        return;
    }
    if (singleton_col_ >= singleton_columns_) {
        diag::warn_column_count();
        return;
    }
    const int col = singleton_col_++;
    std::string detail;
    fetch_ctx_.truncated = false;
    if (int e =
            fetch_pg_value(singleton_.get(), 0, col, type, len, data, ind, fetch_ctx_, detail)) {
        diag::raise(e, detail);
    }
    if (fetch_ctx_.truncated) {
        diag::warn_truncated();
    }
}

void Session::end_singleton() {
    singleton_.reset();
    singleton_delivered_ = false;
    singleton_col_ = 0;
}

void Session::execute_procedure(const std::string &name) {
    diag::raise(IIERR_NO_PROCEDURE, name);
}

// ---- Connect ----------------------------------------------------------------

bool Session::open(const ConnectRequest &req) {
    ConnectOptions opt;
    if (!parse_connect_options(req.options, opt)) {
        return false;
    }
    // A password is checked against a named user; without a name there is
    // nothing to check it against.
    const bool blank_user =
        !req.user.empty() && req.user.find_first_not_of(" \t") == std::string::npos;
    if ((req.check_password && req.user.empty()) || blank_user) {
        diag::raise(IIERR_NO_USER);
        return false;
    }
    const char *format = std::getenv("II_DATE_FORMAT");
    if (!dialect::date_style_from_name(format ? format : "", fetch_ctx_.date_style)) {
        diag::raise(IIERR_DATE_FORMAT, format);
        return false;
    }
    if (!watch::configure()) {
        diag::raise(IIERR_BAD_STATEMENT_TIMEOUT, std::getenv("ZOQ_STATEMENT_TIMEOUT"));
        return false;
    }
    const char *pipeline = std::getenv("ZOQ_PG_PIPELINE");
    pipeline_ = !pipeline || std::string_view(pipeline) != "off";
    lock_timeout_ms_ = lock_timeout_ms(default_lock_timeout_seconds());
    std::string default_group;
    conn_ = open_connection(req, lock_timeout_ms_, fetch_ctx_.date_style, default_group);
    return conn_ && check_options(conn_.get(), req, opt, default_group);
}

}  // namespace

std::unique_ptr<esql::Backend> connect(const esql::ConnectRequest &req) {
    if (req.user.empty() && dialect::ascii_lower(req.database) == admin::kInstallationDb) {
        return installation_session();
    }
    auto s = std::make_unique<Session>();
    if (!s->open(req)) {
        return nullptr;
    }
    return s;
}

}  // namespace esql::pg

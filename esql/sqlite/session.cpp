#include "esql/sqlite/session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "esql/diag.h"
#include "esql/sqlite/admin.h"
#include "esql/watch.h"

namespace esql::sqlite {
namespace {

// Opening waits this long whatever the lock timeout: a session that closes
// holds the file briefly for its checkpoint, which is no lock of user data.
constexpr int kOpenBusyMs = 10000;
constexpr int kMaxLockTimeoutS = 2000000;  // milliseconds of it still fit an int

int lock_timeout_ms(int seconds) {
    return std::min(seconds, kMaxLockTimeoutS) * 1000;
}

// Columns of the installation database that no session may read.
bool is_secret_column(const char *table, const char *column) {
    if (!table || !column) {
        return false;
    }
    return (sqlite3_stricmp(table, "iiuser") == 0 || sqlite3_stricmp(table, "iirole") == 0) &&
           sqlite3_stricmp(column, "password") == 0;
}

// Sessions on the installation database only read, and read no password
// hash; they never reach another file (ATTACH, VACUUM INTO).
int authorize_installation(void *, int action, const char *a, const char *b, const char *,
                           const char *) {
    switch (action) {
        case SQLITE_READ:
            return is_secret_column(a, b) ? SQLITE_IGNORE : SQLITE_OK;
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_PRAGMA:
            return b ? SQLITE_DENY : SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

std::string process_user() {
    if (const passwd *pw = getpwuid(geteuid())) {
        return pw->pw_name;
    }
    return "$ingres";
}

bool check(admin::Check c, int error_if_no, const std::string &err, std::string_view detail = {}) {
    if (c == admin::Check::yes) {
        return true;
    }
    if (c == admin::Check::no) {
        diag::raise(error_if_no, detail);
    } else {
        diag::raise(IIERR_INSTALLATION, err);
    }
    return false;
}

bool check_login(const ConnectRequest &req, const ConnectOptions &opt) {
    std::string err;
    bool named = !req.user.empty();
    // A password is checked against a named user's hash; without a name
    // there is nothing to check it against.
    if (req.check_password && !named) {
        diag::raise(IIERR_NO_USER);
        return false;
    }
    if (named && !check(admin::user_exists(req.user, err), IIERR_NO_USER, err, req.user)) {
        return false;
    }
    if (named && req.check_password &&
        !check(admin::user_password_matches(req.user, req.password, err), IIERR_BAD_PASSWORD,
               err)) {
        return false;
    }
    if (!opt.group.empty()) {
        if (!check(admin::group_exists(opt.group, err), IIERR_NO_GROUP, err, opt.group)) {
            return false;
        }
        if (named && !check(admin::is_group_member(opt.group, req.user, err), IIERR_NOT_IN_GROUP,
                            err, opt.group)) {
            return false;
        }
    }
    if (opt.has_role && !check(admin::role_password_matches(opt.role, opt.role_password, err),
                               IIERR_BAD_ROLE, err)) {
        return false;
    }
    return true;
}

// The error of a statement the watch interrupted.
void raise_interrupted(watch::Stop stop, bool transaction_lost) {
    if (stop == watch::Stop::client_gone) {
        diag::raise(IIERR_CLIENT_GONE);
        return;
    }
    std::string detail = "it ran longer than " + std::to_string(watch::timeout_seconds()) + " s";
    if (transaction_lost) {
        detail += "; the transaction was rolled back";
    }
    diag::raise(IIERR_STATEMENT_TIMEOUT, detail);
}

// True when `text` holds a statement, not only blanks, comments and
// semicolons; SQLite's parser decides, so quotes and comments count right.
bool holds_statement(sqlite3 *db, const char *text) {
    while (text && *text) {
        sqlite3_stmt *st = nullptr;
        const char *rest = nullptr;
        if (sqlite3_prepare_v2(db, text, -1, &st, &rest) != SQLITE_OK) {
            return true;
        }
        bool found = st != nullptr;
        sqlite3_finalize(st);
        if (found) {
            return true;
        }
        if (rest == text) {
            return false;
        }
        text = rest;
    }
    return false;
}

}  // namespace

std::unique_ptr<Session> Session::connect(const ConnectRequest &req) {
    ConnectOptions opt;
    if (!parse_connect_options(req.options, opt)) {
        return nullptr;
    }
    std::string path, err;
    if (!admin::database_path(req.database, path, err)) {
        diag::raise(IIERR_NO_DATABASE);
        return nullptr;
    }
    if (!check_login(req, opt)) {
        return nullptr;
    }
    std::unique_ptr<Session> s(new Session);
    if (!s->open_database_file(path, req, Identity{"", opt.group, opt.has_role ? opt.role : ""})) {
        return nullptr;
    }
    return s;
}

bool Session::open_database_file(const std::string &path, const ConnectRequest &req,
                                 const Identity &who) {
    std::string err;
    info_.database = dialect::ascii_lower(req.database);
    info_.user = req.user.empty() ? process_user() : req.user;
    if (!admin::database_owner(info_.database, info_.owner, err)) {
        diag::raise(IIERR_INSTALLATION, err);
        return false;
    }
    if (info_.owner.empty()) {
        info_.owner = info_.user;
    }
    const char *format = std::getenv("II_DATE_FORMAT");
    if (!dialect::date_style_from_name(format ? format : "", info_.date_style)) {
        diag::raise(IIERR_DATE_FORMAT, format);
        return false;
    }
    fetch_ctx_.date_style = info_.date_style;
    lock_timeout_ms_ = lock_timeout_ms(default_lock_timeout_seconds());
    if (!open_database(path, false, std::max(lock_timeout_ms_, kOpenBusyMs), db_, err)) {
        diag::raise(IIERR_STORAGE, err);
        return false;
    }
    if (!watch::install(db_.get())) {
        diag::raise(IIERR_BAD_STATEMENT_TIMEOUT, std::getenv("ZOQ_STATEMENT_TIMEOUT"));
        return false;
    }
    if (!dialect::install(db_.get(), info_, err, false)) {
        diag::raise(IIERR_SQL, err);
        return false;
    }
    installation_ = info_.database == admin::kInstallationDb;
    if (installation_) {
        sqlite3_set_authorizer(db_.get(), authorize_installation, nullptr);
    } else {
        privileges_.start(db_.get(), Identity{info_.user, who.group, who.role}, info_.owner);
    }
    if (!prepare_internal()) {
        return false;
    }
    watch::set_lock_timeout(db_.get(), lock_timeout_ms_);
    return true;
}

bool Session::prepare_internal() {
    std::string err;
    const std::pair<StmtHandle *, const char *> internal[] = {
        {&begin_, "begin"},
        {&begin_immediate_, "begin immediate"},
        {&commit_, "commit"},
        {&rollback_, "rollback"},
        {&savepoint_, "savepoint zoq_statement"},
        {&release_, "release zoq_statement"},
        {&rollback_to_, "rollback to zoq_statement"},
    };
    for (auto &[handle, sql] : internal) {
        if (!sqlite::prepare(db_.get(), sql, *handle, err)) {
            diag::raise(IIERR_SQL, err);
            return false;
        }
    }
    return true;
}

Session::~Session() {
    disconnect();
}

void Session::disconnect() {
    if (!db_) {
        return;
    }
    cursors_.clear();
    current_ = nullptr;
    singleton_.reset();
    if (in_transaction()) {
        step_internal(rollback_.get());
    }
    prepared_.clear();
    for (StmtHandle *h : {&begin_, &begin_immediate_, &commit_, &rollback_, &savepoint_, &release_,
                          &rollback_to_}) {
        h->reset();
    }
    db_.reset();
}

bool Session::in_transaction() const {
    return db_ && sqlite3_get_autocommit(db_.get()) == 0;
}

// Runs one of the runtime's own statements; raises SQLite's error.
bool Session::step_internal(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) {
        return true;
    }
    diag::raise_sqlite(db_.get(), rc);
    return false;
}

bool Session::ensure_transaction() {
    if (autocommit_ || in_transaction()) {
        return true;
    }
    return step_internal(readlock_ == ReadLock::exclusive ? begin_immediate_.get() : begin_.get());
}

void Session::close_all_cursors() {
    for (auto &[name, c] : cursors_) {
        sqlite3_reset(c.prepared->stmt.get());
    }
    cursors_.clear();
    current_ = nullptr;
}

void Session::end_transaction(bool commit) {
    close_all_cursors();
    if (in_transaction() && !step_internal(commit ? commit_.get() : rollback_.get())) {
        commit = false;
    }
    if (!commit && records_changed_) {
        privileges_.invalidate();
    }
    privileges_.end_transaction();
    records_changed_ = false;
    keep_catalogs();
}

// Creates the catalogs when a statement first misses them: most sessions
// never read them, and they cost more to create than all else of a connect.
bool Session::install_catalogs() {
    std::string err;
    bool ok = false;
    if (installation_) {
        sqlite3_set_authorizer(db_.get(), nullptr, nullptr);
        ok = dialect::install_catalogs(db_.get(), err);
        sqlite3_set_authorizer(db_.get(), authorize_installation, nullptr);
    } else {
        Privileges::Internal scope(privileges_);
        ok = dialect::install_catalogs(db_.get(), err);
    }
    if (!ok) {
        diag::raise(IIERR_SQL, err);
        return false;
    }
    catalogs_ = true;
    catalogs_uncommitted_ = in_transaction();
    return true;
}

// A prepare failed for a missing object ("no such table: ...", "no such
// view: ..."), which may be a catalog not made yet.
bool Session::misses_catalogs(int rc) const {
    return !catalogs_ && (rc & 0xff) == SQLITE_ERROR &&
           std::string_view(sqlite3_errmsg(db_.get())).starts_with("no such ");
}

// Catalogs created in a transaction that rolled back are created again, as
// statements prepared on them are prepared again when next run.
void Session::keep_catalogs() {
    if (!catalogs_uncommitted_ || in_transaction()) {
        return;
    }
    catalogs_uncommitted_ = false;
    if (!dialect::has_catalogs(db_.get())) {
        catalogs_ = false;
        install_catalogs();
    }
}

std::shared_ptr<Prepared> Session::compile(const std::string &text) {
    auto p = std::make_shared<Prepared>();
    p->text = text;
    p->control = parse_control(text);
    if (p->control.kind != Control::sql) {
        return p;
    }
    std::string sql, err;
    if (!dialect::translate(text, sql, p->after, err)) {
        diag::raise(IIERR_SYNTAX, err);
        return nullptr;
    }
    if (!privileges_.refresh(in_transaction())) {
        return nullptr;
    }
    p->epoch = privileges_.epoch();
    if (dialect::Permit permit; dialect::parse_permit(text, permit, err)) {
        p->permit = std::move(permit);
        p->permit_sql = std::move(sql);
        return p;
    }
    const char *tail = nullptr;
    int rc = prepare_checked(*p, sql, &tail);
    if (rc != SQLITE_OK) {
        raise_failure(rc);
        return nullptr;
    }
    sqlite3_stmt *raw = p->stmt.get();
    if (!raw) {
        diag::raise(IIERR_SYNTAX, "statement text is empty");
        return nullptr;
    }
    if (holds_statement(db_.get(), tail)) {
        diag::raise(IIERR_MULTIPLE_STATEMENTS);
        return nullptr;
    }
    int n = sqlite3_column_count(raw);
    p->columns.reserve(static_cast<size_t>(n));
    p->forms.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        p->columns.push_back(dialect::describe(raw, i));
        p->forms.push_back(ColumnForm{p->columns.back().type == dialect::kDate,
                                      p->columns.back().type == dialect::kInteger});
    }
    return p;
}

// Prepares under the privilege checks; a refusal that came from records
// older than the schema is tried once more with the records read again,
// one that misses a catalog once the catalogs are made.
int Session::prepare_checked(Prepared &p, const std::string &sql, const char **tail) {
    privileges_.note_with_names(sql);
    for (bool refreshed = false;;) {
        privileges_.watch(&p.effects);
        sqlite3_stmt *raw = nullptr;
        int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, tail);
        privileges_.unwatch();
        p.stmt.reset(raw);
        if (misses_catalogs(rc)) {
            if (!install_catalogs()) {
                return rc;
            }
            continue;
        }
        if (rc == SQLITE_OK || refreshed || !privileges_.stale()) {
            return rc;
        }
        refreshed = true;
        privileges_.invalidate();
        if (!privileges_.refresh()) {
            return rc;
        }
        privileges_.settle_unknown();
        p.epoch = privileges_.epoch();
    }
}

// The error of a failed prepare or step: a refusal by the privilege checks
// names what was refused.
void Session::raise_failure(int rc) {
    const Refusal &r = privileges_.refusal();
    if ((rc & 0xff) == SQLITE_AUTH && r.number != 0) {
        diag::raise(r.number, r.detail);
    } else {
        diag::raise_sqlite(db_.get(), rc);
    }
}

// Prepares `p` again when what is enforced changed since it was checked.
// A statement that only reads may be checked after its first step instead
// (confirm_after_step), in the snapshot that it reads.
bool Session::current(Prepared &p, bool confirm_after_step) {
    if (!confirm_after_step && !privileges_.refresh(in_transaction())) {
        return false;
    }
    return recheck(p, false);
}

// After the first step of a statement that only reads: checks it again
// when the records of its snapshot are not those it was checked with. Its
// program stays, as the checks only allow or refuse. False with the error
// raised.
bool Session::confirm(Prepared &p) {
    return privileges_.confirm(in_transaction()) && recheck(p, true);
}

// Compiles p's text again under the records now enforced, when p was
// checked under others; keep_program takes only the new check's epoch.
bool Session::recheck(Prepared &p, bool keep_program) {
    if (p.epoch == privileges_.epoch()) {
        return true;
    }
    auto fresh = compile(p.text);
    if (!fresh) {
        return false;
    }
    if (keep_program) {
        p.epoch = fresh->epoch;
    } else {
        p = std::move(*fresh);
    }
    return true;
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
    prepared_.erase(name);
    auto p = compile(text);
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
    if (int e = esql::describe_columns(da, p->columns, [p](int i) {
            const char *col = sqlite3_column_name(p->stmt.get(), i);
            return std::string_view(col ? col : "");
        })) {
        diag::raise(e);
    }
}

void Session::run_control(const Control &c) {
    switch (c.kind) {
        case Control::commit:
        case Control::rollback:
            end_transaction(c.kind == Control::commit);
            return;
        case Control::autocommit:
            if (c.flag != autocommit_ && in_transaction()) {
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
            if (c.timeout_s == Control::kTimeoutDefault) {
                lock_timeout_ms_ = lock_timeout_ms(default_lock_timeout_seconds());
            } else if (c.timeout_s >= 0) {
                lock_timeout_ms_ = lock_timeout_ms(c.timeout_s);
            }
            watch::set_lock_timeout(db_.get(), lock_timeout_ms_);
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

// A failed statement undoes itself (savepoint) or, by the session's setting,
// when its snapshot can no longer write or when its client has gone, the
// whole transaction.
void Session::statement_failed(int rc, bool savepoint) {
    const watch::Stop stop = watch::stop(rc);
    if (stop == watch::Stop::none) {
        raise_failure(rc);
    } else {
        raise_interrupted(stop, savepoint && !in_transaction());
    }
    bool whole = rollback_transaction_on_error_ || rc == SQLITE_BUSY_SNAPSHOT ||
                 stop == watch::Stop::client_gone;
    if (!in_transaction()) {
        keep_catalogs();
        return;
    }
    if (whole) {
        end_transaction(false);
    } else if (savepoint) {
        step_internal(rollback_to_.get());
        step_internal(release_.get());
    }
}

void Session::run_statement(Prepared &p, const IISQLDA *in, const HostValues *values) {
    if (p.control.kind != Control::sql) {
        run_control(p.control);
        return;
    }
    if (!current(p)) {
        return;
    }
    sqlite3_stmt *st = p.stmt.get();
    std::string detail;
    int e = 0;
    if (st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (values) {
            if (static_cast<int>(values->slots.size()) != sqlite3_bind_parameter_count(st)) {
                e = IIERR_PARAMETER_COUNT;
            }
            for (size_t i = 0; !e && i < values->slots.size(); ++i) {
                e = bind_slot(st, static_cast<int>(i) + 1, values->slots[i], detail);
            }
        } else {
            e = bind_descriptor(st, in, detail);
        }
    }
    if (e) {
        diag::raise(e, detail);
        return;
    }
    if (p.permit || p.effects.changed) {
        run_recorded(p, st);
        return;
    }
    if (!ensure_transaction()) {
        return;
    }
    bool savepoint = in_transaction() && !sqlite3_stmt_readonly(st);
    if (savepoint && !step_internal(savepoint_.get())) {
        return;
    }
    // sqlite3_changes() keeps the count of the last INSERT, UPDATE or
    // DELETE; a statement that changed nothing (CREATE, DROP, ...) affected
    // no rows.
    const sqlite3_int64 changes_before = sqlite3_total_changes64(db_.get());
    privileges_.watch(nullptr);
    int rc;
    while ((rc = watch::step(st)) == SQLITE_ROW) {
    }
    int rows =
        sqlite3_total_changes64(db_.get()) == changes_before ? 0 : sqlite3_changes(db_.get());
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        statement_failed(rc, savepoint);
        return;
    }
    if (savepoint) {
        step_internal(release_.get());
    }
    diag::set_rows(rows);
}

// A statement that changes the schema or the grants runs in one transaction
// with the change of the owner and grant records: its own when none is open,
// else under a savepoint. Refused or failed, it leaves nothing behind.
void Session::run_recorded(Prepared &p, sqlite3_stmt *st) {
    if (!ensure_transaction()) {
        return;
    }
    const bool own = !in_transaction();
    if (!step_internal(own ? begin_immediate_.get() : savepoint_.get())) {
        return;
    }
    // The records as of the transaction's snapshot, which the checks below use.
    bool ok = privileges_.refresh(true);
    bool whole = own || rollback_transaction_on_error_;
    int rows = 0;
    if (ok && p.permit) {
        ok = privileges_.may_grant(*p.permit) && privileges_.record_permit(p.permit_sql);
    } else if (ok) {
        ok = privileges_.before_effects(p.effects);
        privileges_.watch(nullptr);
        const sqlite3_int64 before = sqlite3_total_changes64(db_.get());
        int rc = SQLITE_DONE;
        while (ok && (rc = watch::step(st)) == SQLITE_ROW) {
        }
        rows = sqlite3_total_changes64(db_.get()) == before ? 0 : sqlite3_changes(db_.get());
        sqlite3_reset(st);
        if (ok && rc != SQLITE_DONE) {
            const watch::Stop stop = watch::stop(rc);
            if (stop == watch::Stop::none) {
                raise_failure(rc);
            } else {
                raise_interrupted(stop, own);
            }
            whole = whole || stop == watch::Stop::client_gone;
            ok = false;
        }
        for (const std::string &after : p.after) {
            ok = ok && run_after(after);
        }
        ok = ok && privileges_.record(p.effects);
    }
    // Changed or not, the records are read again before the next statement.
    privileges_.invalidate();
    if (ok && step_internal(own ? commit_.get() : release_.get())) {
        records_changed_ = records_changed_ || !own;
        diag::set_rows(rows);
        return;
    }
    if (!in_transaction()) {
        return;
    }
    if (own) {
        step_internal(rollback_.get());
    } else if (whole) {
        end_transaction(false);
    } else {
        step_internal(rollback_to_.get());
        step_internal(release_.get());
    }
}

// One of the statements that complete a schema change (dialect::translate),
// run once; raises its error.
bool Session::run_after(const std::string &sql) {
    sqlite3_stmt *raw = nullptr;
    int rc =
        sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    StmtHandle st(raw);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(raw);
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE) {
        return true;
    }
    raise_failure(rc);
    return false;
}

void Session::execute_text(const std::string &text, const HostValues *values) {
    auto p = compile(text);
    if (p) {
        run_statement(*p, nullptr, values);
    }
}

void Session::execute_prepared(const std::string &name, const IISQLDA *in) {
    if (Prepared *p = find_prepared(name)) {
        run_statement(*p, in, nullptr);
    }
}

Cursor *Session::find_cursor(const std::string &name) {
    auto it = cursors_.find(name);
    if (it != cursors_.end()) {
        return &it->second;
    }
    diag::raise(IIERR_CURSOR_NOT_OPEN, name);
    return nullptr;
}

void Session::open_cursor(const std::string &cursor, const std::string &name, const IISQLDA *in) {
    auto it = prepared_.find(name);
    if (it == prepared_.end()) {
        diag::raise(IIERR_NO_STATEMENT, name);
        return;
    }
    if (it->second->control.kind != Control::sql || it->second->columns.empty()) {
        diag::raise(IIERR_NOT_SELECT, name);
        return;
    }
    // Opening a cursor again closes it first.
    if (auto open = cursors_.find(cursor); open != cursors_.end()) {
        sqlite3_reset(open->second.prepared->stmt.get());
        if (current_ == &open->second) {
            current_ = nullptr;
        }
        cursors_.erase(open);
    }
    std::shared_ptr<Prepared> p = it->second;
    const bool reads_only = sqlite3_stmt_readonly(p->stmt.get()) != 0;
    if (p.use_count() > 2) {
        // Another cursor reads this statement: this one gets its own copy.
        p = compile(p->text);
        if (!p) {
            return;
        }
    } else if (!current(*p, reads_only)) {
        return;
    }
    sqlite3_stmt *st = p->stmt.get();
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    std::string detail;
    if (int e = bind_descriptor(st, in, detail)) {
        diag::raise(e, detail);
        return;
    }
    if (!ensure_transaction()) {
        return;
    }
    cursors_[cursor] = Cursor{std::move(p), 0, false, !reads_only};
    diag::set_rows(0);
}

bool Session::fetch(std::string_view cursor) {
    // Rows are fetched one call at a time, mostly from the same cursor.
    Cursor *c = current_ && current_name_ == cursor ? current_ : find_cursor(std::string(cursor));
    if (!c) {
        return false;
    }
    current_ = nullptr;
    if (c->done) {
        diag::set_end_of_rows();
        return false;
    }
    sqlite3_stmt *st = c->prepared->stmt.get();
    int rc = watch::step(st);
    if (!c->confirmed && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
        c->confirmed = true;
        if (!confirm(*c->prepared)) {
            sqlite3_reset(st);
            c->done = true;
            return false;
        }
    }
    if (rc == SQLITE_ROW) {
        diag::set_rows(++c->rows);
        current_ = c;
        current_name_ = cursor;
        return true;
    }
    // The statement ends its read (and, in autocommit, its transaction) now.
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) {
        c->done = true;
        diag::set_rows(c->rows);
        diag::set_end_of_rows();
        return false;
    }
    // The reset statement would start again from its first row: after an
    // error (an interrupted step among them) the cursor has no more rows.
    c->done = true;
    statement_failed(rc, false);
    return false;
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
    const Prepared &p = *current_->prepared;
    sqlite3_stmt *st = p.stmt.get();
    int ncols = static_cast<int>(p.columns.size());
    int n = std::min<int>(da->sqld, ncols);
    if (da->sqld != ncols) {
        diag::warn_column_count();
    }
    fetch_ctx_.truncated = false;
    std::string detail;
    for (int i = 0; i < n; ++i) {
        IISQLVAR &v = da->sqlvar[i];
        if (int e = fetch_value(st, i, p.forms[static_cast<size_t>(i)], v.sqltype, v.sqllen,
                                v.sqldata, v.sqlind, fetch_ctx_, detail)) {
            diag::raise(e, detail);
            return;
        }
    }
    if (fetch_ctx_.truncated) {
        diag::warn_truncated();
    }
}

void Session::close_cursor(const std::string &cursor) {
    Cursor *c = find_cursor(cursor);
    if (!c) {
        return;
    }
    sqlite3_reset(c->prepared->stmt.get());
    if (current_ == c) {
        current_ = nullptr;
    }
    cursors_.erase(cursor);
}

void Session::select_singleton(const std::string &text, const HostValues *values) {
    end_singleton();
    auto p = compile(text);
    if (!p) {
        return;
    }
    if (p->control.kind != Control::sql || p->columns.empty()) {
        diag::raise(IIERR_NOT_SELECT);
        return;
    }
    sqlite3_stmt *st = p->stmt.get();
    std::string detail;
    int e = 0;
    size_t given = values ? values->slots.size() : 0;
    if (static_cast<int>(given) != sqlite3_bind_parameter_count(st)) {
        e = IIERR_PARAMETER_COUNT;
    }
    for (size_t i = 0; !e && i < given; ++i) {
        e = bind_slot(st, static_cast<int>(i) + 1, values->slots[i], detail);
    }
    if (e) {
        diag::raise(e, detail);
        return;
    }
    if (!ensure_transaction()) {
        return;
    }
    int rc = watch::step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        statement_failed(rc, false);
        return;
    }
    singleton_row_ = rc == SQLITE_ROW;
    singleton_ = std::move(p);
    diag::set_rows(singleton_row_ ? 1 : 0);
    if (!singleton_row_) {
        diag::set_end_of_rows();
    }
}

bool Session::next_row() {
    if (!singleton_ || !singleton_row_ || singleton_delivered_) {
        if (singleton_ && !singleton_row_) {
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
    if (singleton_col_ >= static_cast<int>(singleton_->columns.size())) {
        diag::warn_column_count();
        return;
    }
    int col = singleton_col_++;
    std::string detail;
    fetch_ctx_.truncated = false;
    if (int e =
            fetch_value(singleton_->stmt.get(), col, singleton_->forms[static_cast<size_t>(col)],
                        type, len, data, ind, fetch_ctx_, detail)) {
        diag::raise(e, detail);
    }
    if (fetch_ctx_.truncated) {
        diag::warn_truncated();
    }
}

void Session::end_singleton() {
    singleton_.reset();
    singleton_row_ = singleton_delivered_ = false;
    singleton_col_ = 0;
}

void Session::execute_procedure(const std::string &name) {
    diag::raise(IIERR_NO_PROCEDURE, name);
}

}  // namespace esql::sqlite

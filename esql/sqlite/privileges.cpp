/*
 * Decides through SQLite's authorizer hook what the session's user may do, judging each action of
 * a statement while SQLite compiles it against owner and grant records held in memory. refresh()
 * and confirm() reload that copy from the main database when a stored counter or the file's change
 * count has moved. For a client statement, note_with_names() comes before watch(), which takes
 * over the flag it sets; compiling then calls authorize(), which refuses or notes effects.
 * before_effects() has to run between compiling and executing, and record() after executing;
 * record() writes the effects back and raises the counter.
 */
#include "esql/sqlite/privileges.h"

#include <cctype>

#include "esql/diag.h"
#include "esql/esql.h"

namespace esql::sqlite {
namespace {

using dialect::ascii_lower;

// Folds only `s` to lower case, so `prefix` has to be given in lower case or it cannot match.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

/* Names the system keeps for itself: the catalogs, the installation's and
** the runtime's tables. */
bool is_reserved(std::string_view name) {
    // The test goes by prefix alone, so "IIfoo" counts as well. check_use() and check_owner()
    // therefore also ask find(), which lets a stored object of such a name be judged by its owner
    // and grants.
    return starts_with(name, "ii");
}

/* The names of SQLite's eponymous virtual tables (pragma_..., dbstat), which
** the catalogs read. */
bool is_sqlite_function_table(std::string_view name) {
    return starts_with(name, "pragma_") || ascii_lower(name) == "dbstat";
}

/* SQLite's own tables, written by SQLite while it changes the schema, and
** its eponymous virtual tables. */
bool is_sqlite_internal(std::string_view name) {
    return starts_with(name, "sqlite_") || is_sqlite_function_table(name);
}

// Tested apart from is_reserved(), because callers disregard that result for a name find() knows.
// A table with this prefix stays closed to client writes even though it is stored.
bool is_runtime_table(std::string_view name) {
    return starts_with(name, dialect::kRuntimeTablePrefix);
}

std::string system_object_refusal(const std::string &name) {
    return is_runtime_table(name) ? name + " is changed only by GRANT and REVOKE"
                                  : name + " is a system catalog and cannot be changed";
}

// Builds the lookup key for one grant. Zero bytes keep object and privilege from running together;
// the kind is a single character and needs no separator. SELECT on Orders for user Ann becomes
// "orders", 0, "select", 0, "Uann". The privilege is not folded, so the recorded spelling must
// equal the lower-case word check_use() passes.
std::string grant_key(std::string_view object, std::string_view privilege, char kind,
                      std::string_view grantee) {
    std::string key = ascii_lower(object);
    key += '\0';
    key += privilege;
    key += '\0';
    key += kind;
    key += ascii_lower(grantee);
    return key;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which bytes above 127 give where char is signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

/* The words of `sql` outside literals, quoted names and comments, in lower
** case. */
std::vector<std::string> sql_words(std::string_view sql) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        const std::string_view rest = sql.substr(i);
        std::size_t end = i + 1;
        if (rest.starts_with("--")) {
            end = sql.find('\n', i);
        } else if (rest.starts_with("/*")) {
            end = sql.find("*/", i + 2);
            // npos + 2 would wrap round to 1 and send the scan back to the start of the text. An
            // unclosed comment keeps npos, which ends the scan at the end of the text.
            end = end == std::string_view::npos ? end : end + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // A doubled quote needs no special case: 'it''s' is read as the two adjoining literals
            // 'it' and 's', and nothing inside them becomes a word.
            end = sql.find(c == '[' ? ']' : c, i + 1);
            end = end == std::string_view::npos ? end : end + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (end < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) {
                ++end;
            }
            words.push_back(ascii_lower(sql.substr(i, end - i)));
        }
        i = end == std::string_view::npos ? sql.size() : end;
    }
    return words;
}

/* True when a statement may replace rows on a conflict (INSERT OR REPLACE,
** UPDATE OR REPLACE, REPLACE INTO, a table's ON CONFLICT REPLACE): it then
** deletes rows, which SQLite's authorizer does not report. */
bool replaces_rows(std::string_view sql) {
    const std::vector<std::string> w = sql_words(sql);
    for (std::size_t i = 0; i < w.size(); ++i) {
        // The neighbouring word tells the conflict clause from the SQL function replace(). SELECT
        // replace(a, 'x', 'y') gives the words select, replace, a and does not match; INSERT OR
        // REPLACE INTO t matches by the "or" before it.
        if (w[i] == "replace" && ((i > 0 && (w[i - 1] == "or" || w[i - 1] == "conflict")) ||
                                  (i + 1 < w.size() && w[i + 1] == "into"))) {
            return true;
        }
    }
    return false;
}

// SQLite returns a null pointer for an SQL NULL, and its text buffer is valid only until the next
// step, so the text is copied into a string.
std::string text_or_empty(sqlite3_stmt *st, int col) {
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    return t ? t : "";
}

}  // namespace

void Privileges::start(sqlite3 *db, Identity who, std::string database_owner) {
    db_ = db;
    who_ = std::move(who);
    database_owner_ = std::move(database_owner);
    const std::string table(dialect::kGenerationTable);
    // With a null column name the call just asks whether the table exists. Without it there are no
    // records: every object counts as the database owner's, record() does nothing and
    // record_permit() refuses.
    have_records_ = sqlite3_table_column_metadata(db, "main", table.c_str(), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The connection keeps this pointer, so the object must stay at the same address while
    // statements are compiled on the connection.
    sqlite3_set_authorizer(db, callback, this);
}

// Runs one of the runtime's statements with text arguments; result rows as
// texts when asked for.
bool Privileges::run(const std::string &sql, const std::vector<std::string> &args,
                     std::vector<std::vector<std::string>> *rows) {
    // The scope spans stepping as well as preparing, since SQLite may recompile a statement when
    // it is stepped after a schema change and then asks the authorizer again.
    Internal scope(*this);
    StmtHandle st;
    std::string err;
    if (!prepare(db_, sql, st, err)) {
        diag::raise(IIERR_SQL, err);
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Parameters count from 1, so args[0] is bound to ?1.
        sqlite3_bind_text(st.get(), static_cast<int>(i) + 1, args[i].data(),
                          static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        // Unwanted rows are still stepped past, because the statement has finished only when
        // SQLITE_DONE comes back.
        if (!rows) {
            continue;
        }
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st.get()); ++c) {
            row.push_back(text_or_empty(st.get(), c));
        }
        rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        diag::raise_sqlite(db_, rc);
        return false;
    }
    return true;
}

// The records' counter, read with a statement kept for it: this runs before
// every statement.
bool Privileges::read_generation(long long &out) {
    Internal scope(*this);
    std::string err;
    if (!generation_query_ &&
        !prepare(db_, "SELECT n FROM main." + std::string(dialect::kGenerationTable),
                 generation_query_, err)) {
        diag::raise(IIERR_SQL, err);
        return false;
    }
    sqlite3_stmt *st = generation_query_.get();
    int rc = sqlite3_step(st);
    // An empty counter table reads as 0.
    out = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    if (rc == SQLITE_ROW) {
        // The second step is expected to reach SQLITE_DONE. A second row in the table would
        // therefore be reported as a failure.
        rc = sqlite3_step(st);
    }
    // Reset comes before the result is judged, so that a failed read does not leave the kept
    // statement active and its read transaction open.
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        diag::raise_sqlite(db_, rc);
        return false;
    }
    return true;
}

// The pager's count of changes of the database file that a read
// transaction found on starting, this connection's own among them: the
// same count means no other session committed in between.
unsigned Privileges::data_version() const {
    unsigned v = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v);
    return v;
}

// Reloads the copy if the counter has moved. The first success inside a transaction pins the copy,
// and later calls in it return at once; a successful call outside a transaction removes the pin.
bool Privileges::refresh(bool in_transaction) {
    if (!db_ || (in_transaction && pinned_)) {
        return true;
    }
    long long now = 0;
    if (have_records_ && !read_generation(now)) {
        return false;
    }
    // Both counts are taken before load(). If another session commits in between, the values
    // stored are the older ones, so a later check notices the difference and reads again.
    const unsigned version = data_version();
    // On failure generation_ keeps its old value, so the next call tries to load again.
    if (now != generation_ && !load()) {
        return false;
    }
    generation_ = now;
    version_ = version;
    pinned_ = in_transaction;
    return true;
}

// The cheap form of refresh(): if the file's change count is the one remembered, no table is read.
// The count is as fresh as the latest read transaction, so a call without one compares an old
// value. A negative generation_ is not accepted and leads to refresh().
bool Privileges::confirm(bool in_transaction) {
    if (!db_ || (in_transaction && pinned_)) {
        return true;
    }
    if (generation_ >= 0 && data_version() == version_) {
        pinned_ = in_transaction;
        return true;
    }
    return refresh(in_transaction);
}

bool Privileges::load() {
    std::vector<std::vector<std::string>> schema, owners, grants, temp;
    // Tables and views first: a trigger of the same name (made before names
    // were checked) does not hide one.
    if (!run("SELECT type, name, tbl_name, ifnull(sql, '') FROM main.sqlite_master "
             "WHERE type IN ('table', 'view', 'index', 'trigger') "
             "ORDER BY type IN ('index', 'trigger')",
             {}, &schema) ||
        !run("SELECT name FROM temp.sqlite_master WHERE type = 'table'", {}, &temp)) {
        return false;
    }
    if (have_records_ &&
        (!run("SELECT object_name, owner FROM main." + std::string(dialect::kOwnerTable), {},
              &owners) ||
         !run("SELECT object_name, privilege, grantee_type, grantee FROM main." +
                  std::string(dialect::kGrantTable),
              {}, &grants))) {
        return false;
    }
    // All queries have succeeded by now. A failure above returns with the previous copy still
    // whole.
    objects_.clear();
    for (const auto &r : schema) {
        const char type = r[0] == "table"   ? 't'
                          : r[0] == "view"  ? 'v'
                          : r[0] == "index" ? 'i'
                                            : 'r';
        // emplace() keeps an entry that is already there, which is what makes the query's order
        // count: if a view and a trigger are both called v, the view stays. The second field is
        // the table an index or trigger belongs to, which owner_of() follows.
        objects_.emplace(
            ascii_lower(r[1]),
            Object{type, ascii_lower(r[2]), (type == 'r' || type == 't') && replaces_rows(r[3])});
        // The text of a view or trigger is compiled as part of the statement that uses it, so
        // names from its WITH clauses can also appear as a context in check_use().
        note_names(r[3]);
    }
    owners_.clear();
    for (const auto &r : owners) {
        owners_[ascii_lower(r[0])] = ascii_lower(r[1]);
    }
    grants_.clear();
    for (const auto &r : grants) {
        // An empty grantee type counts as a user. Otherwise the first letter alone is kept, and
        // granted() looks for U, G, R and P.
        grants_.insert(grant_key(r[0], r[1], r[2].empty() ? 'U' : r[2][0], r[3]));
    }
    temp_tables_.clear();
    for (const auto &r : temp) {
        temp_tables_.insert(ascii_lower(r[0]));
    }
    ++epoch_;
    return true;
}

const Privileges::Object *Privileges::find(const std::string &name) const {
    auto it = objects_.find(ascii_lower(name));
    return it == objects_.end() ? nullptr : &it->second;
}

// An index or trigger has no owner of its own and takes that of its table: for an index on Orders
// the key becomes "orders". A name without a record falls to the database owner. The result is in
// lower case, so callers must fold what they compare it with.
std::string Privileges::owner_of(const std::string &name) const {
    std::string key = ascii_lower(name);
    if (const Object *o = find(key); o && (o->type == 'i' || o->type == 'r')) {
        key = o->table;
    }
    auto it = owners_.find(key);
    return it != owners_.end() ? it->second : ascii_lower(database_owner_);
}

bool Privileges::granted(const std::string &object, std::string_view privilege,
                         const Identity &who) const {
    const std::pair<char, const std::string *> grantees[] = {
        {'U', &who.user}, {'G', &who.group}, {'R', &who.role}};
    if (grants_.count(grant_key(object, privilege, 'P', "public"))) {
        return true;
    }
    for (auto [kind, name] : grantees) {
        // Empty names are skipped so that a session without a group or role cannot match a record
        // whose grantee is empty.
        if (!name->empty() && grants_.count(grant_key(object, privilege, kind, *name))) {
            return true;
        }
    }
    return false;
}

void Privileges::note_with_names(std::string_view sql) {
    note_names(sql);
    statement_replaces_ = replaces_rows(sql);
}

// Names are added to the set and not taken out here, so a name once given by a WITH goes on
// counting for later statements.
void Privileges::note_names(std::string_view sql) {
    for (const std::string &name : dialect::with_names(sql)) {
        with_names_.insert(ascii_lower(name));
    }
}

// Call this after the records were read again and before the next watch(), which empties unknown_.
// For json_each the first compile is refused and notes the name; after the reload it is still not
// stored, so it moves to not_stored_ and the second compile lets it be read. A table created
// meanwhile is found in objects_ and gets the normal checks.
void Privileges::settle_unknown() {
    for (const std::string &name : unknown_) {
        if (!objects_.count(name)) {
            not_stored_.insert(name);
        }
    }
    unknown_.clear();
}

void Privileges::watch(SchemaEffects *effects) {
    effects_ = effects;
    // With null `effects`, the flag left by the last client statement does not apply.
    replacing_ = effects && statement_replaces_;
    unknown_.clear();
    if (effects_) {
        *effects_ = SchemaEffects{};
    }
    refusal_ = Refusal{};
    stale_ = false;
    // Must be emptied for each statement, or a count(*) could be covered by a column read of an
    // earlier one.
    read_.clear();
}

int Privileges::callback(void *self, int action, const char *a, const char *b, const char *db,
                         const char *context) {
    return static_cast<Privileges *>(self)->authorize(action, a, b, db, context);
}

// Keeps the first reason, so a later refusal of the same statement does not replace it.
int Privileges::deny(int number, std::string detail) {
    if (refusal_.number == 0) {
        refusal_ = Refusal{number, std::move(detail)};
    }
    return SQLITE_DENY;
}

int Privileges::authorize(int action, const char *a, const char *b, const char *db,
                          const char *context) {
    // Tested ahead of internal_, so the runtime's own statements are refused here too.
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        return deny(IIERR_AUTHORIZATION, "a session works on its own database only");
    }
    if (internal_) {
        return SQLITE_OK;
    }
    // What the two names mean depends on the action: for an index or trigger, its own name and
    // then its table's; for ALTER TABLE, the database and then the table. Either can be null.
    const std::string first = a ? a : "", second = b ? b : "";
    const auto note = [this](bool SchemaEffects::*flag) {
        if (effects_) {
            effects_->*flag = true;
            effects_->changed = true;
        }
    };
    switch (action) {
        case SQLITE_READ:
            // SQLite reports an empty column name when a table is referred to but no column of it
            // is read, as with count(*).
            return check_use(a, "select", db, context, second.empty());
        case SQLITE_INSERT:
            return check_use(a, "insert", db, context, false);
        case SQLITE_UPDATE:
            return check_use(a, "update", db, context, false);
        case SQLITE_DELETE:
            return check_use(a, "delete", db, context, false);
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
            if (int rc = check_new_name(a, false); rc != SQLITE_OK) {
                return rc;
            }
            if (effects_) {
                effects_->created.push_back(first);
                effects_->changed = true;
            }
            return SQLITE_OK;
        case SQLITE_CREATE_TEMP_TABLE:
            if (int rc = check_new_name(a, true); rc != SQLITE_OK) {
                return rc;
            }
            // Creating a temporary table does not move the records' counter, so no reload would
            // follow. The name is added here so that later statements recognise it.
            temp_tables_.insert(ascii_lower(first));
            return SQLITE_OK;
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TEMP_TRIGGER:
            return deny(IIERR_AUTHORIZATION, "temporary views and triggers are not supported");
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TRIGGER:
            // A trigger's name is told from a view's only by being unique.
            if (int rc = check_new_name(a, action == SQLITE_CREATE_TRIGGER); rc != SQLITE_OK) {
                return rc;
            }
            // No owner is recorded for an index or trigger, so its name is not added to `created`;
            // the right to make it lies with the table's owner.
            note(&SchemaEffects::changed);
            return check_owner(
                second,
                (action == SQLITE_CREATE_INDEX ? "CREATE INDEX on " : "CREATE TRIGGER on ") +
                    second,
                "main");
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
            note(&SchemaEffects::dropped);
            return check_owner(first, "DROP " + first, "main");
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TRIGGER:
            note(&SchemaEffects::changed);
            return check_owner(second, "DROP " + first, "main");
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TRIGGER:
            return check_owner(action == SQLITE_DROP_TEMP_TABLE || action == SQLITE_DROP_TEMP_VIEW
                                   ? first
                                   : second,
                               "DROP " + first, "temp");
        case SQLITE_ALTER_TABLE:
            if (int rc = check_owner(second, "ALTER " + second, first.c_str()); rc != SQLITE_OK) {
                return rc;
            }
            // Owner and grant records cover the main database alone, so altering a temporary table
            // leaves nothing to follow.
            if (effects_ && first == "main") {
                effects_->altered.push_back(second);
                effects_->changed = true;
            }
            return SQLITE_OK;
        case SQLITE_REINDEX: {
            const Object *o = find(first);
            // SQLite also reports REINDEX while it fills an index that CREATE INDEX is making.
            // find() does not know that name yet, and the right was already checked on the table.
            return o ? check_owner(first, "REINDEX " + first, "main") : SQLITE_OK;
        }
        default:
            return SQLITE_OK;
    }
}

// The rights a statement acts with: the session's at the top level, the
// owner's inside a view or trigger.
int Privileges::check_use(const char *table, const char *privilege, const char *db,
                          const char *context, bool column_read) {
    const std::string t = table ? table : "";
    const bool temp = db && std::string_view(db) == "temp";
    const bool writes = std::string_view(privilege) != "select";
    // SQLite writes its own tables itself; the AUTOINCREMENT counters of
    // every user's tables are not for client SQL to set.
    if (writes && ascii_lower(t) == "sqlite_sequence") {
        return deny(IIERR_AUTHORIZATION, t + " is kept by the database and cannot be changed");
    }
    // CREATE and DROP also report writes of the schema table. These pass because the CREATE or
    // DROP is checked under its own action code.
    if (is_sqlite_internal(t)) {
        return SQLITE_OK;
    }
    // The catalogs and the runtime's tables: read by anyone, written by the
    // runtime alone (Internal scope).
    if (is_runtime_table(t) || (is_reserved(t) && !find(t))) {
        if (!writes) {
            return SQLITE_OK;
        }
        return deny(IIERR_AUTHORIZATION, system_object_refusal(t));
    }
    Identity definer;
    const Identity *who = &who_;
    std::string acting;
    // SQLite names a common table expression (WITH w AS ...) as the context
    // of what it reads, as it names a view. Such a query, and any context
    // whose name some WITH gives (it may hide a view of that name), acts
    // with the session's rights; a view or trigger with its owner's.
    const Object *c = context && !with_names_.count(ascii_lower(context)) ? find(context) : nullptr;
    if (c) {
        // Only the user is filled in, so the session's group and role do not count inside the
        // view. If Carol reads Ann's view of Bob's table, Carol needs SELECT on the view, and Ann
        // needs SELECT on the table, granted to her or to public.
        definer.user = owner_of(context);
        who = &definer;
        acting =
            definer.user + " (owner of " + (c->type == 'v' ? "view " : "trigger ") + context + ")";
    }
    if (temp || (!find(t) && temp_tables_.count(ascii_lower(t)))) {
        return SQLITE_OK;
    }
    if (!find(t)) {
        // Not a stored table after the records were read again: a table-
        // valued function such as json_each, which holds no data.
        if (!writes && not_stored_.count(ascii_lower(t))) {
            return SQLITE_OK;
        }
        // The refusal is marked as possibly outdated, which tells it from a real lack of rights:
        // the copy may predate the table, and a reload followed by settle_unknown() can change the
        // answer.
        stale_ = true;
        unknown_.insert(ascii_lower(t));
        return deny(IIERR_AUTHORIZATION, t + " changed meanwhile");
    }
    // A read of no column (count(*) of a view SQLite flattened) is covered
    // by a column read of the same table earlier in the statement.
    if (column_read && !context && read_.count(ascii_lower(t))) {
        return SQLITE_OK;
    }
    const bool owner = owner_of(t) == ascii_lower(who->user);
    if (!owner && !granted(t, privilege, *who)) {
        return deny(IIERR_AUTHORIZATION, (acting.empty() ? "user " + who->user : acting) +
                                             " has no " + upper(privilege) + " privilege on " + t);
    }
    // Rows may be replaced by the client's statement, by the trigger acting here or by the table's
    // own conflict clause. A user granted just INSERT on another's table may run INSERT INTO it,
    // but INSERT OR REPLACE INTO needs DELETE as well.
    const bool replacing = replacing_ || (c && c->replaces) || find(t)->replaces;
    if (!owner && writes && replacing && !granted(t, "delete", *who)) {
        return deny(IIERR_AUTHORIZATION, (acting.empty() ? "user " + who->user : acting) +
                                             " has no DELETE privilege on " + t +
                                             ", which REPLACE needs");
    }
    if (!writes) {
        read_.insert(ascii_lower(t));
    }
    return SQLITE_OK;
}

// Only the owner of `object` may do `what` (a statement and its object).
int Privileges::check_owner(const std::string &object, const std::string &what, const char *db) {
    // Temporary objects belong to this connection alone, so no owner is looked up; only system
    // names are refused.
    if (db && std::string_view(db) == "temp") {
        if (is_reserved(object)) {
            return deny(IIERR_AUTHORIZATION, system_object_refusal(object));
        }
        return SQLITE_OK;
    }
    if (is_runtime_table(object) || (is_reserved(object) && !find(object))) {
        return deny(IIERR_AUTHORIZATION, system_object_refusal(object));
    }
    const std::string owner = owner_of(object);
    if (owner == ascii_lower(who_.user)) {
        return SQLITE_OK;
    }
    return deny(IIERR_AUTHORIZATION, "only the owner " + owner + " may " + what);
}

// One namespace per database: a name taken by another user's object, or by
// the system, cannot be used again; nor, for a temporary table or a
// trigger, one taken by any object.
int Privileges::check_new_name(const char *name, bool taken_by_anyone) {
    const std::string n = name ? name : "";
    if (is_reserved(n)) {
        return deny(IIERR_AUTHORIZATION, "names beginning with ii are reserved for the system");
    }
    if (is_sqlite_function_table(n)) {
        return deny(IIERR_AUTHORIZATION, n + " is the name of a table of the database itself");
    }
    const Object *o = find(n);
    if (!o) {
        return SQLITE_OK;
    }
    const std::string owner = owner_of(n);
    // For a name the user already owns SQLite decides itself, so CREATE TABLE IF NOT EXISTS works
    // as usual.
    if (taken_by_anyone || owner != ascii_lower(who_.user)) {
        return deny(IIERR_TABLE_EXISTS, n + " already exists, owned by " + owner);
    }
    return SQLITE_OK;
}

// Runs outside the authorizer, so it raises its errors directly. All the objects must pass before
// record_permit() is called, which makes no check of its own. Temporary tables are not in the copy
// and are reported as missing.
bool Privileges::may_grant(const dialect::Permit &p) {
    for (const std::string &object : p.objects) {
        const Object *o = find(object);
        if (!o || (o->type != 't' && o->type != 'v') || is_reserved(object)) {
            diag::raise(IIERR_NO_TABLE, object);
            return false;
        }
        const std::string owner = owner_of(object);
        if (owner != ascii_lower(who_.user)) {
            diag::raise(IIERR_AUTHORIZATION, "only the owner " + owner + " may " +
                                                 (p.grant ? "GRANT" : "REVOKE") + " on " + object);
            return false;
        }
    }
    return true;
}

// Remembers each altered table by its root page, which a rename leaves unchanged. If orders has
// root page 7 and is renamed to sales, follow_rename() looks up page 7 afterwards and finds sales.
bool Privileges::before_effects(const SchemaEffects &e) {
    altering_.clear();
    for (const std::string &t : e.altered) {
        std::vector<std::vector<std::string>> rows;
        if (!run("SELECT rootpage FROM main.sqlite_master WHERE type = 'table' AND name = ?1 "
                 "COLLATE NOCASE",
                 {t}, &rows)) {
            return false;
        }
        if (!rows.empty()) {
            altering_.emplace_back(t, std::stoll(rows[0][0]));
        }
    }
    return true;
}

bool Privileges::follow_rename(const std::string &old_name, long long rootpage) {
    std::vector<std::vector<std::string>> rows;
    if (!run("SELECT name FROM main.sqlite_master WHERE type = 'table' AND rootpage = ?1",
             {std::to_string(rootpage)}, &rows)) {
        return false;
    }
    // ALTER TABLE also covers changes such as ADD COLUMN; the name is then the same and no record
    // has to move.
    if (rows.empty() || ascii_lower(rows[0][0]) == ascii_lower(old_name)) {
        return true;
    }
    // The authorizer is told the old name of a renamed table but not the new one, so a reserved
    // new name can be refused only now, after the change.
    if (is_reserved(rows[0][0])) {
        diag::raise(IIERR_AUTHORIZATION, "names beginning with ii are reserved for the system");
        return false;
    }
    for (std::string_view table : {dialect::kOwnerTable, dialect::kGrantTable}) {
        if (!run("UPDATE main." + std::string(table) +
                     " SET object_name = ?2 WHERE object_name = ?1 COLLATE NOCASE",
                 {old_name, rows[0][0]})) {
            return false;
        }
    }
    return check_references(rows[0][0]);
}

// A foreign key reads the table it refers to and holds back changes of it:
// it may refer only to the user's own tables.
bool Privileges::check_references(const std::string &table) {
    std::vector<std::vector<std::string>> rows;
    if (!run("SELECT DISTINCT \"table\" FROM pragma_foreign_key_list(?1, 'main')", {table},
             &rows)) {
        return false;
    }
    for (const auto &r : rows) {
        // A table's reference to itself counts as its own without a lookup, because the copy in
        // memory predates a table just created or renamed.
        const std::string owner =
            ascii_lower(r[0]) == ascii_lower(table) ? ascii_lower(who_.user) : owner_of(r[0]);
        if (find(r[0]) && owner != ascii_lower(who_.user)) {
            diag::raise(IIERR_AUTHORIZATION, "user " + who_.user +
                                                 " has no REFERENCES privilege on " + r[0] +
                                                 ": a foreign key may refer to own tables only");
            return false;
        }
    }
    return true;
}

// When this returns false the schema change has already been made, so the caller must roll it
// back. The records stay in step with the schema only if both are written in one transaction.
bool Privileges::record(const SchemaEffects &e) {
    if (!have_records_) {
        return true;
    }
    const std::string owners = "main." + std::string(dialect::kOwnerTable);
    const std::string grants = "main." + std::string(dialect::kGrantTable);
    const std::string relations =
        "(SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view'))";
    for (const std::string &name : e.created) {
        // Selecting the name from the schema stores it in the schema's spelling, whatever case the
        // statement used, and adds no record if no such object exists.
        if (!run("INSERT OR REPLACE INTO " + owners +
                     "(object_name, owner) SELECT name, ?2 FROM main.sqlite_master WHERE type IN "
                     "('table', 'view') AND name = ?1 COLLATE NOCASE",
                 {name, who_.user}) ||
            !check_references(name)) {
            return false;
        }
    }
    for (const auto &[name, rootpage] : altering_) {
        if (!follow_rename(name, rootpage) || !check_references(name)) {
            return false;
        }
    }
    altering_.clear();
    // `dropped` is a flag without names, so every record whose object is gone from the schema is
    // deleted. The comparison heeds case, which is why names are recorded in the schema's
    // spelling.
    if (e.dropped &&
        (!run("DELETE FROM " + owners + " WHERE object_name NOT IN " + relations, {}) ||
         !run("DELETE FROM " + grants + " WHERE object_name NOT IN " + relations, {}))) {
        return false;
    }
    // Raised for any change, indexes and triggers included, so that other sessions and this one
    // reload at their next refresh().
    return run("UPDATE main." + std::string(dialect::kGenerationTable) + " SET n = n + 1", {});
}

// The statement runs in an Internal scope, where the authorizer does not check it, so may_grant()
// must have approved the objects first.
bool Privileges::record_permit(const std::string &sql) {
    if (!have_records_) {
        diag::raise(IIERR_READONLY, "grants cannot be recorded");
        return false;
    }
    return run(sql, {}) &&
           run("UPDATE main." + std::string(dialect::kGenerationTable) + " SET n = n + 1", {});
}

}  // namespace esql::sqlite

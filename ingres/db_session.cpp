// The Ingres session: status, connect, session settings, transaction end.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/rlog.h"
#include "ingres/db_internal.h"

// Connects to Ingres, changes session settings and ends transactions, keeping the outcome of the
// latest call in one shared record. A call clears the status, runs statements that leave their
// result in sqlca, and DB_test_error copies that result into db before another statement resets
// sqlca; DB_get_status then hands it out. Errors found before the server is reached enter through
// set_agent_error. DB_Init makes the statement table and must run before statements are added, and
// DB_set_password belongs before the DB_Connect it serves. Commit and rollback also mark the
// entries in db.stmts.
db_record db;

namespace {

// db.msg points here after a runtime error, so the text lasts until the next runtime error
// overwrites it.
char err_buf[DB_ERR_BUF_SIZE];

// Password for the next connect, which may be empty; wiped once the
// connect has used it.
std::string connect_password;
// Tells an empty password, which is still sent, from no password at all.
bool has_connect_password = false;

constexpr int INITIAL_SLOTS = 16;
// Size of the whole options text with its terminator; the builders below treat a longer text as an
// error and do not send a cut one.
constexpr int OPTIONS_SIZE = 256;

void wipe_password() {
    if (!connect_password.empty()) {
        // The bytes are zeroed before clear(), which would only set the length to 0;
        // explicit_bzero is used because a plain memset may be optimised away.
        explicit_bzero(connect_password.data(), connect_password.size());
    }
    connect_password.clear();
    has_connect_password = false;
}

// The text of the first warning flag that applies; *reported is false for
// the one warning that is not passed on.
const char *warning_text(const IISQLWARN &w, bool *reported) {
    *reported = true;
    // The order of the tests decides: with sqlwarn1 and sqlwarn4 both set the truncation is
    // reported, while sqlwarn4 together with sqlwarn6 reports nothing.
    if (w.sqlwarn1 == 'W') {
        return "Warning: truncate of a character string assigment from the database into a host "
               "variable.";
    }
    if (w.sqlwarn2 == 'W') {
        return "Warning: elimination of nulls from aggregates.";
    }
    if (w.sqlwarn3 == 'W') {
        return "Warning: mismatch number of result columns and result host variables in a fetch or "
               "select statement.";
    }
    if (w.sqlwarn4 == 'W') {
        *reported = false;
        return nullptr;
    }
    if (w.sqlwarn6 == 'W') {
        return "Warning: abnormal termination of an open transaction.";
    }
    // Reached when sqlwarn0 announced a warning but none of the flags tested above is set.
    return "Warning: ...";
}

// Appends ",-G<group>" (or "-G<group>" to an empty text) to options.
bool append_group(char *options, const char *group) {
    // With "-Rclerk/x" already there, used is 9 and group "sales" gives "-Rclerk/x,-Gsales". On a
    // false return options may hold a cut text, so the caller must give it up.
    size_t used = strlen(options);
    int n = snprintf(options + used, OPTIONS_SIZE - used, used ? ",-G%s" : "-G%s", group);
    return n >= 0 && static_cast<size_t>(n) < OPTIONS_SIZE - used;
}

// A role, role password or group goes into the connect options, where
// blanks and commas separate flags: refuse any that would add a flag.
bool is_option_word(const char *text) {
    return strpbrk(text, " \t,") == nullptr;
}

// Lets the callers pass null for an argument left out; the code after it tests for an empty string
// alone.
const char *or_empty(const char *s) {
    return s ? s : "";
}

// The user's default group from the installation database, or "" when the
// user has none (no row, or a blank value). 1, or 0 with the status set; the
// installation session is closed in either case.
int lookup_default_group(const char *user, char *group, size_t size) {
    group[0] = '\0';
    IIsqInit(&sqlca);
    // Opens a session of its own, so it has to be closed again before DB_Connect opens the user's
    // one.
    IIsqConnect(0, "iidbdb", nullptr, static_cast<const char *>(nullptr));
    if (sqlca.sqlcode < 0) {
        return DB_test_error(0);
    }
    char value[64] = "";
    IIsqInit(&sqlca);
    IIsqMods(1);
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, "select default_group from iiuser where name=");
    // The name goes in as a data value and not as query text, so quotes in it cannot change the
    // select.
    IIputdomio(nullptr, 1, IIHOST_STR, 0, user);
    IIretinit(dbq::MODULE, __LINE__);
    // One row at most is read; without a row value stays empty, which means no default group.
    if (sqlca.sqlcode >= 0 && IInextget() != 0) {
        IIgetdomio(nullptr, 1, IIHOST_STR, 33, value);
    }
    // Ends the select before its outcome is tested and the transaction is committed.
    IIsqFlush(dbq::MODULE, __LINE__);
    bool ok = sqlca.sqlcode >= 0;
    if (ok) {
        IIsqInit(&sqlca);
        IIxact(IIXACT_COMMIT);
        ok = sqlca.sqlcode >= 0;
    }
    if (!ok) {
        // Keep the failure in the status before the disconnect resets sqlca.
        DB_test_error(0);
        IIsqInit(&sqlca);
        IIsqDisconnect();
        return 0;
    }
    IIsqInit(&sqlca);
    IIsqDisconnect();
    if (sqlca.sqlcode < 0) {
        return DB_test_error(0);
    }
    value[sizeof value - 1] = '\0';
    // Cuts the trailing blanks: "sales   " becomes "sales", and a value of blanks alone becomes
    // "", the same as no group.
    for (size_t n = strlen(value); n > 0 && value[n - 1] == ' '; --n) {
        value[n - 1] = '\0';
    }
    if (value[0] != ' ') {
        snprintf(group, size, "%s", value);
    }
    return 1;
}

int options_too_long() {
    dbq::set_agent_error("ERROR: connect options are too long.", dbq::SQLSTATE_GENERAL);
    return 0;
}

// Builds the connect options text; 1, or 0 with the status set.
int build_options(const char *user, const char *role, const char *role_password, const char *group,
                  const char *configured, char *options) {
    // The full text looks like "-Rclerk/x,-Gsales" followed by a blank and the configured options;
    // without a role and a group it starts with that blank.
    options[0] = '\0';
    // A slash is refused in the role because it separates role from password; in the password it
    // is allowed. The password is looked at only when there is a role.
    if ((role[0] &&
         (!is_option_word(role) || strchr(role, '/') || !is_option_word(role_password))) ||
        (group[0] && !is_option_word(group))) {
        dbq::set_agent_error("ERROR: bad role or group name.", dbq::SQLSTATE_GENERAL);
        return 0;
    }
    // snprintf returns the length the text would need, so a result of OPTIONS_SIZE or more means
    // it was cut.
    if (role[0] &&
        snprintf(options, OPTIONS_SIZE, "-R%s/%s", role, role_password) >= OPTIONS_SIZE) {
        return options_too_long();
    }
    if (group[0]) {
        if (!append_group(options, group)) {
            return options_too_long();
        }
    } else {
        // No group was asked for, so the user's default is looked up; if that lookup fails the
        // connect is given up, with the lookup's error as the status.
        char found[64];
        if (!lookup_default_group(user, found, sizeof found)) {
            return 0;
        }
        if (found[0] && !append_group(options, found)) {
            return options_too_long();
        }
    }
    size_t used = strlen(options);
    int n = snprintf(options + used, OPTIONS_SIZE - used, " %s", configured);
    if (n < 0 || static_cast<size_t>(n) >= OPTIONS_SIZE - used) {
        return options_too_long();
    }
    return 1;
}

// Leaves the result in sqlca; a caller that wants it must run DB_test_error before the next
// statement.
void end_transaction(int what) {
    IIsqInit(&sqlca);
    IIxact(what);
}

// After a transaction end every statement is prepared again before its next
// execution with parameters, and no cursor is open any more.
void mark_statements_ended() {
    for (int i = 0; i < db.nstmts; ++i) {
        // Removed or never used numbers leave null slots in the table.
        if (SC *entry = db.stmts[i]) {
            entry->reprepare = 1;
            entry->open = 0;
        }
    }
}

int status_ok() {
    return db.code == 0 ? 1 : 0;
}

// The SQLSTATE the runtime gives the last error, or "S1000" when it gives
// none (a runtime that does not answer the inquiry leaves the buffer empty).
const char *error_sqlstate() {
    // Static so that the returned pointer stays valid; set_sqlstate copies it at once.
    static char state[8];
    memset(state, 0, sizeof state);
    IILQisInqSqlio(nullptr, 1, IIHOST_STR, 5, state, IILQ_SQLSTATE);
    for (int i = 0; i < 5; ++i) {
        if (!isdigit(static_cast<unsigned char>(state[i])) &&
            !isupper(static_cast<unsigned char>(state[i]))) {
            return "S1000";
        }
    }
    return state;
}

int run_setting(const char *text) {
    dbq::esql_fixed(text);
    return DB_test_error(status_ok());
}

}  // namespace

namespace dbq {

// Needs at least five characters in sqlstate; the rest of the field stays zero.
void set_sqlstate(const char *sqlstate) {
    memset(db.sqlstate, 0, sizeof db.sqlstate);
    memcpy(db.sqlstate, sqlstate, 5);
}

// Keeps the pointer and not a copy, so msg must be text that outlives the status, such as a
// literal. The code 1 makes status_ok() return 0.
void set_agent_error(const char *msg, const char *sqlstate) {
    db.msg = msg;
    db.code = 1;
    db.state = 'E';
    db.source = 1;
    set_sqlstate(sqlstate);
}

// Resets sqlca first, so that a negative sqlcode afterwards belongs to this statement. The db
// status is left for the caller to update.
void esql_fixed(const char *text) {
    IIsqInit(&sqlca);
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, text);
    IIsyncup(MODULE, __LINE__);
}

}  // namespace dbq

// Leaves db.source, the access mode and the statement table as they are. x comes back unchanged,
// so a caller can clear and return in one step.
int DB_clear_error(int x) {
    db.msg = nullptr;
    db.code = 0;
    db.state = ' ';
    memset(db.sqlstate, 0, sizeof db.sqlstate);
    db.rowcount = 0;
    db.sqlcode = 0;
    return x;
}

// Must run before anything resets sqlca. A negative sqlcode is an error; zero and positive codes,
// such as 100 for no more rows, are not. x is returned unchanged whatever was found.
int DB_test_error(int x) {
    db.sqlcode = sqlca.sqlcode;
    if (db.sqlcode < 0) {
        int number = 0;
        IILQisInqSqlio(nullptr, 1, IIHOST_INT, 4, &number, IILQ_ERRORNO);
        err_buf[0] = '\0';
        IILQisInqSqlio(nullptr, 1, IIHOST_STR, DB_ERR_BUF_SIZE - 1, err_buf, IILQ_ERRORTEXT);
        err_buf[DB_ERR_BUF_SIZE - 1] = '\0';
        db.code = number;
        db.msg = err_buf;
        // A lock timeout is given as 40001, the standard state for a serialization failure, which
        // clients know as a reason to retry the transaction.
        dbq::set_sqlstate(number == IIERR_LOCK_TIMEOUT ? "40001" : error_sqlstate());
    } else {
        db.code = 0;
        if (sqlca.sqlwarn.sqlwarn0 == 'W') {
            bool reported = false;
            const char *text = warning_text(sqlca.sqlwarn, &reported);
            db.state = reported ? 'W' : ' ';
            if (reported) {
                db.msg = text;
            }
        }
        // Tests db.state and not sqlwarn0, so a warning recorded since the last clear keeps its
        // state 01000 when a later statement succeeds without one.
        if (db.state == 'W') {
            dbq::set_sqlstate("01000");
        }
    }
    db.source = 2;
    // The third sqlerrd element is where the SQLCA keeps the number of rows affected.
    db.rowcount = sqlca.sqlerrd[2];
    return x;
}

// Either pointer may be null. The message is handed out as a pointer, so the caller must use it
// before a later call changes it.
void DB_get_status(db_status *out, int32_t *rowcount_out) {
    if (out) {
        out->msg = db.msg;
        out->code = db.code;
        out->state = db.state;
        out->source = db.source;
        memcpy(out->sqlstate, db.sqlstate, sizeof out->sqlstate);
    }
    if (rowcount_out) {
        *rowcount_out = db.rowcount;
    }
}

void DB_set_rowcount(int32_t n) {
    db.rowcount = n;
}

// Registered by DB_Init as the runtime's error handler. It logs and leaves db alone; the status is
// set later by DB_test_error.
int error_mess() {
    int number = 0;
    char text[512] = "";
    IILQisInqSqlio(nullptr, 1, IIHOST_INT, 4, &number, IILQ_ERRORNO);
    IILQisInqSqlio(nullptr, 1, IIHOST_STR, sizeof text - 1, text, IILQ_ERRORTEXT);
    text[sizeof text - 1] = '\0';
    rlog("%s|%s Error N:%ld =>%s\n", or_empty(cmd_user), or_empty(cmd_host),
         static_cast<long>(number), text);
    return 0;
}

int DB_Init() {
    DB_clear_error(0);
    db.readonly = 0;
    // Entries are freed while the old table and its count are still there. On the first call the
    // zeroed global gives a count of 0, so nothing happens.
    DB_cleanup();
    free(db.stmts);
    // Set to 0 before the allocation, so a failure leaves an empty table that the lookups refuse.
    db.nstmts = 0;
    db.stmts = static_cast<SC **>(calloc(INITIAL_SLOTS, sizeof(SC *)));
    if (!db.stmts) {
        return 0;
    }
    db.nstmts = INITIAL_SLOTS;
    IILQshSetHandler(1, error_mess);
    return 1;
}

// Frees the statements, then disconnects; the outcome of the disconnect is not looked at, and the
// result is 1.
int DB_Done() {
    DB_cleanup();
    free(db.stmts);
    db.stmts = nullptr;
    db.nstmts = 0;
    IIsqInit(&sqlca);
    IIsqDisconnect();
    return 1;
}

// Replaces a password left from before; null just removes it. It serves one connect, so a further
// attempt needs a new call.
void DB_set_password(const char *password) {
    wipe_password();
    if (password) {
        connect_password = password;
        has_connect_password = true;
    }
}

int DB_Connect(const char *database, const char *user, const char *role, const char *role_password,
               const char *group, const char *options, int32_t *result) {
    DB_clear_error(0);
    char text[OPTIONS_SIZE];
    bool sent = build_options(or_empty(user), or_empty(role), or_empty(role_password),
                              or_empty(group), or_empty(options), text);
    if (sent) {
        IIsqInit(&sqlca);
        // User and password are handed to the runtime before the connect call that they are meant
        // for.
        IIsqUser(or_empty(user));
        if (has_connect_password) {
            IIsqPassword(connect_password.c_str());
        }
        IIsqConnect(0, or_empty(database), text, static_cast<const char *>(nullptr));
        for (const char *setting :
             {"set session with ON_ERROR=rollback STATEMENT",
              "set LOCKMODE session where READLOCK=SHARED", "set AUTOCOMMIT on"}) {
            // Stops at the first failure, be it the connect or a setting, because the next
            // esql_fixed would reset sqlca and hide it from DB_test_error.
            if (sqlca.sqlcode < 0) {
                break;
            }
            dbq::esql_fixed(setting);
        }
        DB_test_error(0);
    }
    // Also runs when the options could not be built, so the password does not outlive the attempt.
    wipe_password();
    // A warning sets db.msg too, so it is logged here, but its code is 0 and the connect still
    // succeeds.
    if (db.msg) {
        rlog("Error connect: %s\n", db.msg);
    }
    if (db.code != 0) {
        // Only the user's own database can be the missing one.
        if (sent && db.code == IIERR_NO_DATABASE && result) {
            *result = 1;
        }
        return 0;
    }
    if (result) {
        *result = 0;
    }
    return 1;
}

int DB_set_autocommit(int16_t mode) {
    DB_clear_error(0);
    return run_setting(mode == 1 ? "set AUTOCOMMIT on" : "set AUTOCOMMIT OFF");
}

// Sends nothing to the server; the mode is just recorded in db.readonly, 1 for mode 1 and 0 for
// other values.
int DB_set_access_mode(int16_t mode) {
    DB_clear_error(0);
    db.readonly = mode == 1 ? 1 : 0;
    return 1;
}

// Isolation is expressed through the read lock mode. Levels 0, 4 and unknown ones are refused
// before a statement is sent, so the session keeps its lock mode; level 2 is the mode DB_Connect
// sets.
int DB_set_txn_isolation(int16_t level) {
    DB_clear_error(0);
    switch (level) {
        case 0:
            dbq::set_agent_error("ERROR: Level TRANSACTION_NONE is not supported.",
                                 dbq::SQLSTATE_MEMORY);
            return 0;
        case 1:
            return run_setting("set LOCKMODE session where READLOCK=NOLOCK");
        case 2:
            return run_setting("set LOCKMODE session where READLOCK=SHARED");
        case 4:
            dbq::set_agent_error("ERROR: Level TRANSACTION_REPEATABLE_READ is not supported.",
                                 dbq::SQLSTATE_MEMORY);
            return 0;
        case 8:
            return run_setting("set LOCKMODE session where READLOCK=EXCLUSIVE");
        default:
            dbq::set_agent_error("ERROR: This transactions isalation level is unknown.",
                                 dbq::SQLSTATE_MEMORY);
            return 0;
    }
}

int DB_commit() {
    DB_clear_error(0);
    end_transaction(IIXACT_COMMIT);
    DB_test_error(0);
    // Done even when the commit failed, and after DB_test_error has saved the result.
    mark_statements_ended();
    return status_ok();
}

int DB_rollback() {
    DB_clear_error(0);
    end_transaction(IIXACT_ROLLBACK);
    DB_test_error(0);
    mark_statements_ended();
    return status_ok();
}

int DB_abort_exec() {
    DB_clear_error(0);
    end_transaction(IIXACT_ROLLBACK);
    // Cleared a second time to drop the status; the rollback's own result is not read, and the
    // call returns 1.
    DB_clear_error(0);
    mark_statements_ended();
    return 1;
}

int DB_abort() {
    return DB_abort_exec();
}

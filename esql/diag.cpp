/*
 * Keeps one error record for the statement in progress and mirrors it into the global sqlca.
 * begin_statement() re-arms the record; the first raise() after it makes failed() true until the
 * next begin_statement(). raise_sqlite() turns a SQLite result code into a number and a text and
 * hands both to raise(). The installed handler outlives statements.
 */
#include "esql/diag.h"

#include <algorithm>
#include <cstring>

#include "esql/dialect/dialect.h"
#include "esql/errors.h"
#include "esql/esql.h"

IISQLCA sqlca;

namespace esql::diag {
namespace {

struct State {
    int number = 0;
    std::string text;
    bool raised = false;
    int (*handler)(void) = nullptr;
};

State &state() {
    static State s;
    return s;
}

void set_warning(char &flag) {
    flag = 'W';
    sqlca.sqlwarn.sqlwarn0 = 'W';
}

}  // namespace

void begin_statement() {
    State &s = state();
    s.number = 0;
    s.text.clear();
    s.raised = false;
    // Drops an error kind left from earlier, which raise_sqlite() would otherwise take for this
    // statement's.
    dialect::take_value_error();
}

void raise(int number, std::string_view detail) {
    State &s = state();
    if (s.raised) {
        return;
    }
    s.raised = true;
    s.number = number;
    s.text = error_text(number);
    if (!detail.empty()) {
        s.text += ": ";
        s.text += detail;
    }
    sqlca.sqlcode = -number;
    auto n = std::min(s.text.size(), sizeof sqlca.sqlerrm.sqlerrmc);
    // The text is cut to the buffer and gets no terminator; sqlerrml carries its length.
    std::memcpy(sqlca.sqlerrm.sqlerrmc, s.text.data(), n);
    sqlca.sqlerrm.sqlerrml = static_cast<short>(n);
    // Called last, so the handler finds the SQLCA filled in.
    if (s.handler) {
        s.handler();
    }
}

void raise_sqlite(sqlite3 *db, int rc) {
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A dialect function that refused a value has named the kind of error.
    int number = dialect::take_value_error();
    std::string detail = message;
    if (!number) {
        // The connection's extended code counts only if its low byte matches rc: 2067 & 0xff is
        // 19.
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        number =
            sqlite_error_number((extended & 0xff) == (rc & 0xff) ? extended : rc, message, detail);
    }
    // A detail that only repeats the table's text adds nothing.
    raise(number, detail == error_text(number) ? std::string_view() : std::string_view(detail));
}

bool failed() {
    return state().raised;
}

void set_rows(int rows) {
    sqlca.sqlerrd[2] = rows;
}

void set_end_of_rows() {
    if (!state().raised) {
        sqlca.sqlcode = 100;
    }
}

void warn_truncated() {
    set_warning(sqlca.sqlwarn.sqlwarn1);
}

void warn_column_count() {
    set_warning(sqlca.sqlwarn.sqlwarn3);
}

int last_number() {
    return state().number;
}

const std::string &last_text() {
    return state().text;
}

void set_handler(int (*handler)(void)) {
    state().handler = handler;
}

}  // namespace esql::diag

// Prepare, parameters, execute, fetch and close of client statements, and
// the one-step execution of catalog queries.
#include <cstdlib>
#include <cstring>

#include "ingres/db_internal.h"

namespace {

const char *MSG_READONLY = "ERROR: Connection is readonly, only select statements are allowed.";

// Bounds the wait for a procedure's results; the runtime ends far earlier.
constexpr int MAX_PROC_STATUS_ROUNDS = 1000000;

const char *cursor_or_empty(const char *cursor) {
    return cursor ? cursor : "";
}

bool is_call(char kind) {
    return kind == 'P' || kind == 'F';
}

bool is_output(const sc_param &p) {
    return p.io == 2 || p.io == 4;
}

// Returns 1 with the status set when the statement must not run. The decision rests on entry->kind
// alone, so the kind has to be assigned before the call and the check repeated whenever it
// changes.
int refuse_readonly(const SC *entry) {
    if (db.readonly == 1 && entry->kind != 'S') {
        dbq::set_agent_error(MSG_READONLY, dbq::SQLSTATE_MEMORY);
        return 1;
    }
    return 0;
}

// PREPARE with the status from the SQLCA; true when Ingres accepted it.
bool prepare_with_status(const SC *entry) {
    dbq::esql_prepare(entry);
    DB_test_error(0);
    // Zero and positive codes, such as warnings, count as accepted; only a negative sqlcode is a
    // failure, and its error is then already in the status.
    return sqlca.sqlcode >= 0;
}

// Sends the OPEN in pieces, in the order of the SQL text: cursor, statement name, optional
// readonly clause, parameters, then IIcsQuery to finish it. The outcome stays in sqlca, so the
// caller must run DB_test_error afterwards.
void open_cursor(SC *entry, const char *cursor, bool readonly, bool with_params) {
    IIsqInit(&sqlca);
    IIcsOpen(cursor, 0, 0);
    IIwritio(1, nullptr, 1, IIHOST_STR, 0, entry->name);
    if (readonly) {
        IIwritio(0, nullptr, 1, IIHOST_STR, 0, " for readonly ");
    }
    if (with_params) {
        IIsqDaIn(0, entry->in_da);
    }
    IIcsQuery(cursor, 0, 0);
    // The flags change only on success; a failed open does not mark the entry as having a cursor
    // to fetch from or close.
    if (sqlca.sqlcode >= 0) {
        entry->eof = 0;
        entry->open = 1;
    }
}

// Index of the first output parameter (for a function call, the return
// value in parameter 0 does not count), or -1.
int output_position(const SC *entry) {
    // A function's return value sits in parameter 0 and is collected separately by call_procedure,
    // so the search starts at 1 for kind 'F'.
    for (int i = entry->kind == 'F' ? 1 : 0; i < entry->nparams; ++i) {
        if (is_output(entry->params[i])) {
            return i;
        }
    }
    return -1;
}

void receive_outputs(SC *entry, int from) {
    if (IInextget() != 0) {
        for (int i = from; i < entry->nparams; ++i) {
            sc_param &p = entry->params[i];
            if (is_output(p) && p.data) {
                // The sign of ingtype only marks a NULL input value. The type code is its absolute
                // value, and whether the output is NULL arrives through p.ind.
                IIgetdomio(&p.ind, 1, std::abs(p.ingtype), p.len, p.data);
            }
        }
    }
    // Runs whether or not a row arrived, so the result is finished before anything else is sent on
    // the session.
    IIsqFlush(nullptr, 0);
}

void call_procedure(SC *entry) {
    if (!entry->proc_name) {
        dbq::set_agent_error("ERROR: cannot call unknow function.", dbq::SQLSTATE_GENERAL);
        return;
    }
    int out = output_position(entry);
    IIsqInit(&sqlca);
    IILQpriProcInit(2, entry->proc_name);
    if (out >= 0) {
        IIsqMods(1);
    }
    // Ends when the runtime reports status 0, when sqlcode turns negative, or at the round limit,
    // so a runtime that never reports the end cannot hang the agent here.
    for (int round = 0; sqlca.sqlcode >= 0 && round < MAX_PROC_STATUS_ROUNDS; ++round) {
        if (IILQprsProcStatus() == 0) {
            break;
        }
    }
    if (sqlca.sqlcode < 0) {
        IIbreak();
        DB_test_error(0);
        return;
    }
    if (out >= 0) {
        receive_outputs(entry, out);
    }
    if (entry->kind == 'F' && entry->nparams > 0 && is_output(entry->params[0]) &&
        entry->params[0].data) {
        // The return value is read by its name "iiret" after the outputs. No indicator is passed,
        // so ind is set to 0 by hand to mark a value.
        sc_param &ret = entry->params[0];
        IIeqiqio(nullptr, 1, std::abs(ret.ingtype), ret.len, ret.data, "iiret");
        ret.ind = 0;
    }
    DB_test_error(0);
}

}  // namespace

namespace dbq {

void esql_prepare(const SC *entry) {
    IIsqInit(&sqlca);
    IIsqPrepare(0, entry->name, nullptr, 0, entry->text);
}

void esql_close(const char *cursor) {
    IIsqInit(&sqlca);
    IIcsClose(cursor, 0, 0);
}

}  // namespace dbq

void DB_prepare(int16_t number, char kind, const char *text, const char *proc_name,
                int32_t *has_result) {
    DB_clear_error(0);
    SC *entry = dbq::add_stmt_or_error(number, text);
    if (!entry) {
        return;
    }
    // Assigned before the read-only check below, which decides by it.
    entry->kind = kind;
    if (proc_name && !(entry->proc_name = strdup(proc_name))) {
        dbq::set_agent_error(dbq::MSG_STMT_ALLOC, dbq::SQLSTATE_MEMORY);
        return;
    }
    if (refuse_readonly(entry)) {
        return;
    }
    if (is_call(kind)) {
        dbq::set_agent_error("ERROR: The feature { CALL ... } is not realized.",
                             dbq::SQLSTATE_GENERAL);
        return;
    }
    if (kind == 'S') {
        entry->has_result = 1;
        if (!prepare_with_status(entry) || !SC_describe_alloc(entry)) {
            return;
        }
        // A query form without result columns (WITH ... INSERT) runs as a
        // statement and reports the rows it affected.
        if (entry->ncols == 0) {
            // Leaving kind 'S' makes the second read-only check effective: the first one let the
            // statement pass as a select. It also makes DB_execute run it as a statement instead
            // of opening a cursor.
            entry->kind = 'O';
            entry->has_result = 0;
            if (refuse_readonly(entry)) {
                return;
            }
        }
    } else {
        entry->has_result = 0;
        // Without a '?' the text is not prepared, since DB_execute can run it directly from
        // entry->text. The search is a plain one, so a '?' inside a string literal also leads to a
        // PREPARE.
        if (strchr(entry->text, '?') && !prepare_with_status(entry)) {
            return;
        }
    }
    // Reached only on success; after a failure the caller's variable keeps its old value.
    if (has_result) {
        *has_result = entry->has_result;
    }
}

int DB_set_parameters_count(int16_t number, int16_t count) {
    DB_clear_error(0);
    SC *entry = dbq::stmt_or_error(number);
    return entry ? SC_param_alloc(entry, count) : 0;
}

int DB_set_one_parameter(int16_t number, int index, int16_t io, const db_value *value) {
    DB_clear_error(0);
    SC *entry = dbq::stmt_or_error(number);
    return entry ? SC_param_set(entry, index, io, value) : 0;
}

void DB_execute(int16_t number, const char *cursor, int32_t *has_result) {
    DB_clear_error(0);
    SC *entry = dbq::stmt_or_error(number);
    if (!entry) {
        return;
    }
    // Rebuilt for each execution because the area's slots borrow the parameters' storage, which
    // may have been replaced since the last run.
    if (!SC_create_sqlda_param(entry)) {
        dbq::set_agent_error("ERROR: cannot allocate memory for parameters.", dbq::SQLSTATE_MEMORY);
        return;
    }
    if (has_result) {
        *has_result = entry->has_result;
    }
    // Checked again because the read-only setting can change between prepare and execute.
    if (refuse_readonly(entry)) {
        return;
    }
    if (is_call(entry->kind)) {
        call_procedure(entry);
        return;
    }
    bool with_params = entry->nparams > 0;
    // The end of a transaction sets reprepare, and the statement is then prepared again under its
    // old name before the parameters are bound to it.
    if (entry->reprepare == 1 && with_params) {
        dbq::esql_prepare(entry);
        if (sqlca.sqlcode < 0) {
            DB_test_error(0);
            return;
        }
    }
    if (entry->kind == 'S') {
        open_cursor(entry, cursor_or_empty(cursor), true, with_params);
    } else if (with_params) {
        // EXECUTE by name comes first, then the parameter area, then IIsyncup to complete the
        // statement.
        IIsqInit(&sqlca);
        IIsqExStmt(entry->name, 0);
        IIsqDaIn(0, entry->in_da);
        IIsyncup(dbq::MODULE, __LINE__);
    } else {
        IIsqInit(&sqlca);
        // Without parameters the text itself is sent, so this path does not depend on an earlier
        // PREPARE.
        IIsqExImmed(entry->text);
        IIsyncup(dbq::MODULE, __LINE__);
    }
    DB_test_error(0);
}

int DB_fetch(int16_t number, const char *cursor) {
    DB_clear_error(0);
    SC *entry = dbq::stmt_or_error(number);
    if (!entry) {
        return -1;
    }
    // A statement without result columns has no rows to give.
    if (entry->eof || entry->ncols == 0 || !entry->out_da) {
        return 0;
    }
    cursor = cursor_or_empty(cursor);
    // CHAR buffers are zeroed so that a shorter value leaves no bytes of the previous row behind
    // it.
    SC_clear_sqlda(entry->out_da);
    IIsqInit(&sqlca);
    // A nonzero answer means a row is waiting; its columns are then read into out_da before the
    // retrieve is ended.
    if (IIcsRetrieve(cursor, 0, 0) != 0) {
        IIcsDaGet(0, entry->out_da);
        IIcsERetrieve();
    }
    DB_test_error(0);
    // Code 100 is SQL's "no more rows". The cursor is closed at once and the status cleared, so a
    // normal end does not look like a warning to the caller. Later fetches stop at the eof test
    // above.
    if (db.sqlcode == 100) {
        entry->eof = 1;
        entry->open = 0;
        dbq::esql_close(cursor);
        DB_clear_error(0);
        return 0;
    }
    // A warning has code 0 in the status, so a row delivered with a warning still returns 1.
    return db.code != 0 ? -1 : 1;
}

void DB_close_cursor(int16_t number, const char *cursor) {
    DB_clear_error(0);
    SC *entry = DB_get_stmt(number);
    if (!entry) {
        return;
    }
    cursor = cursor_or_empty(cursor);
    // The open flag prevents a second CLOSE after DB_fetch reached the end or a transaction ended,
    // since both set it to 0.
    if (cursor[0] != 'N' && entry->open == 1) {
        dbq::esql_close(cursor);
        DB_clear_error(0);
        DB_test_error(0);
        // Reset even when the CLOSE failed, so it is not tried again; the error remains in the
        // status.
        entry->open = 0;
    }
}

void DB_exec_direct(int16_t number, const char *cursor, const char *text, int16_t catalog_kind) {
    DB_clear_error(0);
    SC *entry = dbq::add_stmt_or_error(number, text);
    if (!entry) {
        return;
    }
    entry->catalog_kind = catalog_kind;
    if (!prepare_with_status(entry) || !SC_describe_alloc(entry)) {
        return;
    }
    // A text without result columns is executed as a prepared statement. Otherwise a cursor is
    // opened without the readonly clause and without parameters, as catalog texts have their
    // values written in.
    if (entry->ncols == 0) {
        IIsqInit(&sqlca);
        IIsqExStmt(entry->name, 0);
        IIsyncup(dbq::MODULE, __LINE__);
    } else {
        open_cursor(entry, cursor_or_empty(cursor), false, false);
    }
    DB_test_error(0);
}

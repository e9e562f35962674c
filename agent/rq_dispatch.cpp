// The command table, one entry per command code, each passing the fields
// of the command record that its handler takes; and the loop that reads
// commands and runs them.
#include <array>

#include "agent/rlog.h"
#include "agent/rq.h"
#include "transport/net.h"
#include "transport/stream_codes.h"

namespace {

// One command: its code and the call of its handler with the fields it takes.
struct rq_entry {
    rq_code code;
    void (*run)(rq_command *);
};

constexpr std::array<rq_entry, RQ_LAST_CODE - RQ_FIRST_CODE + 1> COMMANDS = {{
    {RQ_CLOSE_CURSOR, [](rq_command *c) { RQ_close_cursor(c->stmt_no, c->cursor_name); }},
    {RQ_FETCH, [](rq_command *c) { RQ_fetch(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_PREPARE, [](rq_command *c) { RQ_prepare(c->stmt_no, c->cursor_name, c->sql_text); }},
    {RQ_EXECUTE_DIRECT,
     [](rq_command *c) { RQ_execute_direct(c->stmt_no, c->cursor_name, c->int_a); }},
    {RQ_EXECUTE, [](rq_command *c) { RQ_execute(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_COMMIT, [](rq_command *) { RQ_commit(); }},
    {RQ_ROLLBACK, [](rq_command *) { RQ_rollback(); }},
    {RQ_ABORT_EXEC, [](rq_command *) { RQ_abort_exec(); }},
    {RQ_ABORT, [](rq_command *) { RQ_abort(); }},
    {RQ_FREE_STMT, [](rq_command *c) { RQ_free_stmt(c->stmt_no); }},
    {RQ_TABLE_PERM,
     [](rq_command *c) { RQ_table_perm(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_TABLE_LIST,
     [](rq_command *c) { RQ_table_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_COLUMN_PERM,
     [](rq_command *c) { RQ_column_perm(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_COLUMN_LIST,
     [](rq_command *c) { RQ_column_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_SPEC_COLUMN_LIST,
     [](rq_command *c) { RQ_spec_column_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_STATISTICS,
     [](rq_command *c) { RQ_statistics(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_PKEYS, [](rq_command *c) { RQ_pkeys(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_FKEYS, [](rq_command *c) { RQ_fkeys(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_TYPE_INFO, [](rq_command *) { RQ_type_info(); }},
    {RQ_PROCEDURES,
     [](rq_command *c) { RQ_procedures(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_PROCEDURE_COLS,
     [](rq_command *c) { RQ_procedure_cols(c->stmt_no, c->cursor_name, c->int_a, c->int_b); }},
    {RQ_SET_AUTOCOMMIT, [](rq_command *c) { RQ_set_autocommit(c->int_a); }},
    {RQ_SET_ACCESS_MODE, [](rq_command *c) { RQ_set_access_mode(c->int_a); }},
    {RQ_SET_TXN_ISOLATION, [](rq_command *c) { RQ_set_txn_isolation(c->int_a); }},
}};

// Dispatch indexes the table by code: entry i must serve code RQ_FIRST_CODE + i.
constexpr bool in_code_order() {
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        if (COMMANDS[i].code != RQ_FIRST_CODE + static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(in_code_order(), "COMMANDS must list the command codes in order, one each");

}  // namespace

int RQ_dispatch(rq_command *command) {
    int code = command->command_code;
    if (code < RQ_FIRST_CODE || code > RQ_LAST_CODE) {
        return 0;
    }
    COMMANDS[code - RQ_FIRST_CODE].run(command);
    return 1;
}

int RQ_serve(rq_command *command) {
    for (;;) {
        // A reply that could not be sent leaves the client out of step; the
        // session ends here, with that as its cause.
        if (NET.error == STREAM_WRITE_FAILED) {
            rlog("Cannot send a reply to the client. Exiting...\n");
            return 0;
        }
        int got = CC_get_command(&command->command_code, &command->stmt_no, command->cursor_name,
                                 command->sql_text, &command->int_a, &command->int_b);
        if (got == -2) {
            return 1;
        }
        if (got == -1) {
            rlog("Get a bad command. Exiting...\n");
            return 0;
        }
        if (got == 0) {
            rlog("Get a bad command parameters ...\n");
        }
        if (!RQ_dispatch(command)) {
            rlog("Get a bad command. Exiting...\n");
            return 0;
        }
    }
}

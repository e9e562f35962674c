// The command table, one entry per command code, each passing the fields
// of the command record that its handler takes; and the loop that reads
// commands and runs them.
#include <array>

#include "agent/rlog.h"
#include "agent/rq.h"
#include "transport/net.h"
#include "transport/stream_codes.h"

namespace {

using rq_entry = void (*)(rq_command *);

constexpr std::array<rq_entry, RQ_LAST_CODE> COMMANDS = {
    [](rq_command *c) { RQ_close_cursor(c->stmt_no, c->cursor_name); },
    [](rq_command *c) { RQ_fetch(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_prepare(c->stmt_no, c->cursor_name, c->sql_text); },
    [](rq_command *c) { RQ_execute_direct(c->stmt_no, c->cursor_name, c->int_a); },
    [](rq_command *c) { RQ_execute(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *) { RQ_commit(); },
    [](rq_command *) { RQ_rollback(); },
    [](rq_command *) { RQ_abort_exec(); },
    [](rq_command *) { RQ_abort(); },
    [](rq_command *c) { RQ_free_stmt(c->stmt_no); },
    [](rq_command *c) { RQ_table_perm(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_table_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_column_perm(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_column_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_spec_column_list(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_statistics(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_pkeys(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_fkeys(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *) { RQ_type_info(); },
    [](rq_command *c) { RQ_procedures(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_procedure_cols(c->stmt_no, c->cursor_name, c->int_a, c->int_b); },
    [](rq_command *c) { RQ_set_autocommit(c->int_a); },
    [](rq_command *c) { RQ_set_access_mode(c->int_a); },
    [](rq_command *c) { RQ_set_txn_isolation(c->int_a); },
};

}  // namespace

int RQ_dispatch(rq_command *command) {
    int code = command->command_code;
    if (code < RQ_FIRST_CODE || code > RQ_LAST_CODE) {
        return 0;
    }
    COMMANDS[code - RQ_FIRST_CODE](command);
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

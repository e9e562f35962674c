// Request layer of the agent: bring-up and shutdown of the stream, the
// access layer and the translation tables, and one handler per client
// command.
//
// A handler reads the further messages its command carries (SQL text,
// parameter block, argument list), calls the access layer and sends its
// whole reply, normally ending with a flush, before it returns. Handlers
// keep no state between commands except the catalog argument record `req`;
// everything lasting lives in the access layer's statement table. Their own
// errors reach the client with code 1, source 1 and five zero SQLSTATE bytes.
#ifndef AGENT_RQ_H
#define AGENT_RQ_H

#include <cstdint>

#include "agent/cc_msg.h"

// ---- Bring-up ---------------------------------------------------------------

// Starts the stream, the access layer, the escape tables and the code-page
// tables (loaded unless both names begin with '*'). Failures of the tables
// are logged and the layer goes on. command_line is not used.
void RQ_Init(const char *server_cp, const char *client_cp, const char *command_line);
// Ends the Ingres session, then the stream (pending output is sent and
// descriptors 6 and 7 are closed).
void RQ_Done();

// ---- Statement handlers -----------------------------------------------------

void RQ_close_cursor(int16_t stmt_no, const char *cursor_name);
void RQ_fetch(int16_t stmt_no, const char *cursor_name, int rows, int cols);
// sql_text is translated in place to the server code page.
void RQ_prepare(int16_t stmt_no, const char *cursor_name, char *sql_text);
void RQ_execute_direct(int16_t stmt_no, const char *cursor_name, int rows);
void RQ_execute(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_commit();
void RQ_rollback();
void RQ_abort_exec();
void RQ_abort();
void RQ_free_stmt(int16_t stmt_no);
void RQ_set_autocommit(int16_t mode);
void RQ_set_access_mode(int16_t mode);
void RQ_set_txn_isolation(int16_t level);

// Shared steps. RQ_prepare_call translates, rewrites and classifies text
// (changed in place) and prepares it: 1, or 0 when an error has been sent
// (not flushed). RQ_execute_get_param reads the parameter block and sets
// every parameter: 1, or 0 when an error has been sent (flushed).
// RQ_execute_call executes and sends the whole reply.
int RQ_prepare_call(int16_t stmt_no, const char *cursor_name, char *text, int32_t *has_result);
int RQ_execute_get_param(int16_t stmt_no);
void RQ_execute_call(int16_t stmt_no, const char *cursor_name, int rows, int cols);

// Statement kind of a text as DB_prepare takes it: 'S', 'P', 'F' or 'O'.
// For 'P' and 'F', *proc_name receives a heap copy of the procedure name
// (malloc; the caller frees it), or NULL when the copy cannot be made;
// otherwise it is set to NULL.
char RQ_statement_kind(const char *text, char **proc_name);

// ---- Catalog handlers -------------------------------------------------------

constexpr int RQ_MAX_ARGS = 10;

// The last argument list: strings beyond its count keep what earlier lists
// left there (empty before the first).
struct rq_request {
    char args[RQ_MAX_ARGS][CC_INFO_ARG_SIZE];
    int16_t nargs;
};
extern rq_request req;

// Reads an argument list into req: 1, or 0 on a stream error.
int RQ_get_param_info();

void RQ_table_perm(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_table_list(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_column_perm(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_column_list(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_spec_column_list(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_statistics(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_pkeys(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_fkeys(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_procedures(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_procedure_cols(int16_t stmt_no, const char *cursor_name, int rows, int cols);
void RQ_type_info();

// ---- Command loop -----------------------------------------------------------

// The command record, reused for every command.
struct rq_command {
    int16_t stmt_no;
    char cursor_name[CC_CURSOR_SIZE];
    int16_t command_code;
    char sql_text[CC_SQL_SIZE];
    int16_t int_a;
    int16_t int_b;
};

// The command codes, each named after its handler.
enum rq_code : int16_t {
    RQ_CLOSE_CURSOR = 1,
    RQ_FETCH = 2,
    RQ_PREPARE = 3,
    RQ_EXECUTE_DIRECT = 4,
    RQ_EXECUTE = 5,
    RQ_COMMIT = 6,
    RQ_ROLLBACK = 7,
    RQ_ABORT_EXEC = 8,
    RQ_ABORT = 9,
    RQ_FREE_STMT = 10,
    RQ_TABLE_PERM = 11,
    RQ_TABLE_LIST = 12,
    RQ_COLUMN_PERM = 13,
    RQ_COLUMN_LIST = 14,
    RQ_SPEC_COLUMN_LIST = 15,
    RQ_STATISTICS = 16,
    RQ_PKEYS = 17,
    RQ_FKEYS = 18,
    RQ_TYPE_INFO = 19,
    RQ_PROCEDURES = 20,
    RQ_PROCEDURE_COLS = 21,
    RQ_SET_AUTOCOMMIT = 22,
    RQ_SET_ACCESS_MODE = 23,
    RQ_SET_TXN_ISOLATION = 24,
};

constexpr int RQ_FIRST_CODE = RQ_CLOSE_CURSOR;
constexpr int RQ_LAST_CODE = RQ_SET_TXN_ISOLATION;

// Calls the handler of command->command_code. 1, or 0 (nothing called) for a
// code outside RQ_FIRST_CODE to RQ_LAST_CODE.
int RQ_dispatch(rq_command *command);

// Reads commands into command and runs them until the stream ends: 1 when
// the client has closed the connection, 0 after a command that cannot be
// read or run, or a reply that cannot be sent (logged).
int RQ_serve(rq_command *command);

#endif  // AGENT_RQ_H

// Statement request handlers: prepare, execute, fetch, cursors,
// transactions and session settings; and the bring-up of the request layer.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "agent/rlog.h"
#include "agent/rq.h"
#include "agent/strutil.h"
#include "escape/escape.h"
#include "transport/codepage.h"
#include "transport/net.h"

namespace {

constexpr char MSG_NO_STATEMENT[] = "ERROR: cannot access not initialised statement.";
constexpr char MSG_TOO_LONG[] = "ERROR: statement text too long after escape translation.";
constexpr char MSG_PROTOCOL[] = "Unexpected protocol character from backend";
constexpr char MSG_BAD_PARAMETER[] = "Bad parameter receive...";
constexpr char MSG_BAD_CONVERT[] = "Bad convert parameter ...";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char *skip_blanks(const char *p) {
    while (is_blank(*p)) {
        ++p;
    }
    return p;
}

// The procedure name after "CALL": up to '}', a blank, a tab, '(' or the end.
char *copy_procedure_name(const char *after_call) {
    const char *begin = skip_blanks(after_call);
    size_t len = strcspn(begin, "} \t(");
    return strndup(begin, len);
}

// Sends the access layer's status and flushes: the reply of the simple
// handlers.
void reply_status() {
    CC_send_db_status_noflush();
    NET_flush(0);
}

// 1 when the statement number has an entry; otherwise the client gets the
// "not initialised" error (flushed) and the result is 0.
int require_statement(int16_t stmt_no) {
    if (DB_get_stmt(stmt_no) != nullptr) {
        return 1;
    }
    CC_send_error_msg(1, 1, "S1010", MSG_NO_STATEMENT);
    return 0;
}

// Reads and drops n parameter messages so that the stream stays in step
// after the block has been refused; stops at the first one that is not a
// parameter message.
void skip_parameters(int n) {
    for (int i = 0; i < n; ++i) {
        cc_param param{};
        int result = CC_get_one_parameter(&param);
        CC_free_parameter(&param);
        if (result == 0) {
            return;
        }
    }
}

// Reads a whole parameter block without using it.
void skip_parameter_block() {
    int16_t count = 0;
    if (CC_get_parameters_num(&count) == 1) {
        skip_parameters(count);
    }
}

// Escape translation into out (ESC_OUT_LIMIT + 2 bytes): one byte beyond the
// limit shows a translation that would be cut, which is refused. 1, or 0 with
// the error sent when the translation would not fit.
int translate_escapes(const char *text, char *out) {
    convert_escape(text, out, ESC_OUT_LIMIT + 1);
    if (strlen(out) > static_cast<size_t>(ESC_OUT_LIMIT)) {
        CC_send_agent_error(MSG_TOO_LONG);
        return 0;
    }
    return 1;
}

}  // namespace

// ---- Bring-up ---------------------------------------------------------------

void RQ_Init(const char *server_cp, const char *client_cp, const char * /*command_line*/) {
    NET_Init();
    DB_Init();
    if (!init_hash()) {
        rlog("Error init escape func's hash..\n");
    }
    init_tbl();
    if (!(server_cp[0] == '*' && client_cp[0] == '*') && !load_chr_tbl(server_cp, client_cp)) {
        rlog("Cannot find the table for conversion between '%s' <=> '%s'.\n", server_cp, client_cp);
    }
}

void RQ_Done() {
    DB_Done();
    NET_Done();
}

// ---- Classification ---------------------------------------------------------

namespace {

// Past white space and comments of both forms; an unterminated comment
// runs to the end of the text.
const char *skip_blanks_and_comments(const char *p) {
    for (;;) {
        p += strspn(p, " \t\r\n\f\v");
        if (p[0] == '-' && p[1] == '-') {
            p += strcspn(p, "\n");
        } else if (p[0] == '/' && p[1] == '*') {
            const char *end = strstr(p + 2, "*/");
            p = end ? end + 2 : p + strlen(p);
        } else {
            return p;
        }
    }
}

// A query: SELECT (its first six letters, so "selected" counts too), WITH
// or VALUES, after comments and opening parentheses.
bool starts_query(const char *p) {
    while (*(p = skip_blanks_and_comments(p)) == '(') {
        ++p;
    }
    return strncasecmp(p, "SELECT", 6) == 0 || strncasecmp(p, "WITH", 4) == 0 ||
           strncasecmp(p, "VALUES", 6) == 0;
}

}  // namespace

char RQ_statement_kind(const char *text, char **proc_name) {
    *proc_name = nullptr;
    if (starts_query(text)) {
        return 'S';
    }
    const char *p = skip_blanks_and_comments(text);
    if (*p != '{') {
        return 'O';
    }
    p = skip_blanks(p + 1);
    char kind = 'O';
    if (strncasecmp(p, "CALL", 4) == 0) {
        kind = 'P';
    } else if (*p == '?') {
        p = skip_blanks(p + 1);
        if (*p == '=') {
            p = skip_blanks(p + 1);
            if (strncasecmp(p, "CALL", 4) == 0) {
                kind = 'F';
            }
        }
    }
    if (kind != 'O') {
        *proc_name = copy_procedure_name(p + 4);
    }
    return kind;
}

// ---- Shared steps -----------------------------------------------------------

int RQ_prepare_call(int16_t stmt_no, const char * /*cursor_name*/, char *text,
                    int32_t *has_result) {
    trans_to_srv(text, static_cast<int>(strlen(text)));
    char translated[ESC_OUT_LIMIT + 2];
    if (strchr(text, '{') != nullptr) {
        if (!translate_escapes(text, translated)) {
            return 0;
        }
        text = translated;
    }
    char empty[] = "";
    if (text[0] == 'N') {
        text = empty;
    }
    text = ltrim(text);
    char *proc_name = nullptr;
    char kind = RQ_statement_kind(text, &proc_name);
    *has_result = 0;
    DB_prepare(stmt_no, kind, text, proc_name, has_result);
    proc_name = static_cast<char *>(s_free(proc_name));

    db_status status{};
    int32_t rowcount = 0;
    DB_get_status(&status, &rowcount);
    if (status.code == 0) {
        DB_clear_error(0);
        return 1;
    }
    CC_send_db_status_noflush();
    return 0;
}

int RQ_execute_get_param(int16_t stmt_no) {
    int16_t count = 0;
    if (CC_get_parameters_num(&count) != 1) {
        CC_send_agent_error(MSG_PROTOCOL);
        return 0;
    }
    if (!DB_set_parameters_count(stmt_no, count)) {
        // Also a number without an entry: the parameters are read, so that
        // the next command starts where it should.
        skip_parameters(count);
        DB_clear_error(0);
        CC_send_agent_error(MSG_BAD_PARAMETER);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        cc_param param{};
        int result = CC_get_one_parameter(&param);
        if (result != 1) {
            CC_send_agent_error(MSG_BAD_PARAMETER);
            if (result == -1) {
                skip_parameters(count - i - 1);
            }
            return 0;
        }
        int set = DB_set_one_parameter(stmt_no, i, param.io, &param.value);
        CC_free_parameter(&param);
        if (!set) {
            // The access layer may say why; otherwise the general text.
            db_status status{};
            int32_t rowcount = 0;
            DB_get_status(&status, &rowcount);
            if (status.code != 0) {
                CC_send_error_msg0(&status);
                DB_clear_error(0);
            } else {
                CC_send_agent_error(MSG_BAD_CONVERT);
            }
            skip_parameters(count - i - 1);
            return 0;
        }
    }
    return 1;
}

void RQ_execute_call(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    int32_t has_result = 0;
    DB_execute(stmt_no, cursor_name, &has_result);
    db_status status{};
    int32_t rowcount = 0;
    DB_get_status(&status, &rowcount);
    if (status.code != 0) {
        reply_status();
        return;
    }
    CC_send_type_result(has_result);
    CC_send_db_status_noflush();
    if (has_result == 1) {
        RQ_fetch(stmt_no, cursor_name, rows, cols);
    } else {
        NET_flush(0);
    }
}

// ---- Handlers ---------------------------------------------------------------

void RQ_prepare(int16_t stmt_no, const char *cursor_name, char *sql_text) {
    int32_t has_result = 0;
    if (RQ_prepare_call(stmt_no, cursor_name, sql_text, &has_result) &&
        CC_send_row_info(stmt_no, DB_result_fields(stmt_no))) {
        CC_send_db_status_noflush();
    }
    NET_flush(0);
}

void RQ_execute_direct(int16_t stmt_no, const char *cursor_name, int rows) {
    DB_clear_error(0);
    char text[CC_SQL_SIZE];
    int prepared = 0;
    int32_t has_result = 0;
    if (!CC_get_string(text, CC_SQL_SIZE)) {
        CC_send_agent_error(MSG_PROTOCOL);
    } else {
        prepared = RQ_prepare_call(stmt_no, cursor_name, text, &has_result);
    }
    // The parameter block follows in any case; a failed prepare only reads it.
    if (!prepared) {
        skip_parameter_block();
        NET_flush(0);
        return;
    }
    if (!RQ_execute_get_param(stmt_no)) {
        NET_flush(0);
        return;
    }
    int n = DB_result_fields(stmt_no);
    if (!CC_send_row_info(stmt_no, n)) {
        return;
    }
    RQ_execute_call(stmt_no, cursor_name, rows, n);
}

void RQ_execute(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    DB_clear_error(0);
    if (!RQ_execute_get_param(stmt_no)) {
        NET_flush(0);
        return;
    }
    RQ_execute_call(stmt_no, cursor_name, rows, cols);
}

void RQ_fetch(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    if (rows <= 0) {
        CC_send_no_more(0);
        NET_flush(0);
        return;
    }
    if (!require_statement(stmt_no)) {
        return;
    }
    for (int i = 0; i < rows; ++i) {
        int fetched = DB_fetch(stmt_no, cursor_name);
        if (fetched == 0) {
            CC_send_no_more(1);
            NET_flush(0);
            return;
        }
        if (fetched == -1) {
            db_status status{};
            int32_t rowcount = 0;
            DB_get_status(&status, &rowcount);
            CC_send_error_msg0(&status);
            DB_clear_error(0);
            return;
        }
        if (fetched != 1) {
            continue;
        }
        if (DB_result_fields(stmt_no) < cols) {
            CC_send_agent_error("The count of columns in the statement is less than is requested.");
        } else if (cols <= 0) {
            CC_send_agent_error("No fields for fetch..");
        } else if (!CC_send_one_row(stmt_no, cols)) {
            return;
        }
    }
    CC_send_no_more(0);
    NET_flush(0);
}

void RQ_close_cursor(int16_t stmt_no, const char *cursor_name) {
    DB_close_cursor(stmt_no, cursor_name);
    reply_status();
}

void RQ_commit() {
    DB_commit();
    reply_status();
}

void RQ_rollback() {
    DB_rollback();
    reply_status();
}

void RQ_abort_exec() {
    DB_abort_exec();
    reply_status();
}

void RQ_abort() {
    DB_abort();
    reply_status();
}

void RQ_free_stmt(int16_t stmt_no) {
    DB_remove_stmt(stmt_no);
    reply_status();
}

void RQ_set_autocommit(int16_t mode) {
    DB_set_autocommit(mode);
    reply_status();
}

void RQ_set_access_mode(int16_t mode) {
    DB_set_access_mode(mode);
    reply_status();
}

void RQ_set_txn_isolation(int16_t level) {
    DB_set_txn_isolation(level);
    reply_status();
}

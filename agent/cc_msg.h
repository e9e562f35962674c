// Client message set of the agent: the readers of the client's messages
// (command, SQL text, parameter block, argument list) and the writers of
// every reply (login, driver information, status, errors, warnings, row
// descriptions, rows, type information).
//
// All messages go through the process-wide stream NET (transport/net.h).
// Readers take and clear the stream's error code once their message is read;
// their result 1 means no stream error occurred. Writers leave write errors
// in NET.error and report nothing; only the messages marked "flushed" send
// the output buffer, the rest wait in it until a handler flushes.
//
// Texts of errors, warnings and character row values go to the client
// translated to its code page; received text parameters are translated to
// the server code page. Names, argument strings and information texts are
// sent and received as they are.
#ifndef AGENT_CC_MSG_H
#define AGENT_CC_MSG_H

#include <cstdint>

#include "ingres/db_query.h"

// Buffer sizes of the command record and of the messages, terminator included.
constexpr int CC_CURSOR_SIZE = 33;
constexpr int CC_SQL_SIZE = 30208;
constexpr int CC_INFO_ARG_SIZE = 129;
constexpr int CC_MSG_SIZE = 4096;  // error and warning texts: 4095 characters
// The longest text parameter: the most bytes the access layer can hand to
// Ingres in one value (its descriptor length is 16 bits).
constexpr int32_t CC_MAX_TEXT_PARAM = 32767;

// A parameter as received: its direction and its value. A text or null value
// owns a heap buffer in value.value.text (malloc), which the receiver frees.
struct cc_param {
    int16_t io;
    db_value value;
};

// ---- Readers ----------------------------------------------------------------

// Reads a command into the caller's fields. -2: the stream reported code 6
// (closed) while the identifier was read; -1: the identifier is not 'S' or
// could not be read; 0: a stream error while reading a later field (every
// field is still assigned, failed ones read as 0 or empty); 1: complete.
int CC_get_command(int16_t *command_code, int16_t *stmt_no, char *cursor_name, char *sql_text,
                   int16_t *int_a, int16_t *int_b);

// Reads one string of at most max bytes with its terminator. 1, or 0.
int CC_get_string(char *buffer, int max);

// Reads the start of a parameter block. -1: the identifier is not '?';
// 1: *count set; 0: a stream error.
int CC_get_parameters_num(int16_t *count);

// Reads one parameter message into *param. 1: complete, and the caller owns
// param->value.value.text for text and null values. 0: the identifier is not
// 'P' or a stream error (no buffer left to free). -1: a negative text length
// (the message is malformed and the stream out of step), a text longer than
// CC_MAX_TEXT_PARAM or a text buffer that cannot be allocated (its bytes are
// read and dropped in small pieces, so the stream stays in step); no buffer
// is left to free. Memory is only ever taken for a text of at most
// CC_MAX_TEXT_PARAM bytes, and only the bytes that arrived are translated.
int CC_get_one_parameter(cc_param *param);

// Frees the text buffer of a received parameter, if any.
void CC_free_parameter(cc_param *param);

// Argument lists: the count, then each string of at most CC_INFO_ARG_SIZE
// bytes, resolved with backslash. 1, or 0 on a stream error.
int CC_get_info_num(int16_t *count);
int CC_get_one_info(char *buffer);

// ---- Writers ----------------------------------------------------------------

// Login: 'A', int4 0 (not flushed); 'A', int4 3 (flushed); 'E' with
// "Error auth user..." (flushed).
void CC_send_auth_ok();
void CC_send_auth_no_database();
void CC_send_auth_bad();
// 'G', the item count, the driver information items, 'C'; flushed.
void CC_send_InfoData();

// The access layer's status: an error message, or an optional warning then
// 'C' and the row count. Clears the status; nothing is flushed.
void CC_send_db_status_noflush();

// Error messages are flushed, warnings are not. sqlstate points to five
// bytes; message may be NULL (sent as an empty text).
void CC_send_error_msg(int source, int code, const char *sqlstate, const char *message);
void CC_send_warning(int source, int code, const char *sqlstate, const char *message);
void CC_send_error_msg0(const db_status *status);
void CC_send_warning0(const db_status *status);
// The request layer's own errors: code 1, source 1, five zero SQLSTATE
// bytes; flushed.
void CC_send_agent_error(const char *message);

void CC_send_type_result(int has_result);

// 'P', 'D', n, then the description of columns 0 to n - 1. 1, or 0 when a
// description cannot be had (its error message has then been sent, flushed).
int CC_send_row_info(int16_t stmt_no, int n);
void CC_send_field_descrip(const db_field_descrip *description);

// 'T' and the first n values of the current row (nothing when n < 1). 1, or
// 0 when a value cannot be had (its error message has then been sent).
int CC_send_one_row(int16_t stmt_no, int n);
void CC_send_value(const db_value *value);

// 'C' then '1' when flag is not 0, else '0'.
void CC_send_no_more(int flag);
// 'C', int4 n.
void CC_send_ok_rowcount(int n);
// 'T': the start of a type-information row.
void CC_send_row_begin();
// A kind-0 value holding text, or null for NULL.
void CC_send_typeinfo_str(const char *text);
// A kind-1 value holding n, or null for INFO_NO_VALUE.
void CC_send_typeinfo_int(int n);

// Number of driver information items sent by CC_send_InfoData.
int CC_info_item_count();

#endif  // AGENT_CC_MSG_H

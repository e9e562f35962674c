/*
** db_query: the agent's Ingres access layer. It holds the one Ingres session
** of the agent, its settings and the status of the last operation, the table
** of client statements with their descriptor areas and buffers, runs client
** statements (prepare, parameters, execute, fetch, close), converts values
** between Ingres and the client, maps types, and builds the catalog queries.
**
** Every DB_ operation starts by clearing the status (unless noted) and leaves
** its outcome in the status of the process-wide record `db`; callers read it
** with DB_get_status. Agent errors have code 1, source 1, state 'E' and an
** SQLSTATE of "S1000", "S1001", "S1002" or "S1010" (a time parameter
** without a date: "22007"); Ingres errors carry the Ingres error number,
** source 2 and "40001" (error 49900), else the SQLSTATE the runtime answers
** to INQUIRE_SQL, or "S1000" when it answers none;
** warnings state 'W', code 0, "01000". Status messages are constant texts or
** the layer's static error buffer: callers never free or modify them.
**
** Statement numbers are the client's 16-bit numbers. The table grows by one
** step of 16 slots at a time: operations that create an entry refuse a
** negative number or one beyond that step ("ERROR: statement number is out
** of range.", "S1000"); operations on an entry answer a number without one
** with "ERROR: cannot access not initialised statement." ("S1010").
**
** Ownership: a statement entry (SC) owns its text, procedure name, parameter
** values, descriptor areas and their column buffers. Values handed out by
** DB_get_field_value point into those buffers or into static storage of this
** layer, are writable, and stay valid until the next fetch or value request.
** Single-threaded: all state is process-wide.
*/
#ifndef INGRES_DB_QUERY_H
#define INGRES_DB_QUERY_H

#include <cstdint>

#include "esql/esql.h"

/* ---- Status --------------------------------------------------------------- */

/* The status part of `db`, copied out as one unit by DB_get_status. */
struct db_status {
    const char *msg;  /* NULL, a constant text, or the static error buffer */
    int32_t code;     /* 0 none; 1 agent error; else the Ingres error number */
    char state;       /* ' ' none or Ingres error; 'W' warning; 'E' agent error */
    int32_t source;   /* 1 made by the agent; 2 derived from the SQLCA */
    char sqlstate[8]; /* five characters, the rest NUL */
};

struct SC;

/* The layer's process-wide record; zero at program start. */
struct db_record {
    const char *msg;
    int32_t code;
    char state;
    int32_t source;
    char sqlstate[8];
    int32_t rowcount; /* rows affected by the last statement */
    int32_t sqlcode;  /* sqlcode of the last statement examined */
    SC **stmts;       /* statement table, NULL where no entry exists */
    int32_t nstmts;   /* slots in the statement table */
    int32_t readonly; /* 1: only selects are allowed */
};

extern db_record db;

/* Size of the static buffer receiving Ingres error texts. */
constexpr int DB_ERR_BUF_SIZE = 2048;

/* ---- Values and type mapping ---------------------------------------------- */

/* The agent's data types: the row index of InfoData, so the order is fixed. */
enum DBtype : int {
    DBTYPE_CHAR = 0,
    DBTYPE_VARCHAR = 1,
    DBTYPE_INTEGER1 = 2,
    DBTYPE_SMALLINT = 3,
    DBTYPE_INTEGER = 4,
    DBTYPE_FLOAT4 = 5,
    DBTYPE_FLOAT = 6,
    DBTYPE_MONEY = 7,
    DBTYPE_DATE = 8
};
constexpr int DBTYPE_COUNT = 9;

/* Value kinds of db_value. */
enum { DBV_TEXT = 0, DBV_INT = 1, DBV_DOUBLE = 2, DBV_DATETIME = 3 };

struct db_datetime {
    int32_t year, month, day, hour, minute, second, fraction;
};

/* One value exchanged with the client. */
struct db_value {
    int32_t kind;     /* DBV_TEXT, DBV_INT, DBV_DOUBLE or DBV_DATETIME */
    char null_flag;   /* 'N' null, ' ' otherwise */
    int32_t len;      /* bytes of a text value */
    int16_t sql_type; /* client SQL type code */
    union {
        char *text; /* writable; see the ownership note above */
        int32_t integer;
        double dbl;
        db_datetime dt;
    } value;
};

/* Description of one result column, as the client receives it. */
struct db_field_descrip {
    char name[1000];       /* column name, NUL-terminated */
    int16_t sql_type;      /* DBtype_to_sql */
    const char *type_name; /* DBtype_name (static) */
    char flag1;            /* always 0 */
    char flag2;            /* always 0 */
    int32_t buffer_length;
    char money;    /* 1 for MONEY */
    char nullable; /* 'N' nullable, ' ' not */
    int32_t col_size;
    int16_t decimal_digits; /* 0 where the type has none */
    char searchable;
    char is_unsigned;
    char last_code; /* always 2 */
};

/* One row of type information. -9999 in a number, or NULL for a text, means
** the field has no value. */
struct InfoData_row {
    const char *type_name;
    int16_t sql_type;
    int32_t column_size;
    const char *literal_prefix;
    const char *literal_suffix;
    const char *create_params;
    int16_t nullable;
    int16_t case_sensitive;
    int16_t searchable;
    int16_t unsigned_attribute;
    int16_t money;
    int16_t auto_increment;
    const char *local_type_name;
    int16_t minimum_scale;
    int16_t maximum_scale;
    int16_t sql_data_type;
    int16_t datetime_sub;
    int32_t num_prec_radix;
    int16_t interval_precision;
};

constexpr int16_t INFO_NO_VALUE = -9999;

/* Nine type rows in DBtype order, then a row with type_name NULL and all
** numbers 0. */
extern const InfoData_row InfoData[DBTYPE_COUNT + 1];

/* Ingres type code (either sign) and length to DBtype. */
DBtype ingtype_to_DBtype(int ingres_type, int length);
/* Client SQL type code to DBtype. */
DBtype sql_to_DBtype(int sql_type);
/* Ingres type used for a parameter of this DBtype: 20, 30 or 31. */
int DBtype_to_ingtype(DBtype t);

/* Attributes of a DBtype (0..8). `length` is a column's described or catalog
** length. Those taking null_flag answer 0 and set *null_flag to 'N' when the
** type has no such attribute, leaving it alone otherwise. */
const char *DBtype_name(DBtype t);
int16_t DBtype_to_sql(DBtype t);
int DBtype_col_size(DBtype t, int length);
int DBtype_buffer_length(DBtype t, int length);
int DBtype_decimal_digits(DBtype t, int length, char *null_flag);
int DBtype_num_prec_radix(DBtype t, char *null_flag);
int DBtype_char_octet_len(DBtype t, int length, char *null_flag);
int DBtype_searchable(DBtype t);
int DBtype_unsigned(DBtype t);

/* ---- Statement entries ---------------------------------------------------- */

struct sc_param {
    char *data;  /* owned: the value converted for Ingres */
    int32_t len; /* bytes of data */
    int16_t ind; /* -1 NULL, 0 a value */
    int16_t io;  /* 2 input/output, 4 output, else input */
    int16_t client_type;
    int16_t ingtype; /* 20, 30 or 31; negated for a NULL value */
};

struct SC {
    char name[36];   /* "stmt%d": Ingres statement name */
    char *text;      /* owned SQL text */
    char *proc_name; /* owned, may be NULL */
    char kind;       /* 'S' select, 'P' procedure, 'F' function, else other */
    int32_t has_result;
    int32_t ncols;
    int16_t eof;
    int16_t catalog_kind;
    int16_t reprepare;
    int16_t open;
    int32_t nparams;
    sc_param *params; /* owned, nparams entries */
    IISQLDA *out_da;  /* owned with its buffers: retyped result area */
    IISQLDA *desc_da; /* owned, no buffers: the columns as described */
    IISQLDA *in_da;   /* owned; slots borrow params' storage */
};

/* The entry of a statement number, or NULL (also for numbers outside the
** table). Touches no status. */
SC *DB_get_stmt(int16_t number);

/* 1: entry ready with a copy of text (created, or reset keeping its name);
** 0: out of memory or a number outside the table. Sets no status. */
int DB_add_stmt(int16_t number, const char *text);
/* Clears the status and destroys the entry of number, if any. Always 1. */
int DB_remove_stmt(int16_t number);
/* Destroys every entry. 1. */
int DB_cleanup();

/* New entry named "stmt<number>" holding a copy of text, or NULL. */
SC *SC_Init(int16_t number, const char *text);
/* Frees everything the entry owns and zeroes it except name; entry (NULL for
** NULL). */
SC *SC_free(SC *entry);
/* Resets and frees the entry; 1, or 0 for NULL. */
int SC_Done(SC *entry);

/* Replaces *area (freed, without column buffers) by a zeroed area of n slots
** with sqln = n; 1, or 0 when out of memory (*area is then NULL). */
int Init_Sqlda(int n, IISQLDA **area);
/* Describes the prepared statement into out_da and desc_da, retypes out_da
** and gives it buffers; 1, or 0 with the status set. */
int SC_describe_alloc(SC *entry);
/* Retypes the first sqld slots and allocates their buffers; 1, or 0 at the
** first failure (buffers made so far stay with the area). */
int Alloc_Query_Buf(IISQLDA *area);
/* Frees the column and indicator buffers; 1. area may be NULL. */
int Free_Query_Buf(IISQLDA *area);
/* Zeroes every CHAR buffer (sqllen + 1 bytes) before a fetch; area. */
IISQLDA *SC_clear_sqlda(IISQLDA *area);

/* Replaces the parameters by n zeroed entries; 1, or 0 (params NULL,
** nparams 0) when out of memory or n is negative. */
int SC_param_alloc(SC *entry, int n);
/* Frees every parameter value and the array; nparams := 0. */
void SC_param_free(SC *entry);
/* Builds in_da from the parameters (nothing with nparams < 1); 1, or 0. */
int SC_create_sqlda_param(SC *entry);
/* Fills parameter i from the client's value; 1, or 0 (no parameter array, i
** out of range, or conversion failure). */
int SC_param_set(SC *entry, int i, int16_t io, const db_value *value);
/* Builds param->data and param->len from value by param->ingtype; 1, or 0. */
int convert_to_ing(sc_param *param, const db_value *value);

/* ---- Session -------------------------------------------------------------- */

/* Prepares the layer: statement table of 16 slots, error handler. 1, or 0
** when the table cannot be allocated. */
int DB_Init();
/* Destroys every entry, frees the table, disconnects. 1. */
int DB_Done();

/* Clears the status (code 0, state ' ', sqlstate empty, msg NULL, rowcount
** and sqlcode 0; source unchanged); returns x. */
int DB_clear_error(int x);
/* Derives the status from the SQLCA; returns x. */
int DB_test_error(int x);
/* Copies the status into *out and rowcount into *rowcount_out. */
void DB_get_status(db_status *out, int32_t *rowcount_out);
void DB_set_rowcount(int32_t n);

/* Password to pass to Ingres for the next DB_Connect, which then checks it
** even when it is empty; NULL for none (the login has been verified
** already). The layer keeps a copy, wipes it after the connect, and never
** logs it. */
void DB_set_password(const char *password);

/* Opens the session as user, with role/role_password and group when given
** (else the user's default group from "iidbdb"), and the configured options.
** 1 and *result := 0 on success. 0 on failure: *result := 1 when the
** database does not exist, else left as it was. */
int DB_Connect(const char *database, const char *user, const char *role, const char *role_password,
               const char *group, const char *options, int32_t *result);

/* Session settings; the outcome is the status, and the result is 1 when the
** status holds no error, else 0. */
int DB_set_autocommit(int16_t mode);     /* 1 on, else off */
int DB_set_access_mode(int16_t mode);    /* 1 read-only, else read-write */
int DB_set_txn_isolation(int16_t level); /* 1, 2, 8 sent; 0, 4, others refused */

/* Transaction end; every entry then gets reprepare 1 and open 0.
** DB_abort_exec and DB_abort ignore errors of their ROLLBACK. Result as
** above. */
int DB_commit();
int DB_rollback();
int DB_abort_exec();
int DB_abort();

/* The Ingres error handler installed by DB_Init: logs the error; 0. */
int error_mess();

/* ---- Prepare, execute, fetch ---------------------------------------------- */

/* Creates or resets the entry of number and prepares text by kind ('S'
** select: PREPARE and describe; 'P'/'F' refused; other: PREPARE only when
** the text holds a '?'). On success *has_result := 1 for 'S', else 0. */
void DB_prepare(int16_t number, char kind, const char *text, const char *proc_name,
                int32_t *has_result);
/* 1, or 0 (no entry: S1010 error; out of memory: no status). */
int DB_set_parameters_count(int16_t number, int16_t count);
/* 1, or 0 (no entry: S1010 error; conversion failure: no status). */
int DB_set_one_parameter(int16_t number, int index, int16_t io, const db_value *value);
/* Executes the entry; *has_result := 1 when a cursor was opened and rows
** follow, else 0. A number without entry is an S1010 error, *has_result
** untouched. */
void DB_execute(int16_t number, const char *cursor, int32_t *has_result);
/* 1 one row in out_da; 0 no more rows (the cursor is then closed; also at
** once for a statement without result columns); -1 error (no entry: S1010
** error). */
int DB_fetch(int16_t number, const char *cursor);
/* Closes the cursor when open (a cursor name beginning with 'N' is none).
** A number without entry has nothing to close: no status. */
void DB_close_cursor(int16_t number, const char *cursor);
/* Prepares, describes and executes or opens a catalog query; rows are then
** read with DB_fetch. */
void DB_exec_direct(int16_t number, const char *cursor, const char *text, int16_t catalog_kind);

/* ---- Result columns ------------------------------------------------------- */

/* ncols of the entry, 0 without entry. Touches no status. */
int16_t DB_result_fields(int16_t number);
/* 1 with *description filled, or 0 with an agent error. */
int DB_get_field_descrip(int16_t number, int16_t column, db_field_descrip *description);
/* 1 with *value filled from the current row, or 0 with an agent error. */
int DB_get_field_value(int16_t number, int16_t column, db_value *value);

/* ---- Catalog queries -------------------------------------------------------
** Client strings are inserted into SQL with their single quotes doubled. A
** statement that would not fit its 4096-byte buffer is refused with an agent
** error ("S1000"). Outcome in the status; rows through DB_fetch. */

constexpr int DB_CATALOG_SQL_SIZE = 4096;

void DB_table_list(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                   const char *table, const char *types);
void DB_column_list(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                    const char *table, const char *column);
void DB_spec_column_list(int16_t number, const char *cursor, const char *qualifier,
                         const char *owner, const char *table, int ident_type, int scope,
                         int nullable);
void DB_statistics(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                   const char *table, int unique, int accuracy);
void DB_pkeys(int16_t number);
void DB_fkeys(int16_t number);
void DB_procedures(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                   const char *name);
void DB_procedure_cols(int16_t number);
void DB_table_perm(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                   const char *table);
void DB_column_perm(int16_t number);

#endif  // INGRES_DB_QUERY_H

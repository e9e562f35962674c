/*
** The embedded-SQL runtime: the entry points an embedded-SQL program calls to
** reach its database, with the communication area (SQLCA) and the descriptor
** area (IISQLDA) that pass through them. This implementation keeps each
** database in one SQLite file; the access layer (ingres/) includes only this
** header and could be linked against another runtime with the same entry
** points instead.
**
** Every statement is one call sequence, preceded by IIsqInit(&sqlca); its
** outcome is read from sqlca afterwards: sqlcode < 0 error, 100 no more rows,
** sqlerrd[2] rows affected, sqlwarn flags 'W' when set. On every error the
** handler installed with IILQshSetHandler is called once, before the call
** returns; IILQisInqSqlio then yields the error's number and text.
**
** Strings passed in are NUL-terminated and only read. Buffers passed for
** output are written within the length given: a number takes exactly its
** length; a text (types 20 and 32) takes at most its length in bytes and a
** NUL after them, so its buffer holds length + 1 bytes, and a longer text is
** cut with sqlwarn1 set. Nothing returned needs freeing.
**
** Errors have stable numbers (IIERR_ below) with fixed texts; sqlcode is the
** negated number. A NULL fetched into a variable without indicator, and a
** value that does not fit its variable, are errors, never altered values.
*/
#ifndef ESQL_ESQL_H
#define ESQL_ESQL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Communication area ------------------------------------------------ */

typedef struct {
    char sqlwarn0; /* 'W' when any other flag is set */
    char sqlwarn1; /* a string was cut to fit its host buffer */
    char sqlwarn2; /* nulls were eliminated from an aggregate */
    char sqlwarn3; /* result columns and host variables differ in number */
    char sqlwarn4; /* update or delete without a where clause */
    char sqlwarn5;
    char sqlwarn6; /* an open transaction ended abnormally */
    char sqlwarn7;
} IISQLWARN;

typedef struct {
    char sqlcaid[8];
    int sqlcabc;
    int sqlcode;
    struct {
        short sqlerrml;
        char sqlerrmc[70];
    } sqlerrm;
    char sqlerrp[8];
    int sqlerrd[6];
    IISQLWARN sqlwarn;
    char sqlext[8];
} IISQLCA;

/* The process-wide SQLCA, defined by the runtime. */
extern IISQLCA sqlca;

/* ---- Descriptor area --------------------------------------------------- */

/* Ingres type codes; a negative code marks a nullable column. */
enum {
    IISQ_DTE_TYPE = 3,  /* date */
    IISQ_MNY_TYPE = 5,  /* money */
    IISQ_DEC_TYPE = 10, /* decimal */
    IISQ_CHA_TYPE = 20, /* char */
    IISQ_VCH_TYPE = 21, /* varchar */
    IISQ_INT_TYPE = 30, /* integer (length 1, 2, 4 or 8) */
    IISQ_FLT_TYPE = 31, /* float (length 4 or 8) */
    IISQ_CHR_TYPE = 32, /* c */
    IISQ_TXT_TYPE = 37  /* text */
};

/* Host type codes of the data-transfer calls. */
enum {
    IIHOST_INT = 30, /* 4-byte integer */
    IIHOST_FLT = 31, /* 8-byte float */
    IIHOST_STR = 32  /* NUL-terminated string */
};

#define IISQ_MAX_COLS 1024

typedef struct {
    short sqlnamel;
    char sqlnamec[34];
} IISQLNAME;

typedef struct {
    short sqltype; /* Ingres type code, negative when nullable */
    short sqllen;  /* length of the value in bytes */
    char *sqldata; /* value buffer (owned by the caller) */
    short *sqlind; /* null indicator: -1 NULL, 0 a value; NULL for none */
    IISQLNAME sqlname;
} IISQLVAR;

typedef struct {
    char sqldaid[8];
    int sqldabc;
    short sqln; /* slots allocated */
    short sqld; /* slots in use: columns described, or parameters given */
    IISQLVAR sqlvar[];
} IISQLDA;

/* Bytes needed for an area with n slots. */
#define IISQDA_HEAD_SIZE offsetof(IISQLDA, sqlvar)
#define IISQDA_SIZE(n) (IISQDA_HEAD_SIZE + (size_t)(n) * sizeof(IISQLVAR))

/* ---- Attributes of INQUIRE_SQL ----------------------------------------- */

enum {
    IILQ_ERRORNO = 2,    /* number of the last error, 4-byte integer */
    IILQ_ERRORTEXT = 63, /* text of the last error, string */
    IILQ_SQLSTATE = 72   /* SQLSTATE of the last error, string of 5 characters */
};

/* ---- Error numbers a caller may need to tell apart ---------------------- */

enum {
    IIERR_NO_DATABASE = 16,    /* "database does not exist" */
    IIERR_LOCK_TIMEOUT = 49900 /* lock wait ran out, or deadlock */
};

/* The runtime's other errors, each with its own number and fixed text. */
enum {
    IIERR_NO_USER = 17,      /* user named by IIsqUser unknown */
    IIERR_NO_GROUP = 18,     /* -G group unknown */
    IIERR_NOT_IN_GROUP = 19, /* user not a member of the -G group */
    IIERR_BAD_ROLE = 20,     /* -R role unknown or role password wrong */
    IIERR_BAD_PASSWORD = 21, /* IIsqPassword does not match */
    IIERR_BAD_OPTION = 22,   /* unknown connect flag */
    IIERR_NOT_CONNECTED = 23,
    IIERR_ALREADY_CONNECTED = 24,
    IIERR_INSTALLATION = 25, /* iidbdb missing or unreadable */
    IIERR_DATE_FORMAT = 26,  /* II_DATE_FORMAT not supported */
    IIERR_SQL = 2000,        /* SQL error without a class of its own */
    IIERR_CONSTRAINT = 2001, /* foreign key and other constraints */
    IIERR_READONLY = 2002,
    IIERR_STORAGE = 2003, /* I/O error, corrupt or full file */
    IIERR_NO_MEMORY = 2004,
    IIERR_AUTHORIZATION = 2005, /* ATTACH and the like */
    IIERR_MULTIPLE_STATEMENTS = 2006,
    IIERR_SYNTAX = 2007,           /* 42000 syntax error, unknown function */
    IIERR_NO_TABLE = 2008,         /* 42S02 unknown table or view */
    IIERR_NO_COLUMN = 2009,        /* 42S22 unknown column */
    IIERR_TABLE_EXISTS = 2010,     /* 42S01 */
    IIERR_DUPLICATE_KEY = 2011,    /* 23000 unique or primary key */
    IIERR_NOT_NULL = 2012,         /* 23000 */
    IIERR_CHECK = 2013,            /* 23000 check constraint */
    IIERR_STRING_TOO_LONG = 2020,  /* 22001 text longer than its column */
    IIERR_NUMERIC_OVERFLOW = 2021, /* 22003 number out of its type's range */
    IIERR_DATE_FORMAT_BAD = 2022,  /* 22007 text is not in a date form */
    IIERR_DATE_VALUE = 2023,       /* 22008 no such date, date out of range */
    IIERR_DIVISION_BY_ZERO = 2024, /* 22012 */
    IIERR_INVALID_VALUE = 2025,    /* 22018 not a value of the column's type */
    IIERR_NO_STATEMENT = 2100,     /* name not prepared */
    IIERR_NOT_SELECT = 2101,       /* cursor on a statement without rows */
    IIERR_CURSOR_OPEN = 2102,
    IIERR_CURSOR_NOT_OPEN = 2103,
    IIERR_BAD_DESCRIPTOR = 2104,
    IIERR_PARAMETER_COUNT = 2105,
    IIERR_BAD_HOST_TYPE = 2106,
    IIERR_NULL_NO_INDICATOR = 2107, /* NULL fetched, slot has no indicator */
    IIERR_OUT_OF_RANGE = 2108,      /* value too large for its slot */
    IIERR_CONVERSION = 2109,        /* value not convertible to the slot */
    IIERR_NO_PROCEDURE = 2110,      /* EXECUTE PROCEDURE: none exist */
    IIERR_SET_STATEMENT = 2111,     /* unsupported SET statement */
    IIERR_AUTOCOMMIT_IN_TRANSACTION = 2112,
    IIERR_QUERY_SEQUENCE = 2113,    /* entry points called out of order */
    IIERR_STATEMENT_TIMEOUT = 2200, /* ran longer than ZOQ_STATEMENT_TIMEOUT */
    IIERR_CLIENT_GONE = 2201,       /* the client closed its connection */
    IIERR_BAD_STATEMENT_TIMEOUT = 2202,
    IIERR_SERVER_GONE = 2203, /* the database server ended the connection */
    IIERR_NO_SERVER = 2204    /* the database server cannot be reached */
};

/* ---- Transaction codes of IIxact ---------------------------------------- */

enum { IIXACT_ROLLBACK = 2, IIXACT_COMMIT = 3 };

/* ---- Entry points ------------------------------------------------------ */

/* Clears the SQLCA before a statement. */
void IIsqInit(IISQLCA *ca);

/* SET_SQL(ERRORHANDLER): hdlr 1 installs func, called without arguments on
** every error before the failing call returns; NULL removes it. */
void IILQshSetHandler(int hdlr, int (*func)(void));

/* INQUIRE_SQL: copies attribute attr (IILQ_ERRORNO into a 4-byte integer,
** IILQ_ERRORTEXT and IILQ_SQLSTATE into a string of at most len bytes plus
** NUL) to addr. The SQLSTATE is "" after success and for an error without a
** standard class. */
void IILQisInqSqlio(short *ind, int isvar, int type, int len, void *addr, int attr);

/* INQUIRE_INGRES: attribute name (e.g. "iiret") into addr. */
void IIeqiqio(short *ind, int isvar, int type, int len, void *addr, const char *name);

/* CONNECT: IIsqUser names the user of the next connect (optional). The
** options after db are strings ending with a NULL pointer; the first may hold
** "-R role/password", "-G group" and further flags separated by blanks or
** commas. */
void IIsqUser(const char *user);
/* Names the password of the next connect, which the runtime then verifies
** against the user's stored hash (an empty password, a user without a hash
** and a connect without IIsqUser are refused); without it no password is
** checked (the caller has verified the login itself). Forgotten after the
** connect. */
void IIsqPassword(const char *password);
void IIsqConnect(int lang, const char *db, const char *opt, ...);
void IIsqDisconnect(void);

/* COMMIT (IIXACT_COMMIT) or ROLLBACK (IIXACT_ROLLBACK). Both close every
** open cursor; prepared statements stay. A session starts with autocommit
** off (the first statement begins a transaction) and understands, as
** statement text, "set AUTOCOMMIT on|off", "set session with
** ON_ERROR=rollback STATEMENT|TRANSACTION" and "set LOCKMODE session where
** READLOCK=NOLOCK|SHARED|EXCLUSIVE[, TIMEOUT=n|NOWAIT]". A lock wait longer
** than II_LOCK_TIMEOUT seconds (default 30) fails with IIERR_LOCK_TIMEOUT.
** DISCONNECT rolls an open transaction back.
** A step of a statement (its execution, or the fetch of one row) that runs
** longer than ZOQ_STATEMENT_TIMEOUT seconds is interrupted with
** IIERR_STATEMENT_TIMEOUT; the session goes on (SQLite ends the transaction
** of an interrupted write, and the error then says so). When descriptor 6
** is a socket (the agent's client connection) and its peer closes it, the
** running statement is interrupted with IIERR_CLIENT_GONE and the
** transaction is rolled back. */
void IIxact(int what);

/* Query text: appended piece by piece with IIwritio, values with IIputdomio;
** IIsyncup runs the statement built so far. */
void IIwritio(int trim, short *ind, int isvar, int type, int len, const char *qry);
void IIputdomio(short *ind, int isvar, int type, int len, const void *data);
void IIsyncup(const char *file, int line);

/* Singleton select: IIsqMods(1); IIwritio...; IIputdomio...; IIretinit;
** while IInextget() != 0 read values with IIgetdomio; IIsqFlush. Each
** IIputdomio value stands where it is put in the text, as a parameter. The
** first row is delivered; IInextget() is 0 (sqlcode 100) when there is none.
** IIgetdomio reads the next column; 1, or 0 after an error. */
void IIsqMods(int mod);
void IIretinit(const char *file, int line);
int IInextget(void);
int IIgetdomio(short *ind, int isvar, int type, int len, void *addr);
void IIsqFlush(const char *file, int line);

/* PREPARE name FROM text; DESCRIBE name INTO da (sets sqld, fills at most
** sqln slots with type, length and name). */
void IIsqPrepare(int lang, const char *name, IISQLDA *da, int using_names, const char *text);
void IIsqDescribe(int lang, const char *name, IISQLDA *da, int using_names);

/* EXECUTE IMMEDIATE text; then IIsyncup. */
void IIsqExImmed(const char *text);

/* EXECUTE name [USING DESCRIPTOR da]: IIsqExStmt, [IIsqDaIn], IIsyncup. */
void IIsqExStmt(const char *name, int using_da);
void IIsqDaIn(int lang, IISQLDA *da);

/* Cursors: IIcsOpen; IIwritio(1, ..., prepared name); [IIwritio(" for
** readonly ")]; [IIsqDaIn]; IIcsQuery opens it. FETCH: when IIcsRetrieve
** returns non-zero, IIcsDaGet copies the row into da's buffers, then
** IIcsERetrieve. IIcsClose closes it. */
void IIcsOpen(const char *cursor, int num1, int num2);
void IIcsQuery(const char *cursor, int num1, int num2);
int IIcsRetrieve(const char *cursor, int num1, int num2);
void IIcsDaGet(int lang, IISQLDA *da);
void IIcsERetrieve(void);
void IIcsClose(const char *cursor, int num1, int num2);

/* EXECUTE PROCEDURE name: IILQpriProcInit; IILQprsProcStatus until 0;
** IIbreak abandons the statement on error. This runtime has no procedures:
** the call fails with IIERR_NO_PROCEDURE. */
void IILQpriProcInit(int type, const char *name);
int IILQprsProcStatus(void);
void IIbreak(void);

#ifdef __cplusplus
}
#endif

#endif  // ESQL_ESQL_H

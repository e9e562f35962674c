// The ODBC functions the driver exports. One table defines them: the
// version script exports SQL* and a test checks that the exported symbols
// are exactly these, and SQLGetFunctions answers from the same table, so
// the driver manager never believes a function absent that exists.
#ifndef ODBC_FUNCTIONS_H
#define ODBC_FUNCTIONS_H

#include <span>

#include "odbc/odbc_api.h"

// Calls X once per function with the function's name and its SQL_API id. The rows follow each
// other with no separator, so the macro passed as X has to bring its own, as ZOQ_ODBC_ENTRY does
// with its trailing comma. That macro also takes the address of the function, so a row needs a
// declaration in scope and a definition to link against. Each row except the last ends in a
// backslash; a row without one would end the list early.
#define ZOQ_ODBC_FUNCTIONS(X)                           \
    X(SQLAllocHandle, SQL_API_SQLALLOCHANDLE)           \
    X(SQLBindCol, SQL_API_SQLBINDCOL)                   \
    X(SQLBindParameter, SQL_API_SQLBINDPARAMETER)       \
    X(SQLBrowseConnect, SQL_API_SQLBROWSECONNECT)       \
    X(SQLBulkOperations, SQL_API_SQLBULKOPERATIONS)     \
    X(SQLCancel, SQL_API_SQLCANCEL)                     \
    X(SQLCloseCursor, SQL_API_SQLCLOSECURSOR)           \
    X(SQLColAttribute, SQL_API_SQLCOLATTRIBUTE)         \
    X(SQLColumnPrivileges, SQL_API_SQLCOLUMNPRIVILEGES) \
    X(SQLColumns, SQL_API_SQLCOLUMNS)                   \
    X(SQLConnect, SQL_API_SQLCONNECT)                   \
    X(SQLCopyDesc, SQL_API_SQLCOPYDESC)                 \
    X(SQLDescribeCol, SQL_API_SQLDESCRIBECOL)           \
    X(SQLDescribeParam, SQL_API_SQLDESCRIBEPARAM)       \
    X(SQLDisconnect, SQL_API_SQLDISCONNECT)             \
    X(SQLDriverConnect, SQL_API_SQLDRIVERCONNECT)       \
    X(SQLEndTran, SQL_API_SQLENDTRAN)                   \
    X(SQLExecDirect, SQL_API_SQLEXECDIRECT)             \
    X(SQLExecute, SQL_API_SQLEXECUTE)                   \
    X(SQLFetch, SQL_API_SQLFETCH)                       \
    X(SQLFetchScroll, SQL_API_SQLFETCHSCROLL)           \
    X(SQLForeignKeys, SQL_API_SQLFOREIGNKEYS)           \
    X(SQLFreeHandle, SQL_API_SQLFREEHANDLE)             \
    X(SQLFreeStmt, SQL_API_SQLFREESTMT)                 \
    X(SQLGetConnectAttr, SQL_API_SQLGETCONNECTATTR)     \
    X(SQLGetCursorName, SQL_API_SQLGETCURSORNAME)       \
    X(SQLGetData, SQL_API_SQLGETDATA)                   \
    X(SQLGetDescField, SQL_API_SQLGETDESCFIELD)         \
    X(SQLGetDescRec, SQL_API_SQLGETDESCREC)             \
    X(SQLGetDiagField, SQL_API_SQLGETDIAGFIELD)         \
    X(SQLGetDiagRec, SQL_API_SQLGETDIAGREC)             \
    X(SQLGetEnvAttr, SQL_API_SQLGETENVATTR)             \
    X(SQLGetFunctions, SQL_API_SQLGETFUNCTIONS)         \
    X(SQLGetInfo, SQL_API_SQLGETINFO)                   \
    X(SQLGetStmtAttr, SQL_API_SQLGETSTMTATTR)           \
    X(SQLGetTypeInfo, SQL_API_SQLGETTYPEINFO)           \
    X(SQLMoreResults, SQL_API_SQLMORERESULTS)           \
    X(SQLNativeSql, SQL_API_SQLNATIVESQL)               \
    X(SQLNumParams, SQL_API_SQLNUMPARAMS)               \
    X(SQLNumResultCols, SQL_API_SQLNUMRESULTCOLS)       \
    X(SQLParamData, SQL_API_SQLPARAMDATA)               \
    X(SQLPrepare, SQL_API_SQLPREPARE)                   \
    X(SQLPrimaryKeys, SQL_API_SQLPRIMARYKEYS)           \
    X(SQLProcedureColumns, SQL_API_SQLPROCEDURECOLUMNS) \
    X(SQLProcedures, SQL_API_SQLPROCEDURES)             \
    X(SQLPutData, SQL_API_SQLPUTDATA)                   \
    X(SQLRowCount, SQL_API_SQLROWCOUNT)                 \
    X(SQLSetConnectAttr, SQL_API_SQLSETCONNECTATTR)     \
    X(SQLSetCursorName, SQL_API_SQLSETCURSORNAME)       \
    X(SQLSetDescField, SQL_API_SQLSETDESCFIELD)         \
    X(SQLSetDescRec, SQL_API_SQLSETDESCREC)             \
    X(SQLSetEnvAttr, SQL_API_SQLSETENVATTR)             \
    X(SQLSetPos, SQL_API_SQLSETPOS)                     \
    X(SQLSetStmtAttr, SQL_API_SQLSETSTMTATTR)           \
    X(SQLSpecialColumns, SQL_API_SQLSPECIALCOLUMNS)     \
    X(SQLStatistics, SQL_API_SQLSTATISTICS)             \
    X(SQLTablePrivileges, SQL_API_SQLTABLEPRIVILEGES)   \
    X(SQLTables, SQL_API_SQLTABLES)

namespace zoqodbc {

// One row of the table. It is filled by position from a braced list in functions.cpp, so the order
// of the members must match the order there.
struct ExportedFunction {
    // Made from the function's own identifier by the preprocessor. It points to a string literal,
    // so nobody frees it.
    const char *name;
    // The number an application passes to SQLGetFunctions. It also selects the word and bit in the
    // ODBC 3 bitmap, so it must stay below 4000, the 250 words of 16 bits that the application
    // provides.
    SQLUSMALLINT id;
    // The signatures differ, so the address is stored under one common type. It may be compared as
    // it is, but must be cast back to the function's real type before a call.
    void (*address)();
};

// A view of a constant array with static storage: it stays valid while the driver is loaded and
// can be read without a lock.
std::span<const ExportedFunction> exported_functions();

}  // namespace zoqodbc

#endif  // ODBC_FUNCTIONS_H

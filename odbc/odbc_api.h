// The ODBC headers as the driver includes them: every declaration in them
// gets default visibility, so that the driver's definitions of the ODBC
// entry points are exported while everything else stays hidden. Include
// this before anything that includes sql.h (odbcinst.h does).
#ifndef ODBC_ODBC_API_H
#define ODBC_ODBC_API_H

#pragma GCC visibility push(default)
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#pragma GCC visibility pop

#endif  // ODBC_ODBC_API_H

// Conversions of the ODBC driver, free of handles so that they can be tested
// without a driver manager: UTF-8 and UTF-16 text, values of the protocol
// to and from the application's C types, SQL type codes between the agent
// and ODBC 2 or 3 applications, parameter markers and search patterns.
#ifndef ODBC_CONVERT_H
#define ODBC_CONVERT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/zoq_client.h"
#include "odbc/odbc_api.h"

namespace zoqodbc {

// ---- Text ------------------------------------------------------------------

// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates likewise.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
// Wide text of an application: n units, or up to the terminator for SQL_NTS.
std::u16string wide_arg(const SQLWCHAR *p, SQLLEN units);

// ---- SQL text --------------------------------------------------------------

// Parameter markers outside quoted strings, quoted names and comments.
int count_markers(std::string_view sql);

// LIKE matching of a catalog search pattern: % any run, _ one character,
// backslash escapes the next character.
bool like_match(std::string_view pattern, std::string_view value);

// ---- Types -------------------------------------------------------------------

// The agent's SQL type code as an application sees it: the date-time codes
// 9/10/11 become 91/92/93 for ODBC 3 applications.
SQLSMALLINT app_sql_type(SQLSMALLINT agent_type, bool odbc3);
// A parameter's SQL type as the agent knows it: 91/92/93 to 9/10/11, the
// wide character types to their narrow ones.
std::int16_t agent_sql_type(SQLSMALLINT sql_type);
// The C type SQL_C_DEFAULT stands for with a column or parameter of sql_type.
SQLSMALLINT default_c_type(SQLSMALLINT sql_type);
// Characters needed to show a value of the type (SQL_DESC_DISPLAY_SIZE).
SQLLEN display_size(SQLSMALLINT sql_type, SQLULEN column_size);
// Bytes a fixed-size C type occupies; 0 for character and binary types.
SQLLEN c_type_size(SQLSMALLINT c_type);
// The verbose type (SQL_DESC_TYPE) of a concise type: SQL_DATETIME for the
// date-time types, else the type itself.
SQLSMALLINT verbose_type(SQLSMALLINT concise);
SQLSMALLINT datetime_subcode(SQLSMALLINT concise);

// ---- Values to the application ----------------------------------------------

// The text a value shows as a character string: integers in decimal,
// doubles in their shortest exact form, date-times as YYYY-MM-DD HH:MM:SS.
std::string value_text(const zoq::Value &v);

struct Outcome {
    SQLRETURN rc = SQL_SUCCESS;
    const char *sqlstate = "";  // set with SQL_SUCCESS_WITH_INFO or SQL_ERROR
    std::string text;
};

// Where a value goes: the application's buffer, its length, and for values
// read in pieces the position reached (bytes, or UTF-16 units for wide
// text; nullptr when the value is read whole, as bound columns are).
struct Target {
    SQLSMALLINT c_type = SQL_C_CHAR;
    SQLPOINTER buf = nullptr;
    SQLLEN buflen = 0;
    SQLLEN *len = nullptr;  // bytes available, SQL_NULL_DATA or SQL_NO_TOTAL
    SQLLEN *ind = nullptr;  // the indicator when it is kept apart from len
    std::size_t *offset = nullptr;
    std::u16string *wide = nullptr;  // cache of the wide text between pieces
};

// Converts v to the C type of t. Character data is cut to the buffer with
// 01004; a piece after the last returns SQL_NO_DATA. Errors: 22002 null
// without an indicator, 22003 out of range, 22018 text that is no number,
// 22007 text that is no date, 07006 conversion not supported, HYC00 binary.
Outcome to_c(const zoq::Value &v, const Target &t);

// ---- Values from the application --------------------------------------------

struct ParamValue {
    Outcome outcome;
    zoq::Param param;
};

// A parameter value read from the application's buffer: c_type with
// sql_type (SQL_C_DEFAULT resolved), the buffer, and its length in bytes
// (SQL_NTS for terminated text, SQL_NULL_DATA for null).
ParamValue from_c(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void *buf, SQLLEN len);

// The SQL type sent with a parameter value: one the agent converts from
// (integers as INTEGER, doubles as DOUBLE, date-times by their kind, texts
// and nulls by the application's type when the agent knows it, else VARCHAR).
std::int16_t sent_sql_type(const zoq::Value &v, SQLSMALLINT sql_type);

}  // namespace zoqodbc

#endif  // ODBC_CONVERT_H

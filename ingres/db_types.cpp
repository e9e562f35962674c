// Type mapping and the attributes of the agent's data types.
#include <cstdlib>

#include "ingres/db_query.h"

namespace {

// Translates between an Ingres type code with its length, an SQL type code and the DBtype that
// links the two. A fetched column enters through ingtype_to_DBtype and a client parameter through
// sql_to_DBtype; the DBtype then selects a row of attrs or InfoData, from which the other
// functions read. Both tables must therefore keep the order of the DBtype values. The index is not
// checked, so callers must pass a value from 0 to DBTYPE_COUNT - 1.
struct DBtype_attrs {
    int ingtype;         // Ingres type for parameters
    int col_size;        // -1: the length passed in
    int buffer_length;   // -1: the length passed in
    int decimal_digits;  // INFO_NO_VALUE: none
    int radix;           // INFO_NO_VALUE: none
    bool octet_len;      // character octet length is the length passed in
    int searchable;
    int is_unsigned;
};

constexpr int LEN = -1;
constexpr int NONE = INFO_NO_VALUE;

// DATE has the character type because date parameters travel to Ingres as text; convert_to_ing
// then tells them from plain text by their SQL type.
constexpr DBtype_attrs attrs[DBTYPE_COUNT] = {
    {IISQ_CHA_TYPE, LEN, LEN, NONE, NONE, true, 3, 1},  // CHAR
    {IISQ_CHA_TYPE, LEN, LEN, NONE, NONE, true, 3, 1},  // VARCHAR
    {IISQ_INT_TYPE, 3, 1, 0, 10, false, 2, 0},          // INTEGER1
    {IISQ_INT_TYPE, 5, 2, 0, 10, false, 2, 0},          // SMALLINT
    {IISQ_INT_TYPE, 10, 4, 0, 10, false, 2, 0},         // INTEGER
    {IISQ_FLT_TYPE, 7, 4, NONE, 10, false, 2, 0},       // FLOAT4
    {IISQ_FLT_TYPE, 15, 8, NONE, 10, false, 2, 0},      // FLOAT
    {IISQ_FLT_TYPE, 14, 16, 2, 10, false, 2, 0},        // MONEY
    {IISQ_CHA_TYPE, 19, 16, 0, NONE, false, 2, 1},      // DATE
};

int length_or(int fixed, int length) {
    return fixed == LEN ? length : fixed;
}

// The flag is only ever set to 'N', never cleared, so the caller has to preset it. FLOAT has no
// decimal digits and gives 0 with 'N'; INTEGER gives 0 and leaves the flag alone, which is how a
// real 0 is told apart.
int value_or_null(int v, char *null_flag) {
    if (v != NONE) {
        return v;
    }
    *null_flag = 'N';
    return 0;
}

}  // namespace

// clang-format off
const InfoData_row InfoData[DBTYPE_COUNT + 1] = {
  {"CHAR", 1, 2000, "'", "'", "length", 1, 1, 3, NONE, 0, NONE, "CHAR", NONE, NONE, 1, NONE, NONE, NONE},
  {"VARCHAR", 12, 2000, "'", "'", "maxlength", 1, 1, 3, NONE, 0, NONE, "VARCHAR", NONE, NONE, 12, NONE, NONE, NONE},
  {"INTEGER1", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "INTEGER1", 0, 0, -6, NONE, 10, NONE},
  {"SMALLINT", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0, 5, NONE, 10, NONE},
  {"INTEGER", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0, 4, NONE, 10, NONE},
  {"FLOAT4", 7, 7, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "FLOAT4", NONE, NONE, 7, NONE, 10, NONE},
  {"FLOAT", 8, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "FLOAT", NONE, NONE, 8, NONE, 10, NONE},
  {"MONEY", 3, 14, nullptr, nullptr, nullptr, 1, 0, 2, 0, 1, 0, "MONEY", 2, 2, 3, NONE, 10, NONE},
  {"DATE", 11, 19, nullptr, nullptr, nullptr, 1, 0, 2, NONE, 0, NONE, "DATE", 0, 0, 9, 3, NONE, NONE},
  {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0},
};
// clang-format on

DBtype ingtype_to_DBtype(int ingres_type, int length) {
    // A nullable column carries its type code negated, so the sign is dropped before the
    // comparison.
    switch (std::abs(ingres_type)) {
        case IISQ_DTE_TYPE:
            return DBTYPE_DATE;
        case IISQ_MNY_TYPE:
            return DBTYPE_MONEY;
        case IISQ_VCH_TYPE:
            return DBTYPE_VARCHAR;
        case IISQ_INT_TYPE:
            // 8 bytes: fetched as a float (SC_describe_alloc).
            return length == 1   ? DBTYPE_INTEGER1
                   : length == 2 ? DBTYPE_SMALLINT
                   : length == 8 ? DBTYPE_FLOAT
                                 : DBTYPE_INTEGER;
        case IISQ_FLT_TYPE:
            return length == 4 ? DBTYPE_FLOAT4 : DBTYPE_FLOAT;
        // Types without a case, decimals among them, are treated as CHAR.
        default:
            return DBTYPE_CHAR;
    }
}

DBtype sql_to_DBtype(int sql_type) {
    switch (sql_type) {
        case -6:
            return DBTYPE_INTEGER1;
        // 64-bit integers and exact decimals have no DBtype of their own and are carried as
        // doubles.
        case -5:
        case 2:
        case 3:
        case 6:
        case 8:
            return DBTYPE_FLOAT;
        case 4:
            return DBTYPE_INTEGER;
        case 5:
            return DBTYPE_SMALLINT;
        case 7:
            return DBTYPE_FLOAT4;
        // Date, time and time stamp share one DBtype, so the way back is not exact: 9 becomes
        // DBTYPE_DATE, and DBtype_to_sql turns that into 11.
        case 9:
        case 10:
        case 11:
            return DBTYPE_DATE;
        case 12:
            return DBTYPE_VARCHAR;
        default:
            return DBTYPE_CHAR;
    }
}

int DBtype_to_ingtype(DBtype t) {
    return attrs[t].ingtype;
}
const char *DBtype_name(DBtype t) {
    return InfoData[t].type_name;
}
int16_t DBtype_to_sql(DBtype t) {
    return InfoData[t].sql_type;
}
// For a length of 30, CHAR gives 30 while INTEGER gives its fixed 10.
int DBtype_col_size(DBtype t, int length) {
    return length_or(attrs[t].col_size, length);
}
int DBtype_buffer_length(DBtype t, int length) {
    return length_or(attrs[t].buffer_length, length);
}

int DBtype_decimal_digits(DBtype t, int, char *null_flag) {
    return value_or_null(attrs[t].decimal_digits, null_flag);
}

int DBtype_num_prec_radix(DBtype t, char *null_flag) {
    return value_or_null(attrs[t].radix, null_flag);
}

int DBtype_char_octet_len(DBtype t, int length, char *null_flag) {
    // Non-character types pass NONE on, which sets the null flag instead of reporting a length.
    return value_or_null(attrs[t].octet_len ? length : NONE, null_flag);
}

int DBtype_searchable(DBtype t) {
    return attrs[t].searchable;
}
int DBtype_unsigned(DBtype t) {
    return attrs[t].is_unsigned;
}

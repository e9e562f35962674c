// The agent's data types: mappings from Ingres and client type codes, and
// the attributes of each type.
#include <gtest/gtest.h>

#include "ingres/db_query.h"

namespace {

// The sign of an Ingres type code marks a nullable column, so -30 with length 4 must give INTEGER
// just as 30 would. The length decides where one code covers several widths: 30 splits into
// INTEGER1, SMALLINT, INTEGER and FLOAT at 1, 2, 4 and 8. Code 99 checks the fallback to CHAR.
TEST(IngtypeToDBtype, MapsByMagnitudeAndLength) {
    struct Case {
        int type, length;
        DBtype want;
    } cases[] = {
        {3, 25, DBTYPE_DATE},     {-3, 25, DBTYPE_DATE},    {5, 8, DBTYPE_MONEY},
        {21, 40, DBTYPE_VARCHAR}, {30, 1, DBTYPE_INTEGER1}, {30, 2, DBTYPE_SMALLINT},
        {-30, 4, DBTYPE_INTEGER}, {30, 8, DBTYPE_FLOAT},    {31, 4, DBTYPE_FLOAT4},
        {-31, 8, DBTYPE_FLOAT},   {20, 10, DBTYPE_CHAR},    {10, 12, DBTYPE_CHAR},
        {32, 5, DBTYPE_CHAR},     {37, 5, DBTYPE_CHAR},     {99, 4, DBTYPE_CHAR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ingtype_to_DBtype(c.type, c.length), c.want) << c.type << "/" << c.length;
    }
}

// Several client codes share one type, so DBtype_to_sql can't undo this mapping: 3 comes in as
// FLOAT but goes out for MONEY, and 9, 10 and 11 all become DATE, which goes out as 11.
TEST(SqlToDBtype, MapsClientCodes) {
    struct Case {
        int sql;
        DBtype want;
    } cases[] = {
        {-6, DBTYPE_INTEGER1}, {-5, DBTYPE_FLOAT}, {2, DBTYPE_FLOAT},   {3, DBTYPE_FLOAT},
        {6, DBTYPE_FLOAT},     {8, DBTYPE_FLOAT},  {4, DBTYPE_INTEGER}, {5, DBTYPE_SMALLINT},
        {7, DBTYPE_FLOAT4},    {9, DBTYPE_DATE},   {10, DBTYPE_DATE},   {11, DBTYPE_DATE},
        {12, DBTYPE_VARCHAR},  {1, DBTYPE_CHAR},   {-1, DBTYPE_CHAR},   {-7, DBTYPE_CHAR},
        {-2, DBTYPE_CHAR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sql_to_DBtype(c.sql), c.want) << c.sql;
    }
}

// -1: the length passed in; -2: no value (the null flag is set).
constexpr int LEN = -1, NONE = -2;

// The row number is the DBtype value, so the rows must keep the order of the enumeration. A type
// added there without a row here leaves a zeroed one, whose null name fails the first check.
TEST(DBtypeAttributes, EveryTypeAnswersItsRow) {
    struct Row {
        const char *name;
        int sql, ingtype, col_size, buffer_length, decimal_digits, radix, octet_len, searchable,
            is_unsigned;
    } rows[DBTYPE_COUNT] = {
        {"CHAR", 1, 20, LEN, LEN, NONE, NONE, LEN, 3, 1},
        {"VARCHAR", 12, 20, LEN, LEN, NONE, NONE, LEN, 3, 1},
        {"INTEGER1", -6, 30, 3, 1, 0, 10, NONE, 2, 0},
        {"SMALLINT", 5, 30, 5, 2, 0, 10, NONE, 2, 0},
        {"INTEGER", 4, 30, 10, 4, 0, 10, NONE, 2, 0},
        {"FLOAT4", 7, 31, 7, 4, NONE, 10, NONE, 2, 0},
        {"FLOAT", 8, 31, 15, 8, NONE, 10, NONE, 2, 0},
        {"MONEY", 3, 31, 14, 16, 2, 10, NONE, 2, 0},
        {"DATE", 11, 20, 19, 16, 0, NONE, NONE, 2, 1},
    };
    // No fixed number in the table is 77, so an answer of 77 can only be the length passed
    // through.
    static constexpr int length = 77;
    // A result of 0 is ambiguous without the flag: INTEGER has 0 decimal digits and a blank flag,
    // while CHAR returns 0 with 'N' because it has none.
    auto expect_optional = [](int got, char flag, int want, const char *what, int t) {
        if (want == NONE) {
            EXPECT_EQ(flag, 'N') << what << " of " << t;
            EXPECT_EQ(got, 0) << what << " of " << t;
        } else {
            EXPECT_EQ(flag, ' ') << what << " of " << t;
            EXPECT_EQ(got, want == LEN ? length : want) << what << " of " << t;
        }
    };
    for (int i = 0; i < DBTYPE_COUNT; ++i) {
        const Row &r = rows[i];
        auto t = static_cast<DBtype>(i);
        EXPECT_STREQ(DBtype_name(t), r.name);
        EXPECT_EQ(DBtype_to_sql(t), r.sql) << i;
        EXPECT_EQ(DBtype_to_ingtype(t), r.ingtype) << i;
        EXPECT_EQ(DBtype_col_size(t, length), r.col_size == LEN ? length : r.col_size) << i;
        EXPECT_EQ(DBtype_buffer_length(t, length),
                  r.buffer_length == LEN ? length : r.buffer_length)
            << i;
        EXPECT_EQ(DBtype_searchable(t), r.searchable) << i;
        EXPECT_EQ(DBtype_unsigned(t), r.is_unsigned) << i;
        char flag = ' ';
        int got = DBtype_decimal_digits(t, length, &flag);
        expect_optional(got, flag, r.decimal_digits, "decimal digits", i);
        flag = ' ';
        got = DBtype_num_prec_radix(t, &flag);
        expect_optional(got, flag, r.radix, "radix", i);
        // Set back to blank so that an earlier 'N' can't count for this call: CHAR has no radix,
        // yet its octet length must leave the flag blank.
        flag = ' ';
        got = DBtype_char_octet_len(t, length, &flag);
        expect_optional(got, flag, r.octet_len, "octet length", i);
    }
}

TEST(InfoData, RowsFollowTypeOrderAndEndWithEmptyRow) {
    for (int i = 0; i < DBTYPE_COUNT; ++i) {
        EXPECT_STREQ(InfoData[i].type_name, DBtype_name(static_cast<DBtype>(i)));
        EXPECT_STREQ(InfoData[i].local_type_name, InfoData[i].type_name);
        EXPECT_EQ(InfoData[i].nullable, 1);
    }
    // One row past the last type must exist and be empty, so that a walk over the table can stop
    // at the null type_name.
    const InfoData_row &end = InfoData[DBTYPE_COUNT];
    EXPECT_EQ(end.type_name, nullptr);
    EXPECT_EQ(end.sql_type, 0);
    EXPECT_EQ(end.num_prec_radix, 0);

    // ODBC also describes a timestamp as the general datetime type 9 with subcode 3. The unsigned
    // attribute has no value here although DBtype_unsigned answers 1 for DATE, so the one can't be
    // filled from the other.
    const InfoData_row &date = InfoData[DBTYPE_DATE];
    EXPECT_EQ(date.sql_type, 11);
    EXPECT_EQ(date.sql_data_type, 9);
    EXPECT_EQ(date.datetime_sub, 3);
    EXPECT_EQ(date.unsigned_attribute, INFO_NO_VALUE);
    const InfoData_row &chr = InfoData[DBTYPE_CHAR];
    EXPECT_STREQ(chr.literal_prefix, "'");
    EXPECT_STREQ(chr.create_params, "length");
    EXPECT_STREQ(InfoData[DBTYPE_VARCHAR].create_params, "maxlength");
    EXPECT_EQ(InfoData[DBTYPE_INTEGER].literal_prefix, nullptr);
    EXPECT_EQ(InfoData[DBTYPE_MONEY].money, 1);
    EXPECT_EQ(InfoData[DBTYPE_MONEY].minimum_scale, 2);
    EXPECT_EQ(InfoData[DBTYPE_FLOAT].minimum_scale, INFO_NO_VALUE);
}

}  // namespace

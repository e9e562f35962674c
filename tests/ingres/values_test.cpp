// Values: column descriptions, fetched values with the catalog rewrites, and
// the conversion of client parameters. The entries are built by hand, as a
// describe and a fetch would leave them.
#include <cstring>
#include <string>
#include <vector>

#include "tests/ingres/fixture.h"

namespace ingres_test {
namespace {

// One described column and its fetched value.
struct Col {
    short type, len;
    std::string text = "";  // for char and date columns
    int integer = 0;
    double dbl = 0;
    bool null = false;
    const char *name = "col";
};

Col chr(std::string text, short len = 0) {
    return {IISQ_VCH_TYPE, len ? len : static_cast<short>(text.size()), text};
}
Col integer(int v, short len = 4) {
    return {IISQ_INT_TYPE, len, "", v};
}
// The type is negated because a null needs a nullable column, whose indicator fetched_row then
// sets to -1.
Col null_of(short type, short len) {
    return {static_cast<short>(-type), len, "", 0, 0, true};
}

// Puts an entry into statement slot 1 holding one fetched row.
SC *fetched_row(const std::vector<Col> &cols, int16_t catalog_kind = 0) {
    EXPECT_EQ(DB_add_stmt(1, "select"), 1);
    SC *entry = db.stmts[1];
    const int n = static_cast<int>(cols.size());
    EXPECT_EQ(Init_Sqlda(n, &entry->desc_da), 1);
    EXPECT_EQ(Init_Sqlda(n, &entry->out_da), 1);
    entry->desc_da->sqld = entry->out_da->sqld = static_cast<short>(n);
    for (int i = 0; i < n; ++i) {
        IISQLVAR &d = entry->desc_da->sqlvar[i];
        d.sqltype = cols[i].type;
        d.sqllen = cols[i].len;
        d.sqlname.sqlnamel = static_cast<short>(strlen(cols[i].name));
        memcpy(d.sqlname.sqlnamec, cols[i].name, d.sqlname.sqlnamel);
        // The output descriptor starts as a copy of the description and has to be complete before
        // Alloc_Query_Buf, which is given nothing else to size the buffers by.
        entry->out_da->sqlvar[i] = d;
    }
    EXPECT_EQ(Alloc_Query_Buf(entry->out_da), 1);
    entry->ncols = n;
    // Selects the rewrites applied on reading: 0 is an ordinary select, and the tests below use 1
    // for tables, 2 for columns, 3 for statistics, 5 for permissions and 6 for row identifiers.
    entry->catalog_kind = catalog_kind;
    for (int i = 0; i < n; ++i) {
        // The branches go by the output type after Alloc_Query_Buf, not by the described one. That
        // call has to turn varchar and date columns into char buffers, or their text would fall
        // through to the double branch; desc_da keeps the original type. A date described with
        // length 12 also needs a longer buffer for the 19 characters of 21.03.1999 10:20:30.
        IISQLVAR &v = entry->out_da->sqlvar[i];
        if (cols[i].null) {
            *v.sqlind = -1;
        } else if (std::abs(v.sqltype) == IISQ_CHA_TYPE) {
            strncpy(v.sqldata, cols[i].text.c_str(), v.sqllen);
        } else if (std::abs(v.sqltype) == IISQ_INT_TYPE) {
            // Four bytes are written whatever length was described, so even integer(-7, 2) needs
            // an output buffer of four bytes.
            memcpy(v.sqldata, &cols[i].integer, 4);
        } else {
            memcpy(v.sqldata, &cols[i].dbl, 8);
        }
    }
    return entry;
}

db_value value_of(int column) {
    db_value v{};
    // A marker that no column type maps to: if 999 is still there afterwards, the call did not set
    // sql_type.
    v.sql_type = 999;
    EXPECT_EQ(DB_get_field_value(1, static_cast<int16_t>(column), &v), 1)
        << column << ": " << status_text();
    return v;
}

// Stops at the first zero byte or at len, whichever comes first, because a text may be padded to
// its declared width or fill it without a terminator.
std::string text_of(const db_value &v) {
    return std::string(v.value.text, strnlen(v.value.text, v.len));
}

using Values = Installation;

// Sizes come from the mapped type, not from the description: MONEY is described with length 8 but
// reports a 16-byte buffer, and DATE with 12 reports 19 characters. CHAR and VARCHAR pass their
// length on. The decimal type has no DBtype of its own and comes out as CHAR.
TEST_F(Values, DescriptionsFollowTheDescribedType) {
    struct Case {
        Col col;
        int16_t sql;
        const char *name;
        int buffer_length, col_size, decimal_digits;
        char money, nullable;
    } cases[] = {
        {integer(0, 2), 5, "SMALLINT", 2, 5, 0, 0, ' '},
        {integer(0, 1), -6, "INTEGER1", 1, 3, 0, 0, ' '},
        {{IISQ_FLT_TYPE, 4}, 7, "FLOAT4", 4, 7, 0, 0, ' '},
        {{-IISQ_FLT_TYPE, 8}, 8, "FLOAT", 8, 15, 0, 0, 'N'},
        {{IISQ_MNY_TYPE, 8}, 3, "MONEY", 16, 14, 2, 1, ' '},
        {{-IISQ_DTE_TYPE, 12}, 11, "DATE", 16, 19, 0, 0, 'N'},
        {{IISQ_DEC_TYPE, 12}, 1, "CHAR", 12, 12, 0, 0, ' '},
        {chr("", 40), 12, "VARCHAR", 40, 40, 0, 0, ' '},
    };
    std::vector<Col> cols;
    for (const Case &c : cases) {
        cols.push_back(c.col);
    }
    // fetched_row copies the name by its length, without a terminator, and the description must
    // still return all 34 characters as a terminated string.
    cols[0].name = "a_rather_long_name_of_34_character";
    fetched_row(cols);
    for (size_t i = 0; i < cols.size(); ++i) {
        const Case &c = cases[i];
        db_field_descrip d{};
        ASSERT_EQ(DB_get_field_descrip(1, static_cast<int16_t>(i), &d), 1);
        EXPECT_EQ(d.sql_type, c.sql) << i;
        EXPECT_STREQ(d.type_name, c.name) << i;
        EXPECT_EQ(d.buffer_length, c.buffer_length) << i;
        EXPECT_EQ(d.col_size, c.col_size) << i;
        EXPECT_EQ(d.decimal_digits, c.decimal_digits) << i;
        EXPECT_EQ(d.money, c.money) << i;
        EXPECT_EQ(d.nullable, c.nullable) << i;
        EXPECT_EQ(d.flag1 + d.flag2, 0);
        EXPECT_EQ(d.last_code, 2);
        EXPECT_STREQ(d.name, cols[i].name);
    }
    db_field_descrip d{};
    // Columns count from 0, so the number of columns is itself the first invalid index. Both it
    // and -1 must be refused with a message.
    EXPECT_EQ(DB_get_field_descrip(1, static_cast<int16_t>(cols.size()), &d), 0);
    EXPECT_STREQ(db.msg, "ERROR: cannot access unknow field.");
    EXPECT_STREQ(db.sqlstate, "S1002");
    db_value v{};
    EXPECT_EQ(DB_get_field_value(1, -1, &v), 0);
    EXPECT_STREQ(db.msg, "ERROR: cannot access unknown field.");
}

TEST_F(Values, FetchedValuesByKind) {
    Col money{IISQ_MNY_TYPE, 8};
    money.dbl = 12.5;
    fetched_row({integer(-7, 2),
                 money,
                 chr("abc", 10),
                 null_of(IISQ_INT_TYPE, 4),
                 {IISQ_DTE_TYPE, 12, "21.03.1999 10:20:30"},
                 {IISQ_DTE_TYPE, 12, "05.11.2001"},
                 {IISQ_DTE_TYPE, 12, ""}});
    db_value v = value_of(0);
    EXPECT_EQ(v.kind, DBV_INT);
    EXPECT_EQ(v.value.integer, -7);
    EXPECT_EQ(v.sql_type, 5);
    EXPECT_EQ(v.null_flag, ' ');
    v = value_of(1);
    EXPECT_EQ(v.kind, DBV_DOUBLE);
    EXPECT_EQ(v.value.dbl, 12.5);
    EXPECT_EQ(v.sql_type, 3);
    v = value_of(2);
    EXPECT_EQ(v.kind, DBV_TEXT);
    EXPECT_EQ(v.len, 10) << "the declared width";
    EXPECT_STREQ(v.value.text, "abc");
    v = value_of(3);
    // A null arrives as an empty text even from this integer column, so the null flag must be
    // looked at before the kind.
    EXPECT_EQ(v.null_flag, 'N');
    EXPECT_EQ(v.kind, DBV_TEXT);
    EXPECT_EQ(v.len, 0);
    EXPECT_STREQ(v.value.text, "");
    EXPECT_EQ(v.sql_type, 999) << "a null leaves the SQL type alone";

    // The text is day.month.year with an optional time: 05.11.2001 gives 5 November with a time of
    // zeros. An empty date gives zeros throughout but still arrives as a DBV_DATETIME of type 11,
    // unlike a null.
    struct Date {
        int column;
        db_datetime want;
    } dates[] = {
        {4, {1999, 3, 21, 10, 20, 30, 0}},
        {5, {2001, 11, 5, 0, 0, 0, 0}},
        {6, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Date &d : dates) {
        v = value_of(d.column);
        EXPECT_EQ(v.kind, DBV_DATETIME);
        EXPECT_EQ(v.sql_type, 11);
        const db_datetime &g = v.value.dt;
        EXPECT_EQ(
            std::vector<int>({g.year, g.month, g.day, g.hour, g.minute, g.second, g.fraction}),
            std::vector<int>({d.want.year, d.want.month, d.want.day, d.want.hour, d.want.minute,
                              d.want.second, d.want.fraction}))
            << d.column;
    }
}

// Column 3 is read before column 5, so translating the type letter has to look up the system flag
// in the row itself. The flag turns T into SYSTEM TABLE or TABLE; a letter without a name, such as
// I, is passed on as it is.
TEST_F(Values, TableListingNamesTableTypes) {
    struct Case {
        const char *type, *system_use, *want;
    } cases[] = {
        {"T", "S", "SYSTEM TABLE"}, {"T", "U", "TABLE"}, {"V", "U", "VIEW"},
        {"S", "U", "SYNOMIN"},      {"I", "U", "I"},
    };
    for (const Case &c : cases) {
        fetched_row({null_of(IISQ_CHA_TYPE, 1), chr("o"), chr("t"), chr(c.type, 1),
                     null_of(IISQ_CHA_TYPE, 1), chr(c.system_use, 1)},
                    1);
        db_value v = value_of(3);
        EXPECT_EQ(v.kind, DBV_TEXT);
        EXPECT_EQ(text_of(v), c.want) << c.type << c.system_use;
        // The length must be that of the translated name, 12 for SYSTEM TABLE, not the declared
        // width of 1.
        EXPECT_EQ(v.len, static_cast<int32_t>(strlen(c.want)));
        // Translating a value in place must not change the next one.
        v.value.text[0] = '#';
    }
    EXPECT_EQ(value_of(5).value.text[0], 'U') << "other columns are passed on";
}

// A column-listing row: the catalog's type code and length, scale, nulls.
std::vector<Col> column_row(int ingtype, int length, const char *nulls) {
    // The columns to be rewritten start with raw catalog data: the Ingres type code in 4, 13 and
    // 14, the length in 6, 7 and 15, and the null letter in 10 and 17. The x in column 5 is a
    // filler that the type name must replace.
    return {null_of(IISQ_CHA_TYPE, 1),
            chr("o"),
            chr("t"),
            chr("c"),
            integer(ingtype),
            chr("x", 8),
            integer(length),
            integer(length),
            integer(0),
            integer(10),
            chr(nulls, 1),
            null_of(IISQ_CHA_TYPE, 1),
            chr(" ", 1),
            integer(ingtype),
            integer(ingtype),
            integer(length),
            integer(1),
            chr(nulls, 1),
            integer(0)};
}

// The type columns follow from the catalog's code and length by way of the DBtype attributes. Code
// 3 with length 12 is DATE, so 12 gives way to a column size of 19 and a buffer of 16. Code 21
// with length 40 is VARCHAR, and 40 goes through to size, buffer and octet length.
TEST_F(Values, ColumnListingRewritesTypeColumns) {
    struct Want {
        int data_type;
        const char *type_name;
        int col_size, buffer_length, decimal_digits, radix;
        const char *nullable;
        int sql_data_type, datetime_sub, octet_len;
        const char *is_nullable;
    };
    // Marks an expected null. It must differ from every real number in the cases; 0 would not do,
    // as DATE has 0 decimal digits.
    constexpr int NUL = -99;
    struct Case {
        int ingtype, length;
        const char *nulls;
        Want want;
    } cases[] = {
        {3, 12, "Y", {11, "DATE", 19, 16, 0, NUL, "1", 9, 3, NUL, "YES"}},
        {21, 40, "N", {12, "VARCHAR", 40, 40, NUL, NUL, "0", 12, NUL, 40, "NO"}},
        {30, 2, "N", {5, "SMALLINT", 5, 2, 0, 10, "0", 5, NUL, NUL, "NO"}},
        {5, 8, "Y", {3, "MONEY", 14, 16, 2, 10, "1", 3, NUL, NUL, "YES"}},
    };
    for (const Case &c : cases) {
        fetched_row(column_row(c.ingtype, c.length, c.nulls), 2);
        auto expect_int = [&](int column, int want) {
            db_value v = value_of(column);
            if (want == NUL) {
                EXPECT_EQ(v.null_flag, 'N') << c.ingtype << " column " << column;
            } else {
                EXPECT_EQ(v.null_flag, ' ') << c.ingtype << " column " << column;
                EXPECT_EQ(v.kind, DBV_INT) << c.ingtype << " column " << column;
                EXPECT_EQ(v.value.integer, want) << c.ingtype << " column " << column;
            }
        };
        for (int column = 0; column < 4; ++column) {
            value_of(column);
        }
        expect_int(4, c.want.data_type);
        EXPECT_EQ(text_of(value_of(5)), c.want.type_name);
        expect_int(6, c.want.col_size);
        expect_int(7, c.want.buffer_length);
        expect_int(8, c.want.decimal_digits);
        expect_int(9, c.want.radix);
        // The nullable column stays a text, so the answer is the digit '1' or '0' and not a
        // DBV_INT.
        EXPECT_STREQ(value_of(10).value.text, c.want.nullable);
        value_of(11);
        value_of(12);
        expect_int(13, c.want.sql_data_type);
        expect_int(14, c.want.datetime_sub);
        expect_int(15, c.want.octet_len);
        expect_int(16, 1);
        EXPECT_EQ(text_of(value_of(17)), c.want.is_nullable);
    }
}

TEST_F(Values, StatisticsPermissionsAndRowIdentifiers) {
    // The rule letter of an index becomes ODBC's non-unique flag: U gives the integer 0 and D
    // gives 1, though the column itself holds a character.
    fetched_row({chr(""), chr("o"), chr("t"), chr("U", 1)}, 3);
    db_value v = value_of(3);
    EXPECT_EQ(v.kind, DBV_INT);
    EXPECT_EQ(v.value.integer, 0);
    fetched_row({chr(""), chr("o"), chr("t"), chr("D", 1)}, 3);
    EXPECT_EQ(value_of(3).value.integer, 1);

    // The privilege is the second word of the grant text, in capitals. Leading and repeated blanks
    // are skipped, and a text without a second word gives an empty string rather than an error.
    struct Perm {
        const char *text, *want;
    } perms[] = {{"grant select on t to u", "SELECT"},
                 {"  grant   update", "UPDATE"},
                 {"grant", ""},
                 {"", ""}};
    for (const Perm &p : perms) {
        fetched_row({null_of(IISQ_CHA_TYPE, 1), chr("o"), chr("t"), null_of(IISQ_CHA_TYPE, 1),
                     chr("u"), chr(p.text, 60)},
                    5);
        v = value_of(5);
        EXPECT_EQ(v.kind, DBV_TEXT);
        EXPECT_EQ(text_of(v), p.want) << p.text;
    }

    // The tid row: 0, 'tid', 30, 'INTEGER', 4, 4, 0, 2, 0, scratch.
    fetched_row({integer(0), chr("tid"), integer(30), chr("INTEGER"), integer(4), integer(4),
                 integer(0), integer(2), integer(0), integer(0)},
                6);
    // The type code 30 in column 2 becomes the client's 4, and the length 4 in column 4 becomes
    // the column size 10, while column 5 keeps 4 as the buffer length. Column 3 holds text, so it
    // is checked on its own, between 2 and 4 to keep the reading order.
    std::vector<int> got;
    for (int column : {0, 2, 4, 5, 6, 7, 8}) {
        db_value c = value_of(column);
        got.push_back(c.value.integer);
        if (column == 2) {
            EXPECT_EQ(text_of(value_of(3)), "INTEGER");
        }
    }
    EXPECT_EQ(got, std::vector<int>({0, 4, 10, 4, 0, 2, 0}));
}

// The cast drops const from a string literal, so a conversion may read this text but must not
// write to it.
db_value text_value(const char *text, int16_t sql_type) {
    db_value v{DBV_TEXT, ' ', static_cast<int32_t>(strlen(text)), sql_type, {}};
    v.value.text = const_cast<char *>(text);
    return v;
}

TEST(ParameterConversion, NumbersFromEveryKind) {
    struct Case {
        db_value value;
        int16_t ingtype;
        bool ok;
        double want;
    };
    auto integer_value = [](int n, int16_t sql) {
        db_value v{DBV_INT, ' ', 0, sql, {}};
        v.value.integer = n;
        return v;
    };
    auto double_value = [](double d, int16_t sql) {
        db_value v{DBV_DOUBLE, ' ', 0, sql, {}};
        v.value.dbl = d;
        return v;
    };
    db_value date{DBV_DATETIME, ' ', 0, 4, {}};
    // Text is read up to the first character that doesn't fit, after leading blanks, and text
    // without digits gives 0 and success. A double is cut toward zero before the range check, so
    // 2147483647.9 passes as 2147483647 while 2147483648.0 fails.
    Case cases[] = {
        {text_value("  -42abc", 4), IISQ_INT_TYPE, true, -42},
        {text_value("abc", 4), IISQ_INT_TYPE, true, 0},
        {text_value("99999999999", 4), IISQ_INT_TYPE, false, 0},
        // The ends of the 32-bit range, and one beyond each.
        {text_value("2147483647", 4), IISQ_INT_TYPE, true, 2147483647},
        {text_value("-2147483648", 4), IISQ_INT_TYPE, true, -2147483648.0},
        {text_value("2147483648", 4), IISQ_INT_TYPE, false, 0},
        {text_value("-2147483649", 4), IISQ_INT_TYPE, false, 0},
        {double_value(2147483647.9, 4), IISQ_INT_TYPE, true, 2147483647},
        {double_value(-2147483648.9, 4), IISQ_INT_TYPE, true, -2147483648.0},
        {double_value(2147483648.0, 4), IISQ_INT_TYPE, false, 0},
        {double_value(3.9, 4), IISQ_INT_TYPE, true, 3},
        {double_value(-3.9, 4), IISQ_INT_TYPE, true, -3},
        {double_value(1e12, 4), IISQ_INT_TYPE, false, 0},
        {integer_value(17, 5), IISQ_INT_TYPE, true, 17},
        {date, IISQ_INT_TYPE, false, 0},
        {integer_value(17, 8), IISQ_FLT_TYPE, true, 17},
        {text_value(" 2.5e1x", 8), IISQ_FLT_TYPE, true, 25},
        {double_value(-0.125, 7), IISQ_FLT_TYPE, true, -0.125},
    };
    for (const Case &c : cases) {
        sc_param p{};
        p.ingtype = c.ingtype;
        int ok = convert_to_ing(&p, &c.value);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << c.want;
        if (ok == 1 && c.ingtype == IISQ_INT_TYPE) {
            int32_t got;
            memcpy(&got, p.data, 4);
            EXPECT_EQ(p.len, 4);
            EXPECT_EQ(got, c.want);
        } else if (ok == 1) {
            double got;
            memcpy(&got, p.data, 8);
            EXPECT_EQ(p.len, 8);
            EXPECT_EQ(got, c.want);
        }
        // The conversion allocates data and the caller frees it. This also holds after a failure
        // that allocated nothing, since p starts zeroed and free accepts null.
        free(p.data);
    }
}

// The client's type picks the format: 9 writes the date alone, 10 and 11 add the time, and the
// fraction is dropped. Day and month take two places and the year four, padded with blanks, hence
// " 5. 3.1999". A full stamp has 19 characters and fills the 20 bytes with its terminator; the
// six-digit year of wild would need 22 and is refused.
TEST(ParameterConversion, DatesAndTexts) {
    db_value stamp{DBV_DATETIME, ' ', 0, 11, {}};
    stamp.value.dt = {1999, 12, 31, 23, 59, 58, 500};
    db_value march{DBV_DATETIME, ' ', 0, 9, {}};
    march.value.dt = {1999, 3, 5, 0, 0, 0, 0};
    db_value wild{DBV_DATETIME, ' ', 0, 11, {}};
    wild.value.dt = {123456, 12, 31, 23, 59, 58, 0};
    db_value as_date = stamp;
    as_date.sql_type = 9;
    db_value as_time = stamp;
    as_time.sql_type = 10;
    // A time without a date is refused, but the same fields under a null flag pass, with the zeros
    // of the date written out.
    db_value time_only{DBV_DATETIME, ' ', 0, 10, {}};
    time_only.value.dt = {0, 0, 0, 10, 20, 30, 0};
    db_value null_time = time_only;
    null_time.null_flag = 'N';
    // An integer bound for a char parameter gives an empty text. Its len of 5 must be ignored, or
    // the buffer would come to 8 bytes instead of 4.
    db_value number{DBV_INT, ' ', 5, 1, {}};
    number.value.integer = 7;
    // Texts take their length plus two bytes, rounded up to a multiple of four: 6 + 2 stays 8, 7 +
    // 2 becomes 12, and an empty text still takes 4.
    struct Case {
        db_value value;
        bool ok;
        const char *text;
        int len;
    } cases[] = {
        {stamp, true, "31.12.1999 23:59:58", 20},
        {as_date, true, "31.12.1999", 20},
        {as_time, true, "31.12.1999 23:59:58", 20},
        {time_only, false, "", 0},
        {null_time, true, " 0. 0.   0 10:20:30", 20},
        {march, true, " 5. 3.1999", 20},
        {wild, false, "", 0},
        {text_value("2001-02-03", 11), true, "2001-02-03", 12},
        {text_value("", 1), true, "", 4},
        {text_value("abcde", 12), true, "abcde", 8},
        {text_value("abcdef", 1), true, "abcdef", 8},
        {text_value("abcdefg", 1), true, "abcdefg", 12},
        {text_value("abcdefgh", -1), true, "abcdefgh", 12},
        {number, true, "", 4},
    };
    for (const Case &c : cases) {
        sc_param p{};
        p.ingtype = IISQ_CHA_TYPE;
        EXPECT_EQ(convert_to_ing(&p, &c.value), c.ok ? 1 : 0) << c.text;
        if (c.ok) {
            EXPECT_STREQ(p.data, c.text);
            EXPECT_EQ(p.len, c.len) << c.text;
            for (int i = static_cast<int>(strlen(c.text)); i < p.len; ++i) {
                EXPECT_EQ(p.data[i], '\0') << c.text << " byte " << i;
            }
        }
        free(p.data);
    }
}

// The client code leads through the DBtype to the Ingres type, and a null negates that type and
// sets the indicator to -1: 4 is INTEGER and gives 30, or -30 for a null. VARCHAR and DATE both
// give 20, the char type.
TEST(ParameterConversion, SetDerivesIngresTypeAndNull) {
    SC *entry = SC_Init(2, "x");
    ASSERT_EQ(SC_param_alloc(entry, 1), 1);
    struct Case {
        int16_t sql;
        char null_flag;
        int16_t ingtype, ind;
    } cases[] = {
        {4, ' ', 30, 0},    {4, 'N', -30, -1}, {8, ' ', 31, 0},  {-6, ' ', 30, 0},
        {12, 'N', -20, -1}, {11, ' ', 20, 0},  {-7, ' ', 20, 0},
    };
    for (const Case &c : cases) {
        db_value v = text_value("1", c.sql);
        v.null_flag = c.null_flag;
        // Each case sets parameter 0 again, so the type, indicator and data of the case before
        // must be replaced.
        ASSERT_EQ(SC_param_set(entry, 0, 2, &v), 1) << c.sql;
        EXPECT_EQ(entry->params[0].ingtype, c.ingtype) << c.sql;
        EXPECT_EQ(entry->params[0].ind, c.ind) << c.sql;
        EXPECT_EQ(entry->params[0].client_type, c.sql);
        EXPECT_EQ(entry->params[0].io, 2);
    }
    SC_Done(entry);
}

}  // namespace
}  // namespace ingres_test

// The driver's conversions, connection strings, marker counting, type
// mapping and export table, without a driver manager.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "odbc/connstr.h"
#include "odbc/convert.h"
#include "odbc/functions.h"
#include "odbc/odbc_api.h"

namespace {

using namespace zoqodbc;

// One table drives both directions, so each pair must convert there and back without loss, the
// empty string included. The invalid inputs further down are checked one way only, because the
// replacement character cannot lead back to the original bytes.
TEST(OdbcText, Utf8AndUtf16RoundTripAndReplaceInvalidInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
        {"\xE2\x82\xAC 5", u"\u20AC 5"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},  // a surrogate pair
        {"", u""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
    // Stray continuation bytes, a cut sequence, an overlong form and a lone
    // surrogate each become one replacement character.
    EXPECT_EQ(utf8_to_utf16("a\x80z"), u"a\uFFFDz");
    // Replacement is counted per undecodable byte here: E2 82 lacks its third byte and gives two
    // U+FFFD, and C0 AF, an overlong slash, gives two as well.
    EXPECT_EQ(utf8_to_utf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(OdbcSqlText, CountsMarkersOutsideQuotesAndComments) {
    struct Case {
        const char *sql;
        int markers;
    };
    // The doubled quote in 'it''s ?' keeps the literal open, so its question mark is text. A line
    // comment ends at the newline, so the marker on the next line counts, while an unterminated
    // literal swallows the rest of the statement and leaves 0.
    const Case cases[] = {
        {"select * from t where a = ? and b = ?", 2},
        {"select '?', \"a?b\" from t where c = ?", 1},
        {"select 'it''s ?' from t where c = ?", 1},
        {"select 1 -- what?\n from t where a = ?", 1},
        {"select /* ? ? */ ? from t", 1},
        {"insert into t values (?,?,?)", 3},
        {"select 'unterminated ?", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_markers(c.sql), c.markers) << c.sql;
    }
}

TEST(OdbcSqlText, LikeMatchesCatalogPatterns) {
    struct Case {
        const char *pattern, *value;
        bool match;
    };
    // A pattern must cover the whole value, so "a" fails on "ab". The backslash makes the next
    // wildcard literal: in %\% the first % takes "100" and the escaped one matches the final
    // percent sign. In n_m% the underscore takes "a" and the % takes "e".
    const Case cases[] = {
        {"%", "anything", true}, {"%", "", true},        {"a", "a", true},
        {"a", "ab", false},      {"_", "x", true},       {"_", "xy", false},
        {"a%c", "abbbc", true},  {"a%c", "abbb", false}, {"a\\_b", "a_b", true},
        {"a\\_b", "axb", false}, {"%\\%", "100%", true}, {"n_m%", "name", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(like_match(c.pattern, c.value), c.match) << c.pattern << " ~ " << c.value;
    }
}

// With true, app_sql_type turns the ODBC 2 date-time codes into the ODBC 3 ones; with false it
// leaves them alone. Codes that are not date-time types, such as SQL_INTEGER, pass through
// unchanged.
TEST(OdbcTypes, DateTimeCodesFollowTheApplicationsOdbcVersion) {
    EXPECT_EQ(app_sql_type(SQL_TIMESTAMP, true), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(app_sql_type(SQL_DATE, true), SQL_TYPE_DATE);
    EXPECT_EQ(app_sql_type(SQL_TIME, true), SQL_TYPE_TIME);
    EXPECT_EQ(app_sql_type(SQL_TIMESTAMP, false), SQL_TIMESTAMP);
    EXPECT_EQ(app_sql_type(SQL_INTEGER, true), SQL_INTEGER);
    // What the agent is sent: ODBC 2 date-time codes, narrow text types.
    EXPECT_EQ(agent_sql_type(SQL_TYPE_TIMESTAMP), SQL_TIMESTAMP);
    EXPECT_EQ(agent_sql_type(SQL_TYPE_DATE), SQL_DATE);
    // Wide types can collapse into narrow ones because from_c, tested below, hands over wide text
    // as UTF-8 with the narrow type code.
    EXPECT_EQ(agent_sql_type(SQL_WVARCHAR), SQL_VARCHAR);
    EXPECT_EQ(agent_sql_type(SQL_WCHAR), SQL_CHAR);
    EXPECT_EQ(agent_sql_type(SQL_WLONGVARCHAR), SQL_LONGVARCHAR);
}

// ---- Connection strings ------------------------------------------------------

TEST(OdbcConnectionString, ParsesPairsBracesAndFirstOccurrence) {
    std::string err;
    // Blanks around names and values are dropped, and names match in any case. Inside braces a
    // semicolon is plain text and }} stands for one }, so {a;b}}c} reads as a;b}c. The second UID
    // loses to the first, and the empty pair between the two semicolons is skipped.
    auto a = parse_connection_string(
        " DSN = mine ;PWD={a;b}}c};uid=bob;UID=eve;Options={-u x};;Empty=", &err);
    ASSERT_TRUE(a) << err;
    EXPECT_EQ(*find_attr(*a, "dsn"), "mine");
    EXPECT_EQ(*find_attr(*a, "pwd"), "a;b}c");
    EXPECT_EQ(*find_attr(*a, "UID"), "bob");
    EXPECT_EQ(*find_attr(*a, "options"), "-u x");
    // A key given with no value is kept as an empty string, whereas a key that was not given
    // yields a null pointer. Callers must keep the two apart before dereferencing.
    EXPECT_EQ(*find_attr(*a, "empty"), "");
    EXPECT_EQ(find_attr(*a, "host"), nullptr);

    // In turn: a brace never closed, a pair without a name, a word without an equals sign, and
    // text between the closing brace and the semicolon.
    for (const char *bad : {"PWD={open", "=value", "novalue", "PWD={a}b;"}) {
        EXPECT_FALSE(parse_connection_string(bad, &err)) << bad;
    }
}

TEST(OdbcConnectionString, CompletesFromTheDataSourceThenDefaults) {
    std::string err;
    auto given = parse_connection_string("DSN=site;UID=given", &err);
    ASSERT_TRUE(given);
    // Plays the part of the stored data source settings. An empty result means "not set", which
    // lets the built-in default apply: Requestor and FetchRows get theirs that way, Port comes
    // from here, and the UID in the string wins over from_dsn.
    auto lookup = [](std::string_view dsn, std::string_view key) -> std::string {
        if (dsn != "site") {
            return "";
        }
        if (key == "UID") {
            return "from_dsn";
        }
        if (key == "Port") {
            return "9999";
        }
        if (key == "Database") {
            return "db";
        }
        return "";
    };
    Attributes a = complete_attributes(*given, lookup);
    EXPECT_EQ(*find_attr(a, "UID"), "given");
    EXPECT_EQ(*find_attr(a, "Port"), "9999");
    EXPECT_EQ(*find_attr(a, "Requestor"), "odbc");
    EXPECT_EQ(*find_attr(a, "FetchRows"), "1000");
    auto o = connect_options(a, nullptr);
    ASSERT_TRUE(o) << o.error().text;
    EXPECT_EQ(o->port, 9999);
    EXPECT_EQ(o->login.user, "given");
    EXPECT_EQ(o->login.requestor, "odbc");
    EXPECT_EQ(o->login.database, "db");
    EXPECT_EQ(o->fetch_rows, 1000);

    // Without a DSN the port defaults to 7001; bad numbers are refused.
    auto plain = complete_attributes({}, nullptr);
    auto p = connect_options(plain, nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port, 7001);
    // Each string is well formed, so the parse result is dereferenced unchecked and the refusal
    // has to come from connect_options.
    for (const char *bad : {"Port=0", "FetchRows=40000", "Key=abc", "ConnectTimeout=x"}) {
        auto b = connect_options(complete_attributes(*parse_connection_string(bad, &err), nullptr),
                                 nullptr);
        EXPECT_FALSE(b) << bad;
    }
}

TEST(OdbcConnectionString, OutputHidesSecretsAndBracesValues) {
    Attributes a = {
        {"Host", "h"}, {"PWD", "secret"}, {"RolePWD", "r"}, {"Options", "a;b}"}, {"DSN", "d"}};
    std::string s = connection_string(a);
    // Both password attributes vanish and the others keep their order. The value a;b} needs braces
    // for its semicolon, and its own brace is doubled, which makes three closing braces in a row.
    EXPECT_EQ(s, "Host=h;Options={a;b}}};DSN=d;");
    std::string err;
    auto back = parse_connection_string(s, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(*find_attr(*back, "Options"), "a;b}");
}

// ---- Values to the application --------------------------------------------------

struct Buffer {
    // Aligned and large enough for the numbers and date structs written into it, and zeroed so
    // that unwritten bytes are predictable.
    alignas(16) char bytes[64] = {};
    // Neither a length nor SQL_NULL_DATA, so a length that a conversion failed to write shows up
    // in a comparison.
    SQLLEN len = -7;
};

// Serves reads finished in one call: the target's offset and wide members are not set here. Reads
// in several parts go through pieces().
Outcome convert(const zoq::Value &v, SQLSMALLINT c_type, Buffer &b, SQLLEN buflen = 64) {
    Target t;
    t.c_type = c_type;
    t.buf = b.bytes;
    t.buflen = buflen;
    t.len = &b.len;
    return to_c(v, t);
}

TEST(OdbcToC, NumbersConvertWithRangeAndFractionChecks) {
    struct Case {
        zoq::Value v;
        SQLSMALLINT c_type;
        SQLRETURN rc;
        std::string state;
        long long expect;  // the integer read back when converted
    };
    // Range is checked against the target: 70000 exceeds 16 bits, -1 has no unsigned form and a
    // bit takes 2 as an overflow. A lost fraction is only a warning, so 2.75 still delivers 2 with
    // 01S07. Text may have blanks around its number, but "x17" is 22018, and a date has no integer
    // form at all (07006).
    const Case cases[] = {
        {std::int32_t{42}, SQL_C_SLONG, SQL_SUCCESS, "", 42},
        {std::int32_t{-5}, SQL_C_SSHORT, SQL_SUCCESS, "", -5},
        {std::int32_t{70000}, SQL_C_SSHORT, SQL_ERROR, "22003", 0},
        {std::int32_t{-1}, SQL_C_ULONG, SQL_ERROR, "22003", 0},
        {std::int32_t{300}, SQL_C_UTINYINT, SQL_ERROR, "22003", 0},
        {2.75, SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, "01S07", 2},
        {1e12, SQL_C_SBIGINT, SQL_SUCCESS, "", 1000000000000LL},
        {std::string(" 17 "), SQL_C_SLONG, SQL_SUCCESS, "", 17},
        {std::string("x17"), SQL_C_SLONG, SQL_ERROR, "22018", 0},
        {std::int32_t{1}, SQL_C_BIT, SQL_SUCCESS, "", 1},
        {std::int32_t{2}, SQL_C_BIT, SQL_ERROR, "22003", 0},
        {zoq::DateTime{2020, 1, 2}, SQL_C_SLONG, SQL_ERROR, "07006", 0},
    };
    for (const auto &c : cases) {
        Buffer b;
        Outcome o = convert(c.v, c.c_type, b);
        SCOPED_TRACE(zoq::to_text(c.v) + " as C type " + std::to_string(c.c_type));
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.sqlstate, c.state);
        // After an error the buffer holds no result to compare.
        if (o.rc == SQL_ERROR) {
            continue;
        }
        long long got = 0;
        switch (c.c_type) {
            case SQL_C_SLONG: {
                std::int32_t v;
                std::memcpy(&v, b.bytes, 4);
                got = v;
                EXPECT_EQ(b.len, 4);
                break;
            }
            case SQL_C_SSHORT: {
                std::int16_t v;
                std::memcpy(&v, b.bytes, 2);
                got = v;
                break;
            }
            case SQL_C_SBIGINT: {
                std::int64_t v;
                std::memcpy(&v, b.bytes, 8);
                got = v;
                break;
            }
            // Reads a single byte. Of the rows above only the successful SQL_C_BIT one gets here,
            // so a new row with a wider C type needs its own case, or just its first byte would be
            // compared.
            default:
                got = static_cast<unsigned char>(b.bytes[0]);
        }
        EXPECT_EQ(got, c.expect);
    }
}

// The digits are the fewest that read back as the same double, so 0.1 has no trailing noise. 3e9
// is nevertheless written out in full, while 1e300 and -1.5e-7 use an exponent of at least two
// digits.
TEST(OdbcToC, DoublesShowInTheirShortestExactForm) {
    EXPECT_EQ(value_text(0.1), "0.1");
    EXPECT_EQ(value_text(1843.5), "1843.5");
    EXPECT_EQ(value_text(1e300), "1e+300");
    EXPECT_EQ(value_text(3e9), "3000000000");
    EXPECT_EQ(value_text(-1.5e-7), "-1.5e-07");
    EXPECT_EQ(value_text(std::int32_t{-3}), "-3");
    EXPECT_EQ(value_text(zoq::DateTime{1815, 12, 10, 0, 0, 0, 0}), "1815-12-10 00:00:00");
}

TEST(OdbcToC, DateTimesFromRecordsAndText) {
    Buffer b;
    ASSERT_EQ(convert(zoq::DateTime{1912, 6, 23, 10, 11, 12}, SQL_C_TYPE_TIMESTAMP, b).rc,
              SQL_SUCCESS);
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, b.bytes, sizeof ts);
    EXPECT_EQ(ts.year, 1912);
    EXPECT_EQ(ts.month, 6);
    EXPECT_EQ(ts.second, 12);
    EXPECT_EQ(ts.fraction, 0u);
    ASSERT_EQ(convert(std::string("2001-02-03"), SQL_C_TYPE_DATE, b).rc, SQL_SUCCESS);
    SQL_DATE_STRUCT d;
    std::memcpy(&d, b.bytes, sizeof d);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(convert(std::string("not a date"), SQL_C_TYPE_DATE, b).sqlstate,
              std::string("22007"));
}

TEST(OdbcToC, NullNeedsAnIndicatorAndComesOnce) {
    Target t;
    char buf[8];
    t.c_type = SQL_C_CHAR;
    t.buf = buf;
    t.buflen = sizeof buf;
    // Without a length pointer there is nowhere to report the null, hence an error and not a
    // silent success.
    EXPECT_EQ(std::string(to_c(zoq::Null{}, t).sqlstate), "22002");
    SQLLEN ind = 0;
    std::size_t off = 0;
    t.len = &ind;
    t.offset = &off;
    EXPECT_EQ(to_c(zoq::Null{}, t).rc, SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    // The offset shared by both calls records that the null was delivered, so repeating the read
    // reports the end of the data.
    EXPECT_EQ(to_c(zoq::Null{}, t).rc, SQL_NO_DATA);
}

// Reads a value in pieces of buflen bytes: the pieces and each return code.
template <class Char>
std::vector<std::pair<SQLRETURN, std::basic_string<Char>>> pieces(const zoq::Value &v,
                                                                  SQLSMALLINT c_type,
                                                                  SQLLEN buflen) {
    std::vector<std::pair<SQLRETURN, std::basic_string<Char>>> out;
    // Both the offset and the wide text live outside the loop because to_c resumes from them;
    // resetting either per pass would break the sequence.
    std::size_t off = 0;
    std::u16string wide;
    // The bound stops the loop if SQL_NO_DATA never comes.
    for (int i = 0; i < 100; ++i) {
        // The size is in characters while buflen is in bytes, so buflen must stay within sizeof
        // buf.
        Char buf[64] = {};
        SQLLEN len = 0;
        Target t;
        t.c_type = c_type;
        t.buf = buf;
        t.buflen = buflen;
        t.len = &len;
        t.offset = &off;
        t.wide = &wide;
        Outcome o = to_c(v, t);
        if (o.rc == SQL_NO_DATA) {
            break;
        }
        out.emplace_back(o.rc, std::basic_string<Char>(buf));
    }
    return out;
}

TEST(OdbcToC, CharacterDataComesInPiecesWith01004ForEachPartialOne) {
    // Four bytes hold three characters and the terminator, so ten characters arrive as abc, def,
    // ghi and j.
    auto narrow = pieces<char>(std::string("abcdefghij"), SQL_C_CHAR, 4);
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[0], std::make_pair(SQLRETURN{SQL_SUCCESS_WITH_INFO}, std::string("abc")));
    EXPECT_EQ(narrow[2].second, "ghi");
    EXPECT_EQ(narrow[3], std::make_pair(SQLRETURN{SQL_SUCCESS}, std::string("j")));

    // Wide pieces split on UTF-16 units: 3 units and the terminator per 8 bytes.
    auto wide = pieces<char16_t>(std::string("\xC3\xBC\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"),
                                 SQL_C_WCHAR, 8);
    std::u16string joined;
    for (const auto &[rc, text] : wide) {
        joined += text;
    }
    EXPECT_EQ(joined, u"\u00FC\u00FC\u20AC\U0001F600");
    // The text is five UTF-16 units: three fill the first piece, and the emoji's surrogate pair
    // makes up the second.
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].first, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[1].first, SQL_SUCCESS);

    // A number read as text: the remaining length is reported before cutting.
    Buffer b;
    Outcome o = convert(1843.5, SQL_C_CHAR, b, 4);
    EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(b.len, 6);
    EXPECT_STREQ(b.bytes, "184");
}

// ---- Values from the application -------------------------------------------------

TEST(OdbcFromC, EveryCTypeBecomesAValueTheProtocolCarries) {
    std::int32_t i32 = -7;
    std::int16_t i16 = 300;
    // 64-bit integers travel as doubles. 5000000000 is exact in a double, but 2^53 + 1 is the
    // first whole number that is not, so it is refused and not rounded.
    std::int64_t small64 = 5000000000LL, huge64 = (1LL << 53) + 1;
    std::uint8_t bit = 1;
    double dbl = 2.5;
    float flt = 0.25f;
    SQL_NUMERIC_STRUCT num{};
    num.precision = 5;
    num.scale = 2;
    // Zero means negative in this struct. The digits are a little-endian integer: 0x39 + 0x30 *
    // 256 = 57 + 12288 = 12345, which scale 2 turns into 123.45.
    num.sign = 0;
    num.val[0] = 0x39;  // 12345 -> -123.45
    num.val[1] = 0x30;
    SQL_DATE_STRUCT date{2024, 2, 29};
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 14, 15, 0};
    SQL_TIMESTAMP_STRUCT frac{2024, 2, 29, 13, 14, 15, 500};
    const char16_t wide[] = u"gr\u00FC\u00DF";
    struct Case {
        const char *name;
        SQLSMALLINT c_type, sql_type;
        const void *buf;
        // A byte count, SQL_NTS for terminated text, or SQL_NULL_DATA; the fixed-size rows pass 0.
        SQLLEN len;
        std::string state;
        zoq::Value value;
        std::int16_t sent_type;
    };
    // The last column is the type code sent along. A short is widened to an integer, a decimal
    // goes as a double, and a null bit is sent as 12 where a set bit is sent as 4. SQL_C_DEFAULT
    // takes its C type from the SQL type. Rows with HYC00 are refused, so their value and code are
    // not compared.
    const Case cases[] = {
        {"char", SQL_C_CHAR, SQL_VARCHAR, "hello", SQL_NTS, "", std::string("hello"), 12},
        {"char len", SQL_C_CHAR, SQL_CHAR, "hello", 3, "", std::string("hel"), 1},
        {"wchar", SQL_C_WCHAR, SQL_WVARCHAR, wide, SQL_NTS, "", std::string("gr\xC3\xBC\xC3\x9F"),
         12},
        {"slong", SQL_C_SLONG, SQL_INTEGER, &i32, 0, "", std::int32_t{-7}, 4},
        {"sshort", SQL_C_SSHORT, SQL_SMALLINT, &i16, 0, "", std::int32_t{300}, 4},
        {"sbigint small", SQL_C_SBIGINT, SQL_BIGINT, &small64, 0, "", 5000000000.0, 8},
        {"sbigint huge", SQL_C_SBIGINT, SQL_BIGINT, &huge64, 0, "HYC00", zoq::Null{}, 0},
        {"bit", SQL_C_BIT, SQL_BIT, &bit, 0, "", std::int32_t{1}, 4},
        {"double", SQL_C_DOUBLE, SQL_DOUBLE, &dbl, 0, "", 2.5, 8},
        {"float", SQL_C_FLOAT, SQL_REAL, &flt, 0, "", 0.25, 8},
        {"numeric", SQL_C_NUMERIC, SQL_DECIMAL, &num, 0, "", -123.45, 8},
        {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, &date, 0, "", zoq::DateTime{2024, 2, 29}, 9},
        {"timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &ts, 0, "",
         zoq::DateTime{2024, 2, 29, 13, 14, 15, 0}, 11},
        {"fraction", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &frac, 0, "HYC00", zoq::Null{}, 0},
        {"binary", SQL_C_BINARY, SQL_VARBINARY, "ab", 2, "HYC00", zoq::Null{}, 0},
        {"null", SQL_C_SLONG, SQL_INTEGER, &i32, SQL_NULL_DATA, "", zoq::Null{}, 4},
        {"null bit", SQL_C_BIT, SQL_BIT, &bit, SQL_NULL_DATA, "", zoq::Null{}, 12},
        {"default", SQL_C_DEFAULT, SQL_INTEGER, &i32, 0, "", std::int32_t{-7}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParamValue p = from_c(c.c_type, c.sql_type, c.buf, c.len);
        EXPECT_EQ(p.outcome.sqlstate, c.state);
        if (!c.state.empty()) {
            EXPECT_EQ(p.outcome.rc, SQL_ERROR);
            continue;
        }
        // Checking the alternative first proves the type and keeps std::get from throwing. The
        // tolerance allows for rounding when a scaled decimal such as -123.45 is computed.
        if (auto *d = std::get_if<double>(&c.value)) {
            ASSERT_TRUE(std::holds_alternative<double>(p.param.value));
            EXPECT_NEAR(std::get<double>(p.param.value), *d, 1e-9);
        } else {
            EXPECT_EQ(p.param.value, c.value);
        }
        EXPECT_EQ(p.param.sql_type, c.sent_type);
    }
}

// ---- The export table ---------------------------------------------------------------

TEST(OdbcExports, TheDriverExportsExactlyTheFunctionTable) {
    std::string cmd = std::string("nm -D --defined-only ") + ZOQ_ODBC_DRIVER_PATH;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[256];
        // Each width is one less than its array, leaving room for the terminator. Lines without
        // all three columns are passed over.
        if (std::sscanf(line, "%63s %7s %255s", addr, type, name) == 3) {
            exported.insert(name);
        }
    }
    // A failing nm is reported as such here, before it could look like a driver with no exports.
    ASSERT_EQ(pclose(p), 0) << cmd;
    std::set<std::string> table;
    for (const auto &f : exported_functions()) {
        table.insert(f.name);
    }
    // Equality works both ways: a listed function that is not exported fails, and so does a helper
    // symbol that leaks out.
    EXPECT_EQ(exported, table);
}

TEST(OdbcExports, GetFunctionsAnswersFromTheSameTable) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // A bitmap of 16-bit words: function id 1011 is bit 3 of word 63, since 63 * 16 + 3 = 1011.
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    std::set<SQLUSMALLINT> table;
    for (const auto &f : exported_functions()) {
        table.insert(f.id);
    }
    // Walks every id the bitmap can hold, so a bit set for an unlisted function fails too.
    for (SQLUSMALLINT id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
        EXPECT_EQ(SQL_FUNC_EXISTS(bits, id) == SQL_TRUE, table.count(id) == 1) << "function " << id;
    }
    // Starts as the opposite of the expected answer, so the call must really write SQL_FALSE; that
    // result then does the same for the next call.
    SQLUSMALLINT one = SQL_TRUE;
    SQLGetFunctions(dbc, SQL_API_SQLSETSCROLLOPTIONS, &one);
    EXPECT_EQ(one, SQL_FALSE);
    SQLGetFunctions(dbc, SQL_API_SQLGETDIAGREC, &one);
    EXPECT_EQ(one, SQL_TRUE);
    // The connection belongs to the environment and has to be freed first.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace

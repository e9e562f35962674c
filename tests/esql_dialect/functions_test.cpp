// Ingres's scalar functions and LIKE, evaluated through the dialect.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dialect_fixture.h"

namespace {

struct Case {
    const char *expr;
    const char *expected;
};

class FunctionsTest : public DialectTest {};

TEST_F(FunctionsTest, GiveIngresResults) {
    const Case cases[] = {
        // locate: 1-based position of the second string in the first, or
        // length + 1 when it is absent.
        {"locate('abcdef', 'cd')", "3"},
        {"locate('abc', 'x')", "4"},
        {"locate('', 'x')", "1"},
        {"locate('aéb', 'b')", "3"},
        // log is the natural logarithm.
        {"round(log(100), 4)", "4.6052"},
        {"(log(100)/log(10))", "2.0"},
        {"exp(0)", "1.0"},
        {"sqrt(16)", "4.0"},
        {"cos(0)", "1.0"},
        {"sin(0)", "0.0"},
        {"abs(-3)", "3"},
        {"mod(7, 3)", "1"},
        {"mod(-7, 3)", "-1"},
        {"mod(7.5, 2)", "1.5"},
        {"length('abc')", "3"},
        {"concat('ab', 'cd')", "abcd"},
        {"concat('ab', NULL)", kNull},
        {"lowercase('AbC')", "abc"},
        {"uppercase('aBc')", "ABC"},
        {"rtrim('ab  ')", "ab"},
        {"left('abcdef', 2)", "ab"},
        {"right('abcdef', 2)", "ef"},
        {"right('ab', 5)", "ab"},
        {"left('ab', 0)", ""},
        {"left('äöü', 2)", "äö"},
        {"ifnull(NULL, 'x')", "x"},
        {"dbmsinfo('database')", "testdb"},
        {"dbmsinfo('username')", "alice"},
        {"dbmsinfo('dba')", "bob"},
        {"user", "alice"},
        // Conversions.
        {"int1('12')", "12"},
        {"int2(3.9)", "3"},
        {"int4(-3.9)", "-3"},
        {"int4(' 42 ')", "42"},
        {"float4(0.5)", "0.5"},
        {"float8('2.5')", "2.5"},
        {"decimal(3.14159, 5, 2)", "3.14"},
        {"decimal(12345678901234567, 19, 0)", "12345678901234567"},
        {"char('ab', 4)", "ab  "},
        {"char(12)", "12"},
        {"varchar('ab  ')", "ab"},
        {"varchar('abcdef', 3)", "abc"},
        {"hex(byte('ab', 3))", "616200"},
        // Dates.
        {"date('03.02.2001')", "2001-02-03"},
        {"date(' 3. 2.2001 10:20:30')", "2001-02-03 10:20:30"},
        {"date_part('year', '03.02.2001')", "2001"},
        {"date_part('month', '03.02.2001')", "2"},
        {"date_part('day', ('03.02.2001'))", "3"},
        {"date_part('quarter', '15.08.2001')", "3"},
        {"date_part('week', '03.02.2001')", "5"},
        {"date_part('hour', '03.02.2001 10:20:30')", "10"},
        {"date_part('minute', '03.02.2001 10:20:30')", "20"},
        {"date_part('second', '03.02.2001 10:20:30')", "30"},
        {"date_part('hour', '03.02.2001')", "0"},
        // LIKE is case-sensitive and knows the escaped set.
        {"'ABC' LIKE 'abc'", "0"},
        {"'abc' LIKE 'a%'", "1"},
        {"'abc' LIKE 'a_c'", "1"},
        {"'abc' LIKE '%c%'", "1"},
        {"'abc' LIKE '%d%'", "0"},
        {"'aXbXc' LIKE '%X_X%'", "1"},
        {"'aXbbXc' LIKE '%X_X%'", "0"},
        {"'aXbXc' LIKE 'a%X%c'", "1"},
        {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", "1"},
        {"'abc' LIKE 'a\\_c' ESCAPE '\\'", "0"},
        {"'50%' LIKE '50\\%' ESCAPE '\\'", "1"},
        {"'a\\b' LIKE 'a\\\\b' ESCAPE '\\'", "1"},
        {"'emp   ' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "1"},
        {"'emp' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "0"},
        {"'emp_names ' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "0"},
        {"'xb' LIKE 'x\\[a-c\\]' ESCAPE '\\'", "1"},
        {"'xd' LIKE 'x\\[a-c\\]' ESCAPE '\\'", "0"},
        {"'x' LIKE NULL", kNull},
    };
    for (const Case &c : cases) {
        const Rows rows = query(std::string("select ") + c.expr);
        ASSERT_EQ(rows.size(), 1u) << c.expr;
        EXPECT_EQ(rows[0][0], c.expected) << c.expr;
    }
}

TEST_F(FunctionsTest, RefuseArgumentsOutsideTheirDomain) {
    const Case cases[] = {
        {"log(0)", "log"},
        {"log(-1)", "log"},
        {"sqrt(-1)", "sqrt"},
        {"int1(128)", "overflow"},
        {"int2(40000)", "overflow"},
        {"int4(3e10)", "overflow"},
        {"int4('abc')", "not a number"},
        {"float8('0x10')", "not a number"},
        {"float8('nan')", "not a number"},
        {"char('x', 2000000000)", "too big"},
        {"mod(5, 0)", "division by zero"},
        {"decimal(123456, 5, 2)", "decimal overflow"},
        {"date('31.02.2001')", "not a valid date"},
        {"date_part('year', 'garbage')", "not a valid date"},
        {"date_part('fortnight', '03.02.2001')", "unknown unit"},
        {"'a' LIKE 'x\\[a' ESCAPE '\\'", "unclosed"},
        {"'a' LIKE 'a' ESCAPE 'xy'", "single character"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(error_of(std::string("select ") + c.expr).find(c.expected), std::string::npos)
            << c.expr;
    }
}

TEST_F(FunctionsTest, LeftCallsNextToLeftJoin) {
    exec("create table a (id integer, name varchar(10))");
    exec("create table b (id integer, tag varchar(10))");
    exec("insert into a values (1, 'alpha'), (2, 'beta')");
    exec("insert into b values (1, 'one')");
    const Rows rows = query(
        "select left(a.name, 2), right(a.name, 2), b.tag from a left join b on a.id = b.id "
        "order by a.id");
    EXPECT_EQ(rows, (Rows{{"al", "ha", "one"}, {"be", "ta", kNull}}));
}

// Sets the time zone for the life of the object, so that local time and
// UTC differ by a known offset while a test runs.
class TimeZone {
  public:
    explicit TimeZone(const char *zone) {
        if (const char *tz = std::getenv("TZ")) {
            saved_ = tz;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// The clock's reading of a local date and time.
std::time_t local_seconds(const esql::dialect::Date &d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(FunctionsTest, DateTodayAndNowAreCurrentDates) {
    TimeZone zone("Asia/Kathmandu");  // UTC+05:45
    const std::time_t before = std::time(nullptr);
    const Rows rows = query("select date('today'), date('now'), date_part('year', date('now'))");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(rows.size(), 1u);
    esql::dialect::Date today, now;
    ASSERT_TRUE(esql::dialect::parse_date(rows[0][0], today));
    ASSERT_TRUE(esql::dialect::parse_date(rows[0][1], now));
    EXPECT_FALSE(today.has_time);
    EXPECT_TRUE(now.has_time);
    // now is the local time of the system clock while the query ran ...
    const std::time_t at = local_seconds(now);
    EXPECT_LE(before, at) << rows[0][1];
    EXPECT_LE(at, after) << rows[0][1];
    // ... and today is its date at midnight.
    esql::dialect::Date midnight = now;
    midnight.hour = midnight.minute = midnight.second = 0;
    midnight.has_time = false;
    EXPECT_EQ(esql::dialect::canonical_date(today), esql::dialect::canonical_date(midnight));
    EXPECT_EQ(rows[0][2], std::to_string(now.year));
}

}  // namespace

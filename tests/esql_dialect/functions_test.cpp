// Ingres's scalar functions and LIKE, evaluated through the dialect.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dialect_fixture.h"
#include "function_cases.h"

namespace {

struct Case {
    const char *expr;
    // A fragment of the error message here, not a result.
    const char *expected;
};

class FunctionsTest : public DialectTest {};

TEST_F(FunctionsTest, GiveIngresResults) {
    for (const FunctionCase &c : kFunctionCases) {
        const Rows rows = query(std::string("select ") + c.expr);
        // Stops the test if the query failed or gave no row, since rows[0] below would then not
        // exist.
        ASSERT_EQ(rows.size(), 1u) << c.expr;
        EXPECT_EQ(rows[0][0], c.expected) << c.expr;
    }
}

TEST_F(FunctionsTest, RefuseArgumentsOutsideTheirDomain) {
    // Some values lie just past a limit: int1 ends at 127, so 128 overflows. decimal(123456, 5, 2)
    // leaves 5 - 2 = 3 digits before the point for a number that has six. '0x10' and 'nan' are
    // spellings the C library's strtod accepts, yet float8 must refuse them.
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
        // A call that wrongly succeeds returns "", which contains none of the fragments, so it
        // fails here too.
        EXPECT_NE(error_of(std::string("select ") + c.expr).find(c.expected), std::string::npos)
            << c.expr;
    }
}

TEST_F(FunctionsTest, LeftCallsNextToLeftJoin) {
    exec("create table a (id integer, name varchar(10))");
    exec("create table b (id integer, tag varchar(10))");
    exec("insert into a values (1, 'alpha'), (2, 'beta')");
    exec("insert into b values (1, 'one')");
    // Uses left as a function and as a join keyword in one statement. Row 2 has no partner in b,
    // so its tag is NULL.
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
            // Copies the value, because the setenv below may invalidate the pointer from getenv.
            saved_ = tz;
        }
        setenv("TZ", zone, 1);
        // Makes the C library reread TZ.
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
    // Empty when TZ was not set, in which case the destructor removes the variable instead of
    // setting it to "".
    std::optional<std::string> saved_;
};

// The clock's reading of a local date and time.
std::time_t local_seconds(const esql::dialect::Date &d) {
    // struct tm counts years from 1900 and months from 0, so February 2001 is stored as 101 and 1.
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    // Lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(FunctionsTest, DateTodayAndNowAreCurrentDates) {
    // Must be in force before the query runs. With this offset, a reading in UTC would miss the
    // window checked below by 5:45 hours.
    TimeZone zone("Asia/Kathmandu");  // UTC+05:45
    // Taken on either side of the query, so a clock that ticks in between does not break the
    // comparison.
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
    // Clearing has_time as well as the hours makes the canonical text a bare date, the form
    // expected of today.
    midnight.hour = midnight.minute = midnight.second = 0;
    midnight.has_time = false;
    EXPECT_EQ(esql::dialect::canonical_date(today), esql::dialect::canonical_date(midnight));
    EXPECT_EQ(rows[0][2], std::to_string(now.year));
}

}  // namespace

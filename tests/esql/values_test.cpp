// Result descriptions and value transfer into descriptor slots.
#include <cstring>

#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

// Checks how result columns are described and how values move between SQL and the slots of a
// descriptor area, in both directions. The fixture opens an autocommit session, and fetch_first
// carries most tests: the caller sets up slot 0 for a host type, and the helper prepares, opens
// and fetches one row into it. A refused value shows up as a fetch result of 0 with a negated
// IIERR code in sqlca.sqlcode, while a value that was delivered but cut short shows up in the
// sqlwarn flags.
class ValueTest : public Installation {
  protected:
    void SetUp() override {
        Installation::SetUp();
        ASSERT_EQ(connect("shop"), 0) << error_text();
        ASSERT_EQ(exec("set AUTOCOMMIT on"), 0);
    }

    // Prepares `query`, opens it and fetches its first row into `out`, whose
    // slot 0 the caller has already set.
    int fetch_first(const std::string &query, Area &out) {
        // Both names are used again on each call and the cursor is not closed here, so a later
        // call prepares and opens over what the earlier one left.
        if (prepare("v", query) < 0 || open_cursor("vc", "v") < 0) {
            // -1 marks a failure before the fetch, which keeps it apart from the 0 of a fetch that
            // delivered no row.
            return -1;
        }
        return fetch("vc", out);
    }
};

TEST_F(ValueTest, DeclaredColumnsAreDescribedBeforeAnyFetch) {
    ASSERT_EQ(exec_immediate(
                  "create table t(i integer not null, s smallint, t1 integer1, f float, r float4, "
                  "m money, d date, c char(10) not null, v varchar(20), x text)"),
              0)
        << error_text();
    ASSERT_EQ(prepare("s", "select i, s, t1, f, r, m, d, c, v, x from t"), 0) << error_text();
    Area da(10);
    // The table is empty and no cursor is open, so the types can come only from the column
    // declarations.
    ASSERT_EQ(describe("s", da), 0);
    // A negative type marks a column that may be null; i and c, declared not null, are positive. A
    // len of 0 here means that the length is not checked.
    struct Expect {
        const char *name;
        short type, len;
    } want[] = {
        {"i", IISQ_INT_TYPE, 4},  {"s", -IISQ_INT_TYPE, 2}, {"t1", -IISQ_INT_TYPE, 1},
        {"f", -IISQ_FLT_TYPE, 8}, {"r", -IISQ_FLT_TYPE, 4}, {"m", -IISQ_MNY_TYPE, 0},
        {"d", -IISQ_DTE_TYPE, 0}, {"c", IISQ_CHA_TYPE, 10}, {"v", -IISQ_VCH_TYPE, 20},
        {"x", -IISQ_TXT_TYPE, 0},
    };
    ASSERT_EQ(da.get()->sqld, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(want[i].name);
        const IISQLVAR &v = da.slot(i);
        // The name is built from its stored length and does not rely on a terminating NUL.
        EXPECT_EQ(std::string(v.sqlname.sqlnamec, v.sqlname.sqlnamel), want[i].name);
        EXPECT_EQ(v.sqltype, want[i].type);
        if (want[i].len) {
            EXPECT_EQ(v.sqllen, want[i].len);
        }
    }
}

TEST_F(ValueTest, IntegerSlotsRefuseWhatDoesNotFit) {
    // The cases sit on both sides of the limits: 2147483647 fits four bytes and 2147483648 does
    // not, -40000 is below the two-byte minimum of -32768, and 300 is beyond one byte. A decimal
    // passes only without a fraction (4.0 but not 4.5), and text only if it is a whole number
    // apart from surrounding blanks.
    struct Case {
        const char *expr;
        short len;
        int error;
        long long value;
    } cases[] = {
        {"2147483647", 4, 0, 2147483647},         {"-2147483648", 4, 0, -2147483648LL},
        {"2147483648", 4, IIERR_OUT_OF_RANGE, 0}, {"3000000000", 4, IIERR_OUT_OF_RANGE, 0},
        {"-40000", 2, IIERR_OUT_OF_RANGE, 0},     {"300", 1, IIERR_OUT_OF_RANGE, 0},
        {"9000000000", 8, 0, 9000000000LL},       {"4.0", 4, 0, 4},
        {"4.5", 4, IIERR_CONVERSION, 0},          {"' 42 '", 4, 0, 42},
        {"'42abc'", 4, IIERR_CONVERSION, 0},      {"x'00'", 4, IIERR_CONVERSION, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Area out(1);
        out.set_output(0, IISQ_INT_TYPE, c.len, true);
        int got = fetch_first(std::string("select ") + c.expr, out);
        if (c.error) {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(sqlca.sqlcode, -c.error);
            continue;
        }
        ASSERT_EQ(got, 1) << error_text();
        long long v = 0;
        switch (c.len) {
            case 8:
                // The eight-byte value is copied out bytewise, so sqldata need not be aligned for
                // a long long.
                std::memcpy(&v, out.slot(0).sqldata, 8);
                break;
            default:
                v = out.int_value(0);
        }
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(ValueTest, FloatSlotsTakeNumbersOnly) {
    struct Case {
        const char *expr;
        int error;
        double value;
    } cases[] = {
        {"2.5", 0, 2.5}, {"7", 0, 7.0}, {"'1e3'", 0, 1000.0}, {"'abc'", IIERR_CONVERSION, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Area out(1);
        out.set_output(0, IISQ_FLT_TYPE, 8, false);
        int got = fetch_first(std::string("select ") + c.expr, out);
        if (c.error) {
            EXPECT_EQ(sqlca.sqlcode, -c.error);
            continue;
        }
        ASSERT_EQ(got, 1) << error_text();
        // Exact comparison works because 2.5, 7 and 1000 all have exact binary representations.
        EXPECT_EQ(out.float_value(0), c.value);
    }
}

TEST_F(ValueTest, TextCutToItsBufferSetsTheTruncationWarning) {
    Area out(1);
    out.set_output(0, IISQ_CHA_TYPE, 5, false);
    // Marks the buffer to show how far the fetch writes: the text takes bytes 0 to 4 and the NUL
    // byte 5, so byte 6 must still be 'x'.
    std::memset(out.slot(0).sqldata, 'x', 8);
    ASSERT_EQ(fetch_first("select 'abcdefgh'", out), 1) << error_text();
    EXPECT_EQ(out.text(0), "abcde");
    EXPECT_EQ(out.slot(0).sqldata[6], 'x');  // nothing written past the NUL
    // Cutting text is a warning and not an error: the row is delivered and sqlcode stays 0.
    // sqlwarn0 is raised together with the specific flag.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlcode, 0);

    Area exact(1);
    exact.set_output(0, IISQ_CHA_TYPE, 5, false);
    ASSERT_EQ(fetch_first("select 'abcde'", exact), 1);
    EXPECT_EQ(exact.text(0), "abcde");
    // Five characters fill the slot exactly without a cut, and the flag set by the earlier fetch
    // has been cleared.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 0);
}

TEST_F(ValueTest, NullNeedsAnIndicator) {
    Area with(1);
    with.set_output(0, IISQ_INT_TYPE, 4, true);
    ASSERT_EQ(fetch_first("select null", with), 1);
    // With an indicator a null counts as a normal row, and -1 in the indicator marks it.
    EXPECT_EQ(with.indicator(0), -1);

    Area without(1);
    without.set_output(0, IISQ_INT_TYPE, 4, false);
    // Without an indicator the program could not tell a null from a number, so the fetch fails
    // instead of delivering a made-up value.
    EXPECT_EQ(fetch_first("select null", without), 0);
    EXPECT_EQ(sqlca.sqlcode, -IIERR_NULL_NO_INDICATOR);
}

TEST_F(ValueTest, FewerSlotsThanColumnsWarns) {
    Area out(1);
    out.set_output(0, IISQ_INT_TYPE, 4, false);
    ASSERT_EQ(fetch_first("select 1, 2", out), 1);
    EXPECT_EQ(out.int_value(0), 1);
    // The second column has no slot and is dropped; the first still arrives, and sqlwarn3 reports
    // the mismatch.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, 'W');
}

TEST_F(ValueTest, DateParametersAndResultsUseTheDateFormat) {
    ASSERT_EQ(exec_immediate("create table ev(id integer, at date)"), 0) << error_text();
    ASSERT_EQ(prepare("ins", "insert into ev values(?, ?)"), 0);
    struct Row {
        int id;
        // The second date pads its day and month with blanks and must come back as 05.03.1999.
        // Only the first carries a time, and only its result shows one.
        const char *at;
    } data[] = {{1, "21.03.1999 10:20:30"}, {2, " 5. 3.1999"}, {3, "01.12.1998"}};
    for (const auto &r : data) {
        Area in(2);
        in.add_int(r.id);
        in.add_text(r.at);
        ASSERT_EQ(execute("ins", &in), 0) << error_text();
    }
    EXPECT_EQ(rows("select id, at from ev order by at"),
              (std::vector<std::string>{"3|01.12.1998", "2|05.03.1999", "1|21.03.1999 10:20:30"}));
    Area bad(2);
    bad.add_int(4);
    bad.add_text("not a date");
    // The text is rejected when the statement is executed, and no fourth row is stored.
    EXPECT_LT(execute("ins", &bad), 0);
    EXPECT_EQ(scalar("select count(*) from ev"), 3);
}

// Dates are made and moved alike under every date format; only how they
// are written differs.
TEST_F(ValueTest, DateArithmeticUnderEveryDateFormat) {
    struct Style {
        const char *name;
        const char *moved;  // 15.03.2021 + '1 month 3 hours'
        const char *made;   // cast('24.12.2024' as date)
    } styles[] = {{"GERMAN", "15.04.2021 03:00:00", "24.12.2024"},
                  {"FINLAND", "2021-04-15 03:00:00", "2024-12-24"},
                  {"MULTINATIONAL4", "15/04/2021 03:00:00", "24/12/2024"},
                  {"US", "15-apr-2021 03:00:00", "24-dec-2024"}};
    for (const Style &st : styles) {
        SCOPED_TRACE(st.name);
        // The format is set between the two sessions, so that each new one starts with the style
        // under test.
        ASSERT_EQ(disconnect(), 0);
        setenv("II_DATE_FORMAT", st.name, 1);
        ASSERT_EQ(connect("shop"), 0) << error_text();
        // The literals stay the same for all styles, so reading them must not depend on the output
        // format. '01/03/2021' is taken day first even under US: from 1 March to 15 March is 14
        // days, whereas 3 January would give 71.
        EXPECT_EQ(rows("select date('15.03.2021') + '1 month 3 hours', cast('24.12.2024' as date), "
                       "date('2021-03-15') - date('01/03/2021')"),
                  (std::vector<std::string>{std::string(st.moved) + "|" + st.made + "|14 days"}));
    }
    unsetenv("II_DATE_FORMAT");
}

TEST_F(ValueTest, UnsupportedHostTypesAreErrors) {
    ASSERT_EQ(prepare("p", "select ?"), 0);
    Area in(1);
    in.add_int(1);
    in.slot(0).sqltype = IISQ_MNY_TYPE;
    // The parameter is checked when the cursor is opened, so the error comes from this call and
    // not from a later fetch.
    EXPECT_EQ(open_cursor("c", "p", &in), -IIERR_BAD_HOST_TYPE);
    in.slot(0).sqltype = IISQ_INT_TYPE;
    // The type is valid again, but an integer of three bytes is not an accepted size.
    in.slot(0).sqllen = 3;
    EXPECT_EQ(open_cursor("c", "p", &in), -IIERR_BAD_HOST_TYPE);
}

}  // namespace
}  // namespace esqltest

// Date columns: values in the session's format compare, sort, index and
// insert as dates; anything else is refused.
#include "dialect_fixture.h"

namespace {

using esql::dialect::Date;
using esql::dialect::DateStyle;

// The day comes first in the dotted and slashed forms, so 03/02/2001 is 3 February. Blanks may
// stand in for leading zeros or surround the text, and has_time tells a date with a written time
// from one without.
TEST(ParseDate, AcceptsTheWrittenForms) {
    struct Case {
        const char *text;
        Date expected;
    };
    const Case cases[] = {
        {"03.02.2001", {2001, 2, 3, 0, 0, 0, false}},
        {" 3. 2.2001", {2001, 2, 3, 0, 0, 0, false}},
        {"3.2.2001", {2001, 2, 3, 0, 0, 0, false}},
        {"  03.02.2001  ", {2001, 2, 3, 0, 0, 0, false}},
        {"31.12.1999 23:59:58", {1999, 12, 31, 23, 59, 58, true}},
        {" 1. 2.2001  9: 5: 0", {2001, 2, 1, 9, 5, 0, true}},
        {"03.02.2001 10:20", {2001, 2, 3, 10, 20, 0, true}},
        {"29.02.2000", {2000, 2, 29, 0, 0, 0, false}},
        {"2001-02-03", {2001, 2, 3, 0, 0, 0, false}},
        {"2001-02-03 10:20:30", {2001, 2, 3, 10, 20, 30, true}},
        {"03/02/2001", {2001, 2, 3, 0, 0, 0, false}},
        {"03-Feb-2001", {2001, 2, 3, 0, 0, 0, false}},
    };
    for (const Case &c : cases) {
        Date d;
        ASSERT_TRUE(esql::dialect::parse_date(c.text, d)) << c.text;
        // std::tie joins the seven fields into one comparison, so a wrong field fails the case
        // whichever it is.
        EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second, d.has_time),
                  std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                           c.expected.minute, c.expected.second, c.expected.has_time))
            << c.text;
    }
}

// Each text breaks one rule: 29.02.2001 is not in a leap year, 03.02.01 has a two-digit year,
// 24:00:00 and 10:60 are out of range, a lone 10 has no minutes, and 20010203 has no separators.
TEST(ParseDate, RefusesWhatIsNoDate) {
    for (const char *text :
         {"", "   ", "hello", "31.02.2001", "29.02.2001", "03.13.2001", "00.01.2001", "32.01.2001",
          "03.02.01", "03.02.2001 24:00:00", "03.02.2001 10:60", "03.02.2001x", "03.02.2001 10",
          "2001-02-03T", "2001-2-3-4", "03-xyz-2001", "20010203"}) {
        Date d;
        EXPECT_FALSE(esql::dialect::parse_date(text, d)) << text;
    }
}

// The stored text may be in any accepted form and is written out anew, so " 5. 3.1999" becomes
// 05.03.1999. A time is added only if the stored text has one, and years keep four digits, as in
// 0099.
TEST(FormatDate, WritesTheSessionStyle) {
    struct Case {
        const char *stored;
        DateStyle style;
        const char *expected;
    };
    const Case cases[] = {
        {"2001-02-03", DateStyle::german, "03.02.2001"},
        {" 5. 3.1999", DateStyle::german, "05.03.1999"},
        {"2001-02-03 04:05:06", DateStyle::german, "03.02.2001 04:05:06"},
        {"03.02.2001", DateStyle::iso, "2001-02-03"},
        {"03.02.2001 10:20:30", DateStyle::multinational4, "03/02/2001 10:20:30"},
        {"03.02.2001", DateStyle::us, "03-feb-2001"},
        {"0099-12-31 23:59:09", DateStyle::iso, "0099-12-31 23:59:09"},
        {"", DateStyle::german, ""},
    };
    for (const Case &c : cases) {
        // Starting from a non-empty text shows that the empty date really writes an empty result
        // instead of leaving the string alone.
        std::string out = "unchanged";
        ASSERT_TRUE(esql::dialect::format_date(c.stored, c.style, out)) << c.stored;
        EXPECT_EQ(out, c.expected);
    }
    // Text that is no date returns false and leaves the caller's string as it was.
    std::string out = "unchanged";
    EXPECT_FALSE(esql::dialect::format_date("garbage", DateStyle::german, out));
    EXPECT_EQ(out, "unchanged");
}

TEST(DateStyle, FromEnvironmentName) {
    // Starts as a style that none of the names below select, so the first check cannot pass by
    // accident.
    DateStyle s = DateStyle::us;
    EXPECT_TRUE(esql::dialect::date_style_from_name("german", s));
    EXPECT_EQ(s, DateStyle::german);
    EXPECT_TRUE(esql::dialect::date_style_from_name("", s));
    EXPECT_EQ(s, DateStyle::german);
    EXPECT_TRUE(esql::dialect::date_style_from_name("SWEDEN", s));
    EXPECT_EQ(s, DateStyle::iso);
    EXPECT_FALSE(esql::dialect::date_style_from_name("KLINGON", s));
}

// The ids are not in date order: by date the rows run 2, 3, 1, 4. Row 4 alone has a time, and row
// 5 is NULL, so it drops out of comparisons.
class DateColumnTest : public DialectTest {
  protected:
    void SetUp() override {
        DialectTest::SetUp();
        exec("create table ev (id integer not null primary key, d date)");
        exec("insert into ev values (1, '03.02.2001')");
        exec("insert into ev values (2, ' 5. 3.1999')");
        exec("insert into ev values (3, '31.12.2000')");
        exec("insert into ev values (4, '01.01.2002 10:20:30')");
        exec("insert into ev values (5, NULL)");
    }
};

TEST_F(DateColumnTest, FoundByLiteralAndByParameter) {
    EXPECT_EQ(query("select id from ev where d = '03.02.2001'"), (Rows{{"1"}}));
    // All three spellings mean 3 February 2001 and must find row 1, with the parameter on either
    // side of the equals sign.
    for (const char *param : {"03.02.2001", " 3. 2.2001", "2001-02-03"}) {
        EXPECT_EQ(query("select id from ev where d = ?", {param}), (Rows{{"1"}})) << param;
        EXPECT_EQ(query("select id from ev where ? = d", {param}), (Rows{{"1"}})) << param;
    }
    EXPECT_EQ(query("select id from ev where d = ?", {" 5. 3.1999"}), (Rows{{"2"}}));
    // Rows 1 and 4 are later; row 3 falls on the day itself and does not count.
    EXPECT_EQ(query("select count(*) from ev where d > '31.12.2000'"), (Rows{{"2"}}));
    // The upper bound has no time and so means the start of that day, which leaves out row 4 at
    // 10:20:30.
    EXPECT_EQ(query("select id from ev where d between '01.01.2000' and '01.01.2002' order by id"),
              (Rows{{"1"}, {"3"}}));
}

// Sorted as plain text the order would be 2, 4, 1, 3, because "01." comes before "03." and "31.";
// the expected 2, 3, 1, 4 needs a comparison by date.
TEST_F(DateColumnTest, OrderIsChronological) {
    EXPECT_EQ(query("select id from ev where d is not null order by d"),
              (Rows{{"2"}, {"3"}, {"1"}, {"4"}}));
    EXPECT_EQ(query("select id from ev where d is not null order by d desc"),
              (Rows{{"4"}, {"1"}, {"3"}, {"2"}}));
    // The values come back as they were inserted, blanks included. As text the maximum would be
    // 31.12.2000.
    EXPECT_EQ(query("select min(d), max(d) from ev"),
              (Rows{{" 5. 3.1999", "01.01.2002 10:20:30"}}));
}

TEST_F(DateColumnTest, IndexedAndUniqueByValue) {
    exec("create unique index ev_d on ev (d)");
    // With indexed by, the statement fails if the index cannot be used, so this shows that the
    // lookup goes through ev_d even for another spelling.
    EXPECT_EQ(query("select id from ev indexed by ev_d where d = ?", {" 3. 2.2001"}),
              (Rows{{"1"}}));
    // The id 6 is new, so only the date can clash: 2001-02-03 is the same day as row 1's
    // 03.02.2001.
    EXPECT_NE(error_of("insert into ev values (6, '2001-02-03')").find("UNIQUE"),
              std::string::npos);
}

// A query returns the stored text, and format_date gives it the session's form afterwards, which
// turns " 5. 3.1999" into 05.03.1999.
TEST_F(DateColumnTest, FetchedInTheSessionFormat) {
    std::vector<std::string> shown;
    for (const Row &r : query("select d from ev where d is not null order by d")) {
        std::string out;
        ASSERT_TRUE(esql::dialect::format_date(r[0], DateStyle::german, out)) << r[0];
        shown.push_back(out);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"05.03.1999", "31.12.2000", "03.02.2001",
                                               "01.01.2002 10:20:30"}));
}

TEST_F(DateColumnTest, RefusesWhatIsNoDate) {
    // The quotes belong to the SQL, so the last two values arrive as an integer and a decimal
    // number, and these are refused as well.
    for (const char *value : {"'hello'", "'31.02.2001'", "'03.02.01'", "20010203", "3.5"}) {
        EXPECT_NE(error_of(std::string("insert into ev values (9, ") + value + ")")
                      .find("not a valid date"),
                  std::string::npos)
            << value;
    }
    EXPECT_NE(error_of("insert into ev values (9, ?)", {"30.02.2001"}).find("not a valid date"),
              std::string::npos);
    EXPECT_NE(error_of("update ev set d = 'soon' where id = 1").find("not a valid date"),
              std::string::npos);
    // A refused statement must leave nothing behind: no row 9, and the old date in row 1.
    EXPECT_EQ(query("select count(*) from ev where id = 9"), (Rows{{"0"}}));
    EXPECT_EQ(query("select d from ev where id = 1"), (Rows{{"03.02.2001"}}));
}

// Ingres's empty date: accepted, shown empty, ordered before every date.
TEST_F(DateColumnTest, EmptyDateSortsFirst) {
    exec("insert into ev values (6, '')");
    // The empty date is not NULL, so it passes the condition that removes row 5 and comes ahead of
    // row 2, the earliest real date.
    EXPECT_EQ(query("select id from ev where d is not null order by d limit 2"),
              (Rows{{"6"}, {"2"}}));
    EXPECT_EQ(query("select id from ev where d = ''"), (Rows{{"6"}}));
}

TEST_F(DateColumnTest, AddedColumnIsChecked) {
    // The column is added after the table was made and filled, and must get the same check and the
    // same comparison by value as d.
    exec("alter table ev add column due date");
    exec("update ev set due = '01.01.2003' where id = 1");
    EXPECT_NE(error_of("update ev set due = 'later' where id = 2").find("not a valid date"),
              std::string::npos);
    EXPECT_EQ(query("select id from ev where due = '2003-01-01'"), (Rows{{"1"}}));
}

TEST_F(DateColumnTest, DatePartOfStoredDates) {
    // Row 2 is stored as " 5. 3.1999", and its month comes back as 3 without a leading zero.
    EXPECT_EQ(query("select date_part('year', d), date_part('month', d) from ev where id in (2, 4) "
                    "order by id"),
              (Rows{{"1999", "3"}, {"2002", "1"}}));
}

// Intervals move dates by the calendar; dates subtract to intervals.
TEST_F(DateColumnTest, ArithmeticWithIntervals) {
    // Restricting to id 1 yields exactly one row per expression, with d being 03.02.2001.
    for (const FunctionCase &c : kDateArithmeticCases) {
        EXPECT_EQ(query(std::string("select ") + c.expr + " from ev where id = 1"),
                  (Rows{{c.expected}}))
            << c.expr;
    }
    EXPECT_EQ(query("select id from ev where d + '1 day' = '04.02.2001'"), (Rows{{"1"}}));
    EXPECT_EQ(query("select count(*) from ev where date('03.02.2001') = d"), (Rows{{"1"}}));
    // A result past the year 9999 is reported as an error and not returned as a date.
    EXPECT_NE(error_of("select date('31.12.9999') + '1 day'").find("out of range"),
              std::string::npos);
}

}  // namespace

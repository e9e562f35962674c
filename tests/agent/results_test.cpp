// What a client gets back through the agent and the real runtime: each case
// is a statement and the exact rows, row count or error class it must give.
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

#include "tests/agent/agent_harness.h"

using namespace agent_test;
using zoq::Code;

namespace {

// The fixtures below set up tables with plain statements, then send the case's sql through
// outcome(), which turns the whole reply into one string. Comparing that string with expected
// checks kind, values, order and column count at once, so a case needs no code of its own. An
// error is compared by its SQLSTATE alone, because its text goes out through a separate parameter.
struct Case {
    const char *sql;
    // "rows: a|b; c|d", "count: N" or "error: SQLSTATE".
    const char *expected;
};

// Must stay in the namespace of Case, where GoogleTest finds it by argument-dependent lookup;
// without it a failing case is shown as the raw bytes of two pointers.
void PrintTo(const Case &c, std::ostream *os) {
    *os << '"' << c.sql << '"';
}

// Runs sql with execute direct and renders what came back as Case::expected
// spells it; an error also gives its text after the SQLSTATE.
std::string outcome(Session &s, const std::string &sql, std::string *error_text = nullptr) {
    // Command, text and an empty parameter list make up one request. The flush has to come before
    // the first next(), which waits for the reply.
    s.command(Code::ExecuteDirect, 1, 1000);
    s.sql_text(sql);
    s.params({});
    s.flush();
    // Call this only once m is known to hold a Diagnostic: std::get throws on any other message.
    auto as_error = [&](const zoq::Message &m) -> std::string {
        const auto &d = std::get<zoq::Diagnostic>(m);
        if (error_text) {
            *error_text = d.text;
        }
        return "error: " + d.sqlstate;
    };
    // An error can take the place of the row description, the result kind, the count or a row, so
    // each of these reads checks for one before it unpacks the message.
    zoq::Message m = s.next();
    if (std::holds_alternative<zoq::Diagnostic>(m)) {
        return as_error(m);
    }
    // Kept in a variable because m is overwritten by the next read, while the row loop still needs
    // the width. A statement without rows must send a description too, or std::get throws here.
    const std::size_t ncols = std::get<zoq::RowDescription>(m).columns.size();
    if (std::holds_alternative<zoq::Diagnostic>(m = s.next())) {
        return as_error(m);
    }
    // Read before the loop below replaces m.
    const bool has_rows = std::get<zoq::ResultKind>(m).has_rows;
    // Warnings may stand before the count and are skipped; the first real error ends the run. The
    // loop leaves the first message that is no diagnostic in m, and that must be the count.
    while (std::holds_alternative<zoq::Diagnostic>(m = s.next())) {
        if (!std::get<zoq::Diagnostic>(m).warning) {
            return as_error(m);
        }
    }
    const std::int32_t count = std::get<zoq::Count>(m).n;
    // For a query the count is read but not reported, since its rows follow.
    if (!has_rows) {
        return "count: " + std::to_string(count);
    }
    // An empty result stays exactly "rows:", with no trailing blank.
    std::string rows = "rows:";
    for (;;) {
        // The column count is passed in because next() is told here how wide a row is.
        m = s.next(zoq::Completion::RowsEnd, ncols);
        // Unlike the loop before the count, this one treats a diagnostic of either kind as the end
        // of the run.
        if (std::holds_alternative<zoq::Diagnostic>(m)) {
            return as_error(m);
        }
        if (std::holds_alternative<zoq::RowsEnd>(m)) {
            return rows;
        }
        const auto &row = std::get<zoq::Row>(m);
        // "rows:" is 5 characters long, so a greater length means a row is already there. Rows 1
        // and 2 give "rows: 1" and then "rows: 1; 2".
        rows += rows.size() > 5 ? "; " : " ";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            rows += (i ? "|" : "") + value_text(row.values[i]);
        }
    }
}

// A session on the demo database; each table of cases runs its set-up first.
class Results : public ::testing::TestWithParam<Case> {
  protected:
    // Each test gets its own installation and agent, so the same table names can be created again
    // in the next case.
    void SetUp() override { r_ = start_session(inst_); }
    void TearDown() override {
        // The session has to go first: the agent ends when its client closes, and wait_exit would
        // otherwise wait for an agent that is still serving.
        r_.session.reset();
        // Status 0 is required even after statements that failed, so an SQL error must not end the
        // agent with a failure.
        EXPECT_EQ(wait_exit(r_.agent.pid), 0) << inst_.log();
    }
    // Valid only between SetUp and the reset in TearDown.
    Session &s() { return *r_.session; }
    // For TEST_P bodies only, because GetParam() has no value in a TEST_F. The TEST_F cases on
    // this fixture call exec_sql and outcome themselves.
    void run_case(const std::vector<std::string> &setup) {
        for (const std::string &sql : setup) {
            exec_sql(s(), sql);
        }
        std::string text;
        // The error text is no part of the comparison; it is printed on a mismatch to show why a
        // statement failed.
        EXPECT_EQ(outcome(s(), GetParam().sql, &text), GetParam().expected) << text;
    }

    // Declared before r_ so that it outlives the agent and session, which were started from it.
    Installation inst_;
    Running r_;
};

// ---- Statement kinds and row counts ----------------------------------------

class StatementKinds : public Results {};

// Each case starts from the rows 1, 2 and 3, whatever another case did to its own table.
TEST_P(StatementKinds, GiveTheirRowsOrCount) {
    run_case({"create table t (a integer)", "insert into t values (1)", "insert into t values (2)",
              "insert into t values (3)"});
}

// Leading comments, blanks, parentheses and WITH must not hide what the statement is. A WITH
// before insert or delete gives a count: q yields y = 1, so the delete hits one row. The update
// touches all three rows, while create table and a delete that matches nothing both give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementKinds,
    ::testing::Values(
        Case{"select 1", "rows: 1"}, Case{"/* c */ select 1", "rows: 1"},
        Case{"-- c\nselect 2", "rows: 2"}, Case{"(select 3)", "rows: 3"},
        Case{" ( (select a from t where a = 3) );", "rows: 3"},
        Case{"with q as (select 4 as y) select y from q", "rows: 4"}, Case{"values (5)", "rows: 5"},
        Case{"/* all */ select a from t order by a", "rows: 1; 2; 3"},
        Case{"with q as (select 7 as y) insert into t select y from q", "count: 1"},
        Case{"with q as (select 1 as y) delete from t where a in (select y from q)", "count: 1"},
        Case{"update t set a = a + 10", "count: 3"}, Case{"create table u (b integer)", "count: 0"},
        Case{"-- note\ndelete from t where a > 100", "count: 0"}));

// A WITH that changes rows is no query: a read-only connection refuses it.
TEST_F(Results, ReadOnlyConnectionRefusesWithInsert) {
    exec_sql(s(), "create table t (a integer)");
    s().command(Code::SetAccessMode, 1, 1);
    s().flush();
    // The reply to the mode change is read here, or outcome() would take it for the start of its
    // own reply.
    EXPECT_EQ(s().count(), 0);
    EXPECT_EQ(outcome(s(), "with q as (select 1 as y) insert into t select y from q"),
              "error: S1001");
    // The same WITH prefix is accepted when a select follows, so the refusal depends on the
    // statement behind it and not on the word WITH.
    EXPECT_EQ(outcome(s(), "with q as (select 1 as y) select y from q"), "rows: 1");
    // Zero rows show that the refused insert stored nothing.
    EXPECT_EQ(outcome(s(), "select count(*) from t"), "rows: 0");
}

// A query gives the same rows however it is introduced: after comments of
// either form, or wholly in parentheses.
TEST_F(Results, LeadingCommentsAndParenthesesChangeNoRows) {
    exec_sql(s(), "create table t (a integer, b varchar(5))");
    // The null in the third row takes part in the query with a > 1, so its rendering is compared
    // too.
    exec_sql(s(), "insert into t values (1, 'x'), (2, 'y'), (3, null)");
    for (const std::string q :
         {"select a, b from t order by a", "select count(*) from t",
          "select b from t where a > 1 order by 1 desc",
          "with w as (select a from t) select sum(a) from w", "values (1, 'v')"}) {
        std::string why;
        // The undecorated query is the reference; its own rows are not spelled out here.
        const std::string plain = outcome(s(), q, &why);
        // rfind with position 0 is a prefix test. Without it a query that fails in both forms
        // would give equal error strings and pass.
        ASSERT_EQ(plain.rfind("rows:", 0), 0u) << q << ": " << plain << " " << why;
        // The newline ends a "--" comment, so the query after it is live text. The third form
        // mixes both comment styles with a tab, and the last puts blanks and a comment around the
        // parentheses.
        for (const std::string &dressed :
             {"/* comment */ " + q, "-- comment\n" + q, "--\n\t/* a */\n/* b */" + q, "(" + q + ")",
              " /* c */ ( " + q + " )"}) {
            EXPECT_EQ(outcome(s(), dressed), plain) << dressed;
        }
    }
}

// Expressions the runtime rewrites keep the column names they are written
// with.
TEST_F(Results, RewrittenExpressionsKeepTheirColumnNames) {
    exec_sql(s(), "create table t (a integer, d date)");
    std::vector<std::string> names;
    // Preparing is enough to get the column descriptions, so the table can stay empty.
    for (const zoq::Column &c : agent_test::prepare(
             s(), 2,
             "select cast('24.12.2024' as date), a / 2, d + '1 day', a - 1 as b, a from t")) {
        names.push_back(c.name);
    }
    // An expression without an alias is named by its own text, down to the blanks; "a - 1 as b"
    // takes its alias and a plain column its name.
    EXPECT_EQ(names, (std::vector<std::string>{"cast('24.12.2024' as date)", "a / 2", "d + '1 day'",
                                               "b", "a"}));
}

// ---- SQLSTATE classes -------------------------------------------------------

class ErrorClasses : public Results {};

// The row (1, 'a', 1) is what the constraint cases collide with.
TEST_P(ErrorClasses, CarryTheirStandardSqlstate) {
    run_case(
        {"create table e (id integer not null primary key, v varchar(5) not null, "
         "n smallint check (n > 0))",
         "insert into e values (1, 'a', 1)"});
}

// Three different constraints share 23000: id 1 is already taken, v is left out though it may not
// be null, and -1 fails the check n > 0. A missing table, a missing column and an existing table
// each have a state of their own. The last case shows that the set-up row can be read.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorClasses,
    ::testing::Values(Case{"selec 1", "error: 42000"}, Case{"select * from nosuch", "error: 42S02"},
                      Case{"select nosuch from e", "error: 42S22"},
                      Case{"create table e (x integer)", "error: 42S01"},
                      Case{"insert into e values (1, 'b', 2)", "error: 23000"},
                      Case{"insert into e (id, n) values (2, 2)", "error: 23000"},
                      Case{"insert into e values (3, 'c', -1)", "error: 23000"},
                      Case{"select v from e", "rows: a"}));

// ---- Text lengths -----------------------------------------------------------

class TextLengths : public Results {};

// The letter used here takes two bytes in UTF-8, so five of them fill varchar(10) exactly, as
// 'ABCD' fills char(4).
TEST_P(TextLengths, AreByteLengthsAndRefuseLongerValues) {
    run_case({"create table s (v varchar(10), c char(4), t text)",
              "insert into s (v, c) values ('\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84', "
              "'ABCD')"});
}

// Six two-byte letters are 12 bytes and too long for v, though only 6 characters. Cutting two of
// them to 3 bytes leaves one, since half a letter is not returned. Surplus trailing blanks are no
// error: 'ABC' with four blanks fits char(4). The number 12345678901 has 11 digits and is refused.
// Computed text is not held to its column's length, so replace() gives 11 characters. The literals
// are split before "e" because a hex escape would swallow that letter.
INSTANTIATE_TEST_SUITE_P(
    Table, TextLengths,
    ::testing::Values(
        Case{"select v, c from s", "rows: \xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84|ABCD"},
        Case{"select v || '\xc3\x96' from s",
             "rows: \xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x96"},
        Case{"select 'Gr\xc3\xbc\xc3\x9f"
             "e aus K\xc3\xb6ln'",
             "rows: Gr\xc3\xbc\xc3\x9f"
             "e aus K\xc3\xb6ln"},
        Case{"select varchar('\xc3\x84\xc3\x84', 3)", "rows: \xc3\x84"},
        Case{"insert into s (v) values ('toolongvalue')", "error: 22001"},
        Case{"insert into s (c) values ('ABCDEFG')", "error: 22001"},
        Case{"insert into s (c) values ('ABC    ')", "count: 1"},
        Case{"insert into s (v) values ('\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84')",
             "error: 22001"},
        Case{"insert into s (v) values (12345678901)", "error: 22001"},
        Case{"update s set c = 'ABCDE'", "error: 22001"},
        Case{"insert into s (t) values ('any length of text at all')", "count: 1"},
        Case{"select coalesce(nullif(c, 'ABCD'), 'a default longer than four') from s",
             "rows: a default longer than four"},
        Case{"select replace(c, 'B', 'bbbbbbbb') from s", "rows: AbbbbbbbbCD"}));

// ---- Types ------------------------------------------------------------------

class Types : public Results {};

// The fractions in this row are exact in binary, so they come back without rounding noise.
TEST_P(Types, RefuseValuesNotOfTheColumnsType) {
    run_case({"create table n (i integer, s smallint, f float, r float4, d decimal(10,2), m money)",
              "insert into n values (1, 2, 2.5, 0.5, 12.25, 3.5)"});
}

// 22018 means the value is not of the type, 22003 that it is too large: 40000 is above 32767,
// 2147483648 is 2^31, 1e39 is beyond a four-byte float, and 123456789012.34 has 12 digits before
// the point where decimal(10,2) leaves room for 8. 3.5 is refused for an integer, not rounded.
// Text that spells a number is accepted, blanks and exponent included.
INSTANTIATE_TEST_SUITE_P(
    Table, Types,
    ::testing::Values(Case{"insert into n (f) values ('lots')", "error: 22018"},
                      Case{"insert into n (d) values ('abc')", "error: 22018"},
                      Case{"insert into n (m) values ('cheap')", "error: 22018"},
                      Case{"insert into n (s) values ('abc')", "error: 22018"},
                      Case{"insert into n (i) values (3.5)", "error: 22018"},
                      Case{"update n set i = 'x'", "error: 22018"},
                      Case{"insert into n (s) values (40000)", "error: 22003"},
                      Case{"insert into n (i) values (2147483648)", "error: 22003"},
                      Case{"insert into n (r) values (1e39)", "error: 22003"},
                      Case{"insert into n (d) values (123456789012.34)", "error: 22003"},
                      Case{"insert into n (i, f, d) values (' 42 ', '-2.5e1', '99.5')", "count: 1"},
                      Case{"select i, s, f, r, d, m from n", "rows: 1|2|2.5|0.5|12.25|3.5"}));

// A bigint beyond 32 bits comes out as a float, exact up to 2^53; beyond
// that the fetch fails rather than change the value.
TEST_F(Results, BigintRowsStayReadable) {
    exec_sql(s(), "create table bg (id integer, b bigint)");
    // 3000000000 is above the 32-bit limit of 2147483647, and the second value is -2^53, the edge
    // of the exact range.
    exec_sql(s(), "insert into bg values (1, 3000000000), (2, -9007199254740992)");
    // The larger value is rendered with 15 significant digits, so this text alone does not prove
    // that its last digit survived.
    EXPECT_EQ(outcome(s(), "select b from bg order by id"),
              "rows: 3000000000; -9.00719925474099e+15");
    const auto columns = agent_test::prepare(s(), 2, "select b from bg");
    ASSERT_EQ(columns.size(), 1u);
    // The type is announced at prepare, before a value is seen, so it cannot depend on the rows.
    EXPECT_EQ(columns[0].type_name, "FLOAT");
    // 2^53 + 1 is the first whole number a double cannot hold. The insert succeeds; the failure
    // belongs to reading the row.
    exec_sql(s(), "insert into bg values (3, 9007199254740993)");
    EXPECT_EQ(outcome(s(), "select b from bg where id = 3"), "error: 22003");
}

TEST_F(Results, RefusalNamesTheColumnAndItsType) {
    exec_sql(s(), "create table n (age smallint, name varchar(3))");
    for (auto [sql, words] :
         {std::pair{"insert into n (age) values ('abc')", "column age of type smallint"},
          std::pair{"insert into n (name) values ('abcd')", "column name of type varchar(3)"}}) {
        std::string text;
        // Only the text matters here. If the statement were accepted, text would stay empty and
        // the search below would fail.
        outcome(s(), sql, &text);
        EXPECT_NE(text.find(words), std::string::npos) << text;
    }
    EXPECT_EQ(outcome(s(), "select count(*) from n"), "rows: 0") << "nothing is stored";
}

// ---- Expressions ------------------------------------------------------------

class Expressions : public Results {};

// The single row has a = 4, which makes both a - a and a - 4 zero.
TEST_P(Expressions, FailRatherThanGiveNull) {
    run_case({"create table t (a integer)", "insert into t values (4)"});
}

// Zero divisors are caught even when computed from a column. 4611686018427387904 is 2^62, and
// times 4 it would wrap to 0 in 64 bits, so the overflow must be noticed and not inferred from a
// sign. Two strings are joined by + but calculated with by - and *. Whole numbers divide to whole
// numbers, 7 / 2 = 3, and equal ranks go left to right: -8 / -2 * 3 = 12. With a = 4, a / 2 + a %
// 3 is 2 + 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Expressions,
    ::testing::Values(
        Case{"select 1/0", "error: 22012"}, Case{"select 5 % 0", "error: 22012"},
        Case{"select 1.5 / 0.0", "error: 22012"}, Case{"select mod(5, 0)", "error: 22012"},
        Case{"select a / (a - a) from t", "error: 22012"},
        Case{"select a / -(a - 4) from t", "error: 22012"},
        Case{"select 2147483647 + 1", "error: 22003"}, Case{"select 1e308 * 10", "error: 22003"},
        Case{"select 9223372036854775807 + 1", "error: 22003"},
        Case{"select 4611686018427387904 * 4", "error: 22003"},
        Case{"select 'abc' + 1", "error: 22018"},
        Case{"select 'abc' + 'def', '10' - '4', '2' * 3", "rows: abcdef|6|6"},
        Case{"select sum(a) over (order by a) - 1, case when a > 1 then a else 0 end + 1 from t",
             "rows: 3|5"},
        Case{"select 7 / 2, 7.0 / 2, -8 / -2 * 3, 2 - 6 / 3, 10 / 2 / 5", "rows: 3|3.5|12|0|1"},
        Case{"select a / 2 + a % 3, '10' / '4' from t", "rows: 3|2"},
        Case{"select 1 from t where a / 2 = 2", "rows: 1"}));

// ---- Decimal and money ------------------------------------------------------

class Decimals : public Results {};

TEST_P(Decimals, RoundToTheirScaleAndKeepTheirPrecision) {
    run_case({"create table m (id integer, d decimal(10,2), p money, w decimal(4,0))",
              "insert into m values (1, 123.456, 9.995, 12.5)",
              "insert into m values (2, -0.125, 1.004, -12.5)"});
}

// The rounded value is what is stored: 123.46 can be searched for, and the sum is 123.46 - 0.13 =
// 123.33. The range is tested after rounding. 99999999.995 would become 100000000.00, nine digits
// before the point where eight fit, while 99999999.994 becomes 99999999.99 and fits. In the same
// way 9999.5 would need five digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Decimals,
    ::testing::Values(Case{"select d, p, w from m order by id", "rows: 123.46|10|13; -0.13|1|-13"},
                      Case{"select id from m where d = 123.46", "rows: 1"},
                      Case{"select sum(d) from m", "rows: 123.33"},
                      Case{"insert into m (d) values (123456789012.34)", "error: 22003"},
                      Case{"insert into m (d) values (99999999.995)", "error: 22003"},
                      Case{"insert into m (w) values (9999.5)", "error: 22003"},
                      Case{"insert into m (d) values (99999999.994)", "count: 1"},
                      Case{"update m set d = 2.675 where id = 2", "count: 1"},
                      Case{"with u as (select 1) select d from m where id = 1", "rows: 123.46"}));

TEST_F(Results, UpdatedDecimalIsRounded) {
    exec_sql(s(), "create table m (id integer, d decimal(6,1))");
    exec_sql(s(), "insert into m values (1, 1)");
    // 1 + 0.06 is 1.06, which scale 1 rounds to 1.1, so the rounding applies to a computed value
    // as well as to a literal.
    exec_sql(s(), "update m set d = d + 0.06");
    EXPECT_EQ(outcome(s(), "select d from m"), "rows: 1.1");
    // The column is added after the first update, so rounding has to work for columns that came by
    // alter table.
    exec_sql(s(), "alter table m add column p money");
    // As a binary double 2.675 lies just below the half and would round to 2.67; the expected 2.68
    // needs decimal rounding.
    exec_sql(s(), "update m set p = 2.675");
    EXPECT_EQ(outcome(s(), "select d, p from m"), "rows: 1.1|2.68");
}

// ---- Dates ------------------------------------------------------------------

class Dates : public Results {};

// Row 1 has no time of day and reads as midnight; row 2 has one, so the cases can show that it is
// kept.
TEST_P(Dates, AreMadeAndMovedAsDates) {
    run_case({"create table d (id integer, d date)", "insert into d values (1, '15.03.2021')",
              "insert into d values (2, '31.01.2021 10:30:00')"});
}

// A month added to 31 January stops at 28 February and keeps 10:30. Comparisons go by date: as
// written text '31.01.2021' would sort after '01.03.2021', yet row 2 is found. 22008 is for a
// readable date that cannot exist, such as 31 February or month 13, and for a result past the year
// 9999. 22007 is for text in a form that is not accepted, such as a two-digit year or a word.
INSTANTIATE_TEST_SUITE_P(
    Table, Dates,
    ::testing::Values(
        Case{"select cast('24.12.2024' as date)", "rows: 2024-12-24 00:00:00"},
        Case{"select date('15.03.2021') + '1 day'", "rows: 2021-03-16 00:00:00"},
        Case{"select d + '2 months' from d where id = 1", "rows: 2021-05-15 00:00:00"},
        Case{"select d + '1 month' from d where id = 2", "rows: 2021-02-28 10:30:00"},
        Case{"select d + '3 hours' from d where id = 1", "rows: 2021-03-15 03:00:00"},
        Case{"select d - '1 year' from d where id = 1", "rows: 2020-03-15 00:00:00"},
        Case{"select date('15.03.2021') - date('01.03.2021')", "rows: 14 days"},
        Case{"select id from d where d = '15.03.2021'", "rows: 1"},
        Case{"select id from d where d + '1 day' = '16.03.2021'", "rows: 1"},
        Case{"select id from d where date('31.01.2021 10:30:00') = d", "rows: 2"},
        Case{"select id from d where d < date('01.03.2021') order by d", "rows: 2"},
        Case{"select date_part('month', d), date_trunc('month', d) from d where id = 2",
             "rows: 1|2021-01-01 00:00:00"},
        Case{"select cast('31.02.2021' as date)", "error: 22008"},
        Case{"select date('24.13.2021 10:00')", "error: 22008"},
        Case{"select cast('24.12.21' as date)", "error: 22007"},
        Case{"select date('tomorrow')", "error: 22007"},
        Case{"insert into d values (3, 'tomorrow')", "error: 22007"},
        Case{"select date('31.12.9999') + '1 day'", "error: 22008"},
        Case{"update d set d = d + '1 week' where id = 1", "count: 1"}));

// ---- Date and time parameters -----------------------------------------------

// A time parameter (SQL type 10) keeps its time of day; without a date it is
// refused and nothing is stored.
TEST_F(Results, TimeParametersKeepTheirTimeOfDay) {
    exec_sql(s(), "create table ev (id integer, at date)");
    // Prepared once and then executed four times, so a later run must not depend on the types sent
    // before.
    agent_test::prepare(s(), 2, "insert into ev values (?, ?)");
    struct Sent {
        std::int32_t id;
        zoq::DateTime at;
        std::int16_t sql_type;
    };
    // The same moment is sent under three SQL types. Types 10 and 11 store 10:20:30, while type 9
    // stores midnight, as the final select shows.
    for (const Sent &p :
         {Sent{1, {2021, 3, 15, 10, 20, 30, 0}, 10}, Sent{2, {2021, 3, 15, 10, 20, 30, 0}, 9},
          Sent{3, {2021, 3, 15, 10, 20, 30, 0}, 11}}) {
        s().command(Code::Execute, 2, 0, 0);
        s().params({zoq::Param{p.id, 4}, zoq::Param{p.at, p.sql_type}});
        s().flush();
        // The result kind comes ahead of the count and must be read first; false means that no
        // rows follow.
        ASSERT_FALSE(s().result_kind());
        EXPECT_EQ(s().count(), 1);
    }
    // Year, month and day are zero here, which is how a time without a date is sent.
    s().command(Code::Execute, 2, 0, 0);
    s().params(
        {zoq::Param{std::int32_t{4}, 4}, zoq::Param{zoq::DateTime{0, 0, 0, 10, 20, 30, 0}, 10}});
    s().flush();
    // The diagnostic arrives where an accepted run would give its result kind.
    const zoq::Diagnostic d = s().diagnostic();
    EXPECT_EQ(d.sqlstate, "22007");
    EXPECT_EQ(d.text, "ERROR: a time parameter without a date cannot be stored.");
    // Row 4 is missing, and the select itself shows that the session still works after the
    // refusal.
    EXPECT_EQ(outcome(s(), "select id, at from ev order by id"),
              "rows: 1|2021-03-15 10:20:30; 2|2021-03-15 00:00:00; 3|2021-03-15 10:20:30");
}

}  // namespace

// Statements in the access layer's call sequences: prepare, describe, open,
// fetch, close; execute with an input area; execute immediate; errors.
#include <cstring>

#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

// Gives each test an open session on shop and an empty table item, whose columns cover integer,
// text, float and fixed-length character types.
class StatementTest : public Installation {
  protected:
    void SetUp() override {
        // The base class has to run first, because it creates the database and the user that the
        // connect below needs.
        Installation::SetUp();
        ASSERT_EQ(connect("shop"), 0) << error_text();
        ASSERT_EQ(exec("set AUTOCOMMIT on"), 0) << error_text();
        ASSERT_EQ(
            exec_immediate("create table item(id integer not null primary key, name varchar(20), "
                           "price float, qty smallint, code char(4))"),
            0)
            << error_text();
    }
};

// Global because the handler takes no arguments; it keeps its value between tests, so a test that
// counts sets it to 0 first.
int handler_calls = 0;
int count_handler() {
    ++handler_calls;
    // The handler may inquire while the failing call is still in progress.
    EXPECT_NE(error_number(), 0);
    return 0;
}

// Sends values through an input area and reads them back through a cursor, with a NULL and a quote
// among them to show that parameters are not spliced into the statement text.
TEST_F(StatementTest, ExecuteWithInputAreaThenCursorReadsRowsBack) {
    ASSERT_EQ(prepare("ins", "insert into item(id, name, price, qty) values(?, ?, ?, ?)"), 0)
        << error_text();
    struct Row {
        int id;
        const char *name;  // null: NULL
        double price;
    } data[] = {{1, "apple", 0.5}, {2, nullptr, 2.25}, {3, "plum's", -1}};
    for (const auto &r : data) {
        Area in(4);
        in.add_int(r.id);
        if (r.name) {
            in.add_text(r.name);
        } else {
            in.add_null(IISQ_CHA_TYPE);
        }
        in.add_float(r.price);
        in.add_int(7);
        ASSERT_EQ(execute("ins", &in), 0) << error_text();
        // sqlerrd[2] holds the number of rows the statement handled, here one for each execute.
        EXPECT_EQ(sqlca.sqlerrd[2], 1);
    }

    ASSERT_EQ(prepare("sel", "select id, name, price from item where id >= ? order by id"), 0);
    Area out(10);
    ASSERT_EQ(describe("sel", out), 0);
    ASSERT_EQ(out.get()->sqld, 3);
    // The described types are turned into the ones int_value() and float_value() read, which copy
    // exactly 4 and 8 bytes.
    out.prepare_outputs();
    Area in(1);
    // Only ids 2 and 3 match "id >= 2", so two fetches succeed and the third finds the end.
    in.add_int(2);
    ASSERT_EQ(open_cursor("c1", "sel", &in), 0) << error_text();
    ASSERT_EQ(fetch("c1", out), 1) << error_text();
    EXPECT_EQ(out.int_value(0), 2);
    // Row 2 was inserted with a null name; only the indicator tells, so the text is not looked at.
    EXPECT_EQ(out.indicator(1), -1);
    EXPECT_EQ(out.float_value(2), 2.25);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    ASSERT_EQ(fetch("c1", out), 1);
    EXPECT_EQ(out.text(1), "plum's");
    EXPECT_EQ(out.indicator(1), 0);
    EXPECT_EQ(fetch("c1", out), 0);
    // A result of 0 from fetch() could also be an error; 100 confirms the plain end of the rows.
    EXPECT_EQ(sqlca.sqlcode, 100);
    EXPECT_EQ(close_cursor("c1"), 0);
    EXPECT_EQ(close_cursor("c1"), -IIERR_CURSOR_NOT_OPEN);
}

// Describe succeeds even when the columns do not fit: 11 columns into 10 slots still set sqld to
// 11. The caller can allocate that many and describe again, so sqld may exceed the capacity of an
// area and has to be compared with it before the slots are used.
TEST_F(StatementTest, DescribeIntoTooFewSlotsGivesTheColumnCount) {
    ASSERT_EQ(
        prepare("s", "select id, name, price, qty, code, id, name, price, qty, code, id from item"),
        0);
    Area small(10);
    ASSERT_EQ(describe("s", small), 0);
    EXPECT_EQ(small.get()->sqld, 11);
    Area big(11);
    ASSERT_EQ(describe("s", big), 0);
    EXPECT_EQ(big.get()->sqld, 11);
    // Slot 10 is the eleventh column. The name is taken by its stored length and not up to a NUL.
    EXPECT_EQ(std::string(big.slot(10).sqlname.sqlnamec, big.slot(10).sqlname.sqlnamel), "id");
}

TEST_F(StatementTest, NonSelectDescribesNoColumns) {
    ASSERT_EQ(prepare("u", "update item set qty = ? where id = ?"), 0);
    Area da(10);
    ASSERT_EQ(describe("u", da), 0);
    EXPECT_EQ(da.get()->sqld, 0);
    // The statement is prepared and known, so the refusal is about its kind and not about a
    // missing name.
    EXPECT_EQ(open_cursor("c", "u"), -IIERR_NOT_SELECT);
}

TEST_F(StatementTest, ExecuteImmediateReportsRowsAffected) {
    ASSERT_EQ(exec_immediate("insert into item(id) values(1), (2), (3)"), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    ASSERT_EQ(exec_immediate("update item set qty = 5 where id > 1"), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    // Rows 2 and 3 hold 5 each; the quantity of row 1 is still NULL, which sum() skips, so the
    // total is 10.
    EXPECT_EQ(scalar("select sum(qty) from item"), 10);
}

// Each case fails in a different way and must give the same error through sqlcode, the handler and
// the inquiry. The table item from SetUp is what makes the "table exists" case fail.
TEST_F(StatementTest, ErrorsCallTheHandlerOnceAndInquireReportsThem) {
    handler_calls = 0;
    IILQshSetHandler(1, count_handler);
    struct Case {
        const char *what;
        std::string text;
        int error;
        const char *sqlstate;
    } cases[] = {
        {"syntax", "selec nothing", IIERR_SYNTAX, "42000"},
        {"unknown table", "select * from nosuch", IIERR_NO_TABLE, "42S02"},
        {"unknown column", "select nosuch from item", IIERR_NO_COLUMN, "42S22"},
        {"table exists", "create table item(x integer)", IIERR_TABLE_EXISTS, "42S01"},
        {"duplicate key", "insert into item(id) values(1), (1)", IIERR_DUPLICATE_KEY, "23000"},
        {"two statements", "select 1; select 2", IIERR_MULTIPLE_STATEMENTS, "42000"},
        {"unknown set", "set nojournaling", IIERR_SET_STATEMENT, "42000"},
        {"procedure", "execute procedure p", IIERR_NO_PROCEDURE, "42000"},
    };
    int expected_calls = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exec_immediate(c.text), -c.error);
        // The count grows by exactly one for each case, so a handler called twice or not at all
        // shows at the case that caused it.
        EXPECT_EQ(handler_calls, ++expected_calls);
        EXPECT_EQ(error_number(), c.error);
        EXPECT_FALSE(error_text().empty());
        // Filled with x so that a state that was not written shows; five characters and the NUL
        // fill the array.
        char state[6] = "xxxxx";
        IILQisInqSqlio(nullptr, 1, IIHOST_STR, 5, state, IILQ_SQLSTATE);
        EXPECT_STREQ(state, c.sqlstate);
    }
    // A statement that succeeds clears the last error.
    EXPECT_EQ(exec("select 1; -- only a comment follows ;"), 0);
    // The semicolon inside the trailing comment starts no second statement, unlike "select 1;
    // select 2" above.
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(handler_calls, expected_calls);
    EXPECT_EQ(error_text(), "");
}

// The length passed does not count the NUL: with 7, the text takes buf[0] to buf[6], the NUL goes
// into buf[7], and buf[8] must keep its x.
TEST_F(StatementTest, InquireCutsTheTextToItsBuffer) {
    ASSERT_LT(exec("select * from a_table_that_does_not_exist"), 0);
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    IILQisInqSqlio(nullptr, 1, IIHOST_STR, 7, buf, IILQ_ERRORTEXT);
    EXPECT_EQ(std::strlen(buf), 7u);
    EXPECT_EQ(buf[8], 'x');
    // The message in sqlca is not cut by the inquiry; its first 28 characters are the whole phrase
    // compared here.
    EXPECT_EQ(std::strncmp(sqlca.sqlerrm.sqlerrmc, "table or view does not exist", 28), 0);
}

TEST_F(StatementTest, ProcedureCallSequenceReportsMissingProcedure) {
    IIsqInit(&sqlca);
    IILQpriProcInit(2, "no_such_proc");
    IIsqMods(1);
    // The loop runs until the status is 0, as a caller would to take in all results; a missing
    // procedure must end it too.
    while (IILQprsProcStatus() != 0) {
    }
    EXPECT_EQ(sqlca.sqlcode, -IIERR_NO_PROCEDURE);
    IIbreak();
    EXPECT_EQ(error_number(), IIERR_NO_PROCEDURE);
    EXPECT_NE(error_text().find("no_such_proc"), std::string::npos);
    // Starts at 99 so that the 0 expected below can only come from the call.
    int ret = 99;
    IIeqiqio(nullptr, 1, IIHOST_INT, 4, &ret, "iiret");
    EXPECT_EQ(ret, 0);
}

// Fetches from three cursors in turn to show that each keeps its own position, even when two of
// them run the same statement.
TEST_F(StatementTest, SeveralCursorsAtOnceIncludingOneStatementTwice) {
    ASSERT_EQ(exec_immediate("insert into item(id) values(1), (2), (3)"), 0);
    ASSERT_EQ(prepare("a", "select id from item order by id"), 0);
    ASSERT_EQ(prepare("b", "select id from item order by id desc"), 0);
    Area da(1), db(1), da2(1);
    da.set_output(0, IISQ_INT_TYPE, 4, false);
    db.set_output(0, IISQ_INT_TYPE, 4, false);
    da2.set_output(0, IISQ_INT_TYPE, 4, false);
    ASSERT_EQ(open_cursor("ca", "a"), 0);
    ASSERT_EQ(open_cursor("cb", "b"), 0);
    ASSERT_EQ(open_cursor("ca2", "a"), 0);
    std::string seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fetch("ca", da), 1);
        ASSERT_EQ(fetch("cb", db), 1);
        ASSERT_EQ(fetch("ca2", da2), 1);
        seen += std::to_string(da.int_value(0)) + std::to_string(db.int_value(0)) +
                std::to_string(da2.int_value(0));
    }
    // The passes give 1 3 1, then 2 2 2, then 3 1 3: "cb" counts down while both cursors on "a"
    // count up.
    EXPECT_EQ(seen, "131222313");
    for (const char *c : {"ca", "cb", "ca2"}) {
        EXPECT_EQ(close_cursor(c), 0);
    }
}

TEST_F(StatementTest, ReopeningAnOpenCursorStartsItAgain) {
    ASSERT_EQ(exec_immediate("insert into item(id) values(1), (2)"), 0);
    ASSERT_EQ(prepare("a", "select id from item order by id"), 0);
    Area da(1);
    da.set_output(0, IISQ_INT_TYPE, 4, false);
    ASSERT_EQ(open_cursor("c", "a"), 0);
    ASSERT_EQ(fetch("c", da), 1);
    ASSERT_EQ(open_cursor("c", "a"), 0);
    ASSERT_EQ(fetch("c", da), 1);
    // A cursor that had merely stayed open would give 2 here.
    EXPECT_EQ(da.int_value(0), 1);
}

TEST_F(StatementTest, FailedPrepareForgetsTheOldStatement) {
    ASSERT_EQ(prepare("s", "select id from item"), 0);
    ASSERT_EQ(prepare("s", "select nosuch from item"), -IIERR_NO_COLUMN);
    // Were the old statement kept, this open would succeed and quietly run a query the caller had
    // meant to replace.
    EXPECT_EQ(open_cursor("c", "s"), -IIERR_NO_STATEMENT);
    EXPECT_EQ(execute("never_prepared", nullptr), -IIERR_NO_STATEMENT);
}

TEST_F(StatementTest, ParameterCountMustMatch) {
    ASSERT_EQ(prepare("ins", "insert into item(id, name) values(?, ?)"), 0);
    // The area has two slots but only one is filled; the count that matters is sqld, which is 1,
    // and not the capacity.
    Area one(2);
    one.add_int(1);
    EXPECT_EQ(execute("ins", &one), -IIERR_PARAMETER_COUNT);
    EXPECT_EQ(execute("ins", nullptr), -IIERR_PARAMETER_COUNT);
    // Neither refused execute may have inserted a row with the missing value taken as NULL.
    EXPECT_EQ(scalar("select count(*) from item"), 0);
}

}  // namespace
}  // namespace esqltest

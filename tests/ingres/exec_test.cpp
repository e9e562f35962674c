// Prepare, parameters, execute, fetch and close against a real database.
#include <cstring>
#include <string>

#include "tests/ingres/fixture.h"

namespace ingres_test {
namespace {

using Exec = Session;

// The blank second member is the null flag of a value that is present.
// NullParameterAndNullableColumn later overwrites it with 'N' to turn the same kind of value into
// a NULL.
db_value int_param(int n) {
    db_value v{DBV_INT, ' ', 0, 4, {}};
    v.value.integer = n;
    return v;
}

// The value only points at the caller's characters and makes no copy, so the string has to outlive
// every use of the value. In the insert loop below, b stays alive until after DB_execute for this
// reason.
db_value text_param(const char *text) {
    db_value v{DBV_TEXT, ' ', static_cast<int32_t>(strlen(text)), 12, {}};
    v.value.text = const_cast<char *>(text);
    return v;
}

// The count has to be set before the values, because DB_set_one_parameter refuses an index at or
// beyond it. Indexes start at 0 and follow the order of the list. A failed ASSERT returns from
// this helper only, so the calling test carries on with its next step.
void set_params(int16_t number, std::initializer_list<db_value> values) {
    ASSERT_EQ(DB_set_parameters_count(number, static_cast<int16_t>(values.size())), 1)
        << status_text();
    int i = 0;
    for (const db_value &v : values) {
        ASSERT_EQ(DB_set_one_parameter(number, i++, 1, &v), 1) << status_text();
    }
}

TEST_F(Exec, InsertWithParametersThenSelectToTheEnd) {
    run("create table t (a integer, b varchar(20))");
    // Starting at -1 lets the later 0 prove that DB_prepare wrote the variable.
    int32_t has_result = -1;
    DB_prepare(1, 'O', "insert into t values (?, ?)", nullptr, &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(has_result, 0);
    // One prepared insert serves all three rounds; only the parameters are set anew before each
    // execute. The rows become (1, row1), (2, row2) and (3, row3).
    for (int i = 1; i <= 3; ++i) {
        std::string b = "row" + std::to_string(i);
        set_params(1, {int_param(i), text_param(b.c_str())});
        DB_execute(1, "N", &has_result);
        ASSERT_EQ(db.code, 0) << status_text();
        EXPECT_EQ(db.rowcount, 1);
    }

    DB_prepare(2, 'S', "select a, b from t where a >= ? order by a", nullptr, &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(has_result, 1);
    EXPECT_EQ(DB_result_fields(2), 2);
    set_params(2, {int_param(2)});
    // Reset so that the 1 expected below must come from DB_execute and not from the prepare above.
    has_result = -1;
    DB_execute(2, "cur2", &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(has_result, 1);
    EXPECT_EQ(db.stmts[2]->open, 1);
    // With 2 as the lower bound, two of the three rows match. The loop therefore fetches row2 and
    // row3, and the third fetch after it meets the end.
    for (int want = 2; want <= 3; ++want) {
        ASSERT_EQ(DB_fetch(2, "cur2"), 1) << status_text();
        db_value a{}, b{};
        ASSERT_EQ(DB_get_field_value(2, 0, &a), 1);
        ASSERT_EQ(DB_get_field_value(2, 1, &b), 1);
        EXPECT_EQ(a.value.integer, want);
        EXPECT_STREQ(b.value.text, ("row" + std::to_string(want)).c_str());
    }
    // The end of the rows is a result of 0 with code 0, which keeps it apart from the -1 that a
    // fetch without a statement entry returns.
    EXPECT_EQ(DB_fetch(2, "cur2"), 0);
    EXPECT_EQ(db.code, 0);
    EXPECT_EQ(db.stmts[2]->eof, 1);
    EXPECT_EQ(db.stmts[2]->open, 0) << "the end of the rows closes the cursor";
    EXPECT_EQ(DB_fetch(2, "cur2"), 0) << "again, without Ingres";
    DB_close_cursor(2, "cur2");
    EXPECT_EQ(db.code, 0) << "closing a closed cursor does nothing";

    // Executing again reopens the cursor.
    DB_execute(2, "cur2", &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    // The parameter is not set again: this execute runs on the value 2 that the entry still holds.
    // It also has to clear eof, or the next fetch would report the end at once.
    EXPECT_EQ(db.stmts[2]->eof, 0);
    ASSERT_EQ(DB_fetch(2, "cur2"), 1);
    DB_close_cursor(2, "Nothing");
    EXPECT_EQ(db.stmts[2]->open, 1) << "a name beginning with N is no cursor";
    DB_close_cursor(2, "cur2");
    EXPECT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(db.stmts[2]->open, 0);
}

TEST_F(Exec, NullParameterAndNullableColumn) {
    run("create table t (a integer)");
    int32_t has_result = 0;
    DB_prepare(1, 'O', "insert into t values (?)", nullptr, &has_result);
    db_value null = int_param(0);
    // The flag decides, not the value: the 0 stays in the struct, yet the row comes back as NULL.
    null.null_flag = 'N';
    set_params(1, {null});
    DB_execute(1, "N", &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    DB_prepare(2, 'S', "select a from t", nullptr, &has_result);
    DB_execute(2, "c", &has_result);
    ASSERT_EQ(DB_fetch(2, "c"), 1) << status_text();
    db_value v{};
    ASSERT_EQ(DB_get_field_value(2, 0, &v), 1);
    EXPECT_EQ(v.null_flag, 'N');
    db_field_descrip d{};
    ASSERT_EQ(DB_get_field_descrip(2, 0, &d), 1);
    // Here 'N' marks a column that admits NULL, as this one has just stored one; it does not mean
    // "no".
    EXPECT_EQ(d.nullable, 'N');
    EXPECT_STREQ(d.name, "a");
}

TEST_F(Exec, DescribeGrowsBeyondTenColumns) {
    run("create table w (c1 integer, c2 integer, c3 integer, c4 integer, c5 integer, c6 integer, "
        "c7 integer, "
        "c8 integer, c9 integer, c10 integer, c11 varchar(11))");
    struct Case {
        const char *sql;
        int columns, slots;
    } cases[] = {
        {"select c1, c2, c3, c4, c5, c6, c7, c8, c9, c10 from w", 10, 10},
        {"select * from w", 11, 11},
        {"select c1 from w", 1, 10},
    };
    // All cases prepare the same statement number, so their order matters. Ten columns fill the
    // ten slots, eleven make the output area grow to 11, and a single column brings it back to 10,
    // which shows that no size is carried over from the statement before. The description area has
    // exactly one slot per column throughout.
    for (const Case &c : cases) {
        int32_t has_result = 0;
        DB_prepare(3, 'S', c.sql, nullptr, &has_result);
        ASSERT_EQ(db.code, 0) << c.sql << ": " << status_text();
        SC *entry = db.stmts[3];
        EXPECT_EQ(entry->ncols, c.columns) << c.sql;
        EXPECT_EQ(entry->out_da->sqln, c.slots) << c.sql;
        EXPECT_EQ(entry->desc_da->sqln, c.columns) << c.sql;
    }
    db_field_descrip d{};
    ASSERT_EQ(DB_get_field_descrip(3, 0, &d), 1);
    EXPECT_STREQ(d.name, "c1");
    // DB_prepare also accepts a null result pointer. Field indexes start at 0, so 10 is the
    // eleventh column, c11, whose size 11 comes from varchar(11).
    DB_prepare(3, 'S', "select * from w", nullptr, nullptr);
    ASSERT_EQ(DB_get_field_descrip(3, 10, &d), 1);
    EXPECT_STREQ(d.name, "c11");
    EXPECT_EQ(d.col_size, 11);
}

TEST_F(Exec, DateColumnIsFetchedAsTextAndParsed) {
    run("create table d (x date)");
    int32_t has_result = 0;
    DB_prepare(1, 'O', "insert into d values (?)", nullptr, &has_result);
    db_value stamp{DBV_DATETIME, ' ', 0, 11, {}};
    stamp.value.dt = {1999, 3, 21, 10, 20, 30, 0};
    set_params(1, {stamp});
    DB_execute(1, "N", &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    DB_prepare(2, 'S', "select x from d", nullptr, &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    SC *entry = db.stmts[2];
    // Two areas describe the one column: desc_da keeps the date type, while out_da asks for 25
    // characters of text. A nullable column has a negative type code, so abs compares the type
    // alone.
    EXPECT_EQ(std::abs(entry->desc_da->sqlvar[0].sqltype), IISQ_DTE_TYPE);
    EXPECT_EQ(std::abs(entry->out_da->sqlvar[0].sqltype), IISQ_CHA_TYPE);
    EXPECT_EQ(entry->out_da->sqlvar[0].sqllen, 25);
    DB_execute(2, "c", &has_result);
    ASSERT_EQ(DB_fetch(2, "c"), 1) << status_text();
    db_value v{};
    ASSERT_EQ(DB_get_field_value(2, 0, &v), 1);
    // DB_get_field_value turns the fetched text back into date parts, so the caller never sees the
    // character form.
    ASSERT_EQ(v.kind, DBV_DATETIME);
    EXPECT_EQ(v.value.dt.year, 1999);
    EXPECT_EQ(v.value.dt.month, 3);
    EXPECT_EQ(v.value.dt.day, 21);
    EXPECT_EQ(v.value.dt.hour, 10);
    EXPECT_EQ(v.value.dt.second, 30);
}

TEST_F(Exec, StatementWithoutMarkersIsSentOnlyAtExecute) {
    int32_t has_result = -1;
    // The statement is not valid SQL, but without a marker DB_prepare merely keeps its text, so
    // the error can surface only in DB_execute.
    DB_prepare(1, 'O', "update nowhere set", nullptr, &has_result);
    EXPECT_EQ(db.code, 0) << "nothing reaches Ingres at prepare";
    EXPECT_EQ(has_result, 0);
    DB_execute(1, "N", &has_result);
    // A code above 1 with source 2 comes from Ingres. Errors the layer raises itself have code 1
    // and, where the tests look at it, source 1.
    EXPECT_GT(db.code, 1);
    EXPECT_EQ(db.source, 2);

    DB_prepare(1, 'O', "update nowhere set x = ?", nullptr, &has_result);
    EXPECT_GT(db.code, 1) << "a statement with markers is prepared at once";
}

TEST_F(Exec, ReadOnlyAllowsOnlySelects) {
    run("create table t (a integer)");
    run("insert into t values (5)");
    // The table and its row have to exist before this switch, because run goes through the same
    // prepare that now refuses anything but a select.
    DB_set_access_mode(1);
    int32_t has_result = -1;
    DB_prepare(1, 'O', "insert into t values (6)", nullptr, &has_result);
    EXPECT_EQ(db.code, 1);
    EXPECT_STREQ(db.msg, "ERROR: Connection is readonly, only select statements are allowed.");
    EXPECT_STREQ(db.sqlstate, "S1001");
    EXPECT_EQ(has_result, -1);
    // Executing after the refused prepare gives the same message again, so a caller that overlooks
    // the first error still cannot change data.
    DB_execute(1, "N", &has_result);
    EXPECT_STREQ(db.msg, "ERROR: Connection is readonly, only select statements are allowed.");

    DB_prepare(2, 'S', "select a from t", nullptr, &has_result);
    DB_execute(2, "c", &has_result);
    ASSERT_EQ(DB_fetch(2, "c"), 1) << status_text();
    DB_set_access_mode(0);
    // The refused statement is prepared afresh once the mode is off; the same number can then be
    // used normally.
    DB_prepare(1, 'O', "insert into t values (6)", nullptr, &has_result);
    DB_execute(1, "N", &has_result);
    EXPECT_EQ(db.code, 0) << status_text();
}

TEST_F(Exec, ProcedureCallsAreRefusedAtPrepare) {
    for (char kind : {'P', 'F'}) {
        int32_t has_result = -1;
        DB_prepare(4, kind, "{ call p }", "p", &has_result);
        EXPECT_STREQ(db.msg, "ERROR: The feature { CALL ... } is not realized.");
        EXPECT_STREQ(db.sqlstate, "S1000");
        EXPECT_EQ(has_result, -1);
        // Although the prepare reported an error, the entry was filled with the procedure name and
        // the kind. That is why DB_execute gets as far as the runtime and returns its error, with
        // a code above 1.
        ASSERT_NE(db.stmts[4]->proc_name, nullptr);
        EXPECT_STREQ(db.stmts[4]->proc_name, "p");
        EXPECT_EQ(db.stmts[4]->kind, kind);
        DB_execute(4, "N", &has_result);
        EXPECT_GT(db.code, 1) << "the runtime has no procedure p";
    }
    int32_t has_result = -1;
    // Without a procedure name there is nothing to pass to the runtime, and DB_execute answers
    // with a different message.
    DB_prepare(4, 'P', "{ call }", nullptr, &has_result);
    DB_execute(4, "N", &has_result);
    EXPECT_STREQ(db.msg, "ERROR: cannot call unknow function.");
}

TEST_F(Exec, CommitMakesParameterisedStatementsPrepareAgain) {
    run("create table t (a integer)");
    run("insert into t values (1)");
    int32_t has_result = 0;
    DB_prepare(1, 'S', "select a from t where a = ?", nullptr, &has_result);
    DB_prepare(2, 'S', "select a from t", nullptr, &has_result);
    ASSERT_EQ(DB_commit(), 1) << status_text();
    EXPECT_EQ(db.stmts[1]->reprepare, 1);
    // Executing does not clear the reprepare flag, so the second round has to work under the same
    // condition as the first. Each round sets its parameter, reads the single row and runs to the
    // end, which closes the cursor for the next one.
    for (int round = 0; round < 2; ++round) {
        set_params(1, {int_param(1)});
        DB_execute(1, "c1", &has_result);
        ASSERT_EQ(db.code, 0) << status_text();
        ASSERT_EQ(DB_fetch(1, "c1"), 1) << status_text();
        EXPECT_EQ(DB_fetch(1, "c1"), 0);
        EXPECT_EQ(db.stmts[1]->reprepare, 1) << "stays set";
    }
    DB_execute(2, "c2", &has_result);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(DB_fetch(2, "c2"), 1);
}

TEST_F(Exec, ParametersNeedAnEntry) {
    db_value v = int_param(1);
    EXPECT_EQ(DB_set_parameters_count(9, 1), 0);
    EXPECT_STREQ(db.sqlstate, "S1010");
    EXPECT_EQ(DB_set_one_parameter(9, 0, 1, &v), 0);
    EXPECT_STREQ(db.msg, "ERROR: cannot access not initialised statement.");
    int32_t has_result = 0;
    // The table does not exist, but a statement without markers is not sent at prepare. The call
    // succeeds and creates entry 9, which is all the parameter calls need.
    DB_prepare(9, 'O', "delete from nowhere where a = 1", nullptr, &has_result);
    EXPECT_EQ(DB_set_parameters_count(9, 1), 1);
    // With a count of 1 the only valid index is 0.
    EXPECT_EQ(DB_set_one_parameter(9, 1, 1, &v), 0) << "beyond the count";
    EXPECT_EQ(db.code, 0) << "a failed conversion sets no status";
}

TEST_F(Exec, ExecDirectOpensWithoutReadOnlyOrExecutes) {
    run("create table t (a integer)");
    run("insert into t values (1)");
    // One call takes the place of prepare and execute: a select is left with an open cursor, while
    // the insert further down runs at once and leaves none.
    DB_exec_direct(5, "c5", "select a from t", 0);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(db.stmts[5]->open, 1);
    ASSERT_EQ(DB_fetch(5, "c5"), 1) << status_text();
    EXPECT_EQ(DB_fetch(5, "c5"), 0);
    DB_exec_direct(6, "c6", "insert into t values (2)", 0);
    ASSERT_EQ(db.code, 0) << status_text();
    EXPECT_EQ(db.stmts[6]->ncols, 0);
    EXPECT_EQ(db.stmts[6]->open, 0);
    EXPECT_EQ(DB_fetch(6, "c6"), 0) << "no result columns, no rows";
    DB_exec_direct(5, "c5", "select count(*) from t", 0);
    ASSERT_EQ(DB_fetch(5, "c5"), 1);
    db_value v{};
    ASSERT_EQ(DB_get_field_value(5, 0, &v), 1);
    // The count is 2 because the row from the setup is joined by the one statement 6 inserted,
    // which proves that the insert was really carried out. Statement 5 is reused here with a new
    // text.
    EXPECT_EQ(v.value.integer, 2);
}

}  // namespace
}  // namespace ingres_test

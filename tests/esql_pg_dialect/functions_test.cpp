// Ingres's functions, LIKE and dates on a PostgreSQL server: the answers the
// embedded runtime gives for the same statements.
#include <string>

#include "pg_fixture.h"

namespace {

// Adds nothing to the fixture; it gives these tests a suite name apart from those that use
// PgDialectTest directly.
class PgFunctionsTest : public PgDialectTest {};

TEST_F(PgFunctionsTest, GiveIngresResults) {
    for (const FunctionCase &c : kFunctionCases) {
        const Rows rows = query(std::string("select ") + c.expr);
        // Fatal, because the next line reads the first row and would go out of bounds on an empty
        // answer.
        ASSERT_EQ(rows.size(), 1u) << c.expr;
        EXPECT_PRED2(same_value, rows[0][0], c.expected) << c.expr;
    }
}

// Ingres's + joins texts and - subtracts the numbers texts hold.
TEST_F(PgFunctionsTest, ArithmeticOnTexts) {
    // The operands decide the kind of arithmetic: '10' / '4' divides as integers and gives 2, not
    // 2.5, while '1.5' / '2' has a fraction and gives 0.75 with the digits of a numeric division.
    EXPECT_EQ(query("select 'abc' + 'def', '10' - '4', '2' * 3, '10' * '4', '10' / '4', "
                    "'10' % '4', '1.5' / '2'"),
              (Rows{{"abcdef", "6", "6", "40", "2", "2", "0.75000000000000000000"}}));
    exec("create table s (a varchar(5), b varchar(5))");
    exec("insert into s values ('ab', 'cd')");
    // The same + must join when the operands are columns, or a column and a literal, and not just
    // two literals.
    EXPECT_EQ(query("select a + b, a + 'x' from s"), (Rows{{"abcd", "abx"}}));
}

// Ingres counts in integers.
TEST_F(PgFunctionsTest, CountIsAnInteger) {
    exec("create table c (a integer)");
    exec("insert into c values (1), (2), (2)");
    // PostgreSQL's own count is a bigint, so pg_typeof shows whether the integer form was used.
    // The values 1, 2, 2 give two distinct ones and two rows that pass the filter.
    EXPECT_EQ(query("select pg_typeof(count(*)), count(distinct a), count(*) filter (where a = 2) "
                    "from c"),
              (Rows{{"integer", "2", "2"}}));
    // The window form gives a row for each of the three in the table, hence the limit.
    EXPECT_EQ(query("select pg_typeof(count(a) over ()) from c limit 1"), (Rows{{"integer"}}));
}

// Sums keep the type of what they add up, at least an integer of four
// bytes; averages are floats.
TEST_F(PgFunctionsTest, SumsAndAveragesOfIngresTypes) {
    // One column for each type whose sum is checked. PostgreSQL by itself would sum integer to
    // bigint, bigint to numeric and float4 to real, and would average integers as numeric, so the
    // type names tell more here than the values.
    exec("create table s (a integer1, b integer, c integer8, d float4, e decimal(5,2), f money)");
    exec("insert into s values (1, 2, 3, 0.5, 1.25, 2.50), (2, 4, 6, 0.25, 1.25, 1.00)");
    EXPECT_EQ(query("select sum(a), pg_typeof(sum(a)), sum(b), pg_typeof(sum(b)), "
                    "pg_typeof(sum(c)), sum(d), pg_typeof(sum(d)), sum(e), sum(f), avg(b), "
                    "pg_typeof(avg(b)), avg(e) from s"),
              (Rows{{"3", "integer", "6", "integer", "bigint", "0.75", "double precision", "2.50",
                     "3.50", "3", "double precision", "1.25"}}));
    // No stored b is this large, so nothing is added up and the statement has to pass.
    EXPECT_EQ(error_of("select sum(b) from s, generate_series(1, 2) g where b > 2147483640"), "");
    EXPECT_EQ(error_of("insert into s (b) values (2147483647)"), "");
    // The sum is 2 + 4 + 2147483647 = 2147483653, past the largest integer of four bytes. As the
    // sum stays an integer it has to be refused and not widened.
    EXPECT_EQ(error_of("select sum(b) from s"), "22003");
}

// Expression columns are named by their text, as the embedded runtime names
// them; columns and aliases keep their names.
TEST_F(PgFunctionsTest, ExpressionColumnsAreNamedByTheirText) {
    // The table stays empty, since the names of the result columns are all that is looked at.
    // PostgreSQL by itself would call such columns ?column?, date or count.
    exec("create table n (a integer, d date)");
    EXPECT_EQ(column_names("select a, n.a, a / 2, d + '1 day', cast('24.12.2024' as date), "
                           "count(*) c, count(*), 'x' from n group by a, d"),
              (Row{"a", "a", "a / 2", "d + '1 day'", "cast('24.12.2024' as date)", "c", "count(*)",
                   "'x'"}));
}

TEST_F(PgFunctionsTest, RefuseArgumentsOutsideTheirDomain) {
    // The numbers lie just or far outside a range: 128 is one past what a single signed byte
    // holds, and decimal(123456, 5, 2) leaves three digits before the point, so at most 999.99.
    // For dates, the 31st of February has a valid form but no such day (22008), while 'garbage'
    // has no date form (22007). In the first LIKE case the escaped bracket opens a set that is not
    // closed.
    const FunctionCase cases[] = {
        {"log(0)", "2201E"},
        {"log(-1)", "2201E"},
        {"sqrt(-1)", "2201F"},
        {"int1(128)", "22003"},
        {"int2(40000)", "22003"},
        {"int4(3e10)", "22003"},
        {"int4('abc')", "22018"},
        {"float8('0x10')", "22018"},
        {"float8('nan')", "22018"},
        {"mod(5, 0)", "22012"},
        {"decimal(123456, 5, 2)", "22003"},
        {"date('31.02.2001')", "22008"},
        {"date_part('year', 'garbage')", "22007"},
        {"date_part('fortnight', '03.02.2001')", "22023"},
        {"'a' LIKE 'x\\[a' ESCAPE '\\'", "22025"},
        {"'a' LIKE 'a' ESCAPE 'xy'", "22019"},
    };
    for (const FunctionCase &c : cases) {
        EXPECT_EQ(error_of(std::string("select ") + c.expr), c.expected) << c.expr;
    }
}

TEST_F(PgFunctionsTest, LikeTakesPatternsAsParameters) {
    struct Case {
        const char *value, *pattern;
        bool escaped;
        const char *expected;
    };
    // With the escape, \[ and \] enclose a set of characters: 'emp\[ \]%' wants a blank after emp,
    // and '\[a-c\]' takes b but not d. The signs . ( | * must stand for themselves; read as a
    // regular expression, a|b could match ab. In the first case PostgreSQL's own default escape
    // would turn a\b into ab and miss.
    const Case cases[] = {
        {"a\\b", "a\\b", false, "t"},  // no backslash escape by default
        {"a_c", "a\\_c", true, "t"},          {"abc", "a\\_c", true, "f"},
        {"emp   ", "emp\\[ \\]%", true, "t"}, {"emp", "emp\\[ \\]%", true, "f"},
        {"x.(b", "x.(\\[a-c\\]", true, "t"},  {"x.(d", "x.(\\[a-c\\]", true, "f"},
        {"a|b*", "a|b*", true, "t"},          {"ab", "a|b", true, "f"},
    };
    for (const Case &c : cases) {
        // The value and pattern are bound, so their backslashes reach the server untouched by
        // literal parsing. The C++ '\\' is a single backslash in the SQL.
        const std::string sql = c.escaped ? "select ? like ? escape '\\'" : "select ? like ?";
        EXPECT_EQ(query(sql, {c.value, c.pattern}), (Rows{{c.expected}}))
            << c.value << " LIKE " << c.pattern;
    }
}

class PgDateColumnTest : public PgDialectTest {
  protected:
    void SetUp() override {
        PgDialectTest::SetUp();
        // The ids do not follow the dates: by date the order is 2, 3, 1, 4, with 5 being NULL. Row
        // 2 is written with blanks for leading zeros, and row 4 alone has a time of day. The tests
        // below count on these values.
        exec("create table ev (id integer not null primary key, d date)");
        exec("insert into ev values (1, '03.02.2001')");
        exec("insert into ev values (2, date(' 5. 3.1999'))");
        exec("insert into ev values (3, '31.12.2000')");
        exec("insert into ev values (4, '01.01.2002 10:20:30')");
        exec("insert into ev values (5, NULL)");
    }
};

TEST_F(PgDateColumnTest, ArithmeticWithIntervals) {
    for (const FunctionCase &c : kDateArithmeticCases) {
        // The filter on id 1 makes d the 3rd of February 2001 in all the cases and gives exactly
        // one row.
        const Rows rows = query(std::string("select ") + c.expr + " from ev where id = 1");
        ASSERT_EQ(rows.size(), 1u) << c.expr;
        EXPECT_PRED2(same_value, rows[0][0], c.expected) << c.expr;
    }
    EXPECT_EQ(query("select id from ev where d + '1 day' = '04.02.2001'"), (Rows{{"1"}}));
    EXPECT_EQ(query("select count(*) from ev where date('03.02.2001') = d"), (Rows{{"1"}}));
    // The last day of the year 9999 is the end of the range, so one day more must be refused and
    // not stored.
    EXPECT_EQ(error_of("insert into ev select 7, date('31.12.9999') + '1 day'"), "22008");
}

TEST_F(PgDateColumnTest, FoundByLiteralsInTheDayFirstForms) {
    EXPECT_EQ(query("select id from ev where d = '03.02.2001'"), (Rows{{"1"}}));
    // Tells the day-first reading from the month-first one, under which this would be the 2nd of
    // March and find no row.
    EXPECT_EQ(query("select id from ev where d = '03/02/2001'"), (Rows{{"1"}}));
    EXPECT_EQ(query("select id from ev where d = '03-feb-2001'"), (Rows{{"1"}}));
    EXPECT_EQ(query("select id from ev where d = '2001-02-03'"), (Rows{{"1"}}));
    // Rows 1 and 4 count; row 3 is equal to the bound and row 5 is NULL.
    EXPECT_EQ(query("select count(*) from ev where d > '31.12.2000'"), (Rows{{"2"}}));
    // The upper bound is midnight, so row 4, at 10:20:30 on that day, falls outside.
    EXPECT_EQ(query("select id from ev where d between '01.01.2000' and '01.01.2002' order by id"),
              (Rows{{"1"}, {"3"}}));
    EXPECT_EQ(query("select id from ev where d is not null order by d"),
              (Rows{{"2"}, {"3"}, {"1"}, {"4"}}));
}

// A date made a text is written in the session's date style.
TEST_F(PgDateColumnTest, AsTextInTheSessionStyle) {
    // The three parts of expected are row 2 as varchar, row 4 as char, and row 2 cut to eight
    // characters, so 05.03.1999 ends as 05.03.19. A time is written where it is not midnight.
    // Style names are taken in either case.
    const struct {
        const char *style, *expected;
    } cases[] = {
        {"", "05.03.1999|01.01.2002 10:20:30|05.03.19"},
        {"GERMAN", "05.03.1999|01.01.2002 10:20:30|05.03.19"},
        {"iso", "1999-03-05|2002-01-01 10:20:30|1999-03-"},
        {"finland", "1999-03-05|2002-01-01 10:20:30|1999-03-"},
        {"MULTINATIONAL4", "05/03/1999|01/01/2002 10:20:30|05/03/19"},
        {"us", "05-mar-1999|01-jan-2002 10:20:30|05-mar-1"},
    };
    for (const auto &c : cases) {
        // The last argument, true, limits the setting to the current transaction, so the query
        // below gives this style only if it runs in the same one.
        exec(std::string("select set_config('zoq.date_format', '") + c.style + "', true)");
        // Joins the table with itself to bring rows 2 and 4 into one result row.
        const Rows rows = query(
            "select varchar(a.d) || '|' || char(b.d) || '|' || varchar(a.d, 8) "
            "from ev a, ev b where a.id = 2 and b.id = 4");
        EXPECT_EQ(rows, (Rows{{c.expected}})) << c.style;
    }
    // The text of the empty date must not show the -infinity under which it is stored.
    exec("insert into ev values (6, date(''))");
    EXPECT_EQ(query("select varchar(d) from ev where id = 6"), (Rows{{""}}));
}

TEST_F(PgDateColumnTest, DatePartOfStoredDates) {
    EXPECT_EQ(query("select date_part('year', d), date_part('month', d) from ev where id in (2, 4) "
                    "order by id"),
              (Rows{{"1999", "3"}, {"2002", "1"}}));
}

// Ingres's empty date, written through date('') or a column's default,
// sorts before every date.
TEST_F(PgDateColumnTest, EmptyDateSortsFirst) {
    exec("insert into ev values (6, date(''))");
    // Adding a column with a default fills the rows already there, so row 1 can show both values.
    // The second default also checks that blanks and the day-first order are read in a default: it
    // is the 1st of February.
    exec("alter table ev add column due date default ''");
    exec("alter table ev add column since date default ' 1. 2.2003'");
    // Selected without varchar(), the dates come in the server's own timestamp form, not in the
    // session's style. The empty date is held as -infinity, which puts it before other dates
    // without special handling in ORDER BY.
    EXPECT_EQ(query("select due, since from ev where id = 1"),
              (Rows{{"-infinity", "2003-02-01 00:00:00"}}));
    EXPECT_EQ(query("select id from ev where d is not null order by d limit 2"),
              (Rows{{"6"}, {"2"}}));
    EXPECT_EQ(query("select id from ev where d = date('')"), (Rows{{"6"}}));
}

TEST_F(PgDateColumnTest, RefusesWhatIsNoDate) {
    // A plain literal converted by the column and an explicit date() must be refused with the same
    // SQLSTATE.
    for (const FunctionCase &c : {FunctionCase{"'hello'", "22007"},
                                  {"'31.02.2001'", "22008"},
                                  {"date('hello')", "22007"},
                                  {"date('31.02.2001')", "22008"}}) {
        EXPECT_EQ(error_of(std::string("insert into ev values (9, ") + c.expr + ")"), c.expected)
            << c.expr;
    }
    // Makes sure that no refused insert left a row behind.
    EXPECT_EQ(query("select count(*) from ev where id = 9"), (Rows{{"0"}}));
}

// Columns hold what their Ingres types hold; a refusal carries the SQLSTATE
// the embedded runtime gives.
TEST_F(PgDialectTest, ColumnsKeepTheirIngresTypes) {
    exec(
        "create table v (i1 integer1, i2 integer2, c3 char(3), v3 varchar(3), t3 text(3), "
        "k c(3), m money, x decimal(5,2))");
    // Text lengths are limited in bytes: in UTF-8 'äöü' takes six, 'äbc' four and 'ab€' five, all
    // over three. The text 'abc' for a decimal column gives 22P02, whereas int4('abc') gives
    // 22018.
    const FunctionCase refusals[] = {
        {"insert into v (i1) values (128)", "22003"},
        {"insert into v (i1) values (-129)", "22003"},
        {"insert into v (i2) values (32768)", "22003"},
        {"insert into v (c3) values ('äöü')", "22001"},
        {"insert into v (v3) values ('äbc')", "22001"},
        {"insert into v (t3) values ('abcd')", "22001"},
        {"insert into v (k) values ('ab€')", "22001"},
        {"insert into v (m) values (10000000000000)", "22003"},
        {"insert into v (x) values (1000)", "22003"},
        {"insert into v (x) values ('abc')", "22P02"},
    };
    for (const FunctionCase &c : refusals) {
        EXPECT_EQ(error_of(c.expr), c.expected) << c.expr;
    }
    // The largest values that fit, and the rounding. 'äb ' has four bytes with its blank and is
    // still kept whole, so a trailing blank does not count against the limit. Short char and c
    // values are padded with blanks to three characters. 2.675 becomes 2.68, as a decimal is
    // rounded exactly.
    exec("insert into v values (-128, 32767, 'ä', 'äb ', 'abc', 'a', 123.456, 2.675)");
    EXPECT_EQ(query("select i1, i2, c3, v3, t3, k, m, x from v"),
              (Rows{{"-128", "32767", "ä  ", "äb ", "abc", "a  ", "123.46", "2.68"}}));
}

// Triggers in the embedded runtime's form run their statements for each row.
TEST_F(PgDialectTest, TriggersOfTheEmbeddedForm) {
    exec("create table items (id integer, qty integer)");
    exec("create table audit (item integer, what varchar(20))");
    // The select in the body returns a row that nobody reads; it must neither fail nor stop the
    // trigger.
    exec(
        "create trigger items_audit after update on items begin "
        "insert into audit values (new.id, 'updated'); select 1; end");
    exec(
        "create trigger items_log after insert on items when new.qty > 5 begin\n"
        "  insert into audit values (new.id, 'many');\n"
        "  insert into audit values (new.id * 10, concat('x', 'y'));\n"
        "end;");
    // In PostgreSQL a BEFORE row trigger can cancel the delete by what it returns, so the test
    // later checks that row 5 is really gone.
    exec(
        "create trigger items_gone before delete on items for each row begin "
        "insert into audit values (old.id, 'gone'); end");
    exec(
        "create trigger items_id after update of id on items begin "
        "insert into audit values (new.id, 'renumbered'); end");
    // Only the 9 is over 5, so items_log writes (2, 'many') and (20, 'xy'). The update of qty
    // fires items_audit for row 1 but not items_id, which waits for id. Row 5, with a quantity of
    // 1, leaves just its 'gone'. That makes four audit rows.
    exec("insert into items values (1, 3), (2, 9)");
    exec("update items set qty = 4 where id = 1");
    exec("insert into items values (5, 1)");
    exec("delete from items where id = 5");
    EXPECT_EQ(query("select item, what from audit order by item"),
              (Rows{{"1", "updated"}, {"2", "many"}, {"5", "gone"}, {"20", "xy"}}));
    EXPECT_EQ(query("select count(*) from items where id = 5"), (Rows{{"0"}}));
    exec("drop trigger items_gone");
    exec("drop trigger items_id");
    // A trigger shares its names with tables: neither the name of the table audit nor that of an
    // existing trigger may be taken again. PostgreSQL by itself keeps trigger names per table.
    EXPECT_EQ(error_of("create trigger audit after delete on items begin select 1; end"), "42P07");
    EXPECT_EQ(error_of("create trigger items_log after delete on items begin select 1; end"),
              "42P07");
    exec("drop trigger items_audit");
    // With items_audit dropped, this update fires nothing and the audit count stays at four.
    exec("update items set qty = 5");
    EXPECT_EQ(query("select count(*) from audit"), (Rows{{"4"}}));
    EXPECT_EQ(error_of("drop trigger items_audit"), "42704");
    exec("drop trigger if exists items_audit");
    // Each trigger has a function behind it that must go when the trigger is dropped. Of the four
    // made, items_log is left, and the two refused ones must not have left a function either.
    EXPECT_EQ(query("select count(*) from pg_proc where proname like 'iizoq_trigger_%'"),
              (Rows{{"1"}}));
    // The trigger writes with its owner's rights.
    exec("grant insert, select on items to carol");
    exec("set role carol");
    // carol may insert into items but has no grant on audit here. The quantity 8 fires items_log,
    // whose insert would fail under her own rights.
    exec("insert into items values (7, 8)");
    exec("reset role");
    EXPECT_EQ(query("select count(*) from audit where item = 7"), (Rows{{"1"}}));
}

// One namespace: a temporary table hides no other table.
TEST_F(PgDialectTest, TemporaryTableTakesAFreeName) {
    exec("create table stock (a integer)");
    // PostgreSQL by itself would accept this and put the temporary table ahead of stock in name
    // lookup.
    EXPECT_EQ(error_of("create temp table stock (a integer)"), "42P07");
    exec("create temp table scratch (a integer)");
    exec("insert into scratch values (1)");
    EXPECT_EQ(query("select count(*) from scratch"), (Rows{{"1"}}));
    EXPECT_EQ(error_of("create temporary table scratch (b integer)"), "42P07");
}

TEST_F(PgDialectTest, GrantsReachTheServer) {
    exec("create table g (a integer)");
    exec("create table h (a integer)");
    // Checks lists of tables in both statements; the revoke takes the grant back, so the rows
    // counted below come from the next grant alone.
    exec("grant select on g, h to bob");
    exec("revoke select on g, h from bob");
    exec("grant select, insert on g to bob, public");
    // Two privileges for two grantees make four rows. Nothing here is granted to alice, so her
    // entries are left out. PUBLIC sorts before bob because capitals come first in byte order.
    EXPECT_EQ(
        query("select grantee, privilege_type from information_schema.table_privileges "
              "where table_name = 'g' and grantee <> 'alice' order by 1, 2"),
        (Rows{{"PUBLIC", "INSERT"}, {"PUBLIC", "SELECT"}, {"bob", "INSERT"}, {"bob", "SELECT"}}));
    // Takes one of the two privileges of PUBLIC, so SELECT must remain.
    exec("revoke insert on g from public");
    EXPECT_EQ(query("select count(*) from information_schema.table_privileges "
                    "where table_name = 'g' and grantee = 'PUBLIC'"),
              (Rows{{"1"}}));
    // Only the owner grants, and only on tables and views of the database.
    const FunctionCase refusals[] = {
        {"grant select on nothing to bob", "42P01"},
        {"grant select on iitables to bob", "42P01"},
        {"revoke select on iicolumns from public", "42P01"},
    };
    // The catalogs are refused with the same code as a table that does not exist.
    for (const FunctionCase &c : refusals) {
        EXPECT_EQ(error_of(c.expr), c.expected) << c.expr;
    }
    exec("grant select on g to carol");
    // carol can read g but was given no right to pass that on, hence 42501. The role must be reset
    // afterwards, or later statements of the session would run as carol.
    exec("set role carol");
    EXPECT_EQ(error_of("grant select on g to bob"), "42501");
    exec("reset role");
}

}  // namespace

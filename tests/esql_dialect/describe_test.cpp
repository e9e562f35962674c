// Result column types, decided from a prepared statement before any fetch.
#include "dialect_fixture.h"

namespace {

using namespace esql::dialect;

// Statements are prepared against the schema SetUp creates and handed to describe() without being
// stepped, so the expected types come from declarations and expressions and not from stored rows.
// A new case may use any of these tables, but a changed column also changes the expectations built
// on it, such as widths derived from name (40) and nick (10).
class DescribeTest : public DialectTest {
  protected:
    void SetUp() override {
        // Has to run first: it opens db_ and installs the dialect, and the exec calls below need
        // both.
        DialectTest::SetUp();
        // Columns differ in the spelling of their type, so aliases such as int4, int2, integer1
        // and int1 can be checked against the sizes 4, 2, 1 and 1. Just id and name are declared
        // not null; the others must come back nullable.
        exec(
            "create table emp (id integer not null primary key, name varchar(40) not null, nick "
            "char(10), "
            "grade smallint, level tinyint, salary money, rate float, ratio real, price "
            "decimal(8,2), "
            "born date, notes text(200), code c(5), count4 int4, small int2, tiny integer1, f8 "
            "float8, "
            "dp double precision, f4 float4, num numeric(6), i1 int1)");
        // The key is named in a table constraint here, while keyed puts it on the column and
        // leaves out "not null". Nullability has to come out right for both forms.
        exec("create table pair (k int not null, v varchar(5), primary key (k))");
        exec("create table keyed (rid integer primary key, other integer)");
        // Mixes plain columns with a computed one: name stays varchar(40) not null through the
        // view, while shout becomes a nullable varchar of 40 + 1 = 41.
        exec("create view emp_names as select id, name, name || '!' as shout from emp");
    }

    // Describes every column of `sql` and compares with `expected`.
    void expect_columns(const std::string &sql, std::initializer_list<ColumnInfo> expected) {
        sqlite3_stmt *st = prepare(sql);
        // Leaves this helper before there is a statement to finalize. The calling test carries on
        // with its next case.
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(sqlite3_column_count(st), static_cast<int>(expected.size())) << sql;
        // EXPECT_EQ reports a mismatch but does not stop, so this second check keeps describe()
        // from being asked for a column that does not exist. The statement is finalized on this
        // path too, because sqlite3_close refuses to close a connection that still has open
        // statements.
        if (sqlite3_column_count(st) != static_cast<int>(expected.size())) {
            sqlite3_finalize(st);
            return;
        }
        int c = 0;
        for (const ColumnInfo &e : expected) {
            const ColumnInfo info = describe(st, c);
            // Compares the four fields as one tuple. Expected values that leave out the scale,
            // such as {kInteger, 4, false}, take that member's default.
            EXPECT_EQ(std::tie(info.type, info.length, info.nullable, info.scale),
                      std::tie(e.type, e.length, e.nullable, e.scale))
                << sql << ", column " << c;
            ++c;
        }
        sqlite3_finalize(st);
    }
};

struct Case {
    // The text after "select ", with its own from clause where the case needs one.
    const char *select;
    ColumnInfo expected;
};

TEST_F(DescribeTest, DeclaredColumnsByTypeName) {
    // The length is the storage size for numbers (smallint 2, money 8, real 4), the declared width
    // for texts, the precision for decimals and 12 for dates. So decimal(8,2) gives length 8 with
    // scale 2. An alias for the table or the column changes nothing: "id as ident" is still a not
    // null integer.
    const Case cases[] = {
        {"id", {kInteger, 4, false}},
        {"name", {kVarchar, 40, false}},
        {"nick", {kChar, 10, true}},
        {"grade", {kInteger, 2, true}},
        {"level", {kInteger, 1, true}},
        {"salary", {kMoney, 8, true}},
        {"rate", {kFloat, 8, true}},
        {"ratio", {kFloat, 4, true}},
        {"price", {kDecimal, 8, true, 2}},
        {"born", {kDate, 12, true}},
        {"notes", {kText, 200, true}},
        {"code", {kC, 5, true}},
        {"count4", {kInteger, 4, true}},
        {"small", {kInteger, 2, true}},
        {"tiny", {kInteger, 1, true}},
        {"f8", {kFloat, 8, true}},
        {"dp", {kFloat, 8, true}},
        {"f4", {kFloat, 4, true}},
        {"num", {kDecimal, 6, true}},
        {"i1", {kInteger, 1, true}},
        {"e.name from emp e", {kVarchar, 40, false}},
        {"id as ident", {kInteger, 4, false}},
    };
    for (const Case &c : cases) {
        const std::string sql = std::string("select ") + c.select;
        // Entries without a from clause are read from emp: "id" becomes "select id from emp",
        // while "e.name from emp e" is used as it stands.
        expect_columns(sql.find(" from ") != std::string::npos ? sql : sql + " from emp",
                       {c.expected});
    }
}

// VALUES rows are typed like select lists, the rows merged like a UNION's.
TEST_F(DescribeTest, ValuesRowsByWhatTheyHold) {
    expect_columns("values (1, 'ab')", {{kInteger, 4, true}, {kVarchar, 2, true}});
    // The second column is 2 wide in one row and 4 in the other, and takes the wider. Literals
    // count as nullable although no row holds NULL.
    expect_columns("values (1, 'ab'), (2, 'abcd')", {{kInteger, 4, true}, {kVarchar, 4, true}});
}

// Results are nullable even over not null columns, as in max(name); a bare or parenthesized column
// such as (id) keeps its own nullability. Sums of smallint widen to 4 bytes, while max and unary
// minus keep the 2 of grade. Mixing integer and float branches gives float, and a NULL branch
// leaves the type to the other one.
TEST_F(DescribeTest, ExpressionsByWhatTheyCompute) {
    // Text widths are upper bounds worked out from the operands: concat(name, nick) is 40 + 10 =
    // 50, and replace(nick, 'a', 'xyz') is 10 * 3 = 30, as if each character grew to three.
    // Literals count bytes, so two two-byte characters give 4, and a doubled quote counts once.
    // ifnull takes the wider argument, 16 for the long default against 10 for nick. char(id) needs
    // 11 for "-2147483648". left(name, 2) keeps the full 40.
    const Case cases[] = {
        {"count(*) from emp", {kInteger, 4, true}},
        {"count(distinct name) n from emp", {kInteger, 4, true}},
        {"sum(rate) from emp", {kFloat, 8, true}},
        {"avg(grade) from emp", {kFloat, 8, true}},
        {"sum(grade) from emp", {kInteger, 4, true}},
        {"sum(salary) from emp", {kMoney, 8, true}},
        {"max(name) from emp", {kVarchar, 40, true}},
        {"'abc'", {kVarchar, 3, true}},
        {"'it''s'", {kVarchar, 4, true}},
        {"'\xc3\x84\xc3\x84'", {kVarchar, 4, true}},
        {"ifnull(nick, 'a longer default') from emp", {kChar, 16, true}},
        {"replace(nick, 'a', 'xyz') from emp", {kVarchar, 30, true}},
        {"''", {kVarchar, 0, true}},
        {"NULL", {kVarchar, 0, true}},
        {"42", {kInteger, 4, true}},
        {"1.5", {kFloat, 8, true}},
        {"int1(rate) from emp", {kInteger, 1, true}},
        {"int2(rate) from emp", {kInteger, 2, true}},
        {"int4(rate) from emp", {kInteger, 4, true}},
        {"float4(id) from emp", {kFloat, 4, true}},
        {"float8(id) from emp", {kFloat, 8, true}},
        {"decimal(rate, 10, 2) from emp", {kDecimal, 10, true, 2}},
        {"decimal(id, 19, 0) from emp", {kDecimal, 19, true}},
        {"char(name, 5) from emp", {kChar, 5, true}},
        {"char(id) from emp", {kChar, 11, true}},
        {"varchar(nick) from emp", {kVarchar, 10, true}},
        {"varchar(id, 3) from emp", {kVarchar, 3, true}},
        {"date('now')", {kDate, 12, true}},
        {"date('today')", {kDate, 12, true}},
        {"left(name, 2) from emp", {kVarchar, 40, true}},
        {"uppercase(nick) from emp", {kChar, 10, true}},
        {"concat(name, nick) from emp", {kVarchar, 50, true}},
        {"name || 'xy' from emp", {kVarchar, 42, true}},
        {"length(name) from emp", {kInteger, 4, true}},
        {"locate(name, 'a') from emp", {kInteger, 4, true}},
        {"date_part('year', born) from emp", {kInteger, 4, true}},
        {"dbmsinfo('database')", {kVarchar, 32, true}},
        {"user", {kVarchar, 32, true}},
        {"id + 1 from emp", {kInteger, 4, true}},
        {"-grade from emp", {kInteger, 2, true}},
        {"rate * 2 from emp", {kFloat, 8, true}},
        {"(id) from emp", {kInteger, 4, false}},
        {"log(rate) from emp", {kFloat, 8, true}},
        {"mod(id, 3) from emp", {kInteger, 4, true}},
        {"id = 1 from emp", {kInteger, 4, true}},
        {"ifnull(nick, 'x') from emp", {kChar, 10, true}},
        {"case when id > 1 then name else null end from emp", {kVarchar, 40, true}},
        {"case when id > 1 then 1 else 2.5 end from emp", {kFloat, 8, true}},
        {"case grade when 1 then nick else notes end from emp", {kVarchar, 200, true}},
        {"cast(id as varchar(7)) from emp", {kVarchar, 7, true}},
        {"shout from emp_names", {kVarchar, 41, true}},
        {"(select max(grade) from emp) from pair", {kInteger, 2, true}},
        {"(select k from pair p where p.k = e.id) from emp e", {kInteger, 4, true}},
        {"name from emp_names", {kVarchar, 40, false}},
        // A compound's columns are wide enough for every SELECT in it.
        {"'SYNONIM' union all select 'SYSTEM TABLE' union all select 'VIEW'", {kVarchar, 12, true}},
        {"null union all select grade from emp", {kInteger, 2, true}},
        {"1 union select 2.5", {kFloat, 8, true}},
        {"name from emp union select notes from emp", {kVarchar, 200, true}},
    };
    for (const Case &c : cases) {
        expect_columns(std::string("select ") + c.select, {c.expected});
    }
}

// c(n) keeps texts that look like numbers as they were written.
TEST_F(DescribeTest, CColumnsHoldText) {
    // SQLite picks a column's affinity from its type name, and a bare "c" would make it numeric
    // and turn '007' into 7. The translated name c_char contains "char", which gives text
    // affinity.
    exec("insert into emp (id, name, code) values (1, 'a', '007')");
    EXPECT_EQ(query("select code, typeof(code) from emp"), (Rows{{"007", "text"}}));
}

// Integer columns keep to the range of their Ingres size.
TEST_F(DescribeTest, IntegerColumnsKeepTheirRange) {
    // Both rows sit on the limits and must be accepted: -32768 and 32767 for smallint, -128 and
    // 127 for tinyint, 2147483647 for integer.
    exec("insert into emp (id, name, grade, level) values (1, 'a', -32768, -128)");
    exec("insert into emp (id, name, grade, level) values (2147483647, 'b', 32767, 127)");
    struct Refused {
        const char *values;
        // Part of the violated constraint's name: a prefix, the SQLSTATE, the declared type and
        // the column. 22003 stands for a value out of range, 22018 for one that is not a whole
        // number.
        const char *message;
    };
    for (const Refused &r : {Refused{"3, 'c', 32768, 0", "iizoq:22003:smallint:grade"},
                             Refused{"4, 'd', 0, 128", "iizoq:22003:tinyint:level"},
                             Refused{"2147483648, 'e', 0, 0", "iizoq:22003:integer:id"},
                             Refused{"5, 'f', 'many', 0", "iizoq:22018:smallint:grade"},
                             Refused{"7, 'h', 2.5, 0", "iizoq:22018:smallint:grade"},
                             Refused{"6, 'g', -32769, 0", "iizoq:22003:smallint:grade"}}) {
        // Searches for the fragment because SQLite puts its own wording in front of the constraint
        // name. An accepted insert yields "" and so fails here as well.
        EXPECT_NE(error_of(std::string("insert into emp (id, name, grade, level) values (") +
                           r.values + ")")
                      .find(r.message),
                  std::string::npos)
            << r.values;
    }
    // The two limit rows remain, so no refused insert left a row behind.
    EXPECT_EQ(query("select count(*) from emp"), (Rows{{"2"}}));
}

TEST_F(DescribeTest, NullableWhereARowCanLackTheValue) {
    // The same column can differ by query: pair.k is not null when read directly, but nullable
    // behind the left join, where an unmatched emp row supplies NULL. rid is not nullable without
    // saying so, since an integer primary key is SQLite's rowid.
    const Case cases[] = {
        // The right side of an outer join, and every arm of a UNION.
        {"p.k from emp e left join pair p on e.id = p.k", {kInteger, 4, true}},
        {"id from emp union all select null", {kInteger, 4, true}},
        // Key columns SQLite keeps free of NULL.
        {"rid from keyed", {kInteger, 4, false}},
        {"other from keyed", {kInteger, 4, true}},
        {"k from pair", {kInteger, 4, false}},
    };
    for (const Case &c : cases) {
        expect_columns(std::string("select ") + c.select, {c.expected});
    }
}

TEST_F(DescribeTest, EveryColumnOfAStatement) {
    // The star expands to k and v, so the statement has four columns and the computed ones follow
    // at positions 2 and 3.
    expect_columns(
        "select *, count(*) as n, 'x' from pair group by k",
        {{kInteger, 4, false}, {kVarchar, 5, true}, {kInteger, 4, true}, {kVarchar, 1, true}});
}

TEST_F(DescribeTest, CatalogColumns) {
    // Catalog columns report declared types like those of user tables, and they stay not null
    // across the join. Wrapping table_name in varchar() keeps the width of 32 but makes the result
    // nullable, as with other conversions.
    expect_columns(
        "select varchar(c.table_name), c.column_ingdatatype, c.column_nulls, t.number_pages "
        "from iicolumns c, iitables t where c.table_name = t.table_name",
        {{kVarchar, 32, true}, {kInteger, 4, false}, {kChar, 1, false}, {kInteger, 4, false}});
    expect_columns("select * from iiindex_columns", {{kChar, 32, false},
                                                     {kChar, 32, false},
                                                     {kChar, 32, false},
                                                     {kInteger, 4, false},
                                                     {kChar, 1, false}});
}

}  // namespace

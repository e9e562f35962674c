// Statement rewriting: what changes and what must stay as written.
#include <gtest/gtest.h>

#include "esql/dialect/dialect.h"

namespace {

// Fails the test with the translator's message if the statement is refused, but still returns
// whatever text there is, so the comparison in the caller reports its own mismatch too.
std::string translated(const std::string &in) {
    std::string out, err;
    EXPECT_TRUE(esql::dialect::translate(in, out, err)) << in << ": " << err;
    return out;
}

// left and right are renamed when they are called, and stay as they are in joins, quotes and
// comments. A bare user becomes ingres_user(), while t.user remains a column. Binary plus and
// minus become function calls nested by precedence: a - b * 2 + c turns into plus(minus(a, b * 2),
// c). A sign, as in "between -1", is left alone, and so is arithmetic in a default clause.
// Divisors are wrapped whole, including a || chain, which binds tighter than the slash.
TEST(Translate, RewritesOnlyWhatSqliteReadsOtherwise) {
    struct Case {
        const char *in;
        // Compared character by character, so blanks kept from the source matter, as in
        // "ingres_minus(a , b * 2)". A rewritten select item gets an alias holding its original
        // text, which preserves the column name a caller sees; expressions in where or set clauses
        // get none.
        const char *out;
    };
    // Column checks carry SQLSTATE, type and column in their names, so a violation can be read
    // from SQLite's message. The integer checks let a real pass if it is whole. bigint has no
    // BETWEEN: whole reals within 64 bits are converted on storing, so one that is still real is
    // out of range. Text lengths are in bytes without trailing blanks. A grant becomes one row per
    // privilege and grantee, 2 * 2 = 4 for the first case. A grantee kind holds until the next
    // one, so ops is a group like staff, and the unquoted Carl is folded to lower case.
    const Case cases[] = {
        {"select a from t left join u on t.x = u.x", "select a from t left join u on t.x = u.x"},
        {"select a from t LEFT OUTER JOIN u using (x)",
         "select a from t LEFT OUTER JOIN u using (x)"},
        {"select left(a,2), RIGHT (a, 2) from t",
         "select ingres_left(a,2), ingres_right (a, 2) from t"},
        {"select left(a, 2) from t left join u on left(t.a, 1) = u.b",
         "select ingres_left(a, 2) from t left join u on ingres_left(t.a, 1) = u.b"},
        {"select 'left(x', \"right\"(1) from t -- left(\n",
         "select 'left(x', \"right\"(1) from t -- left(\n"},
        {"select user from t where t.user = user",
         "select ingres_user() from t where t.user = ingres_user()"},
        {"select u.name from iiuser u", "select u.name from iiuser u"},
        {"create table t (d date not null, e integer)",
         "create table t (d date COLLATE ingresdate CHECK (ingres_date_check(d)) not null, e "
         "integer CONSTRAINT \"iizoq:22018:integer:e\" CHECK (typeof(e) IN ('integer', 'null') OR "
         "(typeof(e) = 'real' AND e = round(e))) CONSTRAINT \"iizoq:22003:integer:e\" CHECK (e "
         "BETWEEN -2147483648 AND 2147483647))"},
        {"CREATE TABLE x(\"a b\" DATE, c varchar(3), date date)",
         "CREATE TABLE x(\"a b\" DATE COLLATE ingresdate CHECK (ingres_date_check(\"a b\")), c "
         "varchar(3) CONSTRAINT \"iizoq:22001:varchar(3):c\" CHECK (length(CAST(rtrim(c, ' ') AS "
         "BLOB)) <= 3), date date COLLATE ingresdate CHECK (ingres_date_check(date)))"},
        {"create table t (code c(5), c int, d c (2))",
         "create table t (code c_char(5) CONSTRAINT \"iizoq:22001:c(5):code\" CHECK "
         "(length(CAST(rtrim(code, ' ') AS BLOB)) <= 5), c int CONSTRAINT \"iizoq:22018:int:c\" "
         "CHECK (typeof(c) IN ('integer', 'null') OR (typeof(c) = 'real' AND c = round(c))) "
         "CONSTRAINT \"iizoq:22003:int:c\" CHECK (c BETWEEN -2147483648 AND 2147483647), d c_char "
         "(2) CONSTRAINT \"iizoq:22001:c (2):d\" CHECK (length(CAST(rtrim(d, ' ') AS BLOB)) <= "
         "2))"},
        {"create table t (a smallint, b int1 not null, c bigint, d integer(4), constraint c check "
         "(a > 0))",
         "create table t (a smallint CONSTRAINT \"iizoq:22018:smallint:a\" CHECK (typeof(a) IN "
         "('integer', 'null') OR (typeof(a) = 'real' AND a = round(a))) CONSTRAINT "
         "\"iizoq:22003:smallint:a\" CHECK (a BETWEEN -32768 AND 32767), b int1 not null "
         "CONSTRAINT \"iizoq:22018:int1:b\" CHECK (typeof(b) IN ('integer', 'null') OR (typeof(b) "
         "= 'real' AND b = round(b))) CONSTRAINT \"iizoq:22003:int1:b\" CHECK (b BETWEEN -128 AND "
         "127), c bigint CONSTRAINT \"iizoq:22018:bigint:c\" CHECK (typeof(c) IN ('integer', "
         "'null') OR (typeof(c) = 'real' AND c = round(c))) CONSTRAINT \"iizoq:22003:bigint:c\" "
         "CHECK (typeof(c) != 'real'), d integer(4) CONSTRAINT \"iizoq:22018:integer(4):d\" CHECK "
         "(typeof(d) IN ('integer', 'null') OR (typeof(d) = 'real' AND d = round(d))) CONSTRAINT "
         "\"iizoq:22003:integer(4):d\" CHECK (d BETWEEN -2147483648 AND 2147483647), constraint c "
         "check (a > 0))"},
        {"alter table t add column d date",
         "alter table t add column d date COLLATE ingresdate CHECK (ingres_date_check(d))"},
        {"alter table t add d date",
         "alter table t add d date COLLATE ingresdate CHECK (ingres_date_check(d))"},
        {"alter table t add column n tinyint",
         "alter table t add column n tinyint CONSTRAINT \"iizoq:22018:tinyint:n\" CHECK (typeof(n) "
         "IN ('integer', 'null') OR (typeof(n) = 'real' AND n = round(n))) CONSTRAINT "
         "\"iizoq:22003:tinyint:n\" CHECK (n BETWEEN -128 AND 127)"},
        {"create view v as select date from t", "create view v as select date from t"},
        {"select date('now'), d from t where d = '03.02.2001'",
         "select (date('now') COLLATE ingresdate) AS \"date('now')\", d from t where d = "
         "'03.02.2001'"},
        {"select a - b * 2 + c from t",
         "select (ingres_plus((ingres_minus(a , b * 2) COLLATE ingresdate) , c) COLLATE "
         "ingresdate) AS \"a - b * 2 + c\" from t"},
        {"select -a / -f(b) || 'x', x.y % (z - 1) from t",
         "select -a / ingres_divisor(-f(b) || 'x') AS \"-a / -f(b) || 'x'\", x.y % "
         "ingres_divisor(((ingres_minus(z , 1) COLLATE ingresdate))) AS \"x.y % (z - 1)\" from t"},
        {"update t set d = d + '1 day' where n between -1 and m - 1",
         "update t set d = (ingres_plus(d , '1 day') COLLATE ingresdate) where n between -1 and "
         "(ingres_minus(m , 1) COLLATE ingresdate)"},
        {"select cast('24.12.2024' as date), CAST(x AS smallint), cast(y as varchar(3))",
         "select (date('24.12.2024' ) COLLATE ingresdate) AS \"cast('24.12.2024' as date)\", "
         "int2(x ) AS \"CAST(x AS smallint)\", cast(y as varchar(3)) AS \"cast(y as varchar(3))\""},
        {"select case when a then 1 else 2 end - 1",
         "select (ingres_minus(case when a then 1 else 2 end , 1) COLLATE ingresdate) AS \"case "
         "when a then 1 else 2 end - 1\""},
        {"create table t (a integer default 1 - 2, b date)",
         "create table t (a integer default 1 - 2 CONSTRAINT \"iizoq:22018:integer:a\" CHECK "
         "(typeof(a) IN ('integer', 'null') OR (typeof(a) = 'real' AND a = round(a))) CONSTRAINT "
         "\"iizoq:22003:integer:a\" CHECK (a BETWEEN -2147483648 AND 2147483647), b date COLLATE "
         "ingresdate CHECK (ingres_date_check(b)))"},
        {"GRANT SELECT, INSERT ON TABLE emp TO alice, public",
         "INSERT OR IGNORE INTO main.iizoq_permits(object_name, privilege, grantee_type, grantee) "
         "VALUES ('emp', 'select', 'U', 'alice'), ('emp', 'select', 'P', 'public'), "
         "('emp', 'insert', 'U', 'alice'), ('emp', 'insert', 'P', 'public')"},
        {"grant delete on bob.\"O'Hara\" to group staff, ops, role auditor, user Carl;",
         "INSERT OR IGNORE INTO main.iizoq_permits(object_name, privilege, grantee_type, grantee) "
         "VALUES ('O''Hara', 'delete', 'G', 'staff'), ('O''Hara', 'delete', 'G', 'ops'), "
         "('O''Hara', 'delete', 'R', 'auditor'), ('O''Hara', 'delete', 'U', 'carl')"},
        {"revoke all on emp from alice, public cascade",
         "DELETE FROM main.iizoq_permits WHERE object_name COLLATE NOCASE IN ('emp') AND privilege "
         "IN ('select', 'insert', 'update', 'delete') AND ((grantee_type = 'U' AND grantee = "
         "'alice' COLLATE NOCASE) OR (grantee_type = 'P' AND grantee = 'public' COLLATE NOCASE))"},
    };
    for (const Case &c : cases) {
        // Prints the source statement on a mismatch, which identifies the entry.
        EXPECT_EQ(translated(c.in), c.out) << c.in;
    }
}

// These must be refused with an error, not passed through or partly recorded. The permits table
// holds an object, a privilege and a grantee, so a grant that says more than that has no row to go
// into.
TEST(Translate, RefusesGrantsItCannotRecord) {
    // Covers objects other than tables (procedure, database), a role grant without an object, a
    // missing grantee, an unknown privilege, "to" after revoke, trailing words, column lists and
    // the grant option in both directions. references is refused too: the recorded privileges are
    // select, insert, update and delete, the four that "revoke all" expands to.
    for (const char *in :
         {"grant execute on procedure p to bob", "grant role1 to bob", "grant select on t to",
          "grant select on database d to bob", "grant frobnicate on t to bob",
          "revoke select on t to bob", "grant select on t to bob extra",
          "grant references on t to bob", "grant update(a, b) on t to bob",
          "grant select on t to bob with grant option",
          "revoke grant option for select on t from bob"}) {
        std::string out, err;
        EXPECT_FALSE(esql::dialect::translate(in, out, err)) << in;
        // The message matters as much as the return value: the fixture's run() passes it on as its
        // result, where an empty text means success, so a refusal without one would go unnoticed.
        EXPECT_FALSE(err.empty()) << in;
    }
}

// with_names() works on the statement text alone, without a connection. Names come in the order
// they appear, so an enclosing expression precedes the one nested in it: a before b in the view
// case.
TEST(WithNames, NamesEveryCommonTableExpression) {
    using Names = std::vector<std::string>;
    // A name may be followed by a column list, as in n(i), and "as" by materialized or not
    // materialized; neither may end up among the names. A quoted name loses its quotes and keeps
    // its case. The last three entries look similar but define nothing: a view's column list
    // followed by "as (", "without rowid", and "with grant option".
    const struct {
        const char *sql;
        // In expected order, since the vectors are compared element by element; empty when the
        // statement defines none.
        Names names;
    } cases[] = {
        {"with w as (select 1) select * from w", {"w"}},
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n), \"Q\" AS "
         "MATERIALIZED (select 2) select * from n, \"Q\"",
         {"n", "Q"}},
        {"create view v as with a as (with b as not materialized (select 1) select * from b) "
         "select * from a",
         {"a", "b"}},
        {"select * from t where x in (with s as (select 1) select * from s)", {"s"}},
        {"create view v (a, b) as (select 1, 2)", {}},
        {"create table t (a integer) without rowid", {}},
        {"grant select on t to bob with grant option", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(esql::dialect::with_names(c.sql), c.names) << c.sql;
    }
}

}  // namespace

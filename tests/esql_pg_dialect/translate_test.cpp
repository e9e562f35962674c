// Ingres statements in PostgreSQL's grammar: the text each becomes.
#include "esql/pg/translate.h"

#include <gtest/gtest.h>

#include "esql/esql.h"

namespace {

// One statement and the whole text expected for it. Cases are independent of each other and no
// database is involved, so names such as t and u need not exist anywhere.
struct Case {
    // Spelling matters here beyond the meaning of the statement, because pieces of this text come
    // back in the output: CAST(y AS date) turns up again as the alias "CAST(y AS date)", and the
    // declared type text(7) inside a constraint name.
    const char *in;
    // Compared character for character, so the case of keywords, the spacing and even a trailing
    // "-- log(" comment must survive. A select item that is more than a plain column gets its
    // source text as an alias, with inner quotes doubled: "log"(x) is named """log""(x)". A plain
    // column such as a gets none, and neither does user when it turns into current_user.
    const char *out;
};

// Several cases pair the same word in two roles. In "insert into log (msg)" and "create index i on
// date (a)" the word before the parenthesis is a table and stays, while in "join u on left(t.a,
// 1)" it is a function and gains the iizoq schema; s.log(x) and "log"(x), being qualified or
// quoted, keep their own meaning. For count, the ::integer cast has to enclose any filter or over
// clause, since those belong to the call itself; without the cast PostgreSQL would return a
// bigint.
TEST(PgTranslate, WritesPostgresqlGrammar) {
    // Checks make up for types that are wider in PostgreSQL: integer1 becomes smallint, so -128 to
    // 127 is enforced separately. Lengths are checked in bytes, as char(5) counts characters:
    // "äöü" is 3 characters but 6 bytes in UTF-8 and fails the check of c(5). Bracket sets become
    // SIMILAR TO groups, one bracket per range or single character, so ö-ü€ gives ([ö-ü]|[€]); a ?
    // pattern is unknown until run time and goes through iizoq.like_pattern. Interval texts are
    // reduced by unit: 2 wks to 14 days, 02:00:00 to 7200 seconds, 1 year to 12 months.
    const Case cases[] = {
        // Column types and their checks.
        {"create table t (d date not null, n integer1, m money, x decimal(8,3), y decimal)",
         "create table t (d timestamp(0) CONSTRAINT \"iizoq:22008:date:d\" CHECK (d = '-infinity' "
         "OR d BETWEEN '0001-01-01' AND '9999-12-31 23:59:59') not null, n smallint CONSTRAINT "
         "\"iizoq:22003:integer1:n\" CHECK (n BETWEEN -128 AND 127), m numeric(14,2) CONSTRAINT "
         "\"iizoq:22003:money:m\" CHECK (m BETWEEN -999999999999.99 AND 999999999999.99), x "
         "numeric(8,3), y numeric(5,0))"},
        {"CREATE TABLE x(\"A b\" c(5), v varchar(3), t text(7), u text, f float4, g float)",
         "CREATE TABLE x(\"A b\" char(5) CONSTRAINT \"iizoq:22001:c(5):A b\" CHECK "
         "(octet_length(rtrim(\"A b\")) <= 5), v varchar(3) CONSTRAINT "
         "\"iizoq:22001:varchar(3):v\" CHECK (octet_length(rtrim(v)) <= 3), t varchar(7) "
         "CONSTRAINT \"iizoq:22001:text(7):t\" CHECK (octet_length(rtrim(t)) <= 7), u text, f "
         "real, g double precision)"},
        {"create table t (a integer2, b integer4, c integer8, d int, primary key (a))",
         "create table t (a smallint, b integer, c bigint, d integer, primary key (a))"},
        {"create table t (a date default '', b integer default 0)",
         "create table t (a timestamp(0) CONSTRAINT \"iizoq:22008:date:a\" CHECK (a = '-infinity' "
         "OR a BETWEEN '0001-01-01' AND '9999-12-31 23:59:59') default iizoq.date(''), b integer "
         "default 0)"},
        {"alter table t add column due date",
         "alter table t add column due timestamp(0) CONSTRAINT \"iizoq:22008:date:due\" CHECK (due "
         "= '-infinity' OR due BETWEEN '0001-01-01' AND '9999-12-31 23:59:59')"},
        {"alter table t add c char(2)",
         "alter table t add c char(2) CONSTRAINT \"iizoq:22001:char(2):c\" CHECK "
         "(octet_length(rtrim(c)) <= 2)"},
        {"create table t as select a from u", "create table t as select a from u"},
        // Casts convert as Ingres does.
        {"select cast(x as integer), CAST(y AS date), cast(z as money), cast(w as c(3)) from t",
         "select iizoq.int4(x) AS \"cast(x as integer)\", iizoq.date(y) AS \"CAST(y AS date)\", "
         "cast(z as numeric(14,2)) AS \"cast(z as money)\", cast(w as char(3)) AS \"cast(w as "
         "c(3))\" from t"},
        {"select cast(cast(x as float) as integer1) from t",
         "select iizoq.int1(cast(x as double precision)) AS \"cast(cast(x as float) as integer1)\" "
         "from t"},
        // Functions.
        {"select log(x), concat(a, b), lowercase(a), UPPER(b), locate(a, 'x') from t",
         "select iizoq.log(x) AS \"log(x)\", iizoq.concat(a, b) AS \"concat(a, b)\", "
         "iizoq.lowercase(a) AS \"lowercase(a)\", iizoq.upper(b) AS \"UPPER(b)\", iizoq.locate(a, "
         "'x') AS \"locate(a, 'x')\" from t"},
        {"select left(a, 2), right(a, 1) from t left join u on t.x = u.x",
         "select iizoq.left(a, 2) AS \"left(a, 2)\", iizoq.right(a, 1) AS \"right(a, 1)\" from t "
         "left join u on t.x = u.x"},
        {"select int4(x), decimal(x, 5, 2), char(x, 3), varchar(x), ifnull(a, b) from t",
         "select iizoq.int4(x) AS \"int4(x)\", iizoq.decimal(x, 5, 2) AS \"decimal(x, 5, 2)\", "
         "iizoq.char(x, 3) AS \"char(x, 3)\", iizoq.varchar(x) AS \"varchar(x)\", iizoq.ifnull(a, "
         "b) AS \"ifnull(a, b)\" from t"},
        {"select date('now'), date_part('year', d), date_trunc('month', d), dbmsinfo('dba')",
         "select iizoq.date('now') AS \"date('now')\", iizoq.date_part('year', d) AS "
         "\"date_part('year', d)\", iizoq.date_trunc('month', d) AS \"date_trunc('month', d)\", "
         "iizoq.dbmsinfo('dba') AS \"dbmsinfo('dba')\""},
        {"select s.log(x), \"log\"(x), 'log(x)' from t -- log(\n",
         "select s.log(x) AS \"s.log(x)\", \"log\"(x) AS \"\"\"log\"\"(x)\", 'log(x)' AS "
         "\"'log(x)'\" from t -- log(\n"},
        {"select count(*), count(a) filter (where b) over w, count(1) over (partition by a) from t",
         "select (count(*))::integer AS \"count(*)\", (count(a) filter (where b) over w)::integer "
         "AS \"count(a) filter (where b) over w\", (count(1) over (partition by a))::integer AS "
         "\"count(1) over (partition by a)\" from t"},
        // Tables named like functions.
        {"create table log (msg varchar(9), left integer)",
         "create table log (msg varchar(9) CONSTRAINT \"iizoq:22001:varchar(9):msg\" CHECK "
         "(octet_length(rtrim(msg)) <= 9), left integer)"},
        {"insert into log (msg) select left(a, 1) from t",
         "insert into log (msg) select iizoq.left(a, 1) AS \"left(a, 1)\" from t"},
        {"create index i on date (a)", "create index i on date (a)"},
        {"select a from t join u on left(t.a, 1) = u.b",
         "select a from t join u on iizoq.left(t.a, 1) = u.b"},
        {"select user from t where t.user = user",
         "select current_user from t where t.user = current_user"},
        // LIKE: no backslash escape unless asked for; sets become SIMILAR TO.
        {"select a from t where a like 'x\\%' and b not like ?",
         "select a from t where a like 'x\\%' ESCAPE '' and b not like ? ESCAPE ''"},
        {"select a from t where a like 'a' || b || '%' order by a",
         "select a from t where a like 'a' || b || '%' ESCAPE '' order by a"},
        {"select a from t where a like 'x!%' escape '!'",
         "select a from t where a like 'x!%' escape '!'"},
        {"select a from t where a like 'emp\\[ \\]%' escape '\\'",
         "select a from t where a SIMILAR TO 'emp([ ])%' escape '\\'"},
        {"select a from t where a like 'x![a-c!]_.' escape '!'",
         "select a from t where a SIMILAR TO 'x([a-c])_.' escape '\\'"},
        {"select a from t where a like 'ä\\[ö-ü€\\]' escape '\\'",
         "select a from t where a SIMILAR TO 'ä([ö-ü]|[€])' escape '\\'"},
        {"select a from t where a not like ? escape '\\'",
         "select a from t where a not SIMILAR TO iizoq.like_pattern(?, '\\') escape '\\'"},
        // GRANT and REVOKE for the server, by the owner only.
        {"revoke all on table dept, emp from group staff",
         "DO $iizoq_do$\nDECLARE\n    owner name;\nBEGIN\nSELECT pg_get_userbyid(relowner) INTO "
         "owner FROM pg_class WHERE oid = to_regclass('\"dept\"');\nIF owner IS NULL OR 'dept' "
         "ILIKE 'ii%' THEN\n    RAISE EXCEPTION 'relation \"%\" does not exist', 'dept' USING "
         "ERRCODE = '42P01';\nEND IF;\nIF owner <> current_user THEN\n    RAISE EXCEPTION 'only "
         "the owner % may REVOKE on %', owner, 'dept' USING ERRCODE = '42501';\nEND IF;\nSELECT "
         "pg_get_userbyid(relowner) INTO owner FROM pg_class WHERE oid = "
         "to_regclass('\"emp\"');\nIF owner IS NULL OR 'emp' ILIKE 'ii%' THEN\n    RAISE EXCEPTION "
         "'relation \"%\" does not exist', 'emp' USING ERRCODE = '42P01';\nEND IF;\nIF owner <> "
         "current_user THEN\n    RAISE EXCEPTION 'only the owner % may REVOKE on %', owner, 'emp' "
         "USING ERRCODE = '42501';\nEND IF;\nREVOKE select, insert, update, delete ON TABLE "
         "\"dept\", \"emp\" FROM \"staff\";\nEND\n$iizoq_do$"},
        {"select x'00FF', X'' from t",
         "select '\\x00FF'::bytea AS \"x'00FF'\", '\\x'::bytea AS \"X''\" from t"},
        // Everything else as written.
        {"select a, 'it''s' from t where b = '05.03.1999'",
         "select a, 'it''s' AS \"'it''s'\" from t where b = '05.03.1999'"},
        {"delete from t where d < date('today') - '1 year'",
         "delete from t where d < iizoq.date('today') - interval '12 months'"},
        {"select d + '2 wks', '1 day 02:00:00' + d, d - 'x', 'a' + 'b' from t",
         "select d + interval '14 days' AS \"d + '2 wks'\", interval '1 days 7200 seconds' + d AS "
         "\"'1 day 02:00:00' + d\", d - 'x' AS \"d - 'x'\", 'a' + 'b' AS \"'a' + 'b'\" from t"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // c.in tells which statement failed, as all cases share these lines.
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_TRUE(esql::pg::translate(c.in, out, err)) << c.in << ": " << err;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Uses the overload of translate() that also reports an error code, so a case pins down the reason
// for a refusal and not just the refusal. Authorization covers names that begin with ii in either
// case, quoted or not, including the new name in a rename, and also temporary views whatever their
// name. Syntax covers forms that are not accepted at all, such as column grants or the grant
// option.
TEST(PgTranslate, RefusesWhatTheRuntimeRefuses) {
    struct Refusal {
        const char *in;
        int error;
    };
    // The trigger cases differ from one another by one part each. The first is complete, so only
    // its name iit can be the reason; the second lacks the closing end, the third has no "after
    // insert", and both report a syntax error under the harmless name t.
    const Refusal cases[] = {
        {"create table iifoo (a integer)", IIERR_AUTHORIZATION},
        {"CREATE VIEW \"IIx\" AS select 1", IIERR_AUTHORIZATION},
        {"create unique index if not exists ii_t on t (a)", IIERR_AUTHORIZATION},
        {"alter table t rename to iit", IIERR_AUTHORIZATION},
        {"create temp view v as select 1", IIERR_AUTHORIZATION},
        {"create temp table iitables (a integer)", IIERR_AUTHORIZATION},
        {"create trigger iit after insert on a begin select 1; end", IIERR_AUTHORIZATION},
        {"create trigger t after insert on a begin select 1;", IIERR_SYNTAX},
        {"create trigger t on a begin select 1; end", IIERR_SYNTAX},
        {"drop trigger t on a", IIERR_SYNTAX},
        {"grant select (a) on t to bob", IIERR_SYNTAX},
        {"grant select on t to bob with grant option", IIERR_SYNTAX},
        {"grant execute on procedure p to bob", IIERR_SYNTAX},
    };
    for (const Refusal &c : cases) {
        std::string out, err;
        // Fresh for each case, so a refusal that forgot to set the code would show 0 instead of
        // the code left by the case before.
        int error = 0;
        EXPECT_FALSE(esql::pg::translate(c.in, out, err, error)) << c.in;
        EXPECT_EQ(error, c.error) << c.in;
        // A refusal has to come with a message too; its wording is left open.
        EXPECT_FALSE(err.empty()) << c.in;
    }
    // The counterpart to the refusals: t_ii contains ii but does not begin with it, so a rule that
    // searched the whole name would wrongly reject this table.
    std::string out, err;
    EXPECT_TRUE(esql::pg::translate("create table t_ii (a integer)", out, err)) << err;
}

}  // namespace

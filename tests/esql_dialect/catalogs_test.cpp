// The system catalogs, read by the catalog queries exactly as the access
// layer builds them: patterns end in "\[ \]%" with backslash as escape, and
// quotes in client strings are doubled.
#include <algorithm>
#include <cstdio>

#include "catalog_queries.h"
#include "dialect_fixture.h"

namespace {

using namespace catalog_queries;

// Gives each test the same small schema, owned by bob, so that expected rows can be written out in
// full. A table, view or index added to SetUp changes the listings and counts in several tests.
class CatalogsTest : public DialectTest {
  protected:
    void SetUp() override {
        DialectTest::SetUp();
        // The columns cover one type each, or one size of a type, and ColumnListing expects them
        // in this order with these lengths. Only id and name are declared not null.
        exec(
            "create table emp (id integer not null primary key, name varchar(40) not null, nick "
            "char(10), "
            "grade smallint, level tinyint, salary money, rate float, ratio real, price "
            "decimal(8,2), born date, "
            "notes text(200), code c(5))");
        exec("create table log (msg varchar(100), at date)");
        exec("create table multi (a int not null, b char(3) not null, c int, primary key (a, b))");
        // The quote in this name checks that client strings are doubled on their way into the
        // catalog queries.
        exec("create table \"o'hara\" (k int not null primary key, v varchar(5))");
        exec("create view emp_names as select id, name from emp");
        exec("create unique index emp_name_ux on emp (name)");
        // One descending and one ascending column, so that IndexStatistics can tell D from A.
        exec("create index emp_grade_ix on emp (grade desc, level)");
    }
};

// The six catalogs list themselves as tables of $ingres with system_use S. They stand in name
// order because the listing sorts by owner and name and is compared row by row.
const Row kCatalogs[] = {{kNull, "$ingres", "iicolumns", "T", kNull, "S"},
                         {kNull, "$ingres", "iiindex_columns", "T", kNull, "S"},
                         {kNull, "$ingres", "iiindexes", "T", kNull, "S"},
                         {kNull, "$ingres", "iipermits", "T", kNull, "S"},
                         {kNull, "$ingres", "iiprocedure", "T", kNull, "S"},
                         {kNull, "$ingres", "iitables", "T", kNull, "S"}};

TEST_F(CatalogsTest, TableListingVariants) {
    EXPECT_EQ(query(kQualifiers), (Rows{{kNull, "", "", "", kNull, ""}}));
    EXPECT_EQ(query(kOwners),
              (Rows{{kNull, "$ingres", "", "", kNull, ""}, {kNull, "bob", "", "", kNull, ""}}));
    // One row each for SYNONIM, SYSTEM TABLE, TABLE and VIEW.
    EXPECT_EQ(query(kTableTypes).size(), 4u);
}

TEST_F(CatalogsTest, TableListingProper) {
    EXPECT_EQ(query(table_list("bob", "%", "'TABLE','VIEW'")),
              (Rows{{kNull, "bob", "emp", "T", kNull, "U"},
                    {kNull, "bob", "emp_names", "V", kNull, "U"},
                    {kNull, "bob", "log", "T", kNull, "U"},
                    {kNull, "bob", "multi", "T", kNull, "U"},
                    {kNull, "bob", "o'hara", "T", kNull, "U"}}));
    // The pattern matches the whole padded name: emp, not emp_names.
    EXPECT_EQ(query(table_list("", "emp", "")), (Rows{{kNull, "bob", "emp", "T", kNull, "U"}}));
    // The pattern needs a blank after em, and emp has a p there, so a mere prefix finds nothing.
    EXPECT_EQ(query(table_list("", "em", "")), Rows{});
    // The backslash makes the underscore stand for itself instead of for any one character.
    EXPECT_EQ(query(table_list("", "emp\\_names", "")),
              (Rows{{kNull, "bob", "emp_names", "V", kNull, "U"}}));
    EXPECT_EQ(query(table_list("b%", "o'hara", "'TABLE'")),
              (Rows{{kNull, "bob", "o'hara", "T", kNull, "U"}}));
    EXPECT_EQ(query(table_list("", "%", "'VIEW'")),
              (Rows{{kNull, "bob", "emp_names", "V", kNull, "U"}}));
    // SYSTEM TABLE brings the catalogs, and tables of both kinds, no views.
    EXPECT_EQ(query(table_list("$ingres", "", "'SYSTEM TABLE'")),
              Rows(std::begin(kCatalogs), std::end(kCatalogs)));
    // Six catalogs plus the four tables emp, log, multi and o'hara make 10; the view emp_names is
    // left out because the type list holds only 'T'.
    EXPECT_EQ(query(table_list("", "", "'SYSTEM TABLE'")).size(), 10u);
    // Owner names compare case-sensitively, as Ingres's do.
    EXPECT_EQ(query(table_list("BOB", "", "")), Rows{});
}

// The installation's own tables (ii...) are system tables of $ingres.
TEST_F(CatalogsTest, InstallationTablesAreSystemTables) {
    // Created by the test's own session, yet listed under $ingres with system_use S. Asking for
    // 'TABLE' alone therefore hides it, while the column listing, which has no condition on
    // system_use, shows both its columns.
    exec("create table iiuser (name char(32) not null, default_group char(32))");
    EXPECT_EQ(query(table_list("", "iiuser", "'TABLE'")), Rows{});
    EXPECT_EQ(query(table_list("", "iiuser", "'SYSTEM TABLE'")),
              (Rows{{kNull, "$ingres", "iiuser", "T", kNull, "S"}}));
    EXPECT_EQ(query(column_list("$ingres", "iiuser", "")).size(), 2u);
}

// The same query runs before the create, after it and after the drop, so an answer kept from an
// earlier run would fail here.
TEST_F(CatalogsTest, ANewTableIsListedAtOnce) {
    EXPECT_EQ(query(table_list("", "fresh", "")), Rows{});
    exec("create table fresh (x int)");
    EXPECT_EQ(query(table_list("", "fresh", "")), (Rows{{kNull, "bob", "fresh", "T", kNull, "U"}}));
    exec("drop table fresh");
    EXPECT_EQ(query(table_list("", "fresh", "")), Rows{});
}

// Compares whole rows, so the order by column_sequence is checked along with the values. For price
// decimal(8,2) the two lengths are 8 and the scale is 2; for the other types the scale is 0.
TEST_F(CatalogsTest, ColumnListing) {
    const Rows rows = query(column_list("bob", "emp", "%"));
    const Rows expected = {
        {kNull, "bob", "emp", "id", "30", "INTEGER", "4", "4", "0", "10", "N", kNull, " ", "30",
         "30", "4", "1", "N", "0"},
        {kNull, "bob", "emp", "name", "21", "VARCHAR", "40", "40", "0", "10", "N", kNull, " ", "21",
         "21", "40", "2", "N", "0"},
        {kNull, "bob", "emp", "nick", "20", "CHAR", "10", "10", "0", "10", "Y", kNull, " ", "20",
         "20", "10", "3", "Y", "0"},
        {kNull, "bob", "emp", "grade", "30", "INTEGER", "2", "2", "0", "10", "Y", kNull, " ", "30",
         "30", "2", "4", "Y", "0"},
        {kNull, "bob", "emp", "level", "30", "INTEGER", "1", "1", "0", "10", "Y", kNull, " ", "30",
         "30", "1", "5", "Y", "0"},
        {kNull, "bob", "emp", "salary", "5", "MONEY", "8", "8", "0", "10", "Y", kNull, " ", "5",
         "5", "8", "6", "Y", "0"},
        {kNull, "bob", "emp", "rate", "31", "FLOAT", "8", "8", "0", "10", "Y", kNull, " ", "31",
         "31", "8", "7", "Y", "0"},
        {kNull, "bob", "emp", "ratio", "31", "FLOAT", "4", "4", "0", "10", "Y", kNull, " ", "31",
         "31", "4", "8", "Y", "0"},
        {kNull, "bob", "emp", "price", "10", "DECIMAL", "8", "8", "2", "10", "Y", kNull, " ", "10",
         "10", "8", "9", "Y", "0"},
        {kNull, "bob", "emp", "born", "3", "DATE", "12", "12", "0", "10", "Y", kNull, " ", "3", "3",
         "12", "10", "Y", "0"},
        {kNull, "bob", "emp", "notes", "37", "TEXT", "200", "200", "0", "10", "Y", kNull, " ", "37",
         "37", "200", "11", "Y", "0"},
        {kNull, "bob", "emp", "code", "32", "C", "5", "5", "0", "10", "Y", kNull, " ", "32", "32",
         "5", "12", "Y", "0"},
    };
    EXPECT_EQ(rows, expected);
    // Column pattern, views, quotes in names; indexes never appear.
    EXPECT_EQ(query(column_list("", "emp%", "na%")).size(), 2u);
    // A view has columns in the catalog as well: the id and name it selects.
    EXPECT_EQ(query(column_list("", "emp_names", "")).size(), 2u);
    // The pattern k is a single character and adds no condition, so v comes back too and the size
    // is 2. The ASSERT stops the test before hara[0] is read from an empty result.
    const Rows hara = query(column_list("", "o'hara", "k"));
    ASSERT_EQ(hara.size(), 2u);
    EXPECT_EQ(hara[0][3], "k");
    EXPECT_EQ(hara[0][10], "N");
    EXPECT_EQ(query(column_list("", "emp_name_ux", "")), Rows{});
}

// In multi the key is (a, b), so a gets sequence 1 and b gets 2, while c has no place in the key
// and is missing. The table log has no key and gives no rows.
TEST_F(CatalogsTest, KeyColumnsInKeyOrder) {
    EXPECT_EQ(query(key_columns("bob", "multi")),
              (Rows{{"2", "a", "30", "INTEGER", "4", "4", "0", "1", "1", "0"},
                    {"2", "b", "20", "CHAR", "3", "3", "0", "1", "2", "0"}}));
    EXPECT_EQ(query(key_columns("", "o'hara")),
              (Rows{{"2", "k", "30", "INTEGER", "4", "4", "0", "1", "1", "0"}}));
    EXPECT_EQ(query(key_columns("", "log")), Rows{});
    EXPECT_EQ(query(kRowId), (Rows{{"0", "tid", "30", "INTEGER", "4", "4", "0", "2", "0", "0"}}));
    // This text has the same ten columns as kRowId but a condition that is never true.
    EXPECT_EQ(query(kNoRowId), Rows{});
}

// The summary row comes first with its empty index name, then the primary key as None, then the
// indexes by name. The capital N sorts None before emp_grade_ix.
TEST_F(CatalogsTest, IndexStatistics) {
    EXPECT_EQ(
        query(statistics("bob", "emp", 1, 0)),
        (Rows{{"", "bob", "emp", kNull, "", "", "0", kNull, "", "", "0", "0", ""},
              {"", "bob", "emp", "U", "", "None", "3", "1", "id", "A", "0", "0", ""},
              {"", "bob", "emp", "D", "", "emp_grade_ix", "3", "1", "grade", "D", "0", "0", ""},
              {"", "bob", "emp", "D", "", "emp_grade_ix", "3", "2", "level", "A", "0", "0", ""},
              {"", "bob", "emp", "U", "", "emp_name_ux", "3", "1", "name", "A", "0", "0", ""}}));
    // Only unique rules when asked for.
    EXPECT_EQ(
        query(statistics("bob", "emp", 0, 0)),
        (Rows{{"", "bob", "emp", kNull, "", "", "0", kNull, "", "", "0", "0", ""},
              {"", "bob", "emp", "U", "", "None", "3", "1", "id", "A", "0", "0", ""},
              {"", "bob", "emp", "U", "", "emp_name_ux", "3", "1", "name", "A", "0", "0", ""}}));
    // With no key, log does not have rule U, so asking for unique rules removes even its summary
    // row.
    EXPECT_EQ(query(statistics("bob", "log", 0, 0)), Rows{});
    EXPECT_EQ(query(statistics("", "o'hara", 1, 0)),
              (Rows{{"", "bob", "o'hara", kNull, "", "", "0", kNull, "", "", "0", "0", ""},
                    {"", "bob", "o'hara", "U", "", "None", "3", "1", "k", "A", "0", "0", ""}}));
}

// Any accuracy other than 0 selects the form that reads number_pages. It gives the same five rows,
// but the summary row now has an empty rule and a NULL in field 10.
TEST_F(CatalogsTest, IndexStatisticsWithPageCounts) {
    exec("insert into emp (id, name) values (1, 'a'), (2, 'b')");
    const Rows rows = query(statistics("bob", "emp", 1, 1));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][10], kNull);
    for (const Row &r : rows) {
        // Field 11 is the page count. std::stoi throws on text that is no number, so a NULL here
        // would fail the test as well.
        EXPECT_GE(std::stoi(r[11]), 1) << r[5];
    }
    EXPECT_EQ(rows[2][5], "emp_grade_ix");
    EXPECT_EQ(rows[2][8], "grade");
}

TEST_F(CatalogsTest, NoProcedures) {
    EXPECT_EQ(query(procedures("", "")), Rows{});
    EXPECT_EQ(query(procedures("bob", "p%")), Rows{});
}

// A grant of two privileges is stored as two rows, each with its own grant text. The text shows
// o'hara without the double quotes used in the statement.
TEST_F(CatalogsTest, GrantsListedAsPrivileges) {
    EXPECT_EQ(query(table_privileges("", "")), Rows{});
    exec("grant select, insert on emp to alice");
    exec("grant select on emp_names to public");
    exec("grant delete on \"o'hara\" to carl");
    Rows rows = query(table_privileges("bob", "%"));
    // The query orders by owner and table only, which leaves the two emp rows in no fixed order;
    // sorting whole rows makes the comparison stable.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(
        rows,
        (Rows{{kNull, "bob", "emp", kNull, "alice", "grant insert on emp to alice", kNull},
              {kNull, "bob", "emp", kNull, "alice", "grant select on emp to alice", kNull},
              {kNull, "bob", "emp_names", kNull, "public", "grant select on emp_names to public",
               kNull},
              {kNull, "bob", "o'hara", kNull, "carl", "grant delete on o'hara to carl", kNull}}));
    EXPECT_EQ(query(table_privileges("", "o'hara")).size(), 1u);
    exec("revoke insert on emp from alice");
    // Of the two grants on emp only select is left, and the pattern emp does not reach the grant
    // on emp_names.
    EXPECT_EQ(query(table_privileges("", "emp")).size(), 1u);
    // Grants go with their table.
    exec("drop table \"o'hara\"");
    EXPECT_EQ(query(table_privileges("", "o'hara")), Rows{});
}

TEST_F(CatalogsTest, EmptyAnswersPrepare) {
    // These texts return no rows by design, so what is checked is that each one is accepted. The
    // text is added to the message to show which one failed.
    for (const char *sql : kEmptyAnswers) {
        EXPECT_EQ(query(sql), Rows{}) << sql;
    }
}

TEST_F(CatalogsTest, PaddedNamesCompareWithUnpaddedText) {
    EXPECT_EQ(
        query("select count(*) from iitables where table_name = 'emp' and table_owner = 'bob'"),
        (Rows{{"1"}}));
    // The stored name is 32 characters long, padded with blanks, and varchar strips them again.
    EXPECT_EQ(query("select length(table_name), varchar(table_name) from iitables where table_name "
                    "= 'emp'"),
              (Rows{{"32", "emp"}}));
    // This name has 38 characters, so padding to 32 adds no blank for the end of the pattern to
    // match. The listing must find it all the same.
    exec("create table a_rather_long_table_name_of_40_chars_x (k int)");
    EXPECT_EQ(query(table_list("", "a_rather_long_table_name_of_40_chars_x", "")).size(), 1u);
}

}  // namespace

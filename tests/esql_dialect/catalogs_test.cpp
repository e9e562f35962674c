// The system catalogs, read by the catalog queries exactly as the access
// layer builds them: patterns end in "\[ \]%" with backslash as escape, and
// quotes in client strings are doubled.
#include <algorithm>
#include <cstdio>

#include "dialect_fixture.h"

namespace {

std::string doubled_quotes(const std::string &s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out;
}

// Appends the condition that matches `column` against a client's pattern,
// as the access layer writes it.
std::string with_pattern(const std::string &sql, const char *column, const std::string &pattern) {
    if (pattern.empty()) {
        return sql;
    }
    char buf[4096];
    std::snprintf(buf, sizeof buf, "%s AND %s LIKE '%s\\[ \\]%c' escape '\\' ", sql.c_str(), column,
                  doubled_quotes(pattern).c_str(), '%');
    return buf;
}

// The table listing proper, with its owner and table patterns and types.
std::string table_list(const std::string &owner, const std::string &table,
                       const std::string &types) {
    std::string sql =
        with_pattern(with_pattern("select NULL,varchar(table_owner),varchar(table_name),        "
                                  "varchar(table_type),NULL,system_use from iitables where "
                                  "table_type!='I'",
                                  "table_owner", owner),
                     "table_name", table);
    std::string list;
    for (auto [word, code] :
         {std::pair{"TABLE", "'T'"}, std::pair{"VIEW", "'V'"}, std::pair{"SYNONIM", "'S'"}}) {
        if (types.find(word) != std::string::npos) {
            list += (list.empty() ? "" : ",") + std::string(code);
        }
    }
    if (types.find("SYSTEM TABLE") == std::string::npos) {
        sql += " AND system_use='U'";
    }
    if (!list.empty()) {
        sql += " AND table_type in(" + list + ")";
    }
    return sql + " ORDER BY 2, 3";
}

std::string column_list(const std::string &owner, const std::string &table,
                        const std::string &column) {
    const std::string sql =
        "select NULL, varchar(c.table_owner), varchar(c.table_name),        "
        "varchar(c.column_name), "
        "c.column_ingdatatype, varchar(c.column_datatype),       c.column_length, c.column_length, "
        "c.column_scale, "
        "10,c.column_nulls,        NULL, ' ', c.column_ingdatatype, c.column_ingdatatype,        "
        "c.column_length, "
        "c.column_sequence, c.column_nulls, 0        from iicolumns c, iitables t where "
        "c.table_owner=t.table_owner "
        "and        c.table_name=t.table_name and t.table_type!='I' ";
    return with_pattern(
               with_pattern(with_pattern(sql, "c.table_owner", owner), "c.table_name", table),
               "c.column_name", column.size() > 1 ? column : "") +
           " ORDER BY 2, 3, c.column_sequence";
}

std::string key_columns(const std::string &owner, const std::string &table) {
    const std::string sql =
        "select 2, varchar(column_name), column_ingdatatype,        varchar(column_datatype), "
        "column_length, column_length, column_scale, 1,        key_sequence, 0 from iicolumns "
        "where key_sequence > 0";
    return with_pattern(with_pattern(sql, "table_owner", owner), "table_name", table) +
           " order by key_sequence";
}

std::string statistics(const std::string &owner, const std::string &table, int unique,
                       int accuracy) {
    char buf[4096];
    std::string index_clause, table_clause;
    if (!owner.empty()) {
        std::snprintf(buf, sizeof buf, "AND base_owner = '%s' ", doubled_quotes(owner).c_str());
        index_clause = buf;
        std::snprintf(buf, sizeof buf, "AND t.table_owner = '%s' ", doubled_quotes(owner).c_str());
        table_clause = buf;
    }
    if (!table.empty()) {
        std::snprintf(buf, sizeof buf, "%s AND base_name = '%s' ", index_clause.c_str(),
                      doubled_quotes(table).c_str());
        index_clause = buf;
        std::snprintf(buf, sizeof buf, "%s AND t.table_name = '%s' ", table_clause.c_str(),
                      doubled_quotes(table).c_str());
        table_clause = buf;
    }
    if (unique == 0) {
        std::snprintf(buf, sizeof buf, "%s AND i.unique_rule='U'", index_clause.c_str());
        index_clause = buf;
        std::snprintf(buf, sizeof buf, "%s AND t.unique_rule='U'", table_clause.c_str());
        table_clause = buf;
    }
    if (accuracy == 0) {
        std::snprintf(
            buf, sizeof buf,
            "select '', varchar(base_owner), varchar(base_name),        i.unique_rule, '', "
            "varchar(i.index_name), 3, "
            "ic.key_sequence,        varchar(ic.column_name), sort_direction, 0, 0, ''        from "
            "iiindexes i, "
            "iiindex_columns ic        where i.index_name=ic.index_name AND "
            "i.index_owner=ic.index_owner        AND "
            "ic.key_sequence>0 %s  UNION ALL        select '', varchar(t.table_owner), "
            "varchar(t.table_name),        "
            "t.unique_rule, '', 'None', 3, tc.key_sequence,        varchar(tc.column_name), "
            "tc.sort_direction, 0, 0, "
            "''        from iitables t, iicolumns tc        where t.table_name=tc.table_name AND "
            "t.table_owner=tc.table_owner        AND tc.key_sequence>0 %s  UNION ALL        select "
            "'',varchar(t.table_owner), varchar(t.table_name), NULL,        '', '', 0, NULL, '', "
            "'', 0, 0, ''        "
            "from iitables t where 1=1 %s ",
            index_clause.c_str(), table_clause.c_str(), table_clause.c_str());
    } else {
        std::snprintf(buf, sizeof buf,
                      "select '', varchar(base_owner), varchar(base_name),        i.unique_rule, "
                      "'', varchar(i.index_name), 3, "
                      "ic.key_sequence,        varchar(ic.column_name), sort_direction, 0, "
                      "t.number_pages, ''        from "
                      "iiindexes i, iiindex_columns ic, iitables t        where "
                      "i.index_name=ic.index_name AND "
                      "i.index_owner=ic.index_owner        AND  i.index_name=t.table_name AND "
                      "i.index_owner=t.table_owner        "
                      "AND ic.key_sequence>0 %s  UNION ALL        select  '', "
                      "varchar(t.table_owner), varchar(t.table_name),        "
                      "t.unique_rule, '', 'None', 3, tc.key_sequence,        "
                      "varchar(tc.column_name), tc.sort_direction, 0, "
                      "t.number_pages, ''        from iitables t, iicolumns tc        where "
                      "t.table_name=tc.table_name AND "
                      "t.table_owner=tc.table_owner        AND tc.key_sequence>0 %s  UNION ALL     "
                      "   select '', "
                      "varchar(t.table_owner), varchar(t.table_name), '',        '', '', 0, NULL, "
                      "'', '', NULL, t.number_pages, "
                      "''        from iitables t where 1=1 %s ",
                      index_clause.c_str(), table_clause.c_str(), table_clause.c_str());
    }
    std::string sql = buf;
    std::snprintf(buf, sizeof buf, "%s ORDER BY 2, 3, 6, 8", sql.c_str());
    return buf;
}

std::string procedures(const std::string &owner, const std::string &name) {
    return with_pattern(
               with_pattern(
                   "select NULL, varchar(dbp_owner), varchar(dbp_name),        NULL, NULL, NULL, "
                   "NULL, 2 from iiprocedure where 1=1",
                   "dbp_owner", owner),
               "dbp_name", name) +
           " ORDER BY 2, 3";
}

std::string table_privileges(const std::string &owner, const std::string &table) {
    return with_pattern(
               with_pattern(
                   "select NULL,varchar(object_owner),varchar(object_name),        NULL, "
                   "varchar(ifnull(permit_user,'')), text_segment, NULL        from iipermits "
                   "where object_type in ('T','V','S')",
                   "object_owner", owner),
               "object_name", table) +
           " ORDER BY 2, 3";
}

class CatalogsTest : public DialectTest {
  protected:
    void SetUp() override {
        DialectTest::SetUp();
        exec(
            "create table emp (id integer not null primary key, name varchar(40) not null, nick "
            "char(10), "
            "grade smallint, level tinyint, salary money, rate float, ratio real, price "
            "decimal(8,2), born date, "
            "notes text(200), code c(5))");
        exec("create table log (msg varchar(100), at date)");
        exec("create table multi (a int not null, b char(3) not null, c int, primary key (a, b))");
        exec("create table \"o'hara\" (k int not null primary key, v varchar(5))");
        exec("create view emp_names as select id, name from emp");
        exec("create unique index emp_name_ux on emp (name)");
        exec("create index emp_grade_ix on emp (grade desc, level)");
    }
};

const Row kCatalogs[] = {{kNull, "$ingres", "iicolumns", "T", kNull, "S"},
                         {kNull, "$ingres", "iiindex_columns", "T", kNull, "S"},
                         {kNull, "$ingres", "iiindexes", "T", kNull, "S"},
                         {kNull, "$ingres", "iipermits", "T", kNull, "S"},
                         {kNull, "$ingres", "iiprocedure", "T", kNull, "S"},
                         {kNull, "$ingres", "iitables", "T", kNull, "S"}};

TEST_F(CatalogsTest, TableListingVariants) {
    EXPECT_EQ(query("select distinct NULL,'','','',NULL,'' from iitables ORDER BY 2, 3"),
              (Rows{{kNull, "", "", "", kNull, ""}}));
    EXPECT_EQ(query("select distinct NULL,varchar(table_owner),'','',NULL,'' from iitables where "
                    "table_type!='I' "
                    "ORDER BY 2, 3"),
              (Rows{{kNull, "$ingres", "", "", kNull, ""}, {kNull, "bob", "", "", kNull, ""}}));
    EXPECT_EQ(
        query("select '','','','SYNONIM','',''                                 UNION ALL select "
              "'','','','SYSTEM TABLE','',''                                 UNION ALL select "
              "'','','','TABLE','',''                                 UNION ALL select "
              "'','','','VIEW','','' "
              " ORDER BY 2, 3")
            .size(),
        4u);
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
    EXPECT_EQ(query(table_list("", "em", "")), Rows{});
    EXPECT_EQ(query(table_list("", "emp\\_names", "")),
              (Rows{{kNull, "bob", "emp_names", "V", kNull, "U"}}));
    EXPECT_EQ(query(table_list("b%", "o'hara", "'TABLE'")),
              (Rows{{kNull, "bob", "o'hara", "T", kNull, "U"}}));
    EXPECT_EQ(query(table_list("", "%", "'VIEW'")),
              (Rows{{kNull, "bob", "emp_names", "V", kNull, "U"}}));
    // SYSTEM TABLE brings the catalogs, and tables of both kinds, no views.
    EXPECT_EQ(query(table_list("$ingres", "", "'SYSTEM TABLE'")),
              Rows(std::begin(kCatalogs), std::end(kCatalogs)));
    EXPECT_EQ(query(table_list("", "", "'SYSTEM TABLE'")).size(), 10u);
    // Owner names compare case-sensitively, as Ingres's do.
    EXPECT_EQ(query(table_list("BOB", "", "")), Rows{});
}

// The installation's own tables (ii...) are system tables of $ingres.
TEST_F(CatalogsTest, InstallationTablesAreSystemTables) {
    exec("create table iiuser (name char(32) not null, default_group char(32))");
    EXPECT_EQ(query(table_list("", "iiuser", "'TABLE'")), Rows{});
    EXPECT_EQ(query(table_list("", "iiuser", "'SYSTEM TABLE'")),
              (Rows{{kNull, "$ingres", "iiuser", "T", kNull, "S"}}));
    EXPECT_EQ(query(column_list("$ingres", "iiuser", "")).size(), 2u);
}

TEST_F(CatalogsTest, ANewTableIsListedAtOnce) {
    EXPECT_EQ(query(table_list("", "fresh", "")), Rows{});
    exec("create table fresh (x int)");
    EXPECT_EQ(query(table_list("", "fresh", "")), (Rows{{kNull, "bob", "fresh", "T", kNull, "U"}}));
    exec("drop table fresh");
    EXPECT_EQ(query(table_list("", "fresh", "")), Rows{});
}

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
    EXPECT_EQ(query(column_list("", "emp_names", "")).size(), 2u);
    const Rows hara = query(column_list("", "o'hara", "k"));
    ASSERT_EQ(hara.size(), 2u);
    EXPECT_EQ(hara[0][3], "k");
    EXPECT_EQ(hara[0][10], "N");
    EXPECT_EQ(query(column_list("", "emp_name_ux", "")), Rows{});
}

TEST_F(CatalogsTest, KeyColumnsInKeyOrder) {
    EXPECT_EQ(query(key_columns("bob", "multi")),
              (Rows{{"2", "a", "30", "INTEGER", "4", "4", "0", "1", "1", "0"},
                    {"2", "b", "20", "CHAR", "3", "3", "0", "1", "2", "0"}}));
    EXPECT_EQ(query(key_columns("", "o'hara")),
              (Rows{{"2", "k", "30", "INTEGER", "4", "4", "0", "1", "1", "0"}}));
    EXPECT_EQ(query(key_columns("", "log")), Rows{});
    EXPECT_EQ(query("select 0, 'tid', 30, 'INTEGER', 4, 4, 0, 2, 0, 0"),
              (Rows{{"0", "tid", "30", "INTEGER", "4", "4", "0", "2", "0", "0"}}));
    EXPECT_EQ(query("select 0, varchar(''), 0, varchar(''), 0, 0, 0, 0, 0, 0        from iitables "
                    "where 0=1"),
              Rows{});
}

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
    EXPECT_EQ(query(statistics("bob", "log", 0, 0)), Rows{});
    EXPECT_EQ(query(statistics("", "o'hara", 1, 0)),
              (Rows{{"", "bob", "o'hara", kNull, "", "", "0", kNull, "", "", "0", "0", ""},
                    {"", "bob", "o'hara", "U", "", "None", "3", "1", "k", "A", "0", "0", ""}}));
}

TEST_F(CatalogsTest, IndexStatisticsWithPageCounts) {
    exec("insert into emp (id, name) values (1, 'a'), (2, 'b')");
    const Rows rows = query(statistics("bob", "emp", 1, 1));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][10], kNull);
    for (const Row &r : rows) {
        EXPECT_GE(std::stoi(r[11]), 1) << r[5];
    }
    EXPECT_EQ(rows[2][5], "emp_grade_ix");
    EXPECT_EQ(rows[2][8], "grade");
}

TEST_F(CatalogsTest, NoProcedures) {
    EXPECT_EQ(query(procedures("", "")), Rows{});
    EXPECT_EQ(query(procedures("bob", "p%")), Rows{});
}

TEST_F(CatalogsTest, GrantsListedAsPrivileges) {
    EXPECT_EQ(query(table_privileges("", "")), Rows{});
    exec("grant select, insert on emp to alice");
    exec("grant select on emp_names to public");
    exec("grant delete on \"o'hara\" to carl");
    Rows rows = query(table_privileges("bob", "%"));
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
    EXPECT_EQ(query(table_privileges("", "emp")).size(), 1u);
    // Grants go with their table.
    exec("drop table \"o'hara\"");
    EXPECT_EQ(query(table_privileges("", "o'hara")), Rows{});
}

TEST_F(CatalogsTest, EmptyAnswersPrepare) {
    for (const char *sql :
         {"select NULL, NULL, '',        '', 0, NULL        from iitables where 1=0 ",
          "select NULL, '', '',        '', NULL, '', '',        '', 0, NULL, NULL, '',        '', "
          "6        from "
          "iitables where 1=0 ",
          "select NULL, NULL, '',      '', 0, 0,      '',      NULL,      0,      NULL, NULL, 2,\n "
          "    NULL, NULL, "
          "0,  NULL,      NULL,\n     0, '', 0      from iitables where 1=0 ",
          "select NULL, NULL, '', '', NULL, '', '', NULL        from iitables where 0=1"}) {
        EXPECT_EQ(query(sql), Rows{}) << sql;
    }
}

TEST_F(CatalogsTest, PaddedNamesCompareWithUnpaddedText) {
    EXPECT_EQ(
        query("select count(*) from iitables where table_name = 'emp' and table_owner = 'bob'"),
        (Rows{{"1"}}));
    EXPECT_EQ(query("select length(table_name), varchar(table_name) from iitables where table_name "
                    "= 'emp'"),
              (Rows{{"32", "emp"}}));
    exec("create table a_rather_long_table_name_of_40_chars_x (k int)");
    EXPECT_EQ(query(table_list("", "a_rather_long_table_name_of_40_chars_x", "")).size(), 1u);
}

}  // namespace

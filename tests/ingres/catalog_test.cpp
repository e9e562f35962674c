// Catalog queries: the SQL they generate, and their rows from a real
// database's catalogs.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/ingres/fixture.h"

namespace ingres_test {
namespace {

// Compared byte for byte, so the runs of blanks inside belong to the expectation. The text already
// has its where clause, which is why each filter added to it starts with AND.
const std::string kTables =
    "select NULL,varchar(table_owner),varchar(table_name),        varchar(table_type),NULL,"
    "system_use from iitables where table_type!='I'";
// The join uses owner and table name together, because two owners may each have a table of the
// same name.
const std::string kColumns =
    "select NULL, varchar(c.table_owner), varchar(c.table_name),        varchar(c.column_name), "
    "c.column_ingdatatype, "
    "varchar(c.column_datatype),       c.column_length, c.column_length, c.column_scale, "
    "10,c.column_nulls,        "
    "NULL, ' ', c.column_ingdatatype, c.column_ingdatatype,        c.column_length, "
    "c.column_sequence, "
    "c.column_nulls, 0        from iicolumns c, iitables t where c.table_owner=t.table_owner and   "
    "     "
    "c.table_name=t.table_name and t.table_type!='I' ";
const std::string kKeys =
    "select 2, varchar(column_name), column_ingdatatype,        varchar(column_datatype), "
    "column_length, column_length, column_scale, 1,        key_sequence, 0 from iicolumns "
    "where key_sequence > 0";

// Builds one filter as the library writes it. The set \[ \] holds a single blank, so the pattern
// EMP asks for EMP, a blank and then anything, and EMPLOYEE does not match. The pattern goes in as
// given: a case with a quote in its argument must pass it here already doubled, as in O''HARA.
std::string like(const std::string &column, const std::string &pattern) {
    return " AND " + column + " LIKE '" + pattern + "\\[ \\]%' escape '\\' ";
}

struct Case {
    const char *what;
    // Held as a function so that the request is made inside the loop, right before its text is
    // read; all cases write to statement 1.
    std::function<void()> call;
    std::string sql;
    int16_t kind;
};

using CatalogSql = Session;

// A lone % in the qualifier, owner or type argument, with the other filters empty, asks for a list
// of those values instead of tables. Otherwise the type words become letters, with or without
// quotes around them: both 'TABLE','VIEW' and TABLE,VIEW start in('T','V'. System tables use the
// letter T as well, so what sets them apart is that system_use='U' is missing. The qualifier x
// leaves no trace in the text.
TEST_F(CatalogSql, GeneratedTextsAndKinds) {
    const Case cases[] = {
        {"qualifiers", [] { DB_table_list(1, "c", "%", "", "", ""); },
         "select distinct NULL,'','','',NULL,'' from iitables ORDER BY 2, 3", 1},
        {"owners", [] { DB_table_list(1, "c", "", "%", "", "TABLE"); },
         "select distinct NULL,varchar(table_owner),'','',NULL,'' from iitables where "
         "table_type!='I' ORDER BY 2, 3",
         1},
        {"table types", [] { DB_table_list(1, "c", "", "", "", "%"); },
         "select '','','','SYNONIM','',''                                 UNION ALL select "
         "'','','','SYSTEM TABLE','',"
         "''                                 UNION ALL select '','','','TABLE','',''               "
         "                  "
         "UNION ALL select '','','','VIEW','',''  ORDER BY 2, 3",
         0},
        {"owner and types", [] { DB_table_list(1, "c", "", "ABC", "", "'TABLE','VIEW'"); },
         kTables + like("table_owner", "ABC") +
             " AND system_use='U' AND table_type in('T','V') ORDER BY 2, 3",
         1},
        {"system tables", [] { DB_table_list(1, "c", "", "", "T%", "SYSTEM TABLE"); },
         kTables + like("table_name", "T%") + " AND table_type in('T') ORDER BY 2, 3", 1},
        {"all types", [] { DB_table_list(1, "c", "", "", "", "TABLE,VIEW,SYNONIM"); },
         kTables + " AND system_use='U' AND table_type in('T','V','S') ORDER BY 2, 3", 1},
        {"no types", [] { DB_table_list(1, "c", "x", "", "", ""); },
         kTables + " AND system_use='U' ORDER BY 2, 3", 1},
        {"quote in owner", [] { DB_table_list(1, "c", "", "O'HARA", "", ""); },
         kTables + like("table_owner", "O''HARA") + " AND system_use='U' ORDER BY 2, 3", 1},
        {"columns, any column", [] { DB_column_list(1, "c", "", "", "EMP", "%"); },
         kColumns + like("c.table_name", "EMP") + " ORDER BY 2, 3, c.column_sequence", 2},
        {"columns by pattern", [] { DB_column_list(1, "c", "", "o", "x' or '1'='1", "NAME%"); },
         kColumns + like("c.table_owner", "o") + like("c.table_name", "x'' or ''1''=''1") +
             like("c.column_name", "NAME%") + " ORDER BY 2, 3, c.column_sequence",
         2},
        {"tid", [] { DB_spec_column_list(1, "c", "", "o", "t", 1, 0, 1); },
         "select 0, 'tid', 30, 'INTEGER', 4, 4, 0, 2, 0, 0", 6},
        {"key columns", [] { DB_spec_column_list(1, "c", "", "o'k", "t", 1, 2, 1); },
         kKeys + like("table_owner", "o''k") +
             " AND table_name LIKE 't\\[ \\]%' escape '\\'  order by key_sequence",
         6},
        {"procedures", [] { DB_procedures(1, "c", "", "me", "p%"); },
         "select NULL, varchar(dbp_owner), varchar(dbp_name),        NULL, NULL, NULL, NULL, 2 "
         "from iiprocedure where "
         "1=1" +
             like("dbp_owner", "me") + like("dbp_name", "p%") + " ORDER BY 2, 3",
         0},
        {"privileges", [] { DB_table_perm(1, "c", "", "", "it's"); },
         "select NULL,varchar(object_owner),varchar(object_name),        NULL, "
         "varchar(ifnull(permit_user,'')), "
         "text_segment, NULL        from iipermits where object_type in ('T','V','S')" +
             like("object_name", "it''s") + " ORDER BY 2, 3",
         5},
    };
    for (const Case &c : cases) {
        c.call();
        SC *entry = DB_get_stmt(1);
        // ASSERT because the next lines dereference entry; a null here ends the whole test.
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_EQ(std::string(entry->text), c.sql) << c.what;
        EXPECT_EQ(entry->catalog_kind, c.kind) << c.what;
    }
}

// The statement joins several selects by UNION ALL, and each must carry the owner and table filter
// itself, or rows of other tables would slip in through the one that lacks it. The first names its
// columns base_owner and base_name, the later ones table_owner and table_name. Both names are
// compared with = here, not with LIKE.
TEST_F(CatalogSql, StatisticsClauses) {
    DB_statistics(1, "c", "", "o'x", "t", 0, 0);
    std::string text = DB_get_stmt(1)->text;
    EXPECT_EQ(DB_get_stmt(1)->catalog_kind, 3);
    EXPECT_NE(text.find("AND ic.key_sequence>0 AND base_owner = 'o''x'  AND base_name = 't'  AND "
                        "i.unique_rule='U'  "
                        "UNION ALL"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("AND tc.key_sequence>0 AND t.table_owner = 'o''x'  AND t.table_name = 't'  AND "
                  "t.unique_rule='U'  UNION ALL"),
        std::string::npos)
        << text;
    const std::string tail =
        "from iitables t where 1=1 AND t.table_owner = 'o''x'  AND t.table_name = 't'  AND "
        "t.unique_rule='U'  ORDER BY 2, 3, 6, 8";
    // Comparing the end of the text, rather than searching in it, also proves that nothing follows
    // the ORDER BY.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("number_pages"), std::string::npos);

    DB_statistics(1, "c", "", "", "", 1, 1);
    text = DB_get_stmt(1)->text;
    EXPECT_NE(text.find("t.number_pages"), std::string::npos);
    EXPECT_EQ(text.find("unique_rule='U'"), std::string::npos);
    // With neither owner nor table given no filter is added, and 1=1 keeps the where clause valid.
    EXPECT_NE(text.find("from iitables t where 1=1   ORDER BY 2, 3, 6, 8"), std::string::npos)
        << text;
}

// These requests are answered locally with zero rows, which counts as success: db.code stays 0 and
// a fetch returns 0, the end of the rows. DB_spec_column_list gets here in two ways, by the value
// 2 after the table name or by an empty table name.
TEST_F(CatalogSql, EmptyAnswersNeverReachIngres) {
    const std::function<void()> calls[] = {
        [] { DB_pkeys(2); },
        [] { DB_fkeys(2); },
        [] { DB_procedure_cols(2); },
        [] { DB_column_perm(2); },
        [] { DB_spec_column_list(2, "c", "", "", "t", 2, 0, 0); },
        [] { DB_spec_column_list(2, "c", "", "", "", 1, 0, 0); },
    };
    for (const auto &call : calls) {
        // Puts the statement into the opposite state first, so the checks on open, eof and ncols
        // prove that the call resets them and does not just find them at their defaults.
        DB_exec_direct(2, "c", "select 1", 4);  // leaves an open cursor behind
        call();
        EXPECT_EQ(db.code, 0);
        SC *entry = DB_get_stmt(2);
        EXPECT_EQ(entry->eof, 1);
        EXPECT_EQ(entry->open, 0);
        EXPECT_EQ(entry->catalog_kind, 0);
        EXPECT_EQ(entry->ncols, 0);
        EXPECT_EQ(DB_fetch(2, "c"), 0);
        EXPECT_EQ(db.code, 0);
    }
    // Left by the last call in the list. It has ten columns, as many as the tid and key queries,
    // and 0=1 can never hold.
    EXPECT_EQ(
        std::string(DB_get_stmt(2)->text),
        "select 0, varchar(''), 0, varchar(''), 0, 0, 0, 0, 0, 0        from iitables where 0=1");
    DB_procedure_cols(2);
    EXPECT_NE(std::string(DB_get_stmt(2)->text)
                  .find("2,\n     NULL, NULL, 0,  NULL,      NULL,\n     0, '', 0"),
              std::string::npos);
}

// A refused request must leave the statement as it was. The valid request made first provides a
// text to compare with, copied into a std::string because entry->text may be rewritten.
TEST_F(CatalogSql, OverlongRequestIsRefusedWhole) {
    DB_table_list(1, "c", "", "", "t", "");
    const std::string before = DB_get_stmt(1)->text;
    // Quotes are doubled when put into the SQL, so 2100 of them take up 4200 characters; the 5000
    // letters p further down reach their length without any doubling.
    const std::string long_pattern(2100, '\'');
    const std::function<void()> calls[] = {
        [&] { DB_table_list(1, "c", "", "", long_pattern.c_str(), ""); },
        [&] { DB_column_list(1, "c", "", long_pattern.c_str(), "", ""); },
        [&] { DB_statistics(1, "c", "", long_pattern.c_str(), "", 1, 0); },
        [&] { DB_procedures(1, "c", "", "", std::string(5000, 'p').c_str()); },
    };
    for (const auto &call : calls) {
        call();
        EXPECT_EQ(db.code, 1);
        EXPECT_EQ(db.state, 'E');
        EXPECT_STREQ(db.msg, "ERROR: catalog request is too long.");
        EXPECT_STREQ(db.sqlstate, "S1000");
        EXPECT_EQ(std::string(DB_get_stmt(1)->text), before) << "nothing is cut or sent";
    }
}

// Fetches every row of statement 1, each as the texts and integers of its
// first `columns` values ("NULL" for a null).
std::vector<std::vector<std::string>> rows_of(int columns) {
    // DB_fetch gives 1 for a row, 0 at the end and a negative number on error. Call this directly
    // after the catalog request, since the first check reads the db.code that the request left.
    std::vector<std::vector<std::string>> rows;
    EXPECT_EQ(db.code, 0) << status_text();
    // The bound stops a fetch that never reports its end; a result of more than 1000 rows would be
    // cut off without a failure.
    for (int guard = 0; guard < 1000; ++guard) {
        int r = DB_fetch(1, "c");
        EXPECT_GE(r, 0) << status_text();
        if (r != 1) {
            break;
        }
        std::vector<std::string> row;
        for (int i = 0; i < columns; ++i) {
            db_value v{};
            EXPECT_EQ(DB_get_field_value(1, static_cast<int16_t>(i), &v), 1) << status_text();
            // The null flag is tested before the kind, so a null shows as "NULL" whatever its
            // type.
            if (v.null_flag == 'N') {
                row.push_back("NULL");
            } else if (v.kind == DBV_INT) {
                row.push_back(std::to_string(v.value.integer));
            } else if (v.kind == DBV_TEXT) {
                // strnlen stops at a NUL or after len bytes, so the text need not be terminated
                // within its length.
                row.push_back(std::string(v.value.text, strnlen(v.value.text, v.len)));
            } else {
                // A value of another kind turns into a mark that will not match the expected
                // texts, so it shows up in the comparison.
                row.push_back("?");
            }
        }
        rows.push_back(row);
    }
    return rows;
}

using Catalog = Session;

// Runs the generated SQL against real tables. The query selects and filters on the letters T and
// V, yet the rows say TABLE and VIEW, so the words are put in on the way out. Sorting by owner and
// then name puts emp before emp_names.
TEST_F(Catalog, TablesAndTypesFromTheCatalog) {
    run("create table emp (id integer not null primary key, name varchar(40), hired date)");
    run("create view emp_names as select name from emp");

    DB_table_list(1, "c", "", "", "emp%", "TABLE,VIEW");
    auto rows = rows_of(4);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "emp");
    EXPECT_EQ(rows[0][3], "TABLE");
    EXPECT_EQ(rows[1][2], "emp_names");
    EXPECT_EQ(rows[1][3], "VIEW");

    // The select distinct over constants folds all of iitables into one row.
    DB_table_list(1, "c", "%", "", "", "");
    rows = rows_of(6);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::vector<std::string>({"NULL", "", "", "", "NULL", ""}));

    // Were the quotes not doubled, the or '1'='1' part would hold for each row and the list would
    // not be empty.
    DB_table_list(1, "c", "", "", "x' or '1'='1", "");
    EXPECT_TRUE(rows_of(3).empty()) << "the pattern is matched literally";
}

// The four rows are constants in the SQL, so no table has to be created first.
TEST_F(Catalog, TableTypesListingNamesFourTypes) {
    DB_table_list(1, "c", "", "", "", "%");
    std::vector<std::string> types;
    for (auto &r : rows_of(4)) {
        types.push_back(r[3]);
    }
    EXPECT_EQ(types, std::vector<std::string>({"SYNONIM", "SYSTEM TABLE", "TABLE", "VIEW"}));
}

TEST_F(Catalog, ColumnsRowIdentifiersAndStatistics) {
    run("create table emp (id integer not null primary key, name varchar(40), hired date)");

    DB_column_list(1, "c", "", "", "emp", "%");
    auto rows = rows_of(18);
    ASSERT_EQ(rows.size(), 3u);
    using Row = std::vector<std::string>;
    // Skipping three values leaves out the NULL, the owner and the table name, so entry k here is
    // value k + 3. The values are not simply those of the SQL: it selects a constant 10 as value
    // 9, which comes out as NULL for a varchar, and the last entry is column_nulls shown as YES.
    EXPECT_EQ(Row(rows[1].begin() + 3, rows[1].end()),
              Row({"name", "12", "VARCHAR", "40", "40", "NULL", "NULL", "1", "NULL", " ", "12",
                   "NULL", "40", "2", "YES"}));
    EXPECT_EQ(Row(rows[2].begin() + 3, rows[2].end()),
              Row({"hired", "11", "DATE", "19", "16", "0", "NULL", "1", "NULL", " ", "9", "3",
                   "NULL", "3", "YES"}));
    // id is declared not null, so value 10, the nullable flag, is 0 where the other two columns
    // have 1.
    EXPECT_EQ(rows[0][3], "id");
    EXPECT_EQ(rows[0][4], "4");
    EXPECT_EQ(rows[0][10], "0");

    DB_column_list(1, "c", "", "", "emp", "na%");
    rows = rows_of(4);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "name");

    // The SQL text for tid holds 30 and a length of 4 in the third and fifth places; the fetched
    // row has 4 and 10 there, so these values too are converted while fetching.
    DB_spec_column_list(1, "c", "", "", "emp", 1, 0, 0);
    EXPECT_EQ(rows_of(9),
              std::vector<Row>({{"0", "tid", "4", "INTEGER", "10", "4", "0", "2", "0"}}));

    // With 2 in place of 0 the primary key's columns are listed instead of tid: one row, for id.
    DB_spec_column_list(1, "c", "", "", "emp", 1, 2, 0);
    rows = rows_of(9);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "2");
    EXPECT_EQ(rows[0][1], "id");
    EXPECT_EQ(rows[0][2], "4");
    EXPECT_EQ(rows[0][7], "1");

    DB_statistics(1, "c", "", "", "emp", 1, 0);
    rows = rows_of(9);
    ASSERT_FALSE(rows.empty());
    // Statistics may return several rows for a table, not all about the key, so the column names
    // are gathered in a set and only the presence of id is required.
    std::set<std::string> columns;
    for (auto &r : rows) {
        EXPECT_EQ(r[2], "emp");
        columns.insert(r[8]);
    }
    EXPECT_TRUE(columns.count("id")) << "the primary key's column";
}

}  // namespace
}  // namespace ingres_test

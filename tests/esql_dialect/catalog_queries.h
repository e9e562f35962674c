// The catalog queries as the access layer builds them from a client's
// request: patterns end in "\\[ \\]%" with backslash as escape, and quotes in
// client strings are doubled. Shared by the catalog tests of both backends.
#ifndef TESTS_ESQL_DIALECT_CATALOG_QUERIES_H
#define TESTS_ESQL_DIALECT_CATALOG_QUERIES_H

#include <string>

namespace catalog_queries {

// The table listing proper, with its owner and table patterns and types.
std::string table_list(const std::string &owner, const std::string &table,
                       const std::string &types);
std::string column_list(const std::string &owner, const std::string &table,
                        const std::string &column);
std::string key_columns(const std::string &owner, const std::string &table);
std::string statistics(const std::string &owner, const std::string &table, int unique,
                       int accuracy);
std::string procedures(const std::string &owner, const std::string &name);
std::string table_privileges(const std::string &owner, const std::string &table);

// The texts that take no arguments.
inline constexpr const char *kQualifiers =
    "select distinct NULL,'','','',NULL,'' from iitables ORDER BY 2, 3";
inline constexpr const char *kOwners =
    "select distinct NULL,varchar(table_owner),'','',NULL,'' from iitables where "
    "table_type!='I' ORDER BY 2, 3";
inline constexpr const char *kTableTypes =
    "select '','','','SYNONIM','',''                                 UNION ALL select "
    "'','','','SYSTEM TABLE','',''                                 UNION ALL select "
    "'','','','TABLE','',''                                 UNION ALL select "
    "'','','','VIEW','','' "
    " ORDER BY 2, 3";
inline constexpr const char *kRowId = "select 0, 'tid', 30, 'INTEGER', 4, 4, 0, 2, 0, 0";
inline constexpr const char *kNoRowId =
    "select 0, varchar(''), 0, varchar(''), 0, 0, 0, 0, 0, 0        from iitables where 0=1";
// The empty answers: primary keys, foreign keys, procedure columns, column
// privileges.
inline constexpr const char *kEmptyAnswers[] = {
    "select NULL, NULL, '',        '', 0, NULL        from iitables where 1=0 ",
    "select NULL, '', '',        '', NULL, '', '',        '', 0, NULL, NULL, '',        '', "
    "6        from "
    "iitables where 1=0 ",
    "select NULL, NULL, '',      '', 0, 0,      '',      NULL,      0,      NULL, NULL, 2,\n "
    "    NULL, NULL, "
    "0,  NULL,      NULL,\n     0, '', 0      from iitables where 1=0 ",
    "select NULL, NULL, '', '', NULL, '', '', NULL        from iitables where 0=1"};

}  // namespace catalog_queries

#endif  // TESTS_ESQL_DIALECT_CATALOG_QUERIES_H

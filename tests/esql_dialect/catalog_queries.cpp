/*
 * Builds the SELECT texts that list tables, columns, keys, index statistics, procedures and
 * privileges from the ii... catalogs; nothing here runs them. Each builder starts from a fixed
 * text that already has a WHERE, so the conditions added later can begin with AND. Most pass the
 * client's names through with_pattern, one nested call per name, while statistics compares names
 * for equality. Either way an empty name adds no condition, and a name reaches the SQL only
 * through doubled_quotes. The ORDER BY goes on last, after the final condition.
 */
#include "catalog_queries.h"

#include <cstdio>
#include <utility>

namespace catalog_queries {

namespace {

// Inside a SQL literal a quote is written twice, so o'hara becomes o''hara and the literal does
// not end early. Backslashes and wildcards pass unchanged, which lets a client write emp\_names to
// mean a real underscore.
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
    // The SQL so far is an argument and not the format, because after a first call it holds a
    // percent sign that snprintf would take for a conversion. For emp on table_name this appends
    // AND table_name LIKE 'emp\[ \]%' escape '\'. The bracketed set asks for a blank right after
    // the pattern, so the padded name emp matches and emp_names does not.
    std::snprintf(buf, sizeof buf, "%s AND %s LIKE '%s\\[ \\]%c' escape '\\' ", sql.c_str(), column,
                  doubled_quotes(pattern).c_str(), '%');
    return buf;
}

}  // namespace

// The types text is only searched for words and never copied into the SQL. If it holds none of
// them, all types but indexes are listed.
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
        // This is a substring search: 'TABLE','VIEW' gives the list 'T','V', and 'SYSTEM TABLE'
        // gives 'T' because it contains TABLE. SYNONIM has to stay spelled as in kTableTypes, or a
        // type taken from that listing would not be found here.
        if (types.find(word) != std::string::npos) {
            list += (list.empty() ? "" : ",") + std::string(code);
        }
    }
    // Naming SYSTEM TABLE lifts this condition and adds none in its place, so user tables then
    // appear beside the catalogs.
    if (types.find("SYSTEM TABLE") == std::string::npos) {
        sql += " AND system_use='U'";
    }
    if (!list.empty()) {
        sql += " AND table_type in(" + list + ")";
    }
    return sql + " ORDER BY 2, 3";
}

// The join with iitables is needed for table_type, which keeps the columns of indexes out. A
// column pattern of one character is dropped like an empty one, so k lists the same columns as %.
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

// Names are matched exactly here, so a percent sign in them is no wildcard. A unique of 0 keeps
// only rows with rule U, and an accuracy of 0 puts 0 where the other form reads number_pages.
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
        // The clause is read from its own string and not from buf, since snprintf must not read
        // from the buffer it writes.
        std::snprintf(buf, sizeof buf, "%s AND base_name = '%s' ", index_clause.c_str(),
                      doubled_quotes(table).c_str());
        index_clause = buf;
        std::snprintf(buf, sizeof buf, "%s AND t.table_name = '%s' ", table_clause.c_str(),
                      doubled_quotes(table).c_str());
        table_clause = buf;
    }
    // The table clause also restricts the last SELECT below, so a table whose own rule is not U
    // loses its summary row too.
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
        // Joining iitables on the index's own name makes number_pages here that of the index, not
        // of its base table.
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
    // The summary row has an empty index name, so sorting by column 6 puts it ahead of the table's
    // other rows.
    std::snprintf(buf, sizeof buf, "%s ORDER BY 2, 3, 6, 8", sql.c_str());
    return buf;
}

// The condition 1=1 is always true and only gives the appended AND something to follow.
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

}  // namespace catalog_queries

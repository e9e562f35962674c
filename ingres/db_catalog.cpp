// The catalog queries: SQL against the Ingres system catalogs for the
// client's catalog requests, executed with the rewrite code of their result
// columns, and the requests answered with an empty result.
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ingres/db_internal.h"

namespace {

// This text and the owner, table-type and table texts below return the same six columns in the
// same order, with the owner in column 2 and the name in column 3. DB_table_list can therefore put
// one "ORDER BY 2, 3" behind whichever of them it picks; a new variant has to keep the column
// count and positions.
constexpr const char *SQL_QUALIFIERS = "select distinct NULL,'','','',NULL,'' from iitables";
constexpr const char *SQL_OWNERS =
    "select distinct NULL,varchar(table_owner),'','',NULL,'' from iitables where table_type!='I'";
constexpr const char *SQL_TABLE_TYPES =
    "select '','','','SYNONIM','',''                                 "
    "UNION ALL select '','','','SYSTEM TABLE','',''                                 "
    "UNION ALL select '','','','TABLE','',''                                 "
    "UNION ALL select '','','','VIEW','','' ";
// The text ends inside its WHERE clause, so each later condition can be appended as " AND ...".
// SQL_COLUMNS, SQL_ROWID_KEYS, SQL_PROCEDURES and SQL_TABLE_PERMS keep the same rule, which is why
// SQL_PROCEDURES carries a "where 1=1" that restricts nothing.
constexpr const char *SQL_TABLES =
    "select NULL,varchar(table_owner),varchar(table_name),        "
    "varchar(table_type),NULL,system_use from iitables where table_type!='I'";
constexpr const char *SQL_COLUMNS =
    "select NULL, varchar(c.table_owner), varchar(c.table_name),        "
    "varchar(c.column_name), c.column_ingdatatype, varchar(c.column_datatype),       "
    "c.column_length, c.column_length, c.column_scale, 10,c.column_nulls,        "
    "NULL, ' ', c.column_ingdatatype, c.column_ingdatatype,        "
    "c.column_length, c.column_sequence, c.column_nulls, 0        "
    "from iicolumns c, iitables t where c.table_owner=t.table_owner and        "
    "c.table_name=t.table_name and t.table_type!='I' ";
// The three row-identifier texts have ten columns each, and column 9 is the key sequence, 0 where
// there is none. This one is only stored as the text of an empty answer.
constexpr const char *SQL_ROWID_EMPTY =
    "select 0, varchar(''), 0, varchar(''), 0, 0, 0, 0, 0, 0        from iitables where 0=1";
constexpr const char *SQL_ROWID_TID = "select 0, 'tid', 30, 'INTEGER', 4, 4, 0, 2, 0, 0";
constexpr const char *SQL_ROWID_KEYS =
    "select 2, varchar(column_name), column_ingdatatype,        "
    "varchar(column_datatype), column_length, column_length, column_scale, 1,        "
    "key_sequence, 0 from iicolumns where key_sequence > 0";
// Three branches of thirteen columns: the columns of each index, the key columns of each table,
// and one row for the table itself. Each branch has its own "%s" for conditions that start with
// AND; the last one has "where 1=1" so that an empty or a filled clause both give valid SQL.
constexpr const char *SQL_STATISTICS_QUICK =
    "select '', varchar(base_owner), varchar(base_name),        "
    "i.unique_rule, '', varchar(i.index_name), 3, ic.key_sequence,        "
    "varchar(ic.column_name), sort_direction, 0, 0, ''        "
    "from iiindexes i, iiindex_columns ic        "
    "where i.index_name=ic.index_name AND i.index_owner=ic.index_owner        "
    "AND ic.key_sequence>0 %s  UNION ALL        "
    "select '', varchar(t.table_owner), varchar(t.table_name),        "
    "t.unique_rule, '', 'None', 3, tc.key_sequence,        "
    "varchar(tc.column_name), tc.sort_direction, 0, 0, ''        "
    "from iitables t, iicolumns tc        "
    "where t.table_name=tc.table_name AND t.table_owner=tc.table_owner        "
    "AND tc.key_sequence>0 %s  UNION ALL        "
    "select '',varchar(t.table_owner), varchar(t.table_name), NULL,        "
    "'', '', 0, NULL, '', '', 0, 0, ''        from iitables t where 1=1 %s ";
// Same branches and columns as the quick text, but column 12 holds number_pages instead of 0. The
// index branch joins iitables on the index's own name and owner, so it reports the pages of the
// index and not those of its base table.
constexpr const char *SQL_STATISTICS_PAGES =
    "select '', varchar(base_owner), varchar(base_name),        "
    "i.unique_rule, '', varchar(i.index_name), 3, ic.key_sequence,        "
    "varchar(ic.column_name), sort_direction, 0, t.number_pages, ''        "
    "from iiindexes i, iiindex_columns ic, iitables t        "
    "where i.index_name=ic.index_name AND i.index_owner=ic.index_owner        "
    "AND  i.index_name=t.table_name AND i.index_owner=t.table_owner        "
    "AND ic.key_sequence>0 %s  UNION ALL        "
    "select  '', varchar(t.table_owner), varchar(t.table_name),        "
    "t.unique_rule, '', 'None', 3, tc.key_sequence,        "
    "varchar(tc.column_name), tc.sort_direction, 0, t.number_pages, ''        "
    "from iitables t, iicolumns tc        "
    "where t.table_name=tc.table_name AND t.table_owner=tc.table_owner        "
    "AND tc.key_sequence>0 %s  UNION ALL        "
    "select '', varchar(t.table_owner), varchar(t.table_name), '',        "
    "'', '', 0, NULL, '', '', NULL, t.number_pages, ''        from iitables t where 1=1 %s ";
constexpr const char *SQL_PROCEDURES =
    "select NULL, varchar(dbp_owner), varchar(dbp_name),        "
    "NULL, NULL, NULL, NULL, 2 from iiprocedure where 1=1";
constexpr const char *SQL_TABLE_PERMS =
    "select NULL,varchar(object_owner),varchar(object_name),        "
    "NULL, varchar(ifnull(permit_user,'')), text_segment, NULL        "
    "from iipermits where object_type in ('T','V','S')";
constexpr const char *SQL_PKEYS =
    "select NULL, NULL, '',        '', 0, NULL        from iitables where 1=0 ";
constexpr const char *SQL_FKEYS =
    "select NULL, '', '',        '', NULL, '', '',        '', 0, NULL, NULL, '',        "
    "'', 6        from iitables where 1=0 ";
constexpr const char *SQL_PROCEDURE_COLS =
    "select NULL, NULL, '',      '', 0, 0,      '',      NULL,      0,      NULL, NULL, 2,\n     "
    "NULL, NULL, 0,  NULL,      NULL,\n     0, '', 0      from iitables where 1=0 ";
constexpr const char *SQL_COLUMN_PERMS =
    "select NULL, NULL, '', '', NULL, '', '', NULL        from iitables where 0=1";

// Passed to DB_exec_direct, which stores the value in the entry's catalog_kind. The numbers are
// explicit and skip 4, so keep them when adding a kind.
enum : int16_t {
    KIND_PLAIN = 0,
    KIND_TABLES = 1,
    KIND_COLUMNS = 2,
    KIND_STATISTICS = 3,
    KIND_PERMS = 5,
    KIND_ROW_ID = 6
};

// Limit for one condition clause of DB_statistics. The table clause goes into the query twice, so
// clauses that fit here still have their combined length checked against the larger catalog
// buffer.
constexpr int CLAUSE_SIZE = 1024;

const char *or_empty(const char *s) {
    return s ? s : "";
}

// A client string inside an SQL string literal: every quote doubled.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        // The quote itself was already copied, so this adds its twin: O'Neil becomes O''Neil,
        // which SQL reads back as one quote inside the literal.
        if (c == '\'') {
            out += '\'';
        }
    }
    return out;
}

// An SQL text in a buffer of fixed size; anything that would not fit marks
// the text as too long instead of being cut.
template <size_t N>
class SqlText {
  public:
    // One byte stays reserved for the terminating NUL: with N = 1024 and an empty buffer, 1023
    // bytes are accepted and 1024 are refused. Since len_ never passes N - 1, the subtraction
    // cannot wrap. The too-long mark is never reset, so after one refused piece even shorter ones
    // are dropped and no text arises with a gap in its middle.
    SqlText &add(std::string_view piece) {
        if (too_long_ || piece.size() >= N - len_) {
            too_long_ = true;
            return *this;
        }
        memcpy(buf_ + len_, piece.data(), piece.size());
        len_ += piece.size();
        buf_[len_] = '\0';
        return *this;
    }

    // The pattern condition: names that match the pattern followed by at
    // least one blank of the catalog's padding.
    SqlText &add_like(std::string_view column, const char *pattern, std::string_view tail = " ") {
        // For column table_name and pattern emp this yields " AND table_name LIKE 'emp\[ \]%'
        // escape '\' ". The escaped brackets form a set holding one blank, and the % takes the
        // rest of the padding. The client's own % and _ stay wildcards; only quotes are changed.
        // The pattern must not be null. The temporary string from quoted() lives until the end of
        // the whole chain, so the view passed to add stays valid.
        return add(" AND ")
            .add(column)
            .add(" LIKE '")
            .add(quoted(pattern))
            .add("\\[ \\]%' escape '\\'")
            .add(tail);
    }

    // Each "%s" of the template in turn replaced by the next piece.
    SqlText &fill(std::string_view tmpl, std::initializer_list<std::string_view> pieces) {
        // The search runs only over what is left of the template, never over inserted pieces, so a
        // table name containing "%s" is copied literally and cannot shift the later replacements.
        auto piece = pieces.begin();
        for (size_t at; (at = tmpl.find("%s")) != std::string_view::npos && piece != pieces.end();
             ++piece) {
            add(tmpl.substr(0, at)).add(*piece);
            tmpl.remove_prefix(at + 2);
        }
        // Adds the text after the last replacement. If the pieces run out early, a remaining "%s"
        // is copied as it stands, so the list needs one piece for each placeholder.
        return add(tmpl);
    }

    // After an overflow c_str() and view() still return the pieces that fitted, which is a
    // shortened statement. Ask this before using either of them.
    bool too_long() const { return too_long_; }
    const char *c_str() const { return buf_; }
    std::string_view view() const { return {buf_, len_}; }

  private:
    // Zeroed so that c_str() is a valid empty string before the first add.
    char buf_[N] = {};
    size_t len_ = 0;
    bool too_long_ = false;
};

using CatalogSql = SqlText<DB_CATALOG_SQL_SIZE>;

void refuse_too_long() {
    dbq::set_agent_error("ERROR: catalog request is too long.", dbq::SQLSTATE_GENERAL);
}

// The last step of the catalog queries that go to Ingres. An oversized text is refused before
// DB_exec_direct is called, so no entry is created or reset for the number. That path clears the
// status itself, because the clearing in DB_exec_direct is not reached.
void execute(int16_t number, const char *cursor, const CatalogSql &sql, int16_t kind) {
    if (sql.too_long()) {
        DB_clear_error(0);
        refuse_too_long();
        return;
    }
    DB_exec_direct(number, cursor, sql.c_str(), kind);
}

// Gives the entry its text and marks its rows as already at their end;
// nothing reaches Ingres.
void answer_empty(int16_t number, const char *text) {
    // The clearing comes first: add_stmt_or_error may write an error into the status, and clearing
    // afterwards would lose it.
    DB_clear_error(0);
    if (SC *entry = dbq::add_stmt_or_error(number, text)) {
        // With eof set, DB_fetch returns 0 before it touches a cursor, and with open at 0
        // DB_close_cursor has nothing to close.
        entry->eof = 1;
        entry->open = 0;
        entry->catalog_kind = 0;
    }
}

// A plain substring test, so "TABLE" is also found inside "SYSTEM TABLE". The type conditions
// below depend on that.
bool contains(const char *text, const char *word) {
    return strstr(text, word) != nullptr;
}

// The table listing proper, restricted by patterns and table types.
void add_table_conditions(CatalogSql &sql, const char *owner, const char *table,
                          const char *types) {
    sql.add(SQL_TABLES);
    if (owner[0]) {
        sql.add_like("table_owner", owner);
    }
    if (table[0]) {
        sql.add_like("table_name", table);
    }
    std::string codes;
    // For types "TABLE,VIEW" codes becomes 'T','V'. For "SYSTEM TABLE" it becomes 'T', because the
    // word TABLE is part of it.
    for (auto [word, code] : {std::pair{"TABLE", "'T'"}, {"VIEW", "'V'"}, {"SYNONIM", "'S'"}}) {
        if (contains(types, word)) {
            codes += (codes.empty() ? "" : ",") + std::string(code);
        }
    }
    // Unless system tables are asked for, the listing is limited to user objects. This also holds
    // for an empty types string, which then adds no table_type condition at all.
    if (!contains(types, "SYSTEM TABLE")) {
        sql.add(" AND system_use='U'");
    }
    if (!codes.empty()) {
        sql.add(" AND table_type in(").add(codes).add(")");
    }
}

}  // namespace

void DB_table_list(int16_t number, const char *cursor, const char *qualifier, const char *owner,
                   const char *table, const char *types) {
    qualifier = or_empty(qualifier);
    owner = or_empty(owner);
    table = or_empty(table);
    types = or_empty(types);
    CatalogSql sql;
    int16_t kind = KIND_TABLES;
    // The three special listings need a leading % in one argument while the others tested with it
    // are empty; they return the known qualifiers, owners or table types instead of tables. Any
    // other combination is an ordinary table listing, in which the qualifier plays no part. The
    // null arguments were turned into empty strings above, so reading the first character is
    // valid.
    if (qualifier[0] == '%' && !owner[0] && !table[0]) {
        sql.add(SQL_QUALIFIERS);
    } else if (!qualifier[0] && owner[0] == '%' && !table[0]) {
        sql.add(SQL_OWNERS);
    } else if (!qualifier[0] && !owner[0] && !table[0] && types[0] == '%') {
        sql.add(SQL_TABLE_TYPES);
        kind = KIND_PLAIN;
    } else {
        add_table_conditions(sql, owner, table, types);
    }
    // Ordering by position is what lets one suffix serve all four texts: their columns have
    // different names, and the table types come from a UNION.
    sql.add(" ORDER BY 2, 3");
    execute(number, cursor, sql, kind);
}

// The unnamed parameter is the qualifier, which is ignored. Owner, table and column are patterns,
// and an empty one adds no condition.
void DB_column_list(int16_t number, const char *cursor, const char *, const char *owner,
                    const char *table, const char *column) {
    owner = or_empty(owner);
    table = or_empty(table);
    column = or_empty(column);
    CatalogSql sql;
    sql.add(SQL_COLUMNS);
    if (owner[0]) {
        sql.add_like("c.table_owner", owner);
    }
    if (table[0]) {
        sql.add_like("c.table_name", table);
    }
    // A pattern of one character, such as "%", adds no condition, so the usual request for all
    // columns runs without a LIKE.
    if (strlen(column) > 1) {
        sql.add_like("c.column_name", column);
    }
    sql.add(" ORDER BY 2, 3, c.column_sequence");
    execute(number, cursor, sql, KIND_COLUMNS);
}

void DB_spec_column_list(int16_t number, const char *cursor, const char *, const char *owner,
                         const char *table, int ident_type, int scope, int) {
    owner = or_empty(owner);
    table = or_empty(table);
    // Only identifier type 1 with a named table is looked up; anything else gets the empty answer.
    // Past this point table is never empty, so the key query below can add its name condition
    // without a test.
    if (ident_type != 1 || !table[0]) {
        answer_empty(number, SQL_ROWID_EMPTY);
        return;
    }
    CatalogSql sql;
    // Scope 0 is answered with one fixed row describing tid, the same for every table, so owner
    // and table are not used. Other scopes list the key columns from the catalog.
    if (scope == 0) {
        sql.add(SQL_ROWID_TID);
    } else {
        sql.add(SQL_ROWID_KEYS);
        if (owner[0]) {
            sql.add_like("table_owner", owner);
        }
        // The tail takes the place of the default blank and carries the ORDER BY, so this
        // condition must be the last one added.
        sql.add_like("table_name", table, "  order by key_sequence");
    }
    execute(number, cursor, sql, KIND_ROW_ID);
}

// Owner and table are compared with "=" here and are not patterns as in the other listings, so a %
// in them has no special meaning.
void DB_statistics(int16_t number, const char *cursor, const char *, const char *owner,
                   const char *table, int unique, int accuracy) {
    owner = or_empty(owner);
    table = or_empty(table);
    // The same conditions are built twice because the branches name their columns differently:
    // base_owner and base_name for indexes, t.table_owner and t.table_name for tables.
    SqlText<CLAUSE_SIZE> index_clause, table_clause;
    if (owner[0]) {
        index_clause.add("AND base_owner = '").add(quoted(owner)).add("' ");
        table_clause.add("AND t.table_owner = '").add(quoted(owner)).add("' ");
    }
    if (table[0]) {
        index_clause.add(" AND base_name = '").add(quoted(table)).add("' ");
        table_clause.add(" AND t.table_name = '").add(quoted(table)).add("' ");
    }
    // Zero asks for unique entries only; any other value leaves the rule open.
    if (unique == 0) {
        index_clause.add(" AND i.unique_rule='U'");
        table_clause.add(" AND t.unique_rule='U'");
    }
    CatalogSql sql;
    // This must come before fill: view() does not pass on the too-long mark, and a clause that
    // lost a condition would list more than was asked for.
    if (index_clause.too_long() || table_clause.too_long()) {
        DB_clear_error(0);
        refuse_too_long();
        return;
    }
    // The pieces follow the branch order: index clause, then the table clause for the key columns
    // and again for the table rows. Accuracy 0 picks the text without page counts.
    sql.fill(accuracy == 0 ? SQL_STATISTICS_QUICK : SQL_STATISTICS_PAGES,
             {index_clause.view(), table_clause.view(), table_clause.view()});
    // Orders by owner, table, index name and key sequence, so the columns of one index come out
    // together and in key order.
    sql.add(" ORDER BY 2, 3, 6, 8");
    execute(number, cursor, sql, KIND_STATISTICS);
}

namespace {

// A listing of one catalog restricted by owner and name patterns.
void owner_and_name_listing(int16_t number, const char *cursor, const char *base,
                            const char *owner_column, const char *owner, const char *name_column,
                            const char *name, int16_t kind) {
    // Requires a base text that ends inside a WHERE clause and has the owner in column 2 and the
    // name in column 3; the appended conditions and the ordering rely on both.
    owner = or_empty(owner);
    name = or_empty(name);
    CatalogSql sql;
    sql.add(base);
    if (owner[0]) {
        sql.add_like(owner_column, owner);
    }
    if (name[0]) {
        sql.add_like(name_column, name);
    }
    sql.add(" ORDER BY 2, 3");
    execute(number, cursor, sql, kind);
}

}  // namespace

void DB_procedures(int16_t number, const char *cursor, const char *, const char *owner,
                   const char *name) {
    owner_and_name_listing(number, cursor, SQL_PROCEDURES, "dbp_owner", owner, "dbp_name", name,
                           KIND_PLAIN);
}

void DB_table_perm(int16_t number, const char *cursor, const char *, const char *owner,
                   const char *table) {
    owner_and_name_listing(number, cursor, SQL_TABLE_PERMS, "object_owner", owner, "object_name",
                           table, KIND_PERMS);
}

// This and the three functions below succeed with no rows, unless the entry cannot be created;
// then the status holds the agent error.
void DB_pkeys(int16_t number) {
    answer_empty(number, SQL_PKEYS);
}
void DB_fkeys(int16_t number) {
    answer_empty(number, SQL_FKEYS);
}
void DB_procedure_cols(int16_t number) {
    answer_empty(number, SQL_PROCEDURE_COLS);
}
void DB_column_perm(int16_t number) {
    answer_empty(number, SQL_COLUMN_PERMS);
}

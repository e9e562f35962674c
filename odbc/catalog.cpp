// Catalog functions and type information: the agent's catalog results read
// whole and reshaped into the ODBC 3 result sets (column types supplied,
// NULLABLE as a number, table types spelled as ODBC spells them, rows the
// agent's pattern does not restrict filtered here).
#include <algorithm>
#include <charconv>
#include <functional>

#include "odbc/convert.h"
#include "odbc/driver.h"

using namespace zoqodbc;

namespace {

// Answers the ODBC catalog calls by asking the agent over the connection and rebuilding its reply
// as a result set held in memory. An entry point resolves the statement handle, start clears the
// statement and checks the connection, the agent is called, and make_result coerces each row to a
// column table, runs an optional fixup and installs the rows on the statement. Only then can
// tables and type_info sort them, since they work on the statement's cursor. Fixups address
// columns by position, so the column tables and the indexes in the fixups have to change together.
constexpr SQLULEN kNameSize = 128;

// Short and Int values are both held as 32-bit integers in the rows; the difference shows only in
// the descriptor that column_rec builds.
enum class As { Text, Short, Int };

// The place of an entry in its table is the column's position in the result, and the length of the
// table is the row width.
struct ColSpec {
    const char *name;
    As as;
};

// Supplies the type, length and precision from the column table alone, so a result is described
// the same way whatever the agent reports and even when it has no rows.
DescRec column_rec(const ColSpec &c) {
    DescRec r;
    r.name = c.name;
    switch (c.as) {
        case As::Text:
            r.concise_type = SQL_VARCHAR;
            r.type_name = "VARCHAR";
            // A fixed length is declared for text columns; the values themselves are not measured
            // or cut here.
            r.length = kNameSize;
            r.octet_length = kNameSize;
            break;
        case As::Short:
            r.concise_type = SQL_SMALLINT;
            r.type_name = "SMALLINT";
            r.length = 5;
            r.octet_length = 2;
            r.precision = 5;
            break;
        case As::Int:
            r.concise_type = SQL_INTEGER;
            r.type_name = "INTEGER";
            r.length = 10;
            r.octet_length = 4;
            r.precision = 10;
            break;
    }
    // Every column is declared nullable, as coerce and empty_to_null can put a null where the
    // agent sent a value.
    r.nullable = SQL_NULLABLE;
    return r;
}

// Brings a value to the declared kind: nulls stay null, text columns get strings, and number
// columns get 32-bit integers from doubles or digit strings. A value of another kind in a number
// column is passed through unchanged.
zoq::Value coerce(zoq::Value v, As as) {
    if (zoq::is_null(v) || as == As::Text) {
        if (as == As::Text && !zoq::is_null(v) && !std::holds_alternative<std::string>(v)) {
            return value_text(v);
        }
        return v;
    }
    // The agent delivers 64-bit integers as doubles, so counts can arrive this way. The fraction
    // is cut off: 2.9 becomes 2.
    if (auto *d = std::get_if<double>(&v)) {
        return static_cast<std::int32_t>(*d);
    }
    if (auto *s = std::get_if<std::string>(&v)) {
        std::int32_t n = 0;
        const char *b = s->data(), *e = s->data() + s->size();
        // from_chars does not skip blanks itself, so leading ones are passed over first.
        while (b < e && *b == ' ') {
            ++b;
        }
        // Parsing stops at the first character that is not a digit, so the padded text " 12  "
        // gives 12.
        auto [end, ec] = std::from_chars(b, e, n);
        // Text without a leading number, or with one too large for 32 bits, becomes null instead
        // of 0, so that it is not mistaken for a real value.
        if (ec != std::errc{} || b == e) {
            return zoq::Null{};
        }
        return n;
    }
    return v;
}

// Gives 0 for a null or a value that is not an integer, so it suits comparing and sorting but
// cannot tell a null from a real 0.
std::int32_t int_of(const zoq::Value &v) {
    auto *i = std::get_if<std::int32_t>(&v);
    return i ? *i : 0;
}

// A null reads as the empty string, which puts such rows first when they are sorted.
std::string text_of(const zoq::Value &v) {
    auto *s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}

using Fixup = std::function<bool(zoq::Row &)>;  // false drops the row

// Reads every row of an agent catalog result into the shape of spec.
SQLRETURN make_result(Stmt &s, zoq::Result<zoq::ResultSet> rs, std::span<const ColSpec> spec,
                      const Fixup &fix) {
    // The agent call has already been made when this function is entered; its failure is reported
    // here, so callers hand over the result unchecked.
    if (!rs) {
        return fail(*s.dbc, s, rs.error());
    }
    // Warnings are taken over before the rows are read, so they are already recorded if a later
    // fetch fails.
    add_server_warnings(s, rs->diagnostics(), s.odbc3());
    std::vector<zoq::Row> rows;
    for (;;) {
        // Two layers are tested: an outer failure ends the call with an error, while an empty
        // inner value marks the normal end of the rows. On failure the rows read so far are
        // discarded, because the result is installed only after the loop.
        auto r = rs->next();
        if (!r) {
            return fail(*s.dbc, s, r.error());
        }
        if (!*r) {
            break;
        }
        zoq::Row row = std::move(**r);
        // Gives the row exactly one value per declared column before the loop and the fixup index
        // into it; surplus values are cut off.
        row.values.resize(spec.size());
        for (std::size_t i = 0; i < spec.size(); ++i) {
            // Coercion comes before the fixup, which can therefore rely on integers in number
            // columns and strings in text columns, apart from nulls.
            row.values[i] = coerce(std::move(row.values[i]), spec[i].as);
        }
        // An empty fixup keeps every row; calling an empty std::function would throw, so it is
        // tested first.
        if (!fix || fix(row)) {
            rows.push_back(std::move(row));
        }
    }
    std::vector<DescRec> cols;
    for (const auto &c : spec) {
        cols.push_back(column_rec(c));
    }
    // Installs the whole result at once, leaving the statement with the complete set of rows that
    // tables and type_info go on to sort.
    set_made_result(s, std::move(cols), std::move(rows));
    return success(s);
}

// Starts a catalog call: the connection must be usable and the statement
// free of an earlier result.
bool start(Stmt &s) {
    // The statement's prepared form and SQL text are dropped before the connection is checked, so
    // they are gone even when the catalog call then fails.
    reset_for_execution(s);
    s.prepared.reset();
    s.sql.clear();
    if (!usable(*s.dbc, s)) {
        return false;
    }
    // The timeout has to be applied before the caller talks to the agent, or the catalog query
    // would not run under this statement's limit.
    apply_timeout(*s.dbc, s.query_timeout);
    return true;
}

std::string arg(SQLCHAR *p, SQLSMALLINT len) {
    return arg_text(p, len);
}

// Works on the 32-bit integer that coerce leaves in a number column; a null is left alone. The
// agent's DATE type, for example, has the code 11, whereas ODBC 3 numbers a time stamp 93.
void map_type(zoq::Value &v, bool odbc3) {
    if (auto *i = std::get_if<std::int32_t>(&v)) {
        *i = app_sql_type(static_cast<SQLSMALLINT>(*i), odbc3);
    }
}

// Treats an empty string and one of blanks only alike, as find_first_not_of returns npos for both.
// Text such as " A" is kept with its blank, and values that are not strings are untouched.
void empty_to_null(zoq::Value &v) {
    if (auto *t = std::get_if<std::string>(&v);
        t && t->find_first_not_of(' ') == std::string::npos) {
        v = zoq::Null{};
    }
}

// The fixup in tables uses positions 0 and 3, and its sort uses 3, 1 and 2.
constexpr ColSpec kTables[] = {{"TABLE_CAT", As::Text},
                               {"TABLE_SCHEM", As::Text},
                               {"TABLE_NAME", As::Text},
                               {"TABLE_TYPE", As::Text},
                               {"REMARKS", As::Text}};

// NULLABLE comes from the agent as text whose first character is 0 or 1; declaring it Short is
// what makes coerce turn it into a number. The fixup in columns relies on positions 3, 4 and 12.
constexpr ColSpec kColumns[] = {
    {"TABLE_CAT", As::Text},        {"TABLE_SCHEM", As::Text},     {"TABLE_NAME", As::Text},
    {"COLUMN_NAME", As::Text},      {"DATA_TYPE", As::Short},      {"TYPE_NAME", As::Text},
    {"COLUMN_SIZE", As::Int},       {"BUFFER_LENGTH", As::Int},    {"DECIMAL_DIGITS", As::Short},
    {"NUM_PREC_RADIX", As::Short},  {"NULLABLE", As::Short},       {"REMARKS", As::Text},
    {"COLUMN_DEF", As::Text},       {"SQL_DATA_TYPE", As::Short},  {"SQL_DATETIME_SUB", As::Short},
    {"CHAR_OCTET_LENGTH", As::Int}, {"ORDINAL_POSITION", As::Int}, {"IS_NULLABLE", As::Text}};

// DATA_TYPE must stay at position 2, where special_columns maps it.
constexpr ColSpec kSpecialColumns[] = {{"SCOPE", As::Short},          {"COLUMN_NAME", As::Text},
                                       {"DATA_TYPE", As::Short},      {"TYPE_NAME", As::Text},
                                       {"COLUMN_SIZE", As::Int},      {"BUFFER_LENGTH", As::Int},
                                       {"DECIMAL_DIGITS", As::Short}, {"PSEUDO_COLUMN", As::Short}};

// Positions 0 and 4 are the ones statistics turns from blank to null. NON_UNIQUE already arrives
// as 0 or 1.
constexpr ColSpec kStatistics[] = {
    {"TABLE_CAT", As::Text},       {"TABLE_SCHEM", As::Text},       {"TABLE_NAME", As::Text},
    {"NON_UNIQUE", As::Short},     {"INDEX_QUALIFIER", As::Text},   {"INDEX_NAME", As::Text},
    {"TYPE", As::Short},           {"ORDINAL_POSITION", As::Short}, {"COLUMN_NAME", As::Text},
    {"ASC_OR_DESC", As::Text},     {"CARDINALITY", As::Int},        {"PAGES", As::Int},
    {"FILTER_CONDITION", As::Text}};

constexpr ColSpec kPrimaryKeys[] = {{"TABLE_CAT", As::Text},  {"TABLE_SCHEM", As::Text},
                                    {"TABLE_NAME", As::Text}, {"COLUMN_NAME", As::Text},
                                    {"KEY_SEQ", As::Short},   {"PK_NAME", As::Text}};

constexpr ColSpec kForeignKeys[] = {
    {"PKTABLE_CAT", As::Text},   {"PKTABLE_SCHEM", As::Text}, {"PKTABLE_NAME", As::Text},
    {"PKCOLUMN_NAME", As::Text}, {"FKTABLE_CAT", As::Text},   {"FKTABLE_SCHEM", As::Text},
    {"FKTABLE_NAME", As::Text},  {"FKCOLUMN_NAME", As::Text}, {"KEY_SEQ", As::Short},
    {"UPDATE_RULE", As::Short},  {"DELETE_RULE", As::Short},  {"FK_NAME", As::Text},
    {"PK_NAME", As::Text},       {"DEFERRABILITY", As::Short}};

constexpr ColSpec kProcedures[] = {{"PROCEDURE_CAT", As::Text},    {"PROCEDURE_SCHEM", As::Text},
                                   {"PROCEDURE_NAME", As::Text},   {"NUM_INPUT_PARAMS", As::Int},
                                   {"NUM_OUTPUT_PARAMS", As::Int}, {"NUM_RESULT_SETS", As::Int},
                                   {"REMARKS", As::Text},          {"PROCEDURE_TYPE", As::Short}};

constexpr ColSpec kProcedureColumns[] = {
    {"PROCEDURE_CAT", As::Text},     {"PROCEDURE_SCHEM", As::Text},  {"PROCEDURE_NAME", As::Text},
    {"COLUMN_NAME", As::Text},       {"COLUMN_TYPE", As::Short},     {"DATA_TYPE", As::Short},
    {"TYPE_NAME", As::Text},         {"COLUMN_SIZE", As::Int},       {"BUFFER_LENGTH", As::Int},
    {"DECIMAL_DIGITS", As::Short},   {"NUM_PREC_RADIX", As::Short},  {"NULLABLE", As::Short},
    {"REMARKS", As::Text},           {"COLUMN_DEF", As::Text},       {"SQL_DATA_TYPE", As::Short},
    {"SQL_DATETIME_SUB", As::Short}, {"CHAR_OCTET_LENGTH", As::Int}, {"ORDINAL_POSITION", As::Int},
    {"IS_NULLABLE", As::Text}};

constexpr ColSpec kTablePrivileges[] = {{"TABLE_CAT", As::Text},   {"TABLE_SCHEM", As::Text},
                                        {"TABLE_NAME", As::Text},  {"GRANTOR", As::Text},
                                        {"GRANTEE", As::Text},     {"PRIVILEGE", As::Text},
                                        {"IS_GRANTABLE", As::Text}};

// COLUMN_NAME at position 3 moves the grantor and the columns after it one place along from the
// table privileges layout.
constexpr ColSpec kColumnPrivileges[] = {{"TABLE_CAT", As::Text},  {"TABLE_SCHEM", As::Text},
                                         {"TABLE_NAME", As::Text}, {"COLUMN_NAME", As::Text},
                                         {"GRANTOR", As::Text},    {"GRANTEE", As::Text},
                                         {"PRIVILEGE", As::Text},  {"IS_GRANTABLE", As::Text}};

// DATA_TYPE at position 1 is mapped, filtered on and sorted by in type_info.
constexpr ColSpec kTypeInfo[] = {
    {"TYPE_NAME", As::Text},          {"DATA_TYPE", As::Short},
    {"COLUMN_SIZE", As::Int},         {"LITERAL_PREFIX", As::Text},
    {"LITERAL_SUFFIX", As::Text},     {"CREATE_PARAMS", As::Text},
    {"NULLABLE", As::Short},          {"CASE_SENSITIVE", As::Short},
    {"SEARCHABLE", As::Short},        {"UNSIGNED_ATTRIBUTE", As::Short},
    {"FIXED_PREC_SCALE", As::Short},  {"AUTO_UNIQUE_VALUE", As::Short},
    {"LOCAL_TYPE_NAME", As::Text},    {"MINIMUM_SCALE", As::Short},
    {"MAXIMUM_SCALE", As::Short},     {"SQL_DATA_TYPE", As::Short},
    {"SQL_DATETIME_SUB", As::Short},  {"NUM_PREC_RADIX", As::Int},
    {"INTERVAL_PRECISION", As::Short}};

// The agent spells synonyms two ways; ODBC spells them SYNONYM.
std::string table_type_name(std::string t) {
    // Only an exact match is replaced, so names such as TABLE and VIEW come back as they are.
    if (t == "SYNONIM" || t == "SYNOMIN") {
        return "SYNONYM";
    }
    return t;
}

// Table types as the agent tests them: SYNONYM asked for as SYNONIM.
std::string agent_table_types(std::string types) {
    // The replacement has the same length and no longer matches, so searching again from the same
    // place moves on to the next occurrence and the loop ends. "TABLE,SYNONYM" becomes
    // "TABLE,SYNONIM".
    for (std::size_t at = types.find("SYNONYM"); at != std::string::npos;
         at = types.find("SYNONYM", at)) {
        types.replace(at, 7, "SYNONIM");
    }
    return types;
}

// Lists tables, views and synonyms, translating the type names in both directions: the request
// into the agent's spelling, the rows back into that of ODBC.
SQLRETURN tables(Stmt &s, std::string cat, std::string schema, std::string table,
                 std::string types) {
    if (!start(s)) {
        return SQL_ERROR;
    }
    // The list of catalogs is empty: the server has none.
    const bool catalogs = cat == SQL_ALL_CATALOGS && schema.empty() && table.empty();
    // The agent is asked even for the list of catalogs, so a failure is still reported; the fixup
    // then drops every row, which leaves a result with its columns but no rows.
    auto rs = s.dbc->conn->tables(cat, schema, table, agent_table_types(types));
    SQLRETURN rc = make_result(s, std::move(rs), kTables, [&](zoq::Row &r) {
        if (auto *t = std::get_if<std::string>(&r.values[3])) {
            *t = table_type_name(*t);
        }
        empty_to_null(r.values[0]);
        return !catalogs;
    });
    if (SQL_SUCCEEDED(rc)) {
        // ODBC orders this result by type, catalog, schema and name. The catalog is left out of
        // the key because the server has none. A null part counts as an empty string.
        auto key = [](const zoq::Row &r) {
            return std::make_tuple(text_of(r.values[3]), text_of(r.values[1]),
                                   text_of(r.values[2]));
        };
        // Sorting is done in place on the installed rows, hence only after success; on failure no
        // new rows were installed.
        std::stable_sort(s.cursor.rows.begin(), s.cursor.rows.end(),
                         [&](const zoq::Row &a, const zoq::Row &b) { return key(a) < key(b); });
    }
    return rc;
}

SQLRETURN columns(Stmt &s, std::string schema, std::string table, std::string column) {
    if (!start(s)) {
        return SQL_ERROR;
    }
    const bool odbc3 = s.odbc3();
    // A one-character pattern restricts nothing on the server.
    const bool filter = column.size() == 1 && column != "%";
    auto rs = s.dbc->conn->columns(schema, table, column);
    return make_result(s, std::move(rs), kColumns, [&](zoq::Row &r) {
        // For the pattern "X" the rows are matched here against COLUMN_NAME; "ID%" has three
        // characters and leaves the restriction to the server, and "%" needs none.
        if (filter && !like_match(column, text_of(r.values[3]))) {
            return false;
        }
        // Only DATA_TYPE is mapped. SQL_DATA_TYPE stays as sent, since the agent already gives its
        // dates there as 9 with subcode 3, the ODBC form for a time stamp.
        map_type(r.values[4], odbc3);
        // A blank COLUMN_DEF goes out as null, so that it does not read as a default made of
        // blanks.
        empty_to_null(r.values[12]);
        return true;
    });
}

// The identifier type, scope and nullability go to the agent as the application gave them; here
// only the type code of each row is adjusted.
SQLRETURN special_columns(Stmt &s, SQLUSMALLINT id_type, std::string schema, std::string table,
                          SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    if (!start(s)) {
        return SQL_ERROR;
    }
    const bool odbc3 = s.odbc3();
    auto rs = s.dbc->conn->special_columns(schema, table, id_type, scope, nullable);
    return make_result(s, std::move(rs), kSpecialColumns, [&](zoq::Row &r) {
        map_type(r.values[2], odbc3);
        return true;
    });
}

SQLRETURN statistics(Stmt &s, std::string schema, std::string table, SQLUSMALLINT unique,
                     SQLUSMALLINT reserved) {
    if (!start(s)) {
        return SQL_ERROR;
    }
    // The two ODBC options become flags: any value other than SQL_INDEX_UNIQUE asks for all
    // indexes, and any other than SQL_ENSURE does without the ensured figures.
    auto rs =
        s.dbc->conn->statistics(schema, table, unique == SQL_INDEX_UNIQUE, reserved == SQL_ENSURE);
    return make_result(s, std::move(rs), kStatistics, [](zoq::Row &r) {
        empty_to_null(r.values[0]);
        empty_to_null(r.values[4]);
        return true;
    });
}

SQLRETURN type_info(Stmt &s, SQLSMALLINT wanted) {
    if (!start(s)) {
        return SQL_ERROR;
    }
    const bool odbc3 = s.odbc3();
    // The requested code goes through the same mapping as the codes in the rows, so both sides of
    // the comparison below use one numbering.
    wanted = app_sql_type(wanted, odbc3);
    // The agent is asked for all types with 0 and the choice is made in the fixup. A type the
    // agent does not list thus gives an empty result, not an error.
    auto rs = s.dbc->conn->type_info(0);
    SQLRETURN rc = make_result(s, std::move(rs), kTypeInfo, [&](zoq::Row &r) {
        map_type(r.values[1], odbc3);
        return wanted == SQL_ALL_TYPES || int_of(r.values[1]) == wanted;
    });
    if (SQL_SUCCEEDED(rc)) {
        // ODBC orders this result by DATA_TYPE. The agent's own list begins with CHAR (1), VARCHAR
        // (12) and INTEGER1 (-6); after sorting, INTEGER1 comes first. Types with equal codes keep
        // the agent's order.
        std::stable_sort(s.cursor.rows.begin(), s.cursor.rows.end(),
                         [](const zoq::Row &a, const zoq::Row &b) {
                             return int_of(a.values[1]) < int_of(b.values[1]);
                         });
    }
    return rc;
}

}  // namespace

extern "C" {

// The one catalog function here that uses the catalog name, as tables needs it to recognise a
// request for the list of catalogs.
SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                            SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                            SQLSMALLINT NameLength3, SQLCHAR *TableType, SQLSMALLINT NameLength4) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return tables(s, arg(CatalogName, NameLength1), arg(SchemaName, NameLength2),
                      arg(TableName, NameLength3), arg(TableType, NameLength4));
    });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT, SQLCHAR *SchemaName,
                             SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3,
                             SQLCHAR *ColumnName, SQLSMALLINT NameLength4) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return columns(s, arg(SchemaName, NameLength2), arg(TableName, NameLength3),
                       arg(ColumnName, NameLength4));
    });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                    SQLCHAR *, SQLSMALLINT, SQLCHAR *SchemaName,
                                    SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                    SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return special_columns(s, IdentifierType, arg(SchemaName, NameLength2),
                               arg(TableName, NameLength3), Scope, Nullable);
    });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                SQLUSMALLINT Reserved) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return statistics(s, arg(SchemaName, NameLength2), arg(TableName, NameLength3), Unique,
                          Reserved);
    });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                 SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                 SQLSMALLINT NameLength3) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        // start has to run before the connection is used in the call below, as it is what checks
        // that the connection is usable.
        if (!start(s)) {
            return SQL_ERROR;
        }
        // Without a fixup the rows are only coerced to the column table, and they keep the order
        // in which the agent sent them.
        return make_result(
            s, s.dbc->conn->primary_keys(arg(SchemaName, NameLength2), arg(TableName, NameLength3)),
            kPrimaryKeys, nullptr);
    });
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                 SQLCHAR *PKSchemaName, SQLSMALLINT NameLength2,
                                 SQLCHAR *PKTableName, SQLSMALLINT NameLength3, SQLCHAR *,
                                 SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!start(s)) {
            return SQL_ERROR;
        }
        return make_result(s,
                           s.dbc->conn->foreign_keys(arg(PKSchemaName, NameLength2),
                                                     arg(PKTableName, NameLength3)),
                           kForeignKeys, nullptr);
    });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *ProcName,
                                SQLSMALLINT NameLength3) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!start(s)) {
            return SQL_ERROR;
        }
        return make_result(
            s, s.dbc->conn->procedures(arg(SchemaName, NameLength2), arg(ProcName, NameLength3)),
            kProcedures, nullptr);
    });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                      SQLCHAR *SchemaName, SQLSMALLINT NameLength2,
                                      SQLCHAR *ProcName, SQLSMALLINT NameLength3, SQLCHAR *,
                                      SQLSMALLINT) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!start(s)) {
            return SQL_ERROR;
        }
        return make_result(s,
                           s.dbc->conn->procedure_columns(arg(SchemaName, NameLength2),
                                                          arg(ProcName, NameLength3)),
                           kProcedureColumns, nullptr);
    });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                     SQLCHAR *SchemaName, SQLSMALLINT NameLength2,
                                     SQLCHAR *TableName, SQLSMALLINT NameLength3) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!start(s)) {
            return SQL_ERROR;
        }
        // No fixup is needed for PRIVILEGE: the agent has already cut it from the permit text and
        // put it in upper case, so "grant select on" arrives as SELECT. A permit text of fewer
        // than two words arrives as an empty string and stays one.
        return make_result(s,
                           s.dbc->conn->table_privileges(arg(SchemaName, NameLength2),
                                                         arg(TableName, NameLength3)),
                           kTablePrivileges, nullptr);
    });
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR *, SQLSMALLINT,
                                      SQLCHAR *SchemaName, SQLSMALLINT NameLength2,
                                      SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLCHAR *,
                                      SQLSMALLINT) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!start(s)) {
            return SQL_ERROR;
        }
        return make_result(s,
                           s.dbc->conn->column_privileges(arg(SchemaName, NameLength2),
                                                          arg(TableName, NameLength3)),
                           kColumnPrivileges, nullptr);
    });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN { return type_info(s, DataType); });
}

}  // extern "C"

/*
** The Ingres system catalogs as TEMP views over SQLite's own schema, so they
** always show the schema of the moment. Names are blank-padded as Ingres
** pads them and compare with RTRIM, so that both the catalog queries' LIKE
** patterns (name, then at least one blank) and equality with an unpadded
** name match. User objects belong to the database owner; the catalogs to
** $ingres.
*/
#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

constexpr std::string_view kSystemOwner = "ingres_pad('$ingres') COLLATE RTRIM";

/* Tables named ii... are the installation's own (the users and databases
** of iidbdb): owned by $ingres and marked as system tables. */
std::string is_system(std::string_view name) {
    return "substr(" + std::string(name) + ", 1, 2) = 'ii'";
}

/* The owner of table or view `name`: as recorded, else the database owner.
** Without the owner records (a read-only database) every object is the
** database owner's. */
std::string owner_of(std::string_view name, bool have_records) {
    const std::string recorded =
        have_records ? "ifnull((SELECT o.owner FROM main." + std::string(kOwnerTable) +
                           " o WHERE o.object_name = " + std::string(name) +
                           " COLLATE NOCASE), dbmsinfo('dba'))"
                     : "dbmsinfo('dba')";
    return "CASE WHEN " + is_system(name) + " THEN ingres_pad('$ingres') ELSE ingres_pad(" +
           recorded + ") END COLLATE RTRIM";
}

/* The user's tables and views, without SQLite's and the runtime's own. */
std::string user_relation() {
    return "s.type IN ('table', 'view') AND substr(s.name, 1, 7) <> 'sqlite_' AND substr(s.name, "
           "1, " +
           std::to_string(kRuntimeTablePrefix.size()) + ") <> " + sql_literal(kRuntimeTablePrefix);
}
/* Indexes made by CREATE INDEX (those behind constraints have no SQL). */
constexpr std::string_view kUserIndex = "s.type = 'index' AND s.sql IS NOT NULL";

/* Whether table s has a primary key. */
constexpr std::string_view kHasKey =
    "EXISTS (SELECT 1 FROM pragma_table_info(s.name, 'main') WHERE pk > 0)";

std::string pad(std::string_view expr) {
    return "ingres_pad(" + std::string(expr) + ") COLLATE RTRIM";
}

/* The catalogs' own names, one row each, as a VALUES list. */
std::string catalog_names() {
    std::string out;
    std::string_view last;
    for (const CatalogColumn &c : catalog_columns()) {
        if (c.catalog == last) {
            continue;
        }
        out += out.empty() ? "VALUES (" : ", (";
        out += sql_literal(c.catalog) + ")";
        last = c.catalog;
    }
    return out;
}

/* The catalogs' columns: (catalog, column, declared type, position). */
std::string catalog_column_rows() {
    std::string out;
    std::string_view last;
    int position = 0;
    for (const CatalogColumn &c : catalog_columns()) {
        position = c.catalog == last ? position + 1 : 1;
        last = c.catalog;
        out += out.empty() ? "VALUES (" : ", (";
        out += sql_literal(c.catalog) + ", " + sql_literal(c.column) + ", " +
               sql_literal(c.declared) + ", " + std::to_string(position) + ")";
    }
    return out;
}

std::string iitables(bool owners) {
    const std::string has_key(kHasKey);
    return "CREATE TEMP VIEW iitables(table_name, table_owner, table_type, system_use, "
           "unique_rule, "
           "storage_structure, number_pages) AS "
           "SELECT " +
           pad("s.name") + ", " + owner_of("s.tbl_name", owners) +
           ", "
           "CASE s.type WHEN 'table' THEN 'T' WHEN 'view' THEN 'V' ELSE 'I' END, "
           "CASE WHEN " +
           is_system("s.tbl_name") +
           " THEN 'S' ELSE 'U' END, "
           "CASE s.type WHEN 'table' THEN CASE WHEN " +
           has_key +
           " THEN 'U' ELSE 'D' END "
           "WHEN 'index' THEN CASE WHEN (SELECT l.\"unique\" FROM pragma_index_list(s.tbl_name, "
           "'main') l "
           "WHERE l.name = s.name) THEN 'U' ELSE 'D' END ELSE ' ' END, "
           "CASE s.type WHEN 'table' THEN CASE WHEN " +
           has_key +
           " THEN 'BTREE' ELSE 'HEAP' END "
           "WHEN 'index' THEN 'BTREE' ELSE '' END, "
           "CASE s.type WHEN 'view' THEN 0 ELSE "
           "ifnull((SELECT d.pageno FROM dbstat('main', 1) d WHERE d.name = s.name), 1) END "
           "FROM main.sqlite_master s WHERE (" +
           user_relation() + ") OR (" + std::string(kUserIndex) +
           ") "
           "UNION ALL SELECT " +
           pad("column1") + ", " + std::string(kSystemOwner) + ", 'T', 'S', 'D', 'HEAP', 1 FROM (" +
           catalog_names() + ")";
}

std::string iicolumns(bool owners) {
    return "CREATE TEMP VIEW iicolumns(table_name, table_owner, column_name, column_datatype, "
           "column_ingdatatype, column_length, column_scale, column_nulls, column_sequence, "
           "key_sequence, "
           "sort_direction) AS "
           "SELECT " +
           pad("s.name") + ", " + owner_of("s.name", owners) + ", " + pad("c.name") + ", " +
           pad("ingres_type_name(c.type)") +
           ", ingres_type_code(c.type), ingres_type_length(c.type), "
           "ingres_type_scale(c.type), "
           // SQLite keeps NULL out of a key column declared NOT NULL, of the key
           // of a WITHOUT ROWID table and of an INTEGER PRIMARY KEY (the rowid).
           "CASE WHEN c.\"notnull\" OR (c.pk > 0 AND ("
           "(SELECT w.wr FROM pragma_table_list(s.name) w WHERE w.schema = 'main') OR "
           "(upper(c.type) = 'INTEGER' AND "
           "(SELECT count(*) FROM pragma_table_info(s.name, 'main') k WHERE k.pk > 0) = 1))) "
           "THEN 'N' ELSE 'Y' END, "
           "c.cid + 1, c.pk, CASE WHEN c.pk > 0 THEN 'A' ELSE ' ' END "
           "FROM main.sqlite_master s, pragma_table_info(s.name, 'main') c WHERE " +
           user_relation() + " UNION ALL SELECT " + pad("column1") + ", " +
           std::string(kSystemOwner) + ", " + pad("column2") + ", " +
           pad("ingres_type_name(column3)") +
           ", ingres_type_code(column3), ingres_type_length(column3), "
           "ingres_type_scale(column3), 'N', column4, 0, ' ' FROM (" +
           catalog_column_rows() + ")";
}

std::string iiindexes(bool owners) {
    const std::string o = owner_of("s.tbl_name", owners);
    return "CREATE TEMP VIEW iiindexes(index_name, index_owner, base_name, base_owner, "
           "unique_rule, "
           "storage_structure) AS "
           "SELECT " +
           pad("s.name") + ", " + o + ", " + pad("s.tbl_name") + ", " + o +
           ", "
           "CASE WHEN l.\"unique\" THEN 'U' ELSE 'D' END, 'BTREE' "
           "FROM main.sqlite_master s JOIN pragma_index_list(s.tbl_name, 'main') l ON l.name = "
           "s.name WHERE " +
           std::string(kUserIndex);
}

std::string iiindex_columns(bool owners) {
    return "CREATE TEMP VIEW iiindex_columns(index_name, index_owner, column_name, key_sequence, "
           "sort_direction) AS "
           "SELECT " +
           pad("s.name") + ", " + owner_of("s.tbl_name", owners) + ", " + pad("x.name") +
           ", x.seqno + 1, "
           "CASE WHEN x.\"desc\" THEN 'D' ELSE 'A' END "
           "FROM main.sqlite_master s, pragma_index_xinfo(s.name, 'main') x WHERE " +
           std::string(kUserIndex) + " AND x.key AND x.name IS NOT NULL";
}

/* The runtime has no database procedures. */
std::string iiprocedure() {
    return "CREATE TEMP VIEW iiprocedure(dbp_name, dbp_owner, text_sequence, text_segment) AS "
           "SELECT " +
           pad("''") + ", " + pad("''") + ", 0, '' WHERE 0";
}

/* The grants, as the runtime enforces them. */
std::string iipermits(bool have_tables) {
    const std::string head =
        "CREATE TEMP VIEW iipermits(object_name, object_owner, object_type, permit_grantor, "
        "permit_user, permit_number, text_sequence, text_segment) AS ";
    if (!have_tables) {
        return head + "SELECT " + pad("''") + ", " + pad("''") + ", 'T', " + pad("''") + ", " +
               pad("''") + ", 0, 1, '' WHERE 0";
    }
    const std::string o = owner_of("s.name", true);
    std::string privileges;
    for (std::string_view p : kTablePrivileges) {
        privileges += (privileges.empty() ? "" : ", ") + sql_literal(p);
    }
    return head + "SELECT " + pad("s.name") + ", " + o +
           ", CASE s.type WHEN 'view' THEN 'V' ELSE 'T' END, " + o + ", " + pad("g.grantee") +
           ", g.rowid, 1, "
           "'grant ' || g.privilege || ' on ' || s.name || ' to ' || "
           "CASE g.grantee_type WHEN 'G' THEN 'group ' WHEN 'R' THEN 'role ' ELSE '' END || "
           "g.grantee FROM main." +
           std::string(kGrantTable) +
           " g JOIN main.sqlite_master s "
           "ON s.name = g.object_name COLLATE NOCASE AND " +
           user_relation() + " WHERE g.privilege IN (" + privileges + ")";
}

bool exec(sqlite3 *db, const std::string &sql, std::string &err) {
    char *msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) {
        return true;
    }
    err = "cannot set up the catalogs: " + std::string(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return false;
}

bool has_table(sqlite3 *db, std::string_view name) {
    const std::string table(name);
    return sqlite3_table_column_metadata(db, "main", table.c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr) == SQLITE_OK;
}

/* The runtime's tables are there, and no grants recorded before owners were. */
bool runtime_tables_ready(sqlite3 *db) {
    return !has_table(db, kLegacyGrantTable) && has_table(db, kGrantTable) &&
           has_table(db, kOwnerTable) && has_table(db, kGenerationTable);
}

/* Creates the runtime's tables where missing, and moves grants recorded
** before owners were into the grant table. False with `why` set when the
** database cannot take them (read-only, or locked for too long). */
bool ensure_runtime_tables(sqlite3 *db, std::string &why) {
    if (runtime_tables_ready(db)) {
        return true;
    }
    const bool legacy = has_table(db, kLegacyGrantTable);
    const std::string grants(kGrantTable), owners(kOwnerTable), generation(kGenerationTable);
    std::string sql =
        "BEGIN IMMEDIATE; "
        "CREATE TABLE IF NOT EXISTS main." +
        grants +
        "(object_name TEXT NOT NULL, privilege TEXT NOT NULL, grantee_type TEXT NOT NULL, "
        "grantee TEXT NOT NULL, "
        "UNIQUE (object_name COLLATE NOCASE, privilege, grantee_type, grantee COLLATE NOCASE)); "
        "CREATE TABLE IF NOT EXISTS main." +
        owners +
        "(object_name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, owner TEXT NOT NULL); "
        "CREATE TABLE IF NOT EXISTS main." +
        generation + "(n INTEGER NOT NULL); INSERT INTO main." + generation +
        " SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM main." + generation + "); ";
    if (legacy) {
        const std::string old(kLegacyGrantTable);
        sql += "INSERT OR IGNORE INTO main." + grants +
               " SELECT object_name, privilege, CASE WHEN lower(grantee) = 'public' THEN 'P' "
               "ELSE 'U' END, grantee FROM main." +
               old + "; DROP TABLE main." + old + "; UPDATE main." + generation +
               " SET n = n + 1; ";
    }
    sql += "COMMIT";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    why = sqlite3_errmsg(db);
    if (!sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return false;
}

}  // namespace

bool install_runtime_tables(sqlite3 *db, std::string &err) {
    std::string why;
    // Without its tables a writable database would show every object as the
    // database owner's: that session does not start.
    if (!ensure_runtime_tables(db, why) && sqlite3_db_readonly(db, "main") == 0) {
        err = "cannot set up the records of owners and grants: " + why;
        return false;
    }
    return true;
}

bool install_catalogs(sqlite3 *db, std::string &err) {
    const bool have = runtime_tables_ready(db);
    for (const std::string &sql : {iitables(have), iicolumns(have), iiindexes(have),
                                   iiindex_columns(have), iiprocedure(), iipermits(have)}) {
        if (!exec(db, sql, err)) {
            return false;
        }
    }
    return true;
}

bool has_catalogs(sqlite3 *db) {
    sqlite3_stmt *st = nullptr;
    bool found = sqlite3_prepare_v2(db,
                                    "SELECT 1 FROM temp.sqlite_master WHERE type = 'view' AND "
                                    "name = 'iitables'",
                                    -1, &st, nullptr) == SQLITE_OK &&
                 sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

}  // namespace esql::dialect

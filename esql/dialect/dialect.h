/*
** The Ingres dialect on SQLite. The runtime opens every database as an SQLite
** connection and sends each statement through here: install() gives the
** connection Ingres's functions, LIKE, date handling and system catalogs;
** translate() turns one Ingres statement into SQLite's grammar; describe()
** types a prepared statement's result columns the way Ingres would; the date
** helpers convert between stored dates and the session's date format.
**
** Dates. A column declared `date` stores text and is declared by translate()
** with the collation "ingresdate" and a check that refuses any value that is
** not a date. The collation compares by calendar value, so a stored date and
** a literal or bound parameter in any accepted form compare, sort, index and
** group as dates. Accepted forms (parse_date): dd.mm.yyyy [hh:mm[:ss]] with
** blank-padded fields (" 5. 3.1999"), yyyy-mm-dd [hh:mm[:ss]], dd/mm/yyyy and
** dd-mmm-yyyy; an empty or blank text is Ingres's empty date, which sorts
** before every other. A column keeps the text it was given; values made by
** the functions (date('now'), date(x)) are yyyy-mm-dd [hh:mm:ss]. Fetch a
** date column through format_date().
**
** Catalogs. Names in them are blank-padded to 32 characters (and always end
** in a blank) and compare with RTRIM, so `table_name = 'emp'` matches;
** varchar() drops trailing blanks. Tables named ii... count as system tables
** owned by $ingres; tables and views belong to the owner kOwnerTable records,
** else to Session::owner, and indexes to the owner of their table.
**
** Nothing here throws; failures return false with a message in `err`.
*/
#ifndef ESQL_DIALECT_DIALECT_H
#define ESQL_DIALECT_DIALECT_H

#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace esql::dialect {

/* `s` with ASCII letters in lower case: names compare so. */
std::string ascii_lower(std::string_view s);

/* ---- Session and connection set-up ------------------------------------- */

/* How fetched dates are written (II_DATE_FORMAT). */
enum class DateStyle {
    german,         /* GERMAN: dd.mm.yyyy, dd.mm.yyyy hh:mm:ss */
    iso,            /* FINLAND, SWEDEN: yyyy-mm-dd, yyyy-mm-dd hh:mm:ss */
    multinational4, /* MULTINATIONAL4: dd/mm/yyyy, dd/mm/yyyy hh:mm:ss */
    us,             /* US: dd-mmm-yyyy, dd-mmm-yyyy hh:mm:ss */
};

/* Maps an II_DATE_FORMAT value (any case) to its style; an empty name is
** GERMAN. False for a name this runtime does not support. */
bool date_style_from_name(std::string_view name, DateStyle &out);

struct Session {
    std::string database; /* dbmsinfo('database') */
    std::string user;     /* user, dbmsinfo('username') */
    std::string owner;    /* owner of every user object in the catalogs */
    DateStyle date_style = DateStyle::german;
};

/* Registers on `db` the Ingres functions, LIKE, the "ingresdate" collation and
** the catalogs (TEMP views iitables, iicolumns, iiindexes, iiindex_columns,
** iiprocedure, iipermits) and creates the runtime's own tables (below) when
** the database is writable. Call once per opened connection; `s` is copied.
** Without `with_catalogs` the catalogs are left for install_catalogs().
** True on success; false with `err` set, the connection then unusable. */
bool install(sqlite3 *db, const Session &s, std::string &err, bool with_catalogs = true);
/* Creates the catalogs on a connection that install() set up without them. */
bool install_catalogs(sqlite3 *db, std::string &err);
/* True when the catalogs are there (a rollback takes back their creation). */
bool has_catalogs(sqlite3 *db);

/* ---- Statements -------------------------------------------------------- */

/* Rewrites one Ingres statement into SQLite's dialect in `sqlite_sql`: calls
** of left() and right() (never LEFT or RIGHT JOIN), the bare word `user`
** (Ingres's current user; t.user and "user" are left alone), date and c(n)
** column declarations in CREATE TABLE and ALTER TABLE ... ADD, and GRANT / REVOKE
** on tables, which become changes of the grant records that iipermits lists.
** Everything else, comments and string literals included, passes unchanged.
** Single pass over the text. True with `sqlite_sql` set; false with `err`
** set for a GRANT or REVOKE this runtime cannot record. */
bool translate(std::string_view ingres_sql, std::string &sqlite_sql, std::string &err);

/* As above; `after` receives the statements to run, in order, after the
** statement succeeds and in its transaction: the triggers that round the
** values of decimal and money columns the statement defines. */
bool translate(std::string_view ingres_sql, std::string &sqlite_sql,
               std::vector<std::string> &after, std::string &err);

/* Names of the rounding triggers begin so. */
constexpr std::string_view kRoundingTriggerPrefix = "zoq_round_";

/* The names a statement gives to common table expressions (WITH name
** [(columns)] AS [[NOT] MATERIALIZED] (...), every WITH of the text), in
** lower case unless quoted. SQLite reports what such a query reads as it
** reports what a view reads: under that name. */
std::vector<std::string> with_names(std::string_view sql);

/* ---- Grants ------------------------------------------------------------ */

/* The privileges a grant can give on a table or view; ALL means these. */
inline constexpr std::string_view kTablePrivileges[] = {"select", "insert", "update", "delete"};

/* Whom a grant is for, as the grant records keep it. */
enum class GranteeKind : char { user = 'U', group = 'G', role = 'R', public_ = 'P' };

struct Grantee {
    GranteeKind kind;
    std::string name; /* lower case unless quoted; "public" for PUBLIC */
};

/* One GRANT or REVOKE: every privilege on every object for every grantee. */
struct Permit {
    bool grant = true; /* false: REVOKE */
    std::vector<std::string> privileges, objects;
    std::vector<Grantee> grantees;
};

/* Reads GRANT privs ON [TABLE] objects TO grantees, or REVOKE ... FROM, where
** privs are kTablePrivileges or ALL [PRIVILEGES] and grantees are PUBLIC or
** names, a list led by USER (the default), GROUP or ROLE. Objects may be
** qualified by an owner, which is not kept. False with `err` set for
** anything else, including column lists and GRANT OPTION. */
bool parse_permit(std::string_view sql, Permit &out, std::string &err);

/* The statement that records `p` in the grant records (kGrantTable). */
std::string permit_sql(const Permit &p);

/* ---- The runtime's own tables ------------------------------------------ */

/* Tables the runtime keeps in every database it can write, hidden from the
** catalogs: the grants (object_name, privilege, grantee_type, grantee), the
** owners of tables and views (object_name, owner; an object without a row
** belongs to the database owner) and a counter (n) that every change of
** either advances, so that sessions see when to read them again. */
inline constexpr std::string_view kRuntimeTablePrefix = "iizoq_";
inline constexpr std::string_view kGrantTable = "iizoq_permits";
inline constexpr std::string_view kOwnerTable = "iizoq_owners";
inline constexpr std::string_view kGenerationTable = "iizoq_generation";

/* ---- Result typing ----------------------------------------------------- */

/* Ingres type codes (positive; the runtime negates them for nullable). */
enum : short {
    kDate = 3,
    kMoney = 5,
    kDecimal = 10,
    kChar = 20,
    kVarchar = 21,
    kInteger = 30,
    kFloat = 31,
    kC = 32,
    kText = 37,
};

struct ColumnInfo {
    short type;   /* one of the codes above */
    short length; /* 1/2/4/8 integer, 4/8 float, 8 money, 12 date, n for
                     char(n)/varchar(n)/c(n)/text(n) (0 for '' and NULL),
                     precision for decimal */
    bool nullable;
    short scale = 0; /* decimal digits after the point, for decimal */
};

/* Type of result column `col` of a prepared statement, known before any row
** is fetched: declared column types by name, expression columns by what they
** compute (texts of unknown size as varchar(2000)). Expressions, outer-join
** columns and every column of a UNION are nullable; a UNION's column is as
** wide as its widest SELECT. For statements on a connection set up with
** install(). */
ColumnInfo describe(sqlite3_stmt *st, int col);

/* ---- Errors of the dialect's functions --------------------------------- */

/* A dialect function that refuses a value (a column's check, a conversion,
** arithmetic) records the runtime's number for the kind of error (IIERR_...
** of esql.h) as it fails the statement. take_value_error() returns the
** number recorded since its last call, or 0, and forgets it. */
int take_value_error();

/* Column checks made by translate() are named kCheckPrefix, then the
** SQLSTATE of what they refuse, the column's type and the column, separated
** by ':'; SQLite's message for a failed one ends with that name. */
constexpr std::string_view kCheckPrefix = "iizoq:";

/* ---- Dates ------------------------------------------------------------- */

struct Date {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    bool has_time = false; /* written with a time of day */
};

/* Parses one of the accepted forms (see above), blanks around it allowed.
** False for anything else, including impossible dates (31.02.2001). */
bool parse_date(std::string_view text, Date &out);

/* The stored form: yyyy-mm-dd or yyyy-mm-dd hh:mm:ss. */
std::string canonical_date(const Date &d);

/* Writes `d` in `style`: the date, then " hh:mm:ss" when it has a time. */
std::string format_date(const Date &d, DateStyle style);

/* Reformats a stored date text (as fetched from a date column) in `style`
** into `out`; the empty date gives "". False, `out` untouched, when `stored`
** is not a date. */
bool format_date(std::string_view stored, DateStyle style, std::string &out);

}  // namespace esql::dialect

#endif  // ESQL_DIALECT_DIALECT_H

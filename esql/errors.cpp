/*
 * Turns failures reported by SQLite and PostgreSQL into the runtime's own error numbers, and looks
 * up the fixed text and SQLSTATE of a number. Both mappings first store the engine's message as
 * the detail, then go from the most specific evidence to the most general: an exact code, then the
 * code's class or the wording of the message, and finally IIERR_SQL. Failed column checks from
 * either engine meet in one parser, which reads the refused type and column out of the check's
 * name and replaces the detail. The tables are constant, so the functions share no changing state
 * and can be called in any order.
 */
#include "esql/errors.h"

#include <array>
#include <sqlite3.h>
#include <string>
#include <utility>

#include "esql/dialect/dialect.h"
#include "esql/esql.h"

namespace esql {
namespace {

// The views refer to string literals, which is why the lookup functions can hand them out without
// copying. An empty sqlstate means that the error has no standard class.
struct ErrorEntry {
    int number;
    std::string_view text;
    std::string_view sqlstate;
};

// Numbers must be unique here, since find() stops at the first match. SQLSTATEs may repeat: 22003
// belongs both to a column overflow and to a value that does not fit its host variable. An error
// number without a row would yield an empty text and SQLSTATE.
constexpr std::array kErrors{
    ErrorEntry{IIERR_NO_DATABASE, "database does not exist", "08004"},
    ErrorEntry{IIERR_NO_USER, "user does not exist", "28000"},
    ErrorEntry{IIERR_NO_GROUP, "group does not exist", "28000"},
    ErrorEntry{IIERR_NOT_IN_GROUP, "user is not a member of the group", "28000"},
    ErrorEntry{IIERR_BAD_ROLE, "role does not exist or its password is not correct", "28000"},
    ErrorEntry{IIERR_BAD_PASSWORD, "password is not correct", "28000"},
    ErrorEntry{IIERR_BAD_OPTION, "connect option is not known", ""},
    ErrorEntry{IIERR_NOT_CONNECTED, "no connection to a database", "08003"},
    ErrorEntry{IIERR_ALREADY_CONNECTED, "a session is already connected", "08002"},
    ErrorEntry{IIERR_INSTALLATION, "installation database cannot be read", ""},
    ErrorEntry{IIERR_DATE_FORMAT, "date format named by II_DATE_FORMAT is not supported", ""},
    ErrorEntry{IIERR_SQL, "statement failed", ""},
    ErrorEntry{IIERR_CONSTRAINT, "constraint violated", "23000"},
    ErrorEntry{IIERR_READONLY, "database is read-only", "25006"},
    ErrorEntry{IIERR_STORAGE, "database file cannot be read or written", ""},
    ErrorEntry{IIERR_NO_MEMORY, "out of memory", "HY001"},
    ErrorEntry{IIERR_AUTHORIZATION, "statement is not allowed", "42501"},
    ErrorEntry{IIERR_MULTIPLE_STATEMENTS, "text holds more than one statement", "42000"},
    ErrorEntry{IIERR_SYNTAX, "syntax error", "42000"},
    ErrorEntry{IIERR_NO_TABLE, "table or view does not exist", "42S02"},
    ErrorEntry{IIERR_NO_COLUMN, "column does not exist", "42S22"},
    ErrorEntry{IIERR_TABLE_EXISTS, "object already exists", "42S01"},
    ErrorEntry{IIERR_DUPLICATE_KEY, "duplicate key", "23000"},
    ErrorEntry{IIERR_NOT_NULL, "null value in a column that does not allow nulls", "23000"},
    ErrorEntry{IIERR_CHECK, "check constraint violated", "23000"},
    ErrorEntry{IIERR_STRING_TOO_LONG, "string is too long for its column", "22001"},
    ErrorEntry{IIERR_NUMERIC_OVERFLOW, "numeric value out of range", "22003"},
    ErrorEntry{IIERR_DATE_FORMAT_BAD, "invalid date format", "22007"},
    ErrorEntry{IIERR_DATE_VALUE, "invalid date value", "22008"},
    ErrorEntry{IIERR_DIVISION_BY_ZERO, "division by zero", "22012"},
    ErrorEntry{IIERR_INVALID_VALUE, "invalid value for the type", "22018"},
    ErrorEntry{IIERR_NO_STATEMENT, "statement is not prepared", "26000"},
    ErrorEntry{IIERR_NOT_SELECT, "a cursor can only be opened on a select", "24000"},
    ErrorEntry{IIERR_CURSOR_OPEN, "cursor is already open", "24000"},
    ErrorEntry{IIERR_CURSOR_NOT_OPEN, "cursor is not open", "24000"},
    ErrorEntry{IIERR_BAD_DESCRIPTOR, "descriptor area is not valid", "07009"},
    ErrorEntry{IIERR_PARAMETER_COUNT, "number of parameters does not match the statement", "07001"},
    ErrorEntry{IIERR_BAD_HOST_TYPE, "host variable type is not supported", "07006"},
    ErrorEntry{IIERR_NULL_NO_INDICATOR, "null value fetched into a host variable without indicator",
               "22002"},
    ErrorEntry{IIERR_OUT_OF_RANGE, "value does not fit its host variable", "22003"},
    ErrorEntry{IIERR_CONVERSION, "value cannot be converted to the host variable's type", "22018"},
    ErrorEntry{IIERR_NO_PROCEDURE, "procedure does not exist", "42000"},
    ErrorEntry{IIERR_SET_STATEMENT, "session statement is not supported", "42000"},
    ErrorEntry{IIERR_AUTOCOMMIT_IN_TRANSACTION, "autocommit cannot be changed inside a transaction",
               "25000"},
    ErrorEntry{IIERR_QUERY_SEQUENCE, "calls out of sequence", "HY010"},
    ErrorEntry{IIERR_LOCK_TIMEOUT, "lock wait timed out or deadlock detected", "40001"},
    ErrorEntry{IIERR_STATEMENT_TIMEOUT, "statement interrupted: time limit reached", "HYT00"},
    ErrorEntry{IIERR_CLIENT_GONE, "statement interrupted: the client closed its connection",
               "08S01"},
    ErrorEntry{IIERR_BAD_STATEMENT_TIMEOUT,
               "ZOQ_STATEMENT_TIMEOUT is not a whole number of seconds", ""},
    ErrorEntry{IIERR_SERVER_GONE, "connection to the database server was lost", "08006"},
    ErrorEntry{IIERR_NO_SERVER, "database server cannot be reached", "08001"},
};

// Returns a pointer into the constant table, or nullptr for an unknown number; the callers turn
// that into an empty text.
const ErrorEntry *find(int number) {
    for (const auto &e : kErrors) {
        if (e.number == number) {
            return &e;
        }
    }
    return nullptr;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// SQLite reports most statement errors as SQLITE_ERROR; its message tells
// the kind.
int plain_error_number(std::string_view message) {
    // The missing object's name follows these words, so only the start of the message is compared.
    if (message.starts_with("no such table") || message.starts_with("no such view")) {
        return IIERR_NO_TABLE;
    }
    if (message.starts_with("no such column")) {
        return IIERR_NO_COLUMN;
    }
    // Searched for anywhere, because the object's name comes first, as in "table t1 already
    // exists".
    if (contains(message, "already exists")) {
        return IIERR_TABLE_EXISTS;
    }
    if (message == "integer overflow") {
        return IIERR_NUMERIC_OVERFLOW;
    }
    // These phrases can stand in the middle of a message, as in: near "form": syntax error.
    // Unknown functions and wrong argument counts are counted as syntax errors too.
    for (std::string_view syntax : {"syntax error", "incomplete input", "unrecognized token",
                                    "no such function", "wrong number of arguments"}) {
        if (contains(message, syntax)) {
            return IIERR_SYNTAX;
        }
    }
    return IIERR_SQL;
}

// A failed column check names what it refuses (dialect::kCheckPrefix).
int check_error_number(std::string_view message, std::string &detail) {
    // The prefix may stand anywhere in the message, since SQLite puts its own words before the
    // name of the check. What follows it is read as state:type:column. A check without the prefix
    // is one the user declared and stays a plain IIERR_CHECK, with the detail the caller has set.
    const size_t at = message.find(dialect::kCheckPrefix);
    if (at == std::string_view::npos) {
        return IIERR_CHECK;
    }
    std::string_view name = message.substr(at + dialect::kCheckPrefix.size());
    const size_t state_end = name.find(':');
    // When the first colon is missing, state_end + 1 wraps round to 0 and this search finds
    // nothing either; the test below then catches both cases.
    const size_t type_end = name.find(':', state_end + 1);
    if (state_end == std::string_view::npos || type_end == std::string_view::npos) {
        return IIERR_CHECK;
    }
    const std::string_view state = name.substr(0, state_end);
    for (const auto &e : kErrors) {
        // The range keeps the match among the column value errors. By state alone, 22018 could
        // also mean IIERR_CONVERSION, which concerns host variables.
        if (e.sqlstate == state && e.number >= IIERR_STRING_TOO_LONG &&
            e.number <= IIERR_INVALID_VALUE) {
            // For "22001:varchar(5):name" the colons are at 5 and 16, so the type is the 10
            // characters from 6 and the column is the rest from 17. The detail becomes "column
            // name of type varchar(5)" and the number IIERR_STRING_TOO_LONG.
            detail = "column " + std::string(name.substr(type_end + 1)) + " of type " +
                     std::string(name.substr(state_end + 1, type_end - state_end - 1));
            return e.number;
        }
    }
    // The state is not one of the column value errors; the detail is left as it was.
    return IIERR_CHECK;
}

// PostgreSQL's SQLSTATEs with a number of their own; the rest of classes
// 23, 08 and 42 fall back to the class's number (pg_error_number).
struct StateEntry {
    std::string_view sqlstate;
    int number;
};

// Consulted before the class fallback, so a state needs a row where its number should differ from
// that of its class. Deadlocks and serialization failures share the lock timeout's number, so a
// caller can treat them alike. 23514 is absent because pg_error_number() handles it before the
// search.
constexpr std::array kPgStates{
    StateEntry{"23505", IIERR_DUPLICATE_KEY},
    StateEntry{"23502", IIERR_NOT_NULL},
    StateEntry{"22001", IIERR_STRING_TOO_LONG},
    StateEntry{"22003", IIERR_NUMERIC_OVERFLOW},
    StateEntry{"22007", IIERR_DATE_FORMAT_BAD},
    StateEntry{"22008", IIERR_DATE_VALUE},
    StateEntry{"22009", IIERR_DATE_VALUE},
    StateEntry{"22012", IIERR_DIVISION_BY_ZERO},
    StateEntry{"22P02", IIERR_INVALID_VALUE},
    StateEntry{"22018", IIERR_INVALID_VALUE},
    StateEntry{"42601", IIERR_SYNTAX},
    StateEntry{"42883", IIERR_SYNTAX},
    /* no such function */ StateEntry{"42P01", IIERR_NO_TABLE},
    StateEntry{"42703", IIERR_NO_COLUMN},
    StateEntry{"42P07", IIERR_TABLE_EXISTS},
    StateEntry{"42P06", IIERR_TABLE_EXISTS},
    StateEntry{"42710", IIERR_TABLE_EXISTS},
    StateEntry{"42723", IIERR_TABLE_EXISTS},
    StateEntry{"42501", IIERR_AUTHORIZATION},
    StateEntry{"25006", IIERR_READONLY},
    StateEntry{"55P03", IIERR_LOCK_TIMEOUT},
    StateEntry{"40P01", IIERR_LOCK_TIMEOUT},
    StateEntry{"40001", IIERR_LOCK_TIMEOUT},
    StateEntry{"53100", IIERR_STORAGE},
    StateEntry{"53200", IIERR_NO_MEMORY},
    StateEntry{"57P01", IIERR_SERVER_GONE},
    StateEntry{"57P02", IIERR_SERVER_GONE},
    StateEntry{"57P03", IIERR_SERVER_GONE},
};

}  // namespace

std::string_view error_text(int number) {
    const ErrorEntry *e = find(number);
    return e ? e->text : "";
}

std::string_view error_sqlstate(int number) {
    const ErrorEntry *e = find(number);
    return e ? e->sqlstate : "";
}

// The caller should pass the extended result code: with only the primary SQLITE_CONSTRAINT,
// duplicate keys, nulls and failed checks would all come out as IIERR_CONSTRAINT.
int sqlite_error_number(int sqlite_rc, std::string_view message, std::string &detail) {
    // Set before the switch because check_error_number() replaces the detail only when it can read
    // the check's name.
    detail = message;
    switch (sqlite_rc) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            return IIERR_DUPLICATE_KEY;
        case SQLITE_CONSTRAINT_NOTNULL:
            return IIERR_NOT_NULL;
        case SQLITE_CONSTRAINT_CHECK:
            return check_error_number(message, detail);
        default:
            break;
    }
    // The low byte of an extended code is its primary code. A foreign key failure, 787, gives 19,
    // SQLITE_CONSTRAINT, and so ends as IIERR_CONSTRAINT.
    switch (sqlite_rc & 0xff) {
        case SQLITE_ERROR:
            return plain_error_number(message);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return IIERR_LOCK_TIMEOUT;
        case SQLITE_CONSTRAINT:
            return IIERR_CONSTRAINT;
        case SQLITE_TOOBIG:
            return IIERR_STRING_TOO_LONG;
        case SQLITE_MISMATCH:
            return IIERR_INVALID_VALUE;
        case SQLITE_READONLY:
            return IIERR_READONLY;
        case SQLITE_NOMEM:
            return IIERR_NO_MEMORY;
        case SQLITE_AUTH:
            return IIERR_AUTHORIZATION;
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_PROTOCOL:
            return IIERR_STORAGE;
        default:
            return IIERR_SQL;
    }
}

}  // namespace esql

namespace esql {

int pg_error_number(std::string_view sqlstate, std::string_view message,
                    std::string_view constraint, std::string &detail) {
    detail = message;
    // PostgreSQL reports the failed check's name separately, so the name is parsed instead of the
    // message. If it does not follow the convention, the detail remains the message.
    if (sqlstate == "23514") {
        return check_error_number(constraint, detail);
    }
    for (const auto &e : kPgStates) {
        if (e.sqlstate == sqlstate) {
            return e.number;
        }
    }
    // The first two characters of a SQLSTATE are its class. 23503, a foreign key violation, has no
    // row above and becomes IIERR_CONSTRAINT; an empty state gives an empty class and ends as
    // IIERR_SQL.
    const std::string_view cls = sqlstate.substr(0, 2);
    if (cls == "23") {
        return IIERR_CONSTRAINT;
    }
    if (cls == "08") {
        return IIERR_SERVER_GONE;
    }
    if (cls == "42") {
        return IIERR_SYNTAX;
    }
    return IIERR_SQL;
}

}  // namespace esql

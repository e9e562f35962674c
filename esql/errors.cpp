#include "esql/errors.h"

#include <array>
#include <sqlite3.h>
#include <utility>

#include "esql/esql.h"

namespace esql {
namespace {

struct ErrorEntry {
    int number;
    std::string_view text;
};

constexpr std::array kErrors{
    ErrorEntry{IIERR_NO_DATABASE, "database does not exist"},
    ErrorEntry{IIERR_NO_USER, "user does not exist"},
    ErrorEntry{IIERR_NO_GROUP, "group does not exist"},
    ErrorEntry{IIERR_NOT_IN_GROUP, "user is not a member of the group"},
    ErrorEntry{IIERR_BAD_ROLE, "role does not exist or its password is not correct"},
    ErrorEntry{IIERR_BAD_PASSWORD, "password is not correct"},
    ErrorEntry{IIERR_BAD_OPTION, "connect option is not known"},
    ErrorEntry{IIERR_NOT_CONNECTED, "no connection to a database"},
    ErrorEntry{IIERR_ALREADY_CONNECTED, "a session is already connected"},
    ErrorEntry{IIERR_INSTALLATION, "installation database cannot be read"},
    ErrorEntry{IIERR_DATE_FORMAT, "date format named by II_DATE_FORMAT is not supported"},
    ErrorEntry{IIERR_SQL, "statement failed"},
    ErrorEntry{IIERR_CONSTRAINT, "constraint violated"},
    ErrorEntry{IIERR_READONLY, "database is read-only"},
    ErrorEntry{IIERR_STORAGE, "database file cannot be read or written"},
    ErrorEntry{IIERR_NO_MEMORY, "out of memory"},
    ErrorEntry{IIERR_AUTHORIZATION, "statement is not allowed"},
    ErrorEntry{IIERR_MULTIPLE_STATEMENTS, "text holds more than one statement"},
    ErrorEntry{IIERR_NO_STATEMENT, "statement is not prepared"},
    ErrorEntry{IIERR_NOT_SELECT, "a cursor can only be opened on a select"},
    ErrorEntry{IIERR_CURSOR_OPEN, "cursor is already open"},
    ErrorEntry{IIERR_CURSOR_NOT_OPEN, "cursor is not open"},
    ErrorEntry{IIERR_BAD_DESCRIPTOR, "descriptor area is not valid"},
    ErrorEntry{IIERR_PARAMETER_COUNT, "number of parameters does not match the statement"},
    ErrorEntry{IIERR_BAD_HOST_TYPE, "host variable type is not supported"},
    ErrorEntry{IIERR_NULL_NO_INDICATOR,
               "null value fetched into a host variable without indicator"},
    ErrorEntry{IIERR_OUT_OF_RANGE, "value does not fit its host variable"},
    ErrorEntry{IIERR_CONVERSION, "value cannot be converted to the host variable's type"},
    ErrorEntry{IIERR_NO_PROCEDURE, "procedure does not exist"},
    ErrorEntry{IIERR_SET_STATEMENT, "session statement is not supported"},
    ErrorEntry{IIERR_AUTOCOMMIT_IN_TRANSACTION,
               "autocommit cannot be changed inside a transaction"},
    ErrorEntry{IIERR_QUERY_SEQUENCE, "calls out of sequence"},
    ErrorEntry{IIERR_LOCK_TIMEOUT, "lock wait timed out or deadlock detected"},
};

}  // namespace

std::string_view error_text(int number) {
    for (const auto &e : kErrors) {
        if (e.number == number) {
            return e.text;
        }
    }
    return "";
}

int sqlite_error_number(int sqlite_rc) {
    switch (sqlite_rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return IIERR_LOCK_TIMEOUT;
        case SQLITE_CONSTRAINT:
            return IIERR_CONSTRAINT;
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

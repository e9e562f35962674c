// SQLGetInfo: the driver's own answers first (what the agent lacks or
// reports against the server's real behaviour), then the agent's
// driver-information items.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <variant>

#include "odbc/driver.h"

using namespace zoqodbc;

namespace {

using InfoValue = std::variant<SQLUSMALLINT, SQLUINTEGER, std::string_view>;

// Answers one information type at a time by trying several sources in order and stopping at the
// first that knows it. SQLGetInfo checks the connection, then get_info looks in kFixed, in the
// fields of the Dbc, in the items the agent sent and last in kFallback, and ends in HY096 if none
// has it. Both tables hold Fixed entries, and the alternative stored in an entry's InfoValue
// decides whether put_value writes text, two bytes or four. An entry must therefore be given the
// width that ODBC defines for its id, since no later step converts it.
struct Fixed {
    SQLUSMALLINT id;
    InfoValue value;
};

// Answers that do not depend on the connection.
const Fixed kFixed[] = {
    {SQL_DRIVER_NAME, std::string_view("libzoqodbc.so")},
    {SQL_DRIVER_VER, std::string_view("01.00.0000")},
    {SQL_DRIVER_ODBC_VER, std::string_view("03.52")},
    {SQL_ODBC_INTERFACE_CONFORMANCE, SQLUINTEGER{SQL_OIC_CORE}},
    {SQL_XOPEN_CLI_YEAR, std::string_view("1995")},
    // The session starts read committed; repeatable read is refused.
    {SQL_DEFAULT_TXN_ISOLATION, SQLUINTEGER{SQL_TXN_READ_COMMITTED}},
    {SQL_TXN_ISOLATION_OPTION,
     SQLUINTEGER{SQL_TXN_READ_UNCOMMITTED | SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE}},
    // Forward-only, read-only cursors.
    {SQL_SCROLL_OPTIONS, SQLUINTEGER{SQL_SO_FORWARD_ONLY}},
    {SQL_SCROLL_CONCURRENCY, SQLUINTEGER{SQL_SCCO_READ_ONLY}},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQLUINTEGER{SQL_CA1_NEXT}},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQLUINTEGER{SQL_CA2_READ_ONLY_CONCURRENCY}},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQLUINTEGER{0}},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQLUINTEGER{0}},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQLUINTEGER{0}},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, SQLUINTEGER{0}},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, SQLUINTEGER{0}},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, SQLUINTEGER{0}},
    {SQL_CURSOR_SENSITIVITY, SQLUINTEGER{SQL_UNSPECIFIED}},
    {SQL_POS_OPERATIONS, SQLUINTEGER{0}},
    {SQL_POSITIONED_STATEMENTS, SQLUINTEGER{0}},
    {SQL_LOCK_TYPES, SQLUINTEGER{0}},
    {SQL_BOOKMARK_PERSISTENCE, SQLUINTEGER{0}},
    {SQL_STATIC_SENSITIVITY, SQLUINTEGER{0}},
    {SQL_ROW_UPDATES, std::string_view("N")},
    {SQL_GETDATA_EXTENSIONS, SQLUINTEGER{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND}},
    // Several statements may be open at once; no asynchronous execution.
    {SQL_MAX_CONCURRENT_ACTIVITIES, SQLUSMALLINT{0}},
    {SQL_MAX_DRIVER_CONNECTIONS, SQLUSMALLINT{0}},
    {SQL_ASYNC_MODE, SQLUINTEGER{SQL_AM_NONE}},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, SQLUINTEGER{0}},
    {SQL_BATCH_SUPPORT, SQLUINTEGER{0}},
    {SQL_BATCH_ROW_COUNT, SQLUINTEGER{0}},
    {SQL_PARAM_ARRAY_ROW_COUNTS, SQLUINTEGER{SQL_PARC_NO_BATCH}},
    {SQL_PARAM_ARRAY_SELECTS, SQLUINTEGER{SQL_PAS_NO_SELECT}},
    {SQL_MULT_RESULT_SETS, std::string_view("N")},
    {SQL_DESCRIBE_PARAMETER, std::string_view("Y")},
    {SQL_NEED_LONG_DATA_LEN, std::string_view("N")},
    // No catalogs.
    {SQL_CATALOG_USAGE, SQLUINTEGER{0}},
    {SQL_CATALOG_NAME, std::string_view("N")},
    {SQL_CATALOG_NAME_SEPARATOR, std::string_view("")},
    {SQL_CATALOG_TERM, std::string_view("")},
    {SQL_CATALOG_LOCATION, SQLUSMALLINT{0}},
    {SQL_SEARCH_PATTERN_ESCAPE, std::string_view("\\")},
    {SQL_ACTIVE_ENVIRONMENTS, SQLUSMALLINT{0}},
    {SQL_INFO_SCHEMA_VIEWS, SQLUINTEGER{0}},
    {SQL_DTC_TRANSITION_COST, SQLUINTEGER{0}},
    {SQL_MAX_STATEMENT_LEN, SQLUINTEGER{30207}},
};

// Answers from the driver when the agent does not give them.
const Fixed kFallback[] = {
    {SQL_DBMS_NAME, std::string_view("Ingres")},
    {SQL_IDENTIFIER_QUOTE_CHAR, std::string_view("\"")},
    {SQL_CURSOR_COMMIT_BEHAVIOR, SQLUSMALLINT{SQL_CB_CLOSE}},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQLUSMALLINT{SQL_CB_CLOSE}},
    {SQL_TXN_CAPABLE, SQLUSMALLINT{SQL_TC_ALL}},
    {SQL_MAX_IDENTIFIER_LEN, SQLUSMALLINT{32}},
    {SQL_MAX_COLUMN_NAME_LEN, SQLUSMALLINT{32}},
    {SQL_MAX_TABLE_NAME_LEN, SQLUSMALLINT{32}},
    {SQL_MAX_SCHEMA_NAME_LEN, SQLUSMALLINT{32}},
    {SQL_MAX_CATALOG_NAME_LEN, SQLUSMALLINT{0}},
    {SQL_MAX_CURSOR_NAME_LEN, SQLUSMALLINT{32}},
    {SQL_SCHEMA_TERM, std::string_view("owner")},
    {SQL_TABLE_TERM, std::string_view("table")},
    {SQL_PROCEDURE_TERM, std::string_view("database procedure")},
    {SQL_SQL_CONFORMANCE, SQLUINTEGER{SQL_SC_SQL92_ENTRY}},
    {SQL_ODBC_API_CONFORMANCE, SQLUSMALLINT{SQL_OAC_LEVEL1}},
    {SQL_ODBC_SQL_CONFORMANCE, SQLUSMALLINT{SQL_OSC_CORE}},
    {SQL_COLLATION_SEQ, std::string_view("")},
    {SQL_KEYWORDS, std::string_view("")},
    {SQL_SPECIAL_CHARACTERS, std::string_view("")},
    {SQL_CONCAT_NULL_BEHAVIOR, SQLUSMALLINT{SQL_CB_NULL}},
    {SQL_NULL_COLLATION, SQLUSMALLINT{SQL_NC_HIGH}},
    {SQL_ACCESSIBLE_TABLES, std::string_view("N")},
    {SQL_ACCESSIBLE_PROCEDURES, std::string_view("N")},
};

// The information types ODBC answers with an SQLUSMALLINT; the other
// numeric ones take an SQLUINTEGER, whatever width the agent sent.
constexpr SQLUSMALLINT kSmallIntInfo[] = {SQL_MAX_DRIVER_CONNECTIONS,
                                          SQL_MAX_CONCURRENT_ACTIVITIES,
                                          SQL_ODBC_API_CONFORMANCE,
                                          SQL_ODBC_SAG_CLI_CONFORMANCE,
                                          SQL_ODBC_SQL_CONFORMANCE,
                                          SQL_CONCAT_NULL_BEHAVIOR,
                                          SQL_CURSOR_COMMIT_BEHAVIOR,
                                          SQL_CURSOR_ROLLBACK_BEHAVIOR,
                                          SQL_IDENTIFIER_CASE,
                                          SQL_MAX_COLUMN_NAME_LEN,
                                          SQL_MAX_CURSOR_NAME_LEN,
                                          SQL_MAX_SCHEMA_NAME_LEN,
                                          SQL_MAX_PROCEDURE_NAME_LEN,
                                          SQL_MAX_CATALOG_NAME_LEN,
                                          SQL_MAX_TABLE_NAME_LEN,
                                          SQL_TXN_CAPABLE,
                                          SQL_CORRELATION_NAME,
                                          SQL_NON_NULLABLE_COLUMNS,
                                          SQL_FILE_USAGE,
                                          SQL_NULL_COLLATION,
                                          SQL_GROUP_BY,
                                          SQL_QUOTED_IDENTIFIER_CASE,
                                          SQL_MAX_COLUMNS_IN_GROUP_BY,
                                          SQL_MAX_COLUMNS_IN_INDEX,
                                          SQL_MAX_COLUMNS_IN_ORDER_BY,
                                          SQL_MAX_COLUMNS_IN_SELECT,
                                          SQL_MAX_COLUMNS_IN_TABLE,
                                          SQL_MAX_TABLES_IN_SELECT,
                                          SQL_MAX_USER_NAME_LEN,
                                          SQL_CATALOG_LOCATION,
                                          SQL_ACTIVE_ENVIRONMENTS,
                                          SQL_MAX_IDENTIFIER_LEN};

// Decides the output width for a number that came from the agent. The tables do not need it,
// because their entries already carry their width in the variant. An id left out of kSmallIntInfo
// is written as four bytes.
bool small_int_info(SQLUSMALLINT id) {
    return std::find(std::begin(kSmallIntInfo), std::end(kSmallIntInfo), id) !=
           std::end(kSmallIntInfo);
}

// Linear search that returns the first entry with this id, so a second entry for the same id in
// one table would have no effect. The pointer refers to a static table and stays valid for the
// life of the program.
const Fixed *find(std::span<const Fixed> table, SQLUSMALLINT id) {
    for (const auto &f : table) {
        if (f.id == id) {
            return &f;
        }
    }
    // Null means that this table has no answer, and get_info then goes on to its next source.
    return nullptr;
}

// A version text as ##.##.####: the first three numbers found in text.
std::string version_text(std::string_view text) {
    // Parts that the text does not supply stay zero, so an empty text gives 00.00.0000 and "9.3"
    // gives 09.03.0000.
    int part[3] = {0, 0, 0};
    int n = 0;
    // The loop has no step of its own: either branch moves i forward, the digit branch past a
    // whole run and the other past one character. It stops after three numbers, so digits later in
    // the text are ignored. For example "II 11.2.0 (a64.lnx/100)" yields 11, 2 and 0 and never
    // reaches 64, which gives 11.02.0000.
    for (std::size_t i = 0; i < text.size() && n < 3;) {
        if (text[i] >= '0' && text[i] <= '9') {
            int v = 0;
            // Takes the whole run of digits as one number, so "11" becomes 11 and not two parts of
            // 1.
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                v = v * 10 + (text[i] - '0');
                ++i;
            }
            part[n++] = v;
        } else {
            ++i;
        }
    }
    char buf[32];
    // The remainders keep each part within its field, because %02d and %04d set only a minimum
    // width. A first part of 123 is printed as 23, and the result is ten characters long for the
    // numbers a version text holds.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", part[0] % 100, part[1] % 100, part[2] % 10000);
    return buf;
}

// Writes one answer in the form its variant alternative asks for. buflen matters only for text,
// since ODBC gives the numeric types a fixed size and ignores the buffer length for them.
SQLRETURN put_value(Dbc &d, const InfoValue &v, SQLPOINTER out, SQLSMALLINT buflen,
                    SQLSMALLINT *outlen) {
    if (auto *s = std::get_if<std::string_view>(&v)) {
        return put_text(d, *s, out, buflen, outlen);
    }
    if (auto *u16 = std::get_if<SQLUSMALLINT>(&v)) {
        // Either output pointer may be null, so a caller can ask for the length alone. memcpy
        // copies the exact bytes without assuming that the caller's buffer is aligned for the
        // type.
        if (out) {
            std::memcpy(out, u16, sizeof *u16);
        }
        if (outlen) {
            *outlen = sizeof *u16;
        }
        return SQL_SUCCESS;
    }
    // Only the four-byte alternative is left here, so std::get cannot throw. A new alternative in
    // InfoValue would need its own branch before this line.
    auto u32 = std::get<SQLUINTEGER>(v);
    if (out) {
        std::memcpy(out, &u32, sizeof u32);
    }
    if (outlen) {
        *outlen = sizeof u32;
    }
    return SQL_SUCCESS;
}

// Finds the answer for one id. The order of the steps is the order of precedence: a value in
// kFixed hides whatever the agent says about the same id, while a value in kFallback is used only
// if the agent has none.
SQLRETURN get_info(Dbc &d, SQLUSMALLINT id, SQLPOINTER out, SQLSMALLINT buflen,
                   SQLSMALLINT *outlen) {
    if (const Fixed *f = find(kFixed, id)) {
        return put_value(d, f->value, out, buflen, outlen);
    }
    auto text = [&](std::string_view s) { return put_text(d, s, out, buflen, outlen); };
    // These answers come from the connection's own settings, so the agent is not consulted for
    // them even if it has an item with the same id.
    switch (id) {
        case SQL_DATA_SOURCE_NAME:
            return text(d.dsn);
        case SQL_SERVER_NAME:
            return text(d.host);
        case SQL_USER_NAME:
            return text(d.user);
        case SQL_DATABASE_NAME:
            return text(d.database);
        case SQL_DATA_SOURCE_READ_ONLY:
            return text(d.read_only ? "Y" : "N");
        default:
            break;
    }
    // The pointer is null both without a connection and when the agent sent no item for this id.
    // The code below treats the two cases alike.
    const zoq::InfoItem *item = d.connected() ? d.conn->driver_info().find(id) : nullptr;
    // The version is taken out before the general item handling because ODBC wants it to begin in
    // the form ##.##.####, and the agent's text would otherwise be passed on as it came. A missing
    // or non-text item gives 00.00.0000 and not an error.
    if (id == SQL_DBMS_VER) {
        const auto *s = item ? std::get_if<std::string>(&item->value) : nullptr;
        return text(version_text(s ? *s : ""));
    }
    if (item) {
        if (auto *s = std::get_if<std::string>(&item->value)) {
            return text(*s);
        }
        // The agent may send a number in 16 or 32 bits. Both are brought to 32 bits first, so that
        // the width of the answer depends on the id and not on what was sent.
        auto *i16 = std::get_if<std::int16_t>(&item->value);
        std::int32_t n = i16 ? *i16 : std::get<std::int32_t>(item->value);
        // An example is SQL_MAX_TABLE_NAME_LEN sent as a 32-bit 32. The id is in kSmallIntInfo, so
        // the caller gets a two-byte 32 and a length of 2. Writing four bytes there would run past
        // an SQLUSMALLINT variable of the caller.
        if (small_int_info(id)) {
            return put_value(d, static_cast<SQLUSMALLINT>(n), out, buflen, outlen);
        }
        return put_value(d, static_cast<SQLUINTEGER>(n), out, buflen, outlen);
    }
    if (const Fixed *f = find(kFallback, id)) {
        return put_value(d, f->value, out, buflen, outlen);
    }
    // Reached only when none of the sources knows the id, so an unknown type is reported as an
    // error and the caller's buffer is left untouched.
    return add_error(d, "HY096", "information type out of range");
}

}  // namespace

// ODBC entry point. The parameter InfoValue hides the variant type of the same name inside this
// function, so the type cannot be named here without qualification.
extern "C" SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                        SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                                        SQLSMALLINT *StringLength) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        // The three exempt ids all have entries in kFixed, so get_info answers them before it
        // looks at any connection data. An id added to this list must also be answerable without a
        // connection.
        if (!d.connected() && InfoType != SQL_DRIVER_ODBC_VER && InfoType != SQL_DRIVER_NAME &&
            InfoType != SQL_DRIVER_VER) {
            return add_error(d, "08003", "connection not open");
        }
        return get_info(d, InfoType, InfoValue, BufferLength, StringLength);
    });
}

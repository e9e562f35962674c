/*
 * Expands the function list into one constant array of name, id and address. SQLGetFunctions
 * searches it under the connection's lock and answers in one of three shapes: a bitmap for ODBC 3,
 * an array of 100 flags for ODBC 2, or a single flag. The array never changes, so
 * exported_functions can hand out a view of it.
 */
#include "odbc/functions.h"

#include <cstring>

#include "odbc/driver.h"

namespace zoqodbc {

namespace {

#define ZOQ_ODBC_ENTRY(fn, id) {#fn, id, reinterpret_cast<void (*)()>(&fn)},
const ExportedFunction kExported[] = {ZOQ_ODBC_FUNCTIONS(ZOQ_ODBC_ENTRY)};
#undef ZOQ_ODBC_ENTRY

bool exported(SQLUSMALLINT id) {
    for (const auto &f : kExported) {
        if (f.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::span<const ExportedFunction> exported_functions() {
    return kExported;
}

}  // namespace zoqodbc

using namespace zoqodbc;

extern "C" SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT *Supported) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        if (!Supported) {
            return add_error(d, "HY009", "invalid use of null pointer");
        }
        if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
            std::memset(Supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof *Supported);
            for (const auto &f : kExported) {
                // One bit per id: 1001 is 62 * 16 + 9, so it sets bit 9 of word 62.
                Supported[f.id >> 4] |= static_cast<SQLUSMALLINT>(1u << (f.id & 0xF));
            }
        } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
            for (SQLUSMALLINT id = 0; id < 100; ++id) {
                Supported[id] = exported(id) ? SQL_TRUE : SQL_FALSE;
            }
        } else {
            *Supported = exported(FunctionId) ? SQL_TRUE : SQL_FALSE;
        }
        return SQL_SUCCESS;
    });
}

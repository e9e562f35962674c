/*
 * Runs a connection's set-up steps in a fixed order.
 */
#include "esql/dialect/internal.h"

namespace esql::dialect {

bool install(sqlite3 *db, const Session &s, std::string &err, bool with_catalogs) {
    // The first failure skips the later steps, so `err` keeps its message.
    return register_functions(db, new Context{s}, err) && install_runtime_tables(db, err) &&
           (!with_catalogs || install_catalogs(db, err));
}

}  // namespace esql::dialect

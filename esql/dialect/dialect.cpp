#include "esql/dialect/internal.h"

namespace esql::dialect {

bool install(sqlite3 *db, const Session &s, std::string &err) {
    return register_functions(db, new Context{s}, err) && install_catalogs(db, err);
}

}  // namespace esql::dialect

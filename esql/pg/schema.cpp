#include "esql/pg/schema.h"

#include <string_view>

// kSchemaText: the schema files, embedded when the program is configured.
#include "esql/pg/schema_text.inc"

namespace esql::pg {

std::string schema_sql() {
    return std::string(kSchemaText);
}

}  // namespace esql::pg

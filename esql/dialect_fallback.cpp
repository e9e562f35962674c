// Stand-in for the dialect library while it is not part of the build: plain
// SQLite text, declared-type description, dates passed through unchanged.

#include "esql/dialect/dialect.h"

#include <cctype>
#include <string>

namespace esql::dialect {

bool date_style_from_name(std::string_view, DateStyle& out) {
  out = DateStyle::german;
  return true;
}

bool install(sqlite3*, const Session&, std::string&) { return true; }

bool translate(std::string_view ingres_sql, std::string& sqlite_sql, std::string&) {
  sqlite_sql.assign(ingres_sql);
  return true;
}

ColumnInfo describe(sqlite3_stmt* st, int col) {
  std::string decl;
  if (const char* d = sqlite3_column_decltype(st, col))
    for (const char* p = d; *p; ++p) decl += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (decl.starts_with("int")) return {kInteger, 4, true};
  if (decl.starts_with("float") || decl.starts_with("double") || decl.starts_with("real")) return {kFloat, 8, true};
  if (decl == "date") return {kDate, 12, true};
  return {kVarchar, 256, true};
}

bool format_date(std::string_view stored, DateStyle, std::string& out) {
  out.assign(stored);
  return true;
}

} // namespace esql::dialect

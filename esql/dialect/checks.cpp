/*
** The checks that translate() puts on typed columns, so that what a table
** holds is what its columns declare: texts no longer than their column's
** byte length, numbers of their column's type and range. They are plain SQL
** (any SQLite connection can write the table); each is a named constraint
** whose name says what it refuses, kCheckPrefix "SQLSTATE:type:column", so
** that the runtime reports a refusal as that error.
**
** Also the record of the kind of error a dialect function refused a value
** with (take_value_error).
*/
#include <cmath>
#include <cstdio>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

int g_value_error = 0;

/* CONSTRAINT "iizoq:SQLSTATE:type:column" CHECK (condition) */
std::string named_check(std::string_view sqlstate, const std::string &type, std::string_view column,
                        const std::string &condition) {
    std::string name = std::string(kCheckPrefix) + std::string(sqlstate) + ":" + type + ":";
    name += column;
    return " CONSTRAINT " + quoted_identifier(name) + " CHECK (" + condition + ")";
}

std::string number_text(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

}  // namespace

void result_value_error(sqlite3_context *ctx, int number, const std::string &msg) {
    g_value_error = number;
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

int take_value_error() {
    const int number = g_value_error;
    g_value_error = 0;
    return number;
}

std::string column_check(std::string_view column, std::string_view decl) {
    const IngresType t = map_declared_type(decl);
    if (!t.named) {
        return {};
    }
    // The column as it stands in the statement: a word or a quoted name.
    const std::string c(column);
    const std::string type = ascii_lower(decl);
    const std::string is_number = "typeof(" + c + ") IN ('integer', 'real', 'null')";
    switch (t.code) {
        case kChar:
        case kVarchar:
        case kC:
        case kText:
            // Without a length a text column holds any text; blanks past
            // the length are padding.
            if (t.code == kText && decl.find('(') == std::string_view::npos) {
                return {};
            }
            return named_check(
                "22001", type, column,
                "length(CAST(rtrim(" + c + ", ' ') AS BLOB)) <= " + std::to_string(t.length));
        case kInteger: {
            // Affinity has made every whole number that fits 8 bytes an
            // integer; a whole real left over is out of range.
            std::string checks =
                named_check("22018", type, column,
                            "typeof(" + c + ") IN ('integer', 'null') OR (typeof(" + c +
                                ") = 'real' AND " + c + " = round(" + c + "))");
            if (t.length < 8) {
                const long long limit = 1LL << (8 * t.length - 1);
                checks += named_check(
                    "22003", type, column,
                    c + " BETWEEN " + std::to_string(-limit) + " AND " + std::to_string(limit - 1));
            } else {
                checks += named_check("22003", type, column, "typeof(" + c + ") != 'real'");
            }
            return checks;
        }
        case kFloat:
            return named_check("22018", type, column, is_number) +
                   named_check(
                       "22003", type, column,
                       "abs(" + c + ") <= " +
                           (t.length == 4 ? "3.4028234663852886e38" : "1.7976931348623157e308"));
        case kDecimal:
        case kMoney: {
            const int scale = t.code == kMoney ? 2 : t.scale;
            const int precision = t.code == kMoney ? kMoneyPrecision : t.length;
            return named_check("22018", type, column, is_number) +
                   named_check("22003", type, column,
                               "abs(round(" + c + ", " + std::to_string(scale) + ")) < " +
                                   number_text(std::pow(10.0, precision - scale)));
        }
        default:
            return {};
    }
}

}  // namespace esql::dialect

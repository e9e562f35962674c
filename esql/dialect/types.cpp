/* Declared SQLite column types as Ingres types, and the catalogs' columns. */
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

// One row per spelling of a type. The lookup compares decl for equality with the base name
// split_decl() builds, so a spelling with capitals, double blanks or an argument list in it would
// match nothing.
struct NamedType {
    std::string_view decl; /* base name, lower case, single blanks */
    short code;
    short length; /* 0: from the first argument, else `default_length` */
    std::string_view name;
    // Used only when length is 0 and the declaration gives no argument: plain char gets 1, plain
    // decimal a precision of 5.
    short default_length = 0;
};

// Several spellings lead to one code, and the length tells the sizes apart: smallint and bigint
// are both kInteger, with 2 and 8 bytes. The c_char row has to agree with the name translate()
// writes for c(n), or such columns would fall through to the affinity rules and be described as
// VARCHAR.
constexpr NamedType kNamedTypes[] = {
    {"integer", kInteger, 4, "INTEGER"},
    {"int", kInteger, 4, "INTEGER"},
    {"int4", kInteger, 4, "INTEGER"},
    {"smallint", kInteger, 2, "INTEGER"},
    {"int2", kInteger, 2, "INTEGER"},
    {"tinyint", kInteger, 1, "INTEGER"},
    {"integer1", kInteger, 1, "INTEGER"},
    {"int1", kInteger, 1, "INTEGER"},
    {"bigint", kInteger, 8, "INTEGER"},
    {"int8", kInteger, 8, "INTEGER"},
    {"integer8", kInteger, 8, "INTEGER"},
    {"float", kFloat, 8, "FLOAT"},
    {"float8", kFloat, 8, "FLOAT"},
    {"double precision", kFloat, 8, "FLOAT"},
    {"double", kFloat, 8, "FLOAT"},
    {"real", kFloat, 4, "FLOAT"},
    {"float4", kFloat, 4, "FLOAT"},
    {"money", kMoney, 8, "MONEY"},
    {"decimal", kDecimal, 0, "DECIMAL", 5},
    {"numeric", kDecimal, 0, "DECIMAL", 5},
    {"dec", kDecimal, 0, "DECIMAL", 5},
    {"date", kDate, 12, "DATE"},
    {"char", kChar, 0, "CHAR", 1},
    {"character", kChar, 0, "CHAR", 1},
    {"varchar", kVarchar, 0, "VARCHAR", kLongText},
    {"character varying", kVarchar, 0, "VARCHAR", kLongText},
    {"char varying", kVarchar, 0, "VARCHAR", kLongText},
    {"c", kC, 0, "C", 1},
    {"c_char", kC, 0, "C", 1}, /* c(n) as translate() declares it */
    {"text", kText, 0, "TEXT", kLongText},
};

// Limits the value before narrowing it to short, where a large number could otherwise turn
// negative: 40000 gives 32767 and -3 gives 0.
short clamp_length(long v) {
    return static_cast<short>(std::clamp<long>(v, 0, 32767));
}

/* Lower-cases `decl`, folds runs of blanks and splits off "(a [, b])". */
void split_decl(std::string_view decl, std::string &base, std::array<long, 2> &args, int &nargs) {
    // The name is appended to base, so the caller passes it empty. Elements of args from nargs on
    // keep what the caller put there.
    nargs = 0;
    const std::size_t open = decl.find('(');
    for (char c : decl.substr(0, open)) {
        const bool space = std::isspace(static_cast<unsigned char>(c));
        // Skips a blank at the start or after another blank; " Double   Precision" becomes "double
        // precision".
        if (space && (base.empty() || base.back() == ' ')) {
            continue;
        }
        base += space ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // At most one blank can be left at the end, as in "decimal (10,2)", where it stands before the
    // parenthesis.
    if (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    if (open == std::string_view::npos) {
        return;
    }
    std::string_view rest = decl.substr(open + 1);
    // Takes at most two numbers. For "(10, 2)" it reads 10, skips the comma and blank, then reads
    // 2. The closing parenthesis, a word or a number too large for long makes from_chars fail and
    // ends the loop, keeping the arguments read so far.
    while (nargs < 2) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) {
            rest.remove_prefix(1);
        }
        long v = 0;
        const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        if (r.ec != std::errc()) {
            break;
        }
        args[static_cast<std::size_t>(nargs++)] = v;
        rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
    }
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// The third member is written like a column declaration, in spellings that kNamedTypes knows.
constexpr CatalogColumn kCatalogColumns[] = {
    {"iitables", "table_name", "char(32)"},
    {"iitables", "table_owner", "char(32)"},
    {"iitables", "table_type", "char(1)"},
    {"iitables", "system_use", "char(1)"},
    {"iitables", "unique_rule", "char(1)"},
    {"iitables", "storage_structure", "char(16)"},
    {"iitables", "number_pages", "integer"},
    {"iicolumns", "table_name", "char(32)"},
    {"iicolumns", "table_owner", "char(32)"},
    {"iicolumns", "column_name", "char(32)"},
    {"iicolumns", "column_datatype", "char(32)"},
    {"iicolumns", "column_ingdatatype", "integer"},
    {"iicolumns", "column_length", "integer"},
    {"iicolumns", "column_scale", "integer"},
    {"iicolumns", "column_nulls", "char(1)"},
    {"iicolumns", "column_sequence", "integer"},
    {"iicolumns", "key_sequence", "integer"},
    {"iicolumns", "sort_direction", "char(1)"},
    {"iiindexes", "index_name", "char(32)"},
    {"iiindexes", "index_owner", "char(32)"},
    {"iiindexes", "base_name", "char(32)"},
    {"iiindexes", "base_owner", "char(32)"},
    {"iiindexes", "unique_rule", "char(1)"},
    {"iiindexes", "storage_structure", "char(16)"},
    {"iiindex_columns", "index_name", "char(32)"},
    {"iiindex_columns", "index_owner", "char(32)"},
    {"iiindex_columns", "column_name", "char(32)"},
    {"iiindex_columns", "key_sequence", "integer"},
    {"iiindex_columns", "sort_direction", "char(1)"},
    {"iiprocedure", "dbp_name", "char(32)"},
    {"iiprocedure", "dbp_owner", "char(32)"},
    {"iiprocedure", "text_sequence", "integer"},
    {"iiprocedure", "text_segment", "varchar(240)"},
    {"iipermits", "object_name", "char(32)"},
    {"iipermits", "object_owner", "char(32)"},
    {"iipermits", "object_type", "char(1)"},
    {"iipermits", "permit_grantor", "char(32)"},
    {"iipermits", "permit_user", "char(32)"},
    {"iipermits", "permit_number", "integer"},
    {"iipermits", "text_sequence", "integer"},
    {"iipermits", "text_segment", "varchar(240)"},
};

}  // namespace

// Tries the table of names first and falls back to looking for parts of words in the name, so
// every declaration, even an empty one, gets some type.
IngresType map_declared_type(std::string_view decl) {
    std::string base;
    std::array<long, 2> args{};
    int nargs = 0;
    split_decl(decl, base, args, nargs);
    for (const NamedType &t : kNamedTypes) {
        if (base != t.decl) {
            continue;
        }
        IngresType r{t.code, t.length, 0, t.name};
        // A precision up to 24 fits a 4-byte float: float(24) gets length 4, float(25) and plain
        // float keep 8. The test on base leaves float8 and double out of this.
        if (t.code == kFloat && t.length == 8 && base == "float" && nargs > 0 && args[0] <= 24) {
            r.length = 4;
        }
        // For decimal the length holds the precision: decimal(10,2) gets length 10 and scale 2,
        // while decimal(10) keeps scale 0.
        if (t.length == 0) {
            r.length = nargs > 0 ? clamp_length(args[0]) : t.default_length;
        }
        if (t.code == kDecimal && nargs > 1) {
            r.scale = clamp_length(args[1]);
        }
        return r;
    }
    // Anything else goes by SQLite's affinity rules.
    const short length = nargs > 0 ? clamp_length(args[0]) : kLongText;
    // The order of these tests decides names that match more than one: "floating point" contains
    // "int" and so becomes an integer before "floa" is looked for. The final false marks a type
    // inferred this way, not found by name.
    if (contains(base, "int")) {
        return {kInteger, 4, 0, "INTEGER", false};
    }
    if (contains(base, "char") || contains(base, "clob") || contains(base, "text")) {
        return {kVarchar, length, 0, "VARCHAR", false};
    }
    if (contains(base, "real") || contains(base, "floa") || contains(base, "doub")) {
        return {kFloat, 8, 0, "FLOAT", false};
    }
    // An argument is ignored here: blob(10) still gets kLongText.
    return {kVarchar, kLongText, 0, "VARCHAR", false};
}

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const CatalogColumn> catalog_columns() {
    return kCatalogColumns;
}

}  // namespace esql::dialect

// Statement texts through the PostgreSQL translator, either the bytes as
// they come or statements put together from SQL words and punctuation (one
// byte picking each): it never crashes or reads past the text, and a
// refusal always says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "esql/pg/translate.h"

namespace {

constexpr std::string_view kPieces[] = {
    "select",
    "from",
    "where",
    "create",
    "table",
    "temp",
    "view",
    "index",
    "on",
    "alter",
    "add",
    "column",
    "drop",
    "trigger",
    "after",
    "before",
    "insert",
    "update",
    "delete",
    "of",
    "begin",
    "end",
    "when",
    "for",
    "each",
    "row",
    "grant",
    "revoke",
    "to",
    "group",
    "role",
    "public",
    "all",
    "cast",
    "as",
    "like",
    "not",
    "escape",
    "count",
    "sum",
    "over",
    "filter",
    "left",
    "date",
    "user",
    "default",
    "integer1",
    "c(5)",
    "varchar(3)",
    "money",
    "decimal(5,2)",
    "t",
    "ii_t",
    "x",
    "new.x",
    "(",
    ")",
    ",",
    ";",
    ".",
    "+",
    "-",
    "*",
    "/",
    "=",
    "?",
    "'x'",
    "''",
    "'1 day'",
    "'2 wks'",
    "'a\\[b-c\\]%'",
    "'\\'",
    "x'00'",
    "1",
    "2.5",
    "\"q\"",
    "--c\n",
    "/*c*/",
    "$iizoq_do$",
    "'",
};

std::string pieced(const uint8_t *data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kPieces[data[i] % std::size(kPieces)];
        out += ' ';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text = data[0] & 1
                                 ? pieced(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string out, err;
    int error = 0;
    if (!esql::pg::translate(text, out, err, error) && err.empty()) {
        std::abort();
    }
    return 0;
}

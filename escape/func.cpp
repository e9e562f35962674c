#include <array>
#include <cstring>
#include <new>

#include "agent/strutil.h"
#include "escape/escape.h"
#include "escape/translate.h"

namespace {

// Rewrite selectors of esc2func.
enum : int32_t {
    FN_LENGTH = 1,
    FN_CONCAT,
    FN_LCASE,
    FN_LEFT,
    FN_LOCATE,
    FN_RIGHT,
    FN_RTRIM,
    FN_UCASE,
    FN_ABS,
    FN_COS,
    FN_COT,
    FN_EXP,
    FN_LOG,
    FN_LOG10,
    FN_MOD,
    FN_PI,
    FN_SIN,
    FN_SQRT,
    FN_TAN,
    FN_TODAY,
    FN_DAYOFMONTH,
    FN_HOUR,
    FN_MINUTE,
    FN_MONTH,
    FN_NOW,
    FN_QUARTER,
    FN_SECOND,
    FN_WEEK,
    FN_YEAR,
    FN_DATABASE,
    FN_IFNULL,
    FN_USER,
    FN_NULL,
    FN_CONVERT,
};

}  // namespace

const esc_func_row esc2func[] = {
    {"char_length", 1, FN_LENGTH},
    {"character_length", 1, FN_LENGTH},
    {"concat", 2, FN_CONCAT},
    {"lcase", 1, FN_LCASE},
    {"left", 2, FN_LEFT},
    {"length", 1, FN_LENGTH},
    {"locate", 2, FN_LOCATE},
    {"right", 2, FN_RIGHT},
    {"rtrim", 1, FN_RTRIM},
    {"ucase", 1, FN_UCASE},
    {"abs", 1, FN_ABS},
    {"cos", 1, FN_COS},
    {"cot", 1, FN_COT},
    {"exp", 1, FN_EXP},
    {"log", 1, FN_LOG},
    {"log10", 1, FN_LOG10},
    {"mod", 2, FN_MOD},
    {"pi", 0, FN_PI},
    {"sin", 1, FN_SIN},
    {"sqrt", 1, FN_SQRT},
    {"tan", 1, FN_TAN},
    {"current_date", 0, FN_TODAY},
    {"curdate", 0, FN_TODAY},
    {"dayofmonth", 1, FN_DAYOFMONTH},
    {"hour", 1, FN_HOUR},
    {"minute", 1, FN_MINUTE},
    {"month", 1, FN_MONTH},
    {"now", 0, FN_NOW},
    {"quarter", 1, FN_QUARTER},
    {"second", 1, FN_SECOND},
    {"week", 1, FN_WEEK},
    {"year", 1, FN_YEAR},
    {"database", 0, FN_DATABASE},
    {"ifnull", 2, FN_IFNULL},
    {"user", 0, FN_USER},
    {"null", 0, FN_NULL},
    {"convert", 2, FN_CONVERT},
    {nullptr, 0, 0},
};

const esc_type_row name2datatype[] = {
    {"sql_bigint", -5},      {"sql_binary", -2},  {"sql_bit", -7},
    {"sql_char", 1},         {"sql_decimal", 3},  {"sql_double", 8},
    {"sql_float", 6},        {"sql_integer", 4},  {"sql_longvarbinary", -4},
    {"sql_longvarchar", -1}, {"sql_numeric", 2},  {"sql_real", 7},
    {"sql_smallint", 5},     {"sql_tinyint", -6}, {"sql_varbinary", -3},
    {"sql_varchar", 12},     {nullptr, 0},
};

namespace {

// In rewrite templates \001 stands for the first argument, \002 for the
// second.
const char *rewrite_of(int32_t code) {
    switch (code) {
        case FN_LENGTH:
            return "length(\001)";
        case FN_CONCAT:
            return "concat(\001,\002)";
        case FN_LCASE:
            return "lowercase(\001)";
        case FN_LEFT:
            return "left(\001,\002)";
        // locate(a, b) asks for the position of a in b, 0 when a does not occur;
        // Ingres's locate(b, a) answers length(b)+1 in that case, which the mod
        // turns into 0 while leaving every real position unchanged.
        case FN_LOCATE:
            return "mod(locate(\002,\001),length(\002)+1)";
        case FN_RIGHT:
            return "right(\001,\002)";
        case FN_RTRIM:
            return "rtrim(\001)";
        case FN_UCASE:
            return "uppercase(\001)";
        case FN_ABS:
            return "abs(\001)";
        case FN_COS:
            return "cos(\001)";
        case FN_COT:
            return "(cos(\001)/sin(\001))";
        case FN_EXP:
            return "exp(\001)";
        case FN_LOG:
            return "log(\001)";
        case FN_LOG10:
            return "(log(\001)/log(10))";
        case FN_MOD:
            return "mod(\001,\002)";
        case FN_PI:
            return "3.14159265358979";
        case FN_SIN:
            return "sin(\001)";
        case FN_SQRT:
            return "sqrt(\001)";
        case FN_TAN:
            return "(sin(\001)/cos(\001))";
        case FN_TODAY:
            return "date('today')";
        case FN_DAYOFMONTH:
            return "date_part('day',(\001))";
        case FN_HOUR:
            return "date_part('hour',\001)";
        case FN_MINUTE:
            return "date_part('minute',\001)";
        case FN_MONTH:
            return "date_part('month',\001)";
        case FN_NOW:
            return "date('now')";
        case FN_QUARTER:
            return "date_part('quarter',\001)";
        case FN_SECOND:
            return "date_part('second',\001)";
        case FN_WEEK:
            return "date_part('week',\001)";
        case FN_YEAR:
            return "date_part('year',\001)";
        case FN_DATABASE:
            return "dbmsinfo('database')";
        case FN_IFNULL:
            return "ifnull(\001,\002)";
        case FN_USER:
            return "user";
        case FN_NULL:
            return "null";
        default:
            return nullptr;
    }
}

// The conversion template for an SQL type code, nullptr when there is none.
const char *conversion_of(int16_t sql_type) {
    switch (sql_type) {
        case -7:
        case -6:
            return "int1(\001)";
        case -5:
            return "decimal(\001,19,0)";
        case -2:
            return "byte(\001)";
        case 1:
            return "char(\001)";
        case 2:
        case 3:
            return "decimal(\001)";
        case 4:
            return "int4(\001)";
        case 5:
            return "int2(\001)";
        case 6:
        case 8:
            return "float8(\001)";
        case 7:
            return "float4(\001)";
        case 12:
            return "varchar(\001)";
        default:
            return nullptr;
    }
}

std::string_view text_of(const esc_arg &arg) {
    return {arg.text.get(), static_cast<size_t>(arg.len)};
}

void put_template(const char *tpl, const esc_arg *args) {
    while (*tpl != '\0') {
        size_t run = std::strcspn(tpl, "\001\002");
        put_nstring(tpl, static_cast<int32_t>(run));
        tpl += run;
        if (*tpl != '\0') {
            put_lstr({text_of(args[*tpl++ - 1])});
        }
    }
}

void put_args(const esc_arg *args, int count) {
    for (int i = 0; i < count; ++i) {
        put_lstr({i ? "," : "", text_of(args[i])});
    }
}

// ---- Reading a call ----

constexpr size_t name_size = 64;
constexpr int max_args = 4;
constexpr size_t scratch_size = 65536;

// Nested function clauses recurse; deeper ones than this are left raw so
// that no input can exhaust the stack.
constexpr int max_depth = 64;
int depth = 0;

// While arguments are collected the output goes to a scratch area. All
// nesting levels share this one: a nested level starts its scratch where its
// caller's scratch output stands, and has copied its arguments out before
// the caller writes there again.
char scratch_area[scratch_size];

struct arg_store {
    std::array<esc_arg, max_args> arg;
    int count = 0;

    bool full() const { return count == max_args; }

    // Appends a heap copy of text; false when it cannot be allocated.
    bool add(std::string_view text) {
        std::unique_ptr<char[]> copy(new (std::nothrow) char[text.size() + 1]);
        if (!copy) {
            return false;
        }
        std::memcpy(copy.get(), text.data(), text.size());
        copy[text.size()] = '\0';
        arg[static_cast<size_t>(count++)] = {std::move(copy), static_cast<int32_t>(text.size())};
        return true;
    }
};

enum class arg_end { paren, other, overflow };

// Reads the function name into name; on any other token writes the raw form
// and returns false.
bool read_name(char (&name)[name_size]) {
    auto take_name = [&] {
        size_t n = std::min(static_cast<size_t>(esc.tok_val.len), name_size - 1);
        std::memcpy(name, esc.tok_val.ptr, n);
        name[n] = '\0';
    };
    int cls = get_token(0);
    if (esc_is_word(cls)) {
        take_name();
        return true;
    }
    if (!esc_is_delim(cls, '(')) {
        put_lstr({"{fn ", esc_tok()});
        return false;
    }
    cls = get_token(0);
    if (!esc_is_word(cls)) {
        put_lstr({"{fn (", esc_tok()});
        return false;
    }
    take_name();
    cls = get_token(0);
    if (!esc_is_delim(cls, ')')) {
        put_lstr({"{fn (", name, esc_tok()});
        return false;
    }
    return true;
}

// Collects the arguments, starting with the token of class cls, into args
// and tells how the collection ended. The output is redirected to the
// scratch area meanwhile and restored afterwards.
arg_end collect_args(int cls, arg_store &args) {
    char *saved_str = esc.out_str;
    int32_t saved_size = esc.out_size;
    // Only the outermost call writes to the real output; every deeper one was
    // reached through its caller's collection and so writes into the scratch.
    char *scratch = depth > 1 ? saved_str : scratch_area;
    auto room = static_cast<int32_t>(scratch_area + scratch_size - scratch);
    auto empty_scratch = [&] {
        esc.out_str = scratch;
        esc.out_size = room;
    };
    empty_scratch();
    arg_end end = arg_end::other;
    while (cls != TOK_END && !esc_is_delim(cls, ')') && !esc_is_delim(cls, '}')) {
        bool nested_clause = esc_is_delim(cls, '{');
        if (cls == TOK_TEXT || nested_clause) {
            if (args.full()) {
                end = arg_end::overflow;
                break;
            }
            if (nested_clause) {
                scan_esc(0);
            }
            std::string_view text =
                nested_clause
                    ? std::string_view(scratch, static_cast<size_t>(esc.out_str - scratch))
                    : esc_tok();
            if (!args.add(text)) {
                break;
            }
            empty_scratch();
        } else if (!esc_is_delim(cls, ',')) {
            put_token();
        }
        cls = get_token(0);
    }
    if (esc_is_delim(cls, ')')) {
        end = arg_end::paren;
    }
    esc.out_str = saved_str;
    esc.out_size = saved_size;
    return end;
}

void put_raw_call(const char *name, const arg_store &args, std::string_view tail) {
    put_lstr({"{fn ", name, "("});
    put_args(args.arg.data(), args.count);
    put_lstr({tail, esc_tok()});
}

}  // namespace

void scan_func() {
    if (depth >= max_depth) {
        put_string("{fn ");
        return;
    }
    ++depth;
    struct depth_guard {
        ~depth_guard() { --depth; }
    } guard;

    char name[name_size];
    if (!read_name(name)) {
        return;
    }
    int cls = get_token(0);
    if (!esc_is_delim(cls, '(')) {
        return put_lstr({"{fn ", name, esc_tok()});
    }
    cls = get_token(0);
    if (esc_is_delim(cls, '}')) {
        return put_lstr({"{fn ", name, "(", esc_tok()});
    }

    arg_store args;
    switch (collect_args(cls, args)) {
        case arg_end::paren:
            get_token('}');
            if (esc_tok_ends_with('}')) {
                put_func(name, args.count, args.arg.data());
            } else {
                put_raw_call(name, args, ") ");
            }
            break;
        case arg_end::overflow:
            // The extra argument follows the stored ones, so the call reads as written.
            put_raw_call(name, args, args.count ? "," : "");
            break;
        case arg_end::other:
            put_raw_call(name, args, "");
            break;
    }
}

void put_func(char *name, int count, const esc_arg *args) {
    strlower(name);
    put_string(" ");
    int row = look(hash_tbl, name, 0, 0);
    if (row < 0 || esc2func[row].args != count) {
        put_lstr({"{fn ", name, "("});
        put_args(args, count);
        put_string(")}");
    } else if (esc2func[row].code == FN_CONVERT) {
        put_fn_convert(args[0], args[1].text.get());
    } else {
        put_template(rewrite_of(esc2func[row].code), args);
    }
}

void put_fn_convert(const esc_arg &expression, char *type_name) {
    strlower(type_name);
    put_string(" ");
    int row = look(hash_datatype, type_name, 0, 0);
    const char *tpl = row < 0 ? nullptr : conversion_of(name2datatype[row].sql_type);
    if (tpl != nullptr) {
        put_template(tpl, &expression);
    } else {
        put_lstr({"{fn convert(", text_of(expression), ",", type_name, ")}"});
    }
}

/*
** Ingres's scalar functions, registered under Ingres's names (overriding
** SQLite's built-ins of the same name and arity where their meaning
** differs), and the helpers the catalog views compute with.
*/
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "esql/dialect/internal.h"
#include "esql/esql.h"

namespace esql::dialect {

namespace {

// Applies SQL's NULL rule for its callers: they return without setting a result, which SQLite
// reports as NULL. Without this check a NULL would reach value_text() and count as empty text.
bool any_null(int argc, sqlite3_value **argv) {
    for (int k = 0; k < argc; ++k) {
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
            return true;
        }
    }
    return false;
}

// The length -1 makes SQLite read msg up to its terminating NUL; SQLite keeps its own copy, so msg
// may be a temporary.
void result_error(sqlite3_context *ctx, const std::string &msg) {
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

/* Byte offset just past the first `n` characters of s (all of s if shorter). */
std::size_t prefix_bytes(std::string_view s, sqlite3_int64 n) {
    std::size_t i = 0;
    // A zero or negative n never enters the loop and gives 0; the size test stops a large n at the
    // end of s. For "aé", n = 2 gives 3, as é takes two bytes.
    for (sqlite3_int64 k = 0; k < n && i < s.size(); ++k) {
        next_utf8(s, i);
    }
    return i;
}

// next_utf8() advances i by at least one byte per call, so the loop ends, and a malformed byte
// counts as one character.
sqlite3_int64 char_count(std::string_view s) {
    sqlite3_int64 n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        next_utf8(s, i);
    }
    return n;
}

// Removes blanks only, and only at the end, unlike trim_blanks(), which takes white space from
// both ends.
std::string_view strip_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

/* A number argument: integers stay exact, texts must hold a number. */
struct Number {
    // When integer is true, both i and d hold the value, d possibly rounded. Otherwise only d
    // counts and i stays 0.
    bool integer = false;
    sqlite3_int64 i = 0;
    double d = 0;
};

// On failure the SQL error is already set, so a caller just returns. Callers rule out NULL first,
// since it would be read here as empty text and refused.
bool number_argument(sqlite3_context *ctx, sqlite3_value *v, std::string_view fn, Number &out) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            out.integer = true;
            out.i = sqlite3_value_int64(v);
            out.d = static_cast<double>(out.i);
            return true;
        case SQLITE_FLOAT:
            out.d = sqlite3_value_double(v);
            return true;
        default:
            break;
    }
    const std::string s(trim_blanks(value_text(v)));
    // Decimal notation only: strtod would also take hex, "inf" and "nan".
    if (!s.empty() && s.find_first_not_of("0123456789+-.eE") == std::string::npos) {
        char *end = nullptr;
        // strtoll reports overflow through errno, so it is cleared first. "42" is consumed whole
        // and stays an integer; "1e3" stops at the e and "9223372036854775808" overflows, so both
        // go on to strtod and become floats.
        errno = 0;
        const long long i = std::strtoll(s.c_str(), &end, 10);
        if (*end == '\0' && errno == 0) {
            out.integer = true;
            out.i = i;
            out.d = static_cast<double>(i);
            return true;
        }
        out.d = std::strtod(s.c_str(), &end);
        // The whole text must be consumed, so "1-2" is refused although it passed the character
        // test; "1e999" is refused because it becomes infinity.
        if (*end == '\0' && std::isfinite(out.d)) {
            return true;
        }
    }
    result_error(ctx, std::string(fn) + ": '" + s + "' is not a number");
    return false;
}

/* ---- Strings ----------------------------------------------------------- */

void concat_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    // Arguments that are not text are joined in their text form, so concat(1, 2) gives '12'.
    std::string s(value_text(argv[0]));
    s += value_text(argv[1]);
    result_text(ctx, s);
}

/* Changes the case of ASCII letters only, as Ingres does. */
template <bool Upper>
void change_case_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    std::string s(value_text(argv[0]));
    // Upper is fixed per instance, so just one of the two tests can apply. Bytes of multi-byte
    // UTF-8 characters lie outside both ranges and pass unchanged.
    for (char &c : s) {
        if (Upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (!Upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    result_text(ctx, s);
}

void left_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    const std::string_view s = value_text(argv[0]);
    // The count is in characters and is turned into a byte offset first, so a multi-byte character
    // is not split. A negative count gives empty text.
    result_text(ctx, s.substr(0, prefix_bytes(s, sqlite3_value_int64(argv[1]))));
}

void right_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    const std::string_view s = value_text(argv[0]);
    const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
    // "The last n" is computed as "all after the first total - n". For 'héllo' and n = 2, total is
    // 5, three characters (four bytes) are skipped and 'lo' remains. A negative n is taken as 0
    // and gives empty text; n >= total returns s whole, so the difference cannot go negative.
    const sqlite3_int64 total = char_count(s);
    result_text(ctx,
                n >= total ? s : s.substr(prefix_bytes(s, total - std::max<sqlite3_int64>(n, 0))));
}

/* locate(s1, s2): where s2 first occurs in s1, counting characters from 1;
** length(s1) + 1 when it does not occur. */
void locate_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    const std::string_view s1 = value_text(argv[0]);
    const std::string_view s2 = value_text(argv[1]);
    // find() answers in bytes, so the text before the match is counted again in characters.
    // locate('abc', 'c') counts 'ab' and gives 3; without a match all of s1 is counted, giving 4
    // here. An empty s2 matches at offset 0 and gives 1.
    const std::size_t at = s1.find(s2);
    sqlite3_result_int64(
        ctx, char_count(s1.substr(0, at == std::string_view::npos ? s1.size() : at)) + 1);
}

/* ---- Arithmetic -------------------------------------------------------- */

double cosine(double x) {
    // Plain functions of double to pass to math_fn as template arguments; the standard library
    // does not promise that its own overloaded functions can be used that way.
    return std::cos(x);
}
double sine(double x) {
    return std::sin(x);
}
double exponential(double x) {
    return std::exp(x);
}

// Taking F as a template argument makes each instance an ordinary function that fits SqlFunction,
// with no need for user data to select the operation.
template <double (*F)(double)>
void math_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "math function", x)) {
        return;
    }
    const double r = F(x.d);
    // exp(1000) overflows to infinity and ends here as an error.
    if (!std::isfinite(r)) {
        result_error(ctx, "floating point result out of range");
        return;
    }
    sqlite3_result_double(ctx, r);
}

/* log is the natural logarithm; like sqrt it refuses arguments outside its
** domain rather than answering NULL. */
void log_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "log", x)) {
        return;
    }
    // Zero is refused along with negative numbers, because its logarithm is minus infinity.
    if (x.d <= 0) {
        result_error(ctx, "log: argument must be greater than 0");
        return;
    }
    sqlite3_result_double(ctx, std::log(x.d));
}

void sqrt_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "sqrt", x)) {
        return;
    }
    // Tested beforehand because std::sqrt gives NaN for a negative number, which SQLite would turn
    // into NULL. Zero is allowed.
    if (x.d < 0) {
        result_error(ctx, "sqrt: argument must not be negative");
        return;
    }
    sqlite3_result_double(ctx, std::sqrt(x.d));
}

void mod_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number a, b;
    if (!number_argument(ctx, argv[0], "mod", a) || !number_argument(ctx, argv[1], "mod", b)) {
        return;
    }
    // The divisor is tested in the form it was read in. For a float, i is still 0, so testing i
    // alone would refuse mod(5, 0.5).
    if (b.integer ? b.i == 0 : b.d == 0) {
        result_value_error(ctx, IIERR_DIVISION_BY_ZERO, "mod: division by zero");
        return;
    }
    if (a.integer && b.integer) {
        // The smallest 64-bit integer % -1 overflows in C++, and the remainder by -1 is 0 anyway,
        // so no division is done. Otherwise the sign follows the first argument: mod(-7, 3) is -1,
        // and fmod behaves alike.
        sqlite3_result_int64(ctx, b.i == -1 ? 0 : a.i % b.i);
    } else {
        sqlite3_result_double(ctx, std::fmod(a.d, b.d));
    }
}

/* ingres_divisor(x): x, refusing a zero, as the right operand of / and %. */
void divisor_fn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_value *v = argv[0];
    // The numeric type is asked for so that text such as '0' is recognised as zero too. Other
    // values, NULL included, are passed on to the surrounding expression.
    const int type = sqlite3_value_numeric_type(v);
    if ((type == SQLITE_INTEGER && sqlite3_value_int64(v) == 0) ||
        (type == SQLITE_FLOAT && sqlite3_value_double(v) == 0)) {
        result_value_error(ctx, IIERR_DIVISION_BY_ZERO, "division by zero");
        return;
    }
    sqlite3_result_value(ctx, v);
}

/* ---- Session ----------------------------------------------------------- */

const Session &session_of(sqlite3_context *ctx) {
    // The user data is the ctx that register_functions() passes with each registration, so these
    // functions share one Session per connection.
    return static_cast<Context *>(sqlite3_user_data(ctx))->session;
}

void user_fn(sqlite3_context *ctx, int, sqlite3_value **) {
    result_text(ctx, session_of(ctx).user);
}

void dbmsinfo_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    const Session &s = session_of(ctx);
    // The request is matched without regard to case or surrounding white space, so ' DBA ' works.
    // An unknown request gives empty text, not an error.
    const std::string_view what = trim_blanks(value_text(argv[0]));
    if (iequals(what, "database")) {
        result_text(ctx, s.database);
    } else if (iequals(what, "username") || iequals(what, "session_user") ||
               iequals(what, "system_user")) {
        result_text(ctx, s.user);
    } else if (iequals(what, "dba")) {
        result_text(ctx, s.owner);
    } else {
        result_text(ctx, "");
    }
}

/* ---- Conversions ------------------------------------------------------- */

template <sqlite3_int64 Min, sqlite3_int64 Max>
void int_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "integer conversion", x)) {
        return;
    }
    if (!x.integer) {
        // Fractions are cut toward zero before the range test: int1(-3.9) is -3, and int1(127.9)
        // becomes 127 and still fits.
        const double t = std::trunc(x.d);
        // The range must hold before the cast, since converting an out-of-range double to an
        // integer is undefined. The negated form also catches NaN, for which every comparison is
        // false.
        if (!(t >= static_cast<double>(Min) && t <= static_cast<double>(Max))) {
            result_error(ctx, "integer overflow");
            return;
        }
        x.i = static_cast<sqlite3_int64>(t);
    }
    // Arguments that were integers from the start get their only range test here; int1(200) fails.
    if (x.i < Min || x.i > Max) {
        result_error(ctx, "integer overflow");
        return;
    }
    sqlite3_result_int64(ctx, x.i);
}

void float4_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "float4", x)) {
        return;
    }
    // Tested before the cast because converting a double beyond float's range is undefined.
    if (std::fabs(x.d) > std::numeric_limits<float>::max()) {
        result_error(ctx, "float4: value out of range");
        return;
    }
    // The trip through float drops the extra precision, and SQLite then stores the result as a
    // double: 0.1 comes back as about 0.10000000149.
    sqlite3_result_double(ctx, static_cast<double>(static_cast<float>(x.d)));
}

void float8_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    // No else branch is needed, as number_argument() has set the error itself.
    if (number_argument(ctx, argv[0], "float8", x)) {
        sqlite3_result_double(ctx, x.d);
    }
}

/* decimal(x [, precision [, scale]]): x cut to `scale` decimals; an error
** when it needs more than `precision` digits. Whole numbers stay exact. */
void decimal_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    Number x;
    if (!number_argument(ctx, argv[0], "decimal", x)) {
        return;
    }
    const int precision = argc > 1 ? sqlite3_value_int(argv[1]) : 15;
    const int scale = argc > 2 ? sqlite3_value_int(argv[2]) : 0;
    if (precision < 1 || precision > 39 || scale < 0 || scale > precision) {
        result_error(ctx, "decimal: invalid precision or scale");
        return;
    }
    // Of the precision digits, scale stand after the point, so decimal(x, 5, 2) must stay below
    // 10^3 = 1000.
    const double limit = std::pow(10.0, precision - scale);
    // Returning x.i avoids the double arithmetic below, which would lose digits of integers beyond
    // 2^53.
    if (scale == 0 && x.integer) {
        if (std::fabs(x.d) >= limit) {
            result_error(ctx, "decimal overflow");
            return;
        }
        sqlite3_result_int64(ctx, x.i);
        return;
    }
    const double factor = std::pow(10.0, scale);
    // Moves scale digits in front of the point, cuts the rest and moves them back: 12.345 with
    // scale 2 becomes 1234.5, then 1234, then 12.34.
    const double v = std::trunc(x.d * factor) / factor;
    if (std::fabs(v) >= limit) {
        result_error(ctx, "decimal overflow");
        return;
    }
    // 9.0e18 lies below 2^63, about 9.22e18, so the cast cannot overflow. Larger whole numbers
    // remain floats.
    if (scale == 0 && std::fabs(v) < 9.0e18) {
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(v));
    } else {
        sqlite3_result_double(ctx, v);
    }
}

/* The optional length argument of char(), varchar() and byte(): -1 when
** absent; false (with the error set) when longer than SQLite allows. */
bool length_argument(sqlite3_context *ctx, int argc, sqlite3_value **argv, sqlite3_int64 &n) {
    // A negative length that was given becomes 0, which leaves -1 to mean "no length" for the
    // callers.
    n = argc > 1 ? std::max<sqlite3_int64>(sqlite3_value_int64(argv[1]), 0) : -1;
    // The -1 reads SQLite's limit without changing it. The test comes before char_fn and byte_fn
    // allocate n bytes of output.
    if (n > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1)) {
        sqlite3_result_error_toobig(ctx);
        return false;
    }
    return true;
}

/* The first bytes of s, at most n of them, ending on a character boundary. */
std::string_view byte_prefix(std::string_view s, sqlite3_int64 n) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_utf8(s, i);
        // end moves on only once a whole character fits. For "aé" and n = 2, a ends at 1 and é at
        // 3, so just "a" is returned.
        if (static_cast<sqlite3_int64>(i) > n) {
            break;
        }
        end = i;
    }
    return s.substr(0, end);
}

/* char(x [, n]): x as text, blank-padded or cut to n bytes. */
void char_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    const std::string_view s = value_text(argv[0]);
    sqlite3_int64 n = 0;
    if (!length_argument(ctx, argc, argv, n)) {
        return;
    }
    if (n < 0) {
        result_text(ctx, s);
        return;
    }
    std::string out(byte_prefix(s, n));
    // byte_prefix() returns at most n bytes, so the subtraction cannot wrap. When a character was
    // dropped at the cut, blanks fill its place: "aé" cut to 2 becomes "a" and one blank.
    out.append(static_cast<std::size_t>(n) - out.size(), ' ');
    result_text(ctx, out);
}

/* varchar(x [, n]): x as text without trailing blanks, cut to n bytes. */
void varchar_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    // Trailing blanks go before the length is applied, so they do not use any of it up.
    std::string_view s = strip_trailing_blanks(value_text(argv[0]));
    sqlite3_int64 n = 0;
    if (!length_argument(ctx, argc, argv, n)) {
        return;
    }
    if (n >= 0) {
        s = byte_prefix(s, n);
    }
    result_text(ctx, s);
}

/* byte(x [, n]): the bytes of x, zero-padded or cut to n. */
void byte_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    // The pointer is fetched before the size because fetching may convert the value, and the size
    // must describe the converted form. SQLite returns a null pointer for an empty blob, hence the
    // "" below.
    const auto *p = static_cast<const char *>(sqlite3_value_blob(argv[0]));
    std::string out(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_int64 n = 0;
    if (!length_argument(ctx, argc, argv, n)) {
        return;
    }
    if (n >= 0) {
        // The cut may fall inside a UTF-8 character, which is acceptable because the result is a
        // blob, not text.
        out.resize(static_cast<std::size_t>(n), '\0');
    }
    sqlite3_result_blob(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

/* ---- Catalog helpers --------------------------------------------------- */

void pad_fn(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) {
        return;
    }
    result_text(ctx, pad_name(value_text(argv[0])));
}

// The four type functions make no NULL test: a NULL declared type is looked up as empty text.
void type_code_fn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_result_int(ctx, map_declared_type(value_text(argv[0])).code);
}
void type_name_fn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    result_text(ctx, map_declared_type(value_text(argv[0])).name);
}
void type_length_fn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_result_int(ctx, map_declared_type(value_text(argv[0])).length);
}
void type_scale_fn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_result_int(ctx, map_declared_type(value_text(argv[0])).scale);
}

using R = ResultType;

/* dbmsinfo is the first entry with an implementation: its registration owns
** the connection's Context. */
constexpr FunctionEntry kFunctions[] = {
    {"dbmsinfo", R::name, dbmsinfo_fn, 1, 1, false},
    {"concat", R::concat, concat_fn, 2, 2},
    {"lowercase", R::arg_text, change_case_fn<false>, 1, 1},
    {"uppercase", R::arg_text, change_case_fn<true>, 1, 1},
    {"ingres_left", R::arg_text, left_fn, 2, 2},
    {"ingres_right", R::arg_text, right_fn, 2, 2},
    {"locate", R::int4, locate_fn, 2, 2},
    {"cos", R::float8, math_fn<cosine>, 1, 1},
    {"sin", R::float8, math_fn<sine>, 1, 1},
    {"exp", R::float8, math_fn<exponential>, 1, 1},
    {"log", R::float8, log_fn, 1, 1},
    {"sqrt", R::float8, sqrt_fn, 1, 1},
    {"mod", R::mod, mod_fn, 2, 2},
    {"ingres_divisor", R::arg, divisor_fn, 1, 1},
    {"ingres_user", R::name, user_fn, 0, 0, false},
    {"int1", R::int1, int_fn<-128, 127>, 1, 1},
    {"int2", R::int2, int_fn<-32768, 32767>, 1, 1},
    {"int4", R::int4, int_fn<-2147483648LL, 2147483647LL>, 1, 1},
    {"float4", R::float4, float4_fn, 1, 1},
    {"float8", R::float8, float8_fn, 1, 1},
    {"decimal", R::decimal, decimal_fn, 1, 3},
    {"char", R::char_arg, char_fn, 1, 2},
    {"varchar", R::varchar_arg, varchar_fn, 1, 2},
    {"byte", R::char_arg, byte_fn, 1, 2},
    {"ingres_pad", R::pad, pad_fn, 1, 1},
    {"ingres_type_code", R::unknown, type_code_fn, 1, 1},
    {"ingres_type_name", R::unknown, type_name_fn, 1, 1},
    {"ingres_type_length", R::unknown, type_length_fn, 1, 1},
    {"ingres_type_scale", R::unknown, type_scale_fn, 1, 1},
    // Registered by dates.cpp.
    {"date", R::date},
    {"date_part", R::int4},
    {"date_trunc", R::date},
    {"ingres_plus", R::plus},
    {"ingres_minus", R::minus},
    // SQLite's own.
    {"count", R::int4},
    {"length", R::int4},
    {"instr", R::int4},
    {"avg", R::float8},
    {"round", R::float8},
    {"total", R::float8},
    {"lower", R::arg_text},
    {"upper", R::arg_text},
    {"rtrim", R::arg_text},
    {"ltrim", R::arg_text},
    {"trim", R::arg_text},
    {"substr", R::arg_text},
    {"replace", R::replaced},
    {"abs", R::arg},
    {"min", R::arg},
    {"max", R::arg},
    {"nullif", R::arg},
    {"sum", R::sum},
    {"ifnull", R::first_known},
    {"coalesce", R::first_known},
};

}  // namespace

// The width is counted in bytes: "abc" gets 29 blanks. A name of 32 bytes or more is not cut but
// gets one blank, so the result can exceed kNameWidth.
std::string pad_name(std::string_view name) {
    std::string out(name);
    out.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
    return out;
}

// Also finds entries without an implementation, which are listed for their result types. The
// pointer leads into a constant table and stays valid.
const FunctionEntry *find_function(std::string_view name) {
    for (const FunctionEntry &f : kFunctions) {
        if (iequals(name, f.name)) {
            return &f;
        }
    }
    return nullptr;
}

bool register_functions(sqlite3 *db, Context *ctx, std::string &err) {
    // SQLite frees ctx when the first function goes (connection closed or
    // functions registered again), and also when that registration fails.
    void (*owner)(void *) = [](void *p) { delete static_cast<Context *>(p); };
    for (const FunctionEntry &f : kFunctions) {
        if (f.fn == nullptr) {
            continue;
        }
        // SQLite needs a NUL-terminated name, which a string_view does not promise.
        const std::string name(f.name);
        // SQLITE_DETERMINISTIC allows SQLite to reuse a result for equal arguments, so the
        // functions that read the session leave it out.
        const int flags =
            SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        // Each number of arguments is a registration of its own: decimal is registered for 1, 2
        // and 3.
        for (int n = f.min_args; n <= f.max_args; ++n) {
            const int rc = sqlite3_create_function_v2(db, name.c_str(), n, flags, ctx, f.fn,
                                                      nullptr, nullptr, owner);
            // Later registrations share ctx without owning it; a second destructor would delete it
            // twice.
            owner = nullptr;
            if (rc != SQLITE_OK) {
                err = "cannot register function " + name + ": " + sqlite3_errmsg(db);
                return false;
            }
        }
    }
    return register_like(db, err) && register_dates(db, err);
}

}  // namespace esql::dialect

/*
 * Converts between the driver's values and the C buffers of an ODBC application, in both
 * directions. Towards the application, to_c settles the target type, deals with null and then
 * hands the value to one of the put_ helpers, which write the buffer and the length and report an
 * Outcome with an SQLSTATE. From the application, from_c has read_param load the buffer into a
 * parameter and then sets the SQL type to match the value that came out. Data fetched in pieces
 * relies on the offset kept behind Target, where the largest size_t marks a value as finished. The
 * text, marker, pattern and type-code helpers hold no state.
 */
#include "odbc/convert.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace zoqodbc {

namespace {

// U+FFFD stands in for malformed input in both text conversions, so bad text never makes a
// conversion fail.
constexpr char16_t kReplacement = 0xFFFD;
// The largest integer magnitude a double holds exactly.
constexpr double kExactDouble = 9007199254740992.0;  // 2^53

Outcome error(const char *state, std::string text) {
    return Outcome{SQL_ERROR, state, std::move(text)};
}

Outcome truncated() {
    return Outcome{SQL_SUCCESS_WITH_INFO, "01004", "string data, right truncated"};
}

// Length and indicator may be one variable or two. When they are separate the indicator gets 0,
// meaning not null; when both point to the same place the length has to survive, so the 0 is left
// out. Either pointer may be null.
void put_len(const Target &t, SQLLEN n) {
    if (t.len) {
        *t.len = n;
    }
    if (t.ind && t.ind != t.len) {
        *t.ind = 0;
    }
}

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive the
// result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// A number of a value: nullopt when the value is no number (22018 for
// text, 07006 for date-times in *o).
std::optional<double> number_of(const zoq::Value &v, Outcome *o) {
    if (auto *i = std::get_if<std::int32_t>(&v)) {
        return *i;
    }
    if (auto *d = std::get_if<double>(&v)) {
        return *d;
    }
    if (auto *s = std::get_if<std::string>(&v)) {
        // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed
        // first: " +12.5 " is parsed as "12.5".
        std::string_view t = trim(*s);
        if (!t.empty() && t.front() == '+') {
            t.remove_prefix(1);
        }
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // The whole text must be consumed, so "12abc" is refused although its first two characters
        // parse. A number beyond the range of double sets ec and is refused the same way.
        if (!t.empty() && ec == std::errc{} && end == t.data() + t.size()) {
            return d;
        }
        *o = error("22018", "invalid character value for cast specification");
        return std::nullopt;
    }
    *o = error("07006", "restricted data type attribute violation");
    return std::nullopt;
}

// Stores a value as the integer type T. A 32-bit integer that fits T is copied directly; anything
// else goes through double, is truncated toward zero and is checked against the limits of T. For
// int8_t, 127.9 stores 127 with the 01S07 warning, while 300 fails with 22003 and leaves the
// buffer untouched.
template <class T>
Outcome put_integer(const zoq::Value &v, const Target &t) {
    if (auto *i = std::get_if<std::int32_t>(&v); i && std::in_range<T>(*i)) {
        T out = static_cast<T>(*i);
        // The application's buffer need not be aligned for T, so the bytes are copied instead of
        // assigned through a typed pointer.
        std::memcpy(t.buf, &out, sizeof out);
        put_len(t, sizeof out);
        return {};
    }
    Outcome o;
    auto d = number_of(v, &o);
    if (!d) {
        return o;
    }
    double whole = std::trunc(*d);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(whole >= static_cast<double>(std::numeric_limits<T>::min()) &&
          whole <= static_cast<double>(std::numeric_limits<T>::max()))) {
        return error("22003", "numeric value out of range");
    }
    T out = static_cast<T>(whole);
    std::memcpy(t.buf, &out, sizeof out);
    put_len(t, sizeof out);
    if (whole != *d) {
        return Outcome{SQL_SUCCESS_WITH_INFO, "01S07", "fractional truncation"};
    }
    return {};
}

// Stores a value as float or double. Loss of precision in the narrowing to float is not reported;
// only a magnitude beyond the range of T is an error.
template <class T>
Outcome put_floating(const zoq::Value &v, const Target &t) {
    Outcome o;
    auto d = number_of(v, &o);
    if (!d) {
        return o;
    }
    // Infinity and NaN skip the range check and are passed on as they are; a finite 1e300 bound
    // for a float fails with 22003.
    if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<T>::max()) {
        return error("22003", "numeric value out of range");
    }
    T out = static_cast<T>(*d);
    std::memcpy(t.buf, &out, sizeof out);
    put_len(t, sizeof out);
    return {};
}

// Fills an SQL_NUMERIC_STRUCT with scale 0, so just the whole part is delivered: -12.75 becomes
// magnitude 12 with sign 0 and the 01S07 warning.
Outcome put_numeric(const zoq::Value &v, const Target &t) {
    Outcome o;
    auto d = number_of(v, &o);
    if (!d) {
        return o;
    }
    double mag = std::trunc(std::fabs(*d));
    // The bound is 2^64, since the magnitude passes through a 64-bit integer below. The negated
    // form refuses NaN as well.
    if (!(mag < 1.8446744073709552e19)) {
        return error("22003", "numeric value out of range");
    }
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = 0;
    n.sign = *d < 0 ? 0 : 1;
    auto u = static_cast<std::uint64_t>(mag);
    // The magnitude is stored with its lowest byte first, whatever the byte order of the machine.
    // The upper eight of the sixteen bytes stay zero from the initialisation.
    for (int i = 0; i < 8; ++i) {
        n.val[i] = static_cast<SQLCHAR>(u >> (8 * i));
    }
    std::memcpy(t.buf, &n, sizeof n);
    put_len(t, sizeof n);
    if (mag != std::fabs(*d)) {
        return Outcome{SQL_SUCCESS_WITH_INFO, "01S07", "fractional truncation"};
    }
    return {};
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.f]" or "HH:MM:SS".
std::optional<zoq::DateTime> parse_datetime(std::string_view s) {
    s = trim(s);
    zoq::DateTime dt;
    int n = 0;
    char tail = 0;
    // sscanf needs terminated text, which a view does not promise, hence the copy.
    std::string str(s);
    // %n stores how many characters were read and does not count towards the result, so 3 means
    // that all date fields were found. The stored position then tells where the time part begins.
    if (std::sscanf(str.c_str(), "%4d-%2d-%2d%n", &dt.year, &dt.month, &dt.day, &n) == 3) {
        std::string_view rest = trim(std::string_view(str).substr(static_cast<std::size_t>(n)));
        if (rest.empty()) {
            return dt;
        }
        std::string r(rest);
        int m = 0;
        // The time must either end the text or be followed by a dot. Whatever comes after the dot
        // is ignored, so "2024-05-06 07:08:09.25" yields 07:08:09.
        if (std::sscanf(r.c_str(), "%2d:%2d:%2d%n", &dt.hour, &dt.minute, &dt.second, &m) == 3 &&
            (static_cast<std::size_t>(m) == r.size() || r[static_cast<std::size_t>(m)] == '.')) {
            return dt;
        }
        return std::nullopt;
    }
    // The extra %c acts as a check for leftovers: with any character after the seconds sscanf
    // returns 4 and the text is refused.
    if (std::sscanf(str.c_str(), "%2d:%2d:%2d%c", &dt.hour, &dt.minute, &dt.second, &tail) == 3) {
        return dt;
    }
    return std::nullopt;
}

// Accepts a date-time value or text that parses as one. Text in the wrong form gives 22007, while
// a value of another kind, such as a number, gives 07006.
Outcome put_datetime(const zoq::Value &v, const Target &t) {
    std::optional<zoq::DateTime> dt;
    if (auto *d = std::get_if<zoq::DateTime>(&v)) {
        dt = *d;
    } else if (auto *s = std::get_if<std::string>(&v)) {
        dt = parse_datetime(*s);
        if (!dt) {
            return error("22007", "invalid datetime format");
        }
    } else {
        return error("07006", "restricted data type attribute violation");
    }
    switch (t.c_type) {
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(dt->year),
                              static_cast<SQLUSMALLINT>(dt->month),
                              static_cast<SQLUSMALLINT>(dt->day)};
            std::memcpy(t.buf, &d, sizeof d);
            put_len(t, sizeof d);
            return {};
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME: {
            SQL_TIME_STRUCT d{static_cast<SQLUSMALLINT>(dt->hour),
                              static_cast<SQLUSMALLINT>(dt->minute),
                              static_cast<SQLUSMALLINT>(dt->second)};
            std::memcpy(t.buf, &d, sizeof d);
            put_len(t, sizeof d);
            return {};
        }
        // Reached for both timestamp codes, since to_c sends nothing but date, time and timestamp
        // types here. The fraction is written as 0.
        default: {
            SQL_TIMESTAMP_STRUCT d{static_cast<SQLSMALLINT>(dt->year),
                                   static_cast<SQLUSMALLINT>(dt->month),
                                   static_cast<SQLUSMALLINT>(dt->day),
                                   static_cast<SQLUSMALLINT>(dt->hour),
                                   static_cast<SQLUSMALLINT>(dt->minute),
                                   static_cast<SQLUSMALLINT>(dt->second),
                                   0};
            std::memcpy(t.buf, &d, sizeof d);
            put_len(t, sizeof d);
            return {};
        }
    }
}

// Wide text that is plain ASCII and fits the buffer, written without an
// intermediate string: the common case, worth its own path. False when the
// text needs the general conversion.
bool put_ascii_wide(std::string_view s, const Target &t) {
    // The size of at least 2 is tested before the subtraction, which would otherwise wrap around
    // for tiny buffers. A 10-byte buffer takes up to 4 characters and the terminator.
    if (!t.buf || t.buflen < 2 || s.size() > static_cast<std::size_t>(t.buflen) / 2 - 1) {
        return false;
    }
    auto *out = static_cast<char16_t *>(t.buf);
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Some characters may already have been written at this point. That does no harm,
            // because put_chars then runs the general conversion and writes the buffer again from
            // its start.
            return false;
        }
        out[i] = c;
    }
    out[s.size()] = 0;
    // The length is in bytes and leaves out the terminator, as on the general path.
    put_len(t, static_cast<SQLLEN>(s.size() * 2));
    return true;
}

// Character data, narrow or wide, whole or in pieces.
Outcome put_chars(const zoq::Value &v, const Target &t) {
    constexpr std::size_t kDone = std::numeric_limits<std::size_t>::max();
    // The offset counts units already delivered: bytes for narrow text, UTF-16 units for wide
    // text. Without an offset each call starts from the beginning.
    std::size_t off = t.offset ? *t.offset : 0;
    // The previous call delivered the last piece, so the application is told that nothing is left.
    // to_c writes this same largest value when it finishes nulls and fixed-size data; the two must
    // stay equal.
    if (off == kDone) {
        return Outcome{SQL_NO_DATA, "", ""};
    }
    const bool wide = t.c_type == SQL_C_WCHAR;
    // Owns the text of values that are not strings, because narrow is just a view and must have
    // something alive to point at.
    std::string rendered;
    std::string_view narrow;
    if (auto *s = std::get_if<std::string>(&v)) {
        narrow = *s;
    } else {
        rendered = value_text(v);
        narrow = rendered;
    }
    if (wide && off == 0 && put_ascii_wide(narrow, t)) {
        if (t.offset) {
            *t.offset = kDone;
        }
        return {};
    }
    std::u16string local;
    // When the caller supplies t.wide, the converted text is kept there between pieces, so a long
    // value is converted once rather than for each call.
    std::u16string &units = t.wide ? *t.wide : local;
    // Offset 0 means a new value, so text left from an earlier one is replaced. Without the
    // caller's storage the local string starts empty and must be filled on every call.
    if (wide && (off == 0 || !t.wide)) {
        units = utf8_to_utf16(narrow);
    }
    const std::size_t unit = wide ? 2 : 1;
    const std::size_t total = wide ? units.size() : narrow.size();
    const std::size_t left = total - std::min(off, total);
    // Reports what was left before this piece, not what this piece holds. Ten narrow characters
    // read through a 5-byte buffer arrive as 4, 4 and 2, with the lengths 10, 6 and 2.
    put_len(t, static_cast<SQLLEN>(left * unit));
    // One unit is kept for the terminator. A missing buffer, or one too small for even the
    // terminator, leaves no room, and such a call reports the length alone.
    std::size_t room = t.buf && t.buflen >= static_cast<SQLLEN>(unit)
                           ? static_cast<std::size_t>(t.buflen) / unit - 1
                           : 0;
    std::size_t n = std::min(left, room);
    if (t.buf && t.buflen >= static_cast<SQLLEN>(unit)) {
        if (wide) {
            auto *out = static_cast<char16_t *>(t.buf);
            std::memcpy(out, units.data() + off, n * 2);
            out[n] = 0;
        } else {
            auto *out = static_cast<char *>(t.buf);
            std::memcpy(out, narrow.data() + off, n);
            out[n] = 0;
        }
    }
    // The offset moves on by what was copied, so a call without a buffer leaves it in place and
    // the application can ask for the length first and the data afterwards.
    if (n < left) {
        if (t.offset) {
            *t.offset = off + n;
        }
        return truncated();
    }
    // Empty text also ends here: the first call succeeds with length 0 and the next one returns
    // SQL_NO_DATA.
    if (t.offset) {
        *t.offset = kDone;
    }
    return {};
}

// Chooses the C type for SQL_C_DEFAULT from the value itself, not from the column. It depends on
// the order of the alternatives in zoq::Value, as sent_sql_type does; reordering them would change
// the result without a compile error.
SQLSMALLINT c_type_of_value(const zoq::Value &v) {
    switch (v.index()) {
        case 2:
            return SQL_C_SLONG;
        case 3:
            return SQL_C_DOUBLE;
        case 4:
            return SQL_C_TYPE_TIMESTAMP;
        default:
            return SQL_C_CHAR;
    }
}

ParamValue param_error(const char *state, std::string text) {
    return ParamValue{error(state, std::move(text)), {}};
}

// An integer parameter: int32 when it fits, else a double when exact.
ParamValue integer_param(long double v, std::int16_t sql_type) {
    // The value arrives as long double so that one function can serve signed, unsigned and numeric
    // input. For example 3000000000 is too large for int32 and is sent as a double, while 10^16
    // lies beyond 2^53 and is refused rather than rounded.
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
        return ParamValue{{}, zoq::Param{static_cast<std::int32_t>(v), sql_type}};
    }
    if (std::fabs(v) <= static_cast<long double>(kExactDouble)) {
        return ParamValue{{}, zoq::Param{static_cast<double>(v), sql_type}};
    }
    return param_error("HYC00", "integers beyond 2^53 cannot be sent to the server");
}

// Reads a T from an application buffer by copying, since the buffer may not be aligned for it. The
// buffer must hold at least sizeof(T) bytes.
template <class T>
T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rebuilds the number from its highest byte down, as val holds the lowest byte first. With val
// starting 57, 48 and scale 2, 48 * 256 + 57 gives 12345 and the result is 123.45. A nonzero sign
// means positive.
long double numeric_value(const SQL_NUMERIC_STRUCT &n) {
    long double v = 0;
    for (int i = 15; i >= 0; --i) {
        v = v * 256 + n.val[i];
    }
    v = v / std::pow(10.0L, n.scale);
    return n.sign ? v : -v;
}

// Declared ahead because from_c uses it, while the definition stands in the second unnamed
// namespace at the end.
ParamValue read_param(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void *buf, SQLLEN len);

std::string text_of(const void *buf, SQLLEN len) {
    const char *p = static_cast<const char *>(buf);
    // SQL_NTS is itself negative, so it has to be recognised before negative lengths are turned
    // into 0.
    if (len == SQL_NTS) {
        return std::string(p);
    }
    return std::string(p, static_cast<std::size_t>(std::max<SQLLEN>(len, 0)));
}

}  // namespace

// ---- Text ------------------------------------------------------------------

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    // No sequence yields more units than it has bytes, so this reservation is enough for the whole
    // result.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The lead byte tells how many continuation bytes follow; -1 marks a continuation byte
        // without a lead.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // The negative case is tested first, as the cast would turn -1 into a huge number. The
        // last test catches a sequence cut off by the end of the text and keeps the loop below
        // within bounds.
        if (extra < 0 || c > 0xF4 || i + static_cast<std::size_t>(extra) >= s.size()) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F
        // for two and 0x07 for three.
        char32_t cp = c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point each length may encode. Anything lower is an overlong form, such
        // as C0 80 for zero, and is replaced like other malformed input.
        constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Code points above FFFF take a surrogate pair: 1F600 less 10000 is F600, whose upper bits
        // give D83D and whose lower ten bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate joins the next unit only if that is a low surrogate. Either half on its
        // own becomes the replacement character, so the output is valid UTF-8.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Takes a length in UTF-16 units, not bytes; callers holding a byte count must halve it first. A
// null pointer gives empty text, and so does a negative length other than SQL_NTS.
std::u16string wide_arg(const SQLWCHAR *p, SQLLEN units) {
    if (!p) {
        return {};
    }
    const auto *w = reinterpret_cast<const char16_t *>(p);
    if (units == SQL_NTS) {
        return std::u16string(w);
    }
    return std::u16string(w, static_cast<std::size_t>(std::max<SQLLEN>(units, 0)));
}

// ---- SQL text --------------------------------------------------------------

int count_markers(std::string_view sql) {
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside stays inside: the scan simply reopens.
            std::size_t end = sql.find(c, i + 1);
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '?') {
            ++n;
        }
    }
    return n;
}

// Matches a whole value against a LIKE pattern, byte by byte and with regard to case: % stands for
// any run, _ for one byte, and a backslash makes the next character literal.
bool like_match(std::string_view p, std::string_view v) {
    std::size_t pi = 0, vi = 0;
    std::size_t star = std::string_view::npos, mark = 0;
    while (vi < v.size()) {
        if (pi < p.size() && p[pi] == '%') {
            // Remembers the place after this % and the value position where its run starts. Only
            // the latest % is needed, as a longer run for an earlier one cannot help once a later
            // one has been reached.
            star = ++pi;
            mark = vi;
            continue;
        }
        if (pi < p.size()) {
            // A backslash at the very end of the pattern has nothing to escape and is compared as
            // an ordinary character.
            bool escaped = p[pi] == '\\' && pi + 1 < p.size();
            char pc = escaped ? p[pi + 1] : p[pi];
            if ((!escaped && pc == '_') || pc == v[vi]) {
                pi += escaped ? 2 : 1;
                ++vi;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        // On a mismatch the last % takes in one more byte and matching restarts behind it. For
        // "a%c" and "abcc" the first c matches too early; the retry lets % cover "bc" and
        // succeeds.
        pi = star;
        vi = ++mark;
    }
    // The value is used up, so the rest of the pattern may consist only of % signs, which match
    // nothing.
    while (pi < p.size() && p[pi] == '%') {
        ++pi;
    }
    return pi == p.size();
}

// ---- Types -------------------------------------------------------------------

SQLSMALLINT app_sql_type(SQLSMALLINT t, bool odbc3) {
    if (!odbc3) {
        return t;
    }
    switch (t) {
        case SQL_DATE:
            return SQL_TYPE_DATE;
        case SQL_TIME:
            return SQL_TYPE_TIME;
        case SQL_TIMESTAMP:
            return SQL_TYPE_TIMESTAMP;
        default:
            return t;
    }
}

// Maps to the codes used towards the server: the old date and time codes, and narrow character
// types in place of the wide ones, since text is sent as UTF-8.
std::int16_t agent_sql_type(SQLSMALLINT t) {
    switch (t) {
        case SQL_TYPE_DATE:
            return SQL_DATE;
        case SQL_TYPE_TIME:
            return SQL_TIME;
        case SQL_TYPE_TIMESTAMP:
            return SQL_TIMESTAMP;
        case SQL_WVARCHAR:
            return SQL_VARCHAR;
        case SQL_WCHAR:
            return SQL_CHAR;
        case SQL_WLONGVARCHAR:
            return SQL_LONGVARCHAR;
        default:
            return t;
    }
}

// The C type that SQL_C_DEFAULT stands for when a parameter has the SQL type t. Decimal and
// numeric fall to the default and are read as character data, as ODBC prescribes.
SQLSMALLINT default_c_type(SQLSMALLINT t) {
    switch (t) {
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_TINYINT:
            return SQL_C_STINYINT;
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_REAL:
            return SQL_C_FLOAT;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return SQL_C_DOUBLE;
        case SQL_DATE:
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return SQL_C_WCHAR;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return SQL_C_BINARY;
        default:
            return SQL_C_CHAR;
    }
}

// Widths in characters, with room for a sign where one can occur: -2147483648 takes 11. Decimals
// add two to their precision for the sign and the point, and types not listed use the column size.
SQLLEN display_size(SQLSMALLINT t, SQLULEN size) {
    switch (t) {
        case SQL_INTEGER:
            return 11;
        case SQL_SMALLINT:
            return 6;
        case SQL_TINYINT:
            return 4;
        case SQL_BIGINT:
            return 20;
        case SQL_BIT:
            return 1;
        case SQL_REAL:
            return 14;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return 24;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return static_cast<SQLLEN>(size) + 2;
        case SQL_DATE:
        case SQL_TYPE_DATE:
            return 10;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            return 8;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return 19;
        default:
            return static_cast<SQLLEN>(size);
    }
}

// Returns 0 for character, binary and unknown types, so 0 means that no fixed size applies and the
// application's buffer length must be used.
SQLLEN c_type_size(SQLSMALLINT c) {
    switch (c) {
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_LONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_SHORT:
            return 2;
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_TINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_DOUBLE:
            return 8;
        case SQL_C_NUMERIC:
            return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE:
            return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME:
            return sizeof(SQL_TIME_STRUCT);
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default:
            return 0;
    }
}

// Gives the general type of a descriptor, in which date, time and timestamp share SQL_DATETIME;
// datetime_subcode tells them apart.
SQLSMALLINT verbose_type(SQLSMALLINT t) {
    switch (t) {
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            return SQL_DATETIME;
        default:
            return t;
    }
}

// Accepts old and new codes alike. Types that are not date or time have the subcode 0.
SQLSMALLINT datetime_subcode(SQLSMALLINT t) {
    switch (t) {
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return SQL_CODE_DATE;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return SQL_CODE_TIME;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return SQL_CODE_TIMESTAMP;
        default:
            return 0;
    }
}

// ---- Values to the application ----------------------------------------------

std::string value_text(const zoq::Value &v) {
    if (auto *d = std::get_if<double>(&v)) {
        // Plain digits where they stay short, else the exponent form.
        double mag = std::fabs(*d);
        auto format = (mag == 0 || (mag >= 1e-5 && mag < 1e16)) ? std::chars_format::fixed
                                                                : std::chars_format::scientific;
        char buf[64];
        // Without a precision std::to_chars writes the shortest text that reads back as the same
        // double, so 0.1 stays "0.1", while 1e16 takes the exponent form "1e+16".
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, format);
        return ec == std::errc{} ? std::string(buf, end) : std::string();
    }
    if (zoq::is_null(v)) {
        return {};
    }
    return zoq::to_text(v);
}

Outcome to_c(const zoq::Value &v, const Target &t0) {
    // Works on a copy so that resolving the default type does not change the caller's target. The
    // pointers inside are shared, so offset, length and indicator still reach the caller.
    Target t = t0;
    if (t.c_type == SQL_C_DEFAULT) {
        t.c_type = c_type_of_value(v);
    }
    // Null is handled before the type is looked at, because it can be delivered to a target of any
    // type and needs no data buffer.
    if (zoq::is_null(v)) {
        SQLLEN *ind = t.ind ? t.ind : t.len;
        if (t.offset && *t.offset != 0) {
            return Outcome{SQL_NO_DATA, "", ""};
        }
        // Fails before the offset is marked, so the application can ask again with an indicator
        // and still receive the null.
        if (!ind) {
            return error("22002", "indicator variable required but not supplied");
        }
        *ind = SQL_NULL_DATA;
        if (t.offset) {
            *t.offset = std::numeric_limits<std::size_t>::max();
        }
        return {};
    }
    // Character targets branch off before the buffer check, as a null buffer is a valid way to ask
    // for their length.
    if (t.c_type == SQL_C_CHAR || t.c_type == SQL_C_WCHAR) {
        return put_chars(v, t);
    }
    if (t.offset) {
        // Fixed-size data comes whole, once.
        if (*t.offset != 0) {
            return Outcome{SQL_NO_DATA, "", ""};
        }
        *t.offset = std::numeric_limits<std::size_t>::max();
    }
    if (!t.buf) {
        return error("HY009", "invalid use of null pointer");
    }
    switch (t.c_type) {
        case SQL_C_SLONG:
        case SQL_C_LONG:
            return put_integer<std::int32_t>(v, t);
        case SQL_C_ULONG:
            return put_integer<std::uint32_t>(v, t);
        case SQL_C_SSHORT:
        case SQL_C_SHORT:
            return put_integer<std::int16_t>(v, t);
        case SQL_C_USHORT:
            return put_integer<std::uint16_t>(v, t);
        case SQL_C_STINYINT:
        case SQL_C_TINYINT:
            return put_integer<std::int8_t>(v, t);
        case SQL_C_UTINYINT:
            return put_integer<std::uint8_t>(v, t);
        case SQL_C_SBIGINT:
            return put_integer<std::int64_t>(v, t);
        case SQL_C_UBIGINT:
            return put_integer<std::uint64_t>(v, t);
        case SQL_C_BIT: {
            Outcome o;
            auto d = number_of(v, &o);
            if (!d) {
                return o;
            }
            // Checked before truncation: -0.5 would otherwise be cut to 0 and accepted. A value
            // such as 1.5 passes and is stored as 1 with the truncation warning.
            if (*d < 0 || *d >= 2) {
                return error("22003", "numeric value out of range");
            }
            return put_integer<std::uint8_t>(v, t);
        }
        case SQL_C_DOUBLE:
            return put_floating<double>(v, t);
        case SQL_C_FLOAT:
            return put_floating<float>(v, t);
        case SQL_C_NUMERIC:
            return put_numeric(v, t);
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE:
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME:
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
            return put_datetime(v, t);
        case SQL_C_BINARY:
            return error("HYC00", "binary data is not supported");
        default:
            return error("07006", "restricted data type attribute violation");
    }
}

// ---- Values from the application --------------------------------------------

ParamValue from_c(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void *buf, SQLLEN len) {
    // The type is settled after reading because the value may differ in kind from what was
    // declared: a 64-bit 3000000000 is read as a double and must be sent as SQL_DOUBLE.
    ParamValue p = read_param(c_type, sql_type, buf, len);
    p.param.sql_type = sent_sql_type(p.param.value, sql_type);
    return p;
}

// Numbers are labelled by the value they hold, whatever type was declared. Text keeps the declared
// type if it is in the list, and otherwise goes as SQL_VARCHAR, as text declared SQL_BIGINT does.
std::int16_t sent_sql_type(const zoq::Value &v, SQLSMALLINT sql_type) {
    switch (v.index()) {
        case 2:
            return SQL_INTEGER;
        case 3:
            return SQL_DOUBLE;
        case 4:
            // A full date-time declared as a time is labelled a timestamp, since it carries a date
            // as well.
            return agent_sql_type(sql_type) == SQL_DATE ? SQL_DATE : SQL_TIMESTAMP;
        default: {
            std::int16_t t = agent_sql_type(sql_type);
            switch (t) {
                case SQL_CHAR:
                case SQL_VARCHAR:
                case SQL_LONGVARCHAR:
                case SQL_DATE:
                case SQL_TIME:
                case SQL_TIMESTAMP:
                case SQL_INTEGER:
                case SQL_SMALLINT:
                case SQL_DOUBLE:
                case SQL_FLOAT:
                case SQL_REAL:
                case SQL_DECIMAL:
                case SQL_NUMERIC:
                    return t;
                default:
                    return SQL_VARCHAR;
            }
        }
    }
}

namespace {

ParamValue read_param(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void *buf, SQLLEN len) {
    std::int16_t st = agent_sql_type(sql_type);
    // Comes before the buffer check, so a null parameter may be bound without a buffer.
    if (len == SQL_NULL_DATA) {
        return ParamValue{{}, zoq::Param{zoq::Null{}, st ? st : std::int16_t{SQL_VARCHAR}}};
    }
    if (c_type == SQL_C_DEFAULT) {
        // Uses the declared type and not st, in which wide types have already become narrow ones;
        // with st a wide buffer would be read as bytes.
        c_type = default_c_type(sql_type);
    }
    if (!buf) {
        return param_error("HY009", "invalid use of null pointer");
    }
    switch (c_type) {
        case SQL_C_CHAR:
            return ParamValue{{}, zoq::Param{text_of(buf, len), st}};
        case SQL_C_WCHAR: {
            const auto *w = static_cast<const SQLWCHAR *>(buf);
            // The length is in bytes and wide_arg wants units. SQL_NTS is passed on untouched,
            // because halving it would turn it into an ordinary negative length and so into empty
            // text.
            SQLLEN units = len == SQL_NTS ? SQL_NTS : len / 2;
            return ParamValue{{}, zoq::Param{utf16_to_utf8(wide_arg(w, units)), st}};
        }
        case SQL_C_SLONG:
        case SQL_C_LONG:
            return integer_param(load<std::int32_t>(buf), st);
        case SQL_C_ULONG:
            return integer_param(load<std::uint32_t>(buf), st);
        case SQL_C_SSHORT:
        case SQL_C_SHORT:
            return integer_param(load<std::int16_t>(buf), st);
        case SQL_C_USHORT:
            return integer_param(load<std::uint16_t>(buf), st);
        case SQL_C_STINYINT:
        case SQL_C_TINYINT:
            return integer_param(load<std::int8_t>(buf), st);
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return integer_param(load<std::uint8_t>(buf), st);
        case SQL_C_SBIGINT:
            return integer_param(static_cast<long double>(load<std::int64_t>(buf)), st);
        case SQL_C_UBIGINT:
            return integer_param(static_cast<long double>(load<std::uint64_t>(buf)), st);
        case SQL_C_DOUBLE:
            return ParamValue{{}, zoq::Param{load<double>(buf), st}};
        case SQL_C_FLOAT:
            return ParamValue{{}, zoq::Param{static_cast<double>(load<float>(buf)), st}};
        case SQL_C_NUMERIC: {
            auto n = load<SQL_NUMERIC_STRUCT>(buf);
            long double v = numeric_value(n);
            // With no decimal places the number takes the integer path, including its 2^53 limit.
            // Otherwise it is sent as the nearest double.
            if (n.scale <= 0) {
                return integer_param(v, st);
            }
            return ParamValue{{}, zoq::Param{static_cast<double>(v), st}};
        }
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE: {
            auto d = load<SQL_DATE_STRUCT>(buf);
            return ParamValue{{}, zoq::Param{zoq::DateTime{d.year, d.month, d.day}, st}};
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME: {
            auto d = load<SQL_TIME_STRUCT>(buf);
            char text[16];
            // A time of day is sent as text, not as a date-time. The remainders hold each field to
            // two digits, so the eight characters and the terminator fit the array.
            std::snprintf(text, sizeof text, "%02u:%02u:%02u", d.hour % 100u, d.minute % 100u,
                          d.second % 100u);
            return ParamValue{{}, zoq::Param{std::string(text), st}};
        }
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            auto d = load<SQL_TIMESTAMP_STRUCT>(buf);
            // Refused rather than dropped, so that the application does not lose part of its value
            // unnoticed.
            if (d.fraction != 0) {
                return param_error("HYC00", "fractions of seconds cannot be sent to the server");
            }
            return ParamValue{
                {},
                zoq::Param{zoq::DateTime{d.year, d.month, d.day, d.hour, d.minute, d.second, 0},
                           st}};
        }
        case SQL_C_BINARY:
            return param_error("HYC00", "binary data cannot be sent to the server");
        default:
            return param_error("HY003", "invalid application buffer type");
    }
}

}  // namespace

}  // namespace zoqodbc

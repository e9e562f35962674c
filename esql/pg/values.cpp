/*
 * Carries values between the program's host variables and libpq. On the way out, encode_params()
 * turns slots and literals into text parameters whose pointers refer to strings kept in the same
 * Params. On the way in, fetch_pg_value() decodes a field, binary or text, into a tagged Value and
 * then stores it in the host type asked for. A decoded Value may only view the scratch string of
 * the FetchContext, so it must be stored before the next decode with that context. column_info()
 * and binary_decodable() describe result types and must stay in step with the decoders.
 */
#include "esql/pg/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "esql/dialect/syntax.h"

namespace esql::pg {
namespace {

// Server type numbers (pg_type.oid), fixed since the first releases.
enum : Oid {
    kBool = 16,
    kChar1 = 18,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kTextType = 25,
    kOid = 26,
    kFloat4 = 700,
    kFloat8 = 701,
    kUnknown = 705,
    kBpchar = 1042,
    kVarcharType = 1043,
    kDateType = 1082,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kInterval = 1186,
    kNumeric = 1700,
};

// The length reported for text columns whose type carries no length of its own.
constexpr short kDefaultTextLength = 2000;
constexpr int kVarHeader = 4;  // type modifiers of char(n)/varchar(n) are n + 4
constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000;
// Thirty years of 365 days plus the 7 leap days of 1972 to 1996: 10950 + 7. It moves the server's
// day count, which starts in 2000, to the 1970 base of civil_from_days().
constexpr int kDays1970To2000 = 10957;

bool is_date_type(Oid t) {
    return t == kTimestamp || t == kTimestampTz || t == kDateType;
}

// Assembles an unsigned value in network byte order; the caller casts it to the signed type of the
// same width. Bytes FF FE give 65534, which as int16 is -2. The cast to unsigned char keeps high
// bytes from being sign-extended.
std::uint64_t big_endian(const char *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t z, int &y, int &m, int &d) {
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
    // For 1970-01-01, z becomes 719468, which gives era 4, day 135080 of the era, year 369 of the
    // era and day 306 of that year; month index 10 then maps to January and the year to 1600 + 369
    // + 1.
    z += 719468;
    // Division truncates toward zero, so negative counts are shifted first to round down: -1
    // belongs to era -1, not 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year and so belong to the next civil year.
    y = static_cast<int>(era * 400 + yoe + (m <= 2 ? 1 : 0));
}

// A date from microseconds since 2000-01-01; false for +-infinity.
bool date_from_micros(std::int64_t us, dialect::Date &out) {
    // The two extreme values are the server's marks for -infinity and infinity, not moments to be
    // converted.
    if (us == std::numeric_limits<std::int64_t>::min() ||
        us == std::numeric_limits<std::int64_t>::max()) {
        return false;
    }
    std::int64_t days = us / kMicrosPerDay;
    std::int64_t rest = us % kMicrosPerDay;
    // Before 2000 the remainder is negative and must borrow a day: -1 microsecond becomes day -1
    // with 86399999999 left, that is 1999-12-31 23:59:59.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    civil_from_days(days + kDays1970To2000, out.year, out.month, out.day);
    const std::int64_t s = rest / 1000000;
    out.hour = static_cast<int>(s / 3600);
    out.minute = static_cast<int>(s / 60 % 60);
    out.second = static_cast<int>(s % 60);
    // Fractions of a second are already dropped, so half a second past midnight also counts as a
    // date without a time.
    out.has_time = s != 0;
    return true;
}

// The text of a binary numeric: digits in base 10000 with a weight.
std::string numeric_text(const char *p, int len) {
    // The header alone is four fields of two bytes each; shorter data gives an empty text.
    if (len < 8) {
        return "";
    }
    const int ndigits = static_cast<int>(big_endian(p, 2));
    // The power of 10000 that the first digit stands for. 12345.67 arrives as digits 1, 2345, 6700
    // with weight 1 and dscale 2, and is written as "1", "2345", "." and "67".
    const auto weight = static_cast<std::int16_t>(big_endian(p + 2, 2));
    const auto sign = static_cast<unsigned>(big_endian(p + 4, 2));
    const int dscale = static_cast<int>(big_endian(p + 6, 2));
    if (sign == 0xC000) {
        return "NaN";
    }
    // Positions outside the digits sent count as zero, because the server leaves out trailing zero
    // groups: 10000 is the single digit 1 with weight 1.
    auto digit = [&](int i) {
        return i >= 0 && i < ndigits && 8 + 2 * i + 2 <= len
                   ? static_cast<int>(big_endian(p + 8 + 2 * i, 2))
                   : 0;
    };
    std::string out = sign == 0x4000 ? "-" : "";
    // A value below 1 has no integer groups, so its leading zero is written here.
    if (weight < 0) {
        out += '0';
    }
    char group[8];
    for (int i = 0; i <= weight; ++i) {
        // Only the first group goes without leading zeros; the later ones must fill four places or
        // the value would shrink.
        std::snprintf(group, sizeof group, i == 0 ? "%d" : "%04d", digit(i));
        out += group;
    }
    if (dscale > 0) {
        out += '.';
        std::string frac;
        // Starts right after the units group. With a weight of -2 the first index is -1, which
        // yields the "0000" that belongs before the first digit sent.
        for (int i = weight + 1; static_cast<int>(frac.size()) < dscale; ++i) {
            std::snprintf(group, sizeof group, "%04d", digit(i));
            frac += group;
        }
        // Groups come four places at a time, so the surplus is cut: 0.05 has the group "0500" and
        // dscale 2, which leaves "05".
        out += frac.substr(0, static_cast<size_t>(dscale));
    }
    return out;
}

// A float as SQLite writes a real: 15 significant digits, always with a
// point or an exponent.
std::string real_text(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    // The letters i and n keep "inf" and "nan" from getting a ".0". A plain 3 becomes "3.0", and
    // 1e+20 becomes "1.0e+20" below.
    if (s.find_first_of(".ein") == std::string::npos) {
        s += ".0";
    } else if (size_t e = s.find('e'); e != std::string::npos && s.find('.') == std::string::npos) {
        s.insert(e, ".0");
    }
    return s;
}

// One fetched value, decoded.
struct Value {
    // The kind tells which field to read: i for integer, d for real, both d and s for number, s
    // for text. The view s points into the result or into FetchContext::scratch and owns nothing.
    enum Kind { integer, real, number, text, out_of_range } kind = text;
    std::int64_t i = 0;
    double d = 0;
    std::string_view s; /* text, or a number's digits */
};

// Returns false when a checked length does not fit the type, which fetch_pg_value() reports as a
// conversion error. Text kinds rely on Value starting out as text.
bool decode_binary(const char *p, int len, Oid type, Value &v, FetchContext &ctx) {
    switch (type) {
        case kBool:
            v.kind = Value::integer;
            v.i = len > 0 && p[0] != 0;
            return true;
        case kInt2:
            v.kind = Value::integer;
            v.i = static_cast<std::int16_t>(big_endian(p, 2));
            return len == 2;
        case kInt4:
            v.kind = Value::integer;
            v.i = static_cast<std::int32_t>(big_endian(p, 4));
            return len == 4;
        case kOid:
            v.kind = Value::integer;
            // An oid is unsigned, so values above 2147483647 must not turn negative.
            v.i = static_cast<std::uint32_t>(big_endian(p, 4));
            return len == 4;
        case kInt8:
            v.kind = Value::integer;
            v.i = static_cast<std::int64_t>(big_endian(p, 8));
            return len == 8;
        case kFloat4: {
            const auto bits = static_cast<std::uint32_t>(big_endian(p, 4));
            float f;
            // The bits are copied, not converted: the integer holds the IEEE pattern of the float.
            std::memcpy(&f, &bits, 4);
            v.kind = Value::real;
            v.d = f;
            return len == 4;
        }
        case kFloat8: {
            const std::uint64_t bits = big_endian(p, 8);
            std::memcpy(&v.d, &bits, 8);
            v.kind = Value::real;
            return len == 8;
        }
        case kNumeric:
            // Both forms are kept: a character target gets the exact digits, a numeric target the
            // double.
            ctx.scratch = numeric_text(p, len);
            v.kind = Value::number;
            v.s = ctx.scratch;
            v.d = std::strtod(ctx.scratch.c_str(), nullptr);
            return true;
        case kTimestamp:
        case kTimestampTz:
        case kDateType: {
            const std::int64_t us =
                type == kDateType ? static_cast<std::int32_t>(big_endian(p, 4)) * kMicrosPerDay
                                  : static_cast<std::int64_t>(big_endian(p, 8));
            dialect::Date date;
            const bool finite = date_from_micros(us, date);
            // Ingres dates run from year 1 to 9999; arithmetic may leave them.
            if (finite && (date.year < 1 || date.year > 9999)) {
                v.kind = Value::out_of_range;
                return true;
            }
            // A timestamp of -infinity, the form date_parameter() gives the empty date, comes back
            // as an empty text.
            ctx.scratch = finite ? dialect::format_date(date, ctx.date_style) : "";
            v.s = ctx.scratch;
            return true;
        }
        case kInterval: {
            // Microseconds, days and months; a difference of dates has no months.
            if (len != 16) {
                return false;
            }
            const auto us = static_cast<std::int64_t>(big_endian(p, 8));
            const auto days = static_cast<std::int32_t>(big_endian(p + 8, 4));
            const auto months = static_cast<std::int32_t>(big_endian(p + 12, 4));
            // A month counts as 30 days and fractions of a second are dropped. One day and two
            // hours is 86400 + 7200 = 93600 seconds.
            const long long seconds =
                (static_cast<long long>(months) * 30 + days) * 86400 + us / 1000000;
            ctx.scratch = dialect::format_interval(seconds, true);
            v.s = ctx.scratch;
            return true;
        }
        default:
            // The remaining types are passed on byte for byte, as a view into the result.
            v.s = std::string_view(p, static_cast<size_t>(len));
            return true;
    }
}

// A value sent as text: numbers as numbers, dates in the session's style.
void decode_text(const char *p, int len, Oid type, Value &v, FetchContext &ctx) {
    v.s = std::string_view(p, static_cast<size_t>(len));
    if (is_date_type(type)) {
        // The server writes every timestamp with its time; midnight shows
        // the date alone, as a binary one does.
        dialect::Date date;
        const bool ok = dialect::parse_date(v.s, date);
        // The stored empty date is the one text allowed to fail parsing here; it becomes an empty
        // text below.
        if (!ok && v.s != "-infinity") {
            v.kind = Value::out_of_range;
            return;
        }
        date.has_time = date.hour != 0 || date.minute != 0 || date.second != 0;
        ctx.scratch = ok ? dialect::format_date(date, ctx.date_style) : "";
        v.s = ctx.scratch;
    } else if (type == kInt2 || type == kInt4 || type == kInt8 || type == kOid) {
        // Digits that do not parse stay text, so a character target still gets them.
        v.kind = text_int(v.s, v.i) ? Value::integer : Value::text;
    } else if (type == kFloat4 || type == kFloat8 || type == kNumeric) {
        v.kind =
            text_double(v.s, v.d) ? (type == kNumeric ? Value::number : Value::real) : Value::text;
    }
}

int store_integer(const Value &v, int len, void *data) {
    switch (v.kind) {
        case Value::integer:
            return store_int(v.i, len, data);
        case Value::real:
        case Value::number:
            // A fraction is refused, not rounded: 2.0 is stored as 2, while 2.5, NaN and the
            // infinities are conversion errors.
            if (!std::isfinite(v.d) || std::trunc(v.d) != v.d) {
                return IIERR_CONVERSION;
            }
            // Must come before the cast, which is undefined outside the range of the type. The
            // upper bound is 2^63 itself and is excluded, because the largest int64 has no exact
            // double.
            if (!(v.d >= -9223372036854775808.0 && v.d < 9223372036854775808.0)) {
                return IIERR_OUT_OF_RANGE;
            }
            return store_int(static_cast<std::int64_t>(v.d), len, data);
        case Value::text: {
            std::int64_t i;
            return text_int(v.s, i) ? store_int(i, len, data) : IIERR_CONVERSION;
        }
        case Value::out_of_range:
            return IIERR_OUT_OF_RANGE;
    }
    return IIERR_CONVERSION;
}

int store_float(const Value &v, int len, void *data) {
    double d = v.d;
    switch (v.kind) {
        case Value::integer:
            d = static_cast<double>(v.i);
            // Beyond 2^53 a double would change the value.
            if (!(d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v.i)) {
                return IIERR_OUT_OF_RANGE;
            }
            break;
        case Value::real:
        case Value::number:
            break;
        case Value::text:
            if (!text_double(v.s, d)) {
                return IIERR_CONVERSION;
            }
            break;
        case Value::out_of_range:
            return IIERR_OUT_OF_RANGE;
    }
    // NaN and the infinities are never stored in a host float.
    return std::isfinite(d) ? store_double(d, len, data) : IIERR_OUT_OF_RANGE;
}

// A text for a date parameter in the ISO form the server reads alike
// whatever its DateStyle; the empty date is -infinity. A text that is no
// date goes as it is, for the server to refuse.
std::string date_parameter(const std::string &text) {
    dialect::Date date;
    // An empty or all-blank text is the empty date and must be caught before parse_date() is
    // asked.
    if (text.find_first_not_of(" \t") == std::string::npos) {
        return "-infinity";
    }
    return dialect::parse_date(text, date) ? dialect::canonical_date(date) : text;
}

// A date parameter's text, or IIERR_DATE_FORMAT_BAD for a word the server
// would read as a date where Ingres reads none.
int date_parameter(const std::string &text, std::string &out, std::string &detail) {
    if (is_server_date_word(text)) {
        detail = "'" + text + "' is not a valid date";
        return IIERR_DATE_FORMAT_BAD;
    }
    out = date_parameter(text);
    return 0;
}

}  // namespace

// Blanks around the word and its case do not matter: " Today " matches. The whole text must be one
// of the words.
bool is_server_date_word(std::string_view text) {
    static constexpr std::string_view kWords[] = {"allballs", "epoch", "infinity", "-infinity",
                                                  "now",      "today", "tomorrow", "yesterday"};
    const std::string word = dialect::ascii_lower(dialect::trim_blanks(text));
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Slots take the positions 0 to n - 1 and literals follow from n on. Returns 0, or an error number
// with detail set, in which case out is only partly filled.
int encode_params(const IISQLVAR *slots, int n, const std::vector<Oid> &types,
                  const std::vector<std::string> &literals, Params &out, std::string &detail) {
    const size_t all = static_cast<size_t>(n) + literals.size();
    // Both vectors get their full size here because values points into the strings of texts;
    // growing texts later would move them and leave those pointers dangling. The Params must
    // outlive the call that sends them.
    out.texts.assign(all, std::string());
    // A null pointer is how libpq is told of an SQL NULL, so a position left untouched is sent as
    // NULL.
    out.values.assign(all, nullptr);
    // The type list may be shorter than the parameters; a position beyond it is not treated as a
    // date.
    auto is_date_parameter = [&](size_t i) { return i < types.size() && is_date_type(types[i]); };
    for (size_t j = 0; j < literals.size(); ++j) {
        const size_t i = static_cast<size_t>(n) + j;
        out.texts[i] = literals[j];
        if (is_date_parameter(i)) {
            if (int e = date_parameter(literals[j], out.texts[i], detail)) {
                return e;
            }
        }
        out.values[i] = out.texts[i].c_str();
    }
    for (int i = 0; i < n; ++i) {
        const IISQLVAR &v = slots[i];
        std::string &text = out.texts[static_cast<size_t>(i)];
        // A negative type marks a slot with an indicator, and a negative indicator means NULL.
        // This comes before the data check, so a NULL needs no data pointer.
        if (v.sqltype < 0 && v.sqlind && *v.sqlind < 0) {
            continue;
        }
        if (!v.sqldata) {
            detail = "parameter " + std::to_string(i + 1) + " has no data";
            return IIERR_BAD_DESCRIPTOR;
        }
        bool ok = true;
        switch (std::abs(v.sqltype)) {
            case IISQ_CHA_TYPE:
            case IISQ_CHR_TYPE:
                text = slot_text(v);
                if (is_date_parameter(static_cast<size_t>(i))) {
                    // The copy keeps the input apart from the string that receives the result.
                    if (int e = date_parameter(std::string(text), text, detail)) {
                        return e;
                    }
                }
                break;
            case IISQ_INT_TYPE: {
                std::int64_t x;
                ok = read_int(v, x);
                text = std::to_string(x);
                break;
            }
            case IISQ_FLT_TYPE: {
                double d;
                ok = read_float(v, d);
                char buf[32];
                // Writes the shortest digits that read back as the same double, with a point
                // whatever the locale. A failed read formats 0.0 instead of the unset d, and the
                // error follows below.
                auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ok ? d : 0.0);
                text.assign(buf, ec == std::errc() ? end : buf);
                break;
            }
            default:
                ok = false;
        }
        if (!ok) {
            detail = "parameter " + std::to_string(i + 1) + " of type " +
                     std::to_string(v.sqltype) + " and length " + std::to_string(v.sqllen);
            return IIERR_BAD_HOST_TYPE;
        }
        // The pointer is taken only once the text is final, since assigning to the string may move
        // its buffer.
        out.values[static_cast<size_t>(i)] = text.c_str();
    }
    return 0;
}

dialect::ColumnInfo column_info(Oid type, int modifier, bool nullable) {
    // A varchar(10) arrives with modifier 14 and gives 10. A negative modifier means that no
    // length was declared.
    const short n = modifier >= kVarHeader ? static_cast<short>(modifier - kVarHeader) : 0;
    switch (type) {
        case kBool:
            return {dialect::kInteger, 1, nullable};
        case kInt2:
            return {dialect::kInteger, 2, nullable};
        case kInt4:
            return {dialect::kInteger, 4, nullable};
        case kInt8:
        // An oid needs eight bytes because its unsigned 32 bits do not fit a signed four-byte
        // integer.
        case kOid:
            return {dialect::kInteger, 8, nullable};
        case kFloat4:
            return {dialect::kFloat, 4, nullable};
        case kFloat8:
            return {dialect::kFloat, 8, nullable};
        case kNumeric:
            // A numeric without declared precision has no scale to report, so it is described as
            // an eight-byte float.
            if (modifier < kVarHeader) {
                return {dialect::kFloat, 8, nullable};
            }
            // Precision sits in the upper 16 bits and scale in the lower. numeric(14,2) has
            // modifier 917510; less 4 that is 917506, or 14 * 65536 + 2.
            return {dialect::kDecimal, static_cast<short>((modifier - kVarHeader) >> 16), nullable,
                    static_cast<short>((modifier - kVarHeader) & 0xffff)};
        case kDateType:
        case kTimestamp:
        case kTimestampTz:
            return {dialect::kDate, 12, nullable};
        case kChar1:
            return {dialect::kChar, 1, nullable};
        case kBpchar:
            return {dialect::kChar, modifier >= kVarHeader ? n : kDefaultTextLength, nullable};
        case kName:
            return {dialect::kVarchar, 64, nullable};
        case kVarcharType:
            return {dialect::kVarchar, modifier >= kVarHeader ? n : kDefaultTextLength, nullable};
        default:
            return {dialect::kVarchar, kDefaultTextLength, nullable};
    }
}

// A type may be listed only if decode_binary() has a case for it or its binary form is its plain
// text, because the default there hands the raw bytes on as text.
bool binary_decodable(Oid type) {
    switch (type) {
        case kBool:
        case kChar1:
        case kName:
        case kInt8:
        case kInt2:
        case kInt4:
        case kTextType:
        case kOid:
        case kFloat4:
        case kFloat8:
        case kUnknown:
        case kBpchar:
        case kVarcharType:
        case kDateType:
        case kTimestamp:
        case kTimestampTz:
        case kInterval:
        case kNumeric:
            return true;
        default:
            return false;
    }
}

// Stores one field in a host variable and returns 0 or an error number. NULL is settled first,
// then the field is decoded by its wire format, then converted to the host type.
int fetch_pg_value(const PGresult *r, int row, int col, short type, int len, void *data, short *ind,
                   FetchContext &ctx, std::string &detail) {
    auto column = [&] { return std::string("column ") + PQfname(r, col); };
    if (PQgetisnull(r, row, col)) {
        // A NULL needs an indicator to be told apart from a value; with one, it needs no buffer.
        if (!ind) {
            detail = column();
            return IIERR_NULL_NO_INDICATOR;
        }
        *ind = -1;
        return 0;
    }
    if (ind) {
        *ind = 0;
    }
    if (!data) {
        detail = column() + " has no buffer";
        return IIERR_BAD_DESCRIPTOR;
    }
    const char *p = PQgetvalue(r, row, col);
    const int plen = PQgetlength(r, row, col);
    const Oid t = PQftype(r, col);
    Value v;
    if (PQfformat(r, col) == 1) {
        if (!decode_binary(p, plen, t, v, ctx)) {
            detail = column();
            return IIERR_CONVERSION;
        }
    } else {
        decode_text(p, plen, t, v, ctx);
    }
    int e = 0;
    // Checked before the host type, so a date outside years 1 to 9999 gives the same error
    // whatever the target.
    if (v.kind == Value::out_of_range) {
        detail = column();
        return IIERR_DATE_VALUE;
    }
    switch (std::abs(type)) {
        case IISQ_CHA_TYPE:
        case IISQ_CHR_TYPE: {
            // A negative length would turn into a huge size in the cast below.
            if (len < 0) {
                return IIERR_BAD_DESCRIPTOR;
            }
            // Stays empty for texts, dates and numerics, which are stored from v.s. Integers and
            // reals are formatted again from their value, so both wire formats give the same text.
            std::string number;
            if (v.kind == Value::integer) {
                number = std::to_string(v.i);
            } else if (v.kind == Value::real) {
                number = real_text(v.d);
            }
            store_text(number.empty() ? v.s : std::string_view(number), static_cast<size_t>(len),
                       static_cast<char *>(data), ctx);
            return 0;
        }
        case IISQ_INT_TYPE:
            e = store_integer(v, len, data);
            break;
        case IISQ_FLT_TYPE:
            e = store_float(v, len, data);
            break;
        default:
            e = IIERR_BAD_HOST_TYPE;
    }
    if (e) {
        detail = column();
    }
    return e;
}

}  // namespace esql::pg

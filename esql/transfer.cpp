/*
 * Moves values both ways between host slots and SQLite, with each failure turned into a return
 * value. On input, bind_descriptor() checks the counts and hands each slot to bind_slot(), which
 * decodes it through slot_text(), read_int() or read_float(). On output, fetch_value() settles
 * NULL first, then converts by the stored type through the value_ helpers and writes through the
 * store_ functions. The caller's FetchContext is the only state kept between calls: it holds the
 * date style, the scratch string behind date texts and the truncation flag.
 */
#include "esql/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace esql {

// The view points into the host buffer and keeps trailing blanks. With sqllen 10, "abc" and a NUL
// gives 3 bytes, and ten bytes without a NUL give all 10. With sqllen zero or negative only a NUL
// ends the text, so one must be present.
std::string_view slot_text(const IISQLVAR &v) {
    const char *p = v.sqldata;
    size_t n = v.sqllen > 0 ? strnlen(p, static_cast<size_t>(v.sqllen)) : std::strlen(p);
    return {p, n};
}

// Narrow values are sign-extended: the 2-byte value -1 becomes the 64-bit -1. memcpy is used
// because a host buffer need not be aligned for the wider types.
bool read_int(const IISQLVAR &v, int64_t &out) {
    switch (v.sqllen) {
        case 1:
            out = *reinterpret_cast<const int8_t *>(v.sqldata);
            return true;
        case 2: {
            int16_t x;
            std::memcpy(&x, v.sqldata, 2);
            out = x;
            return true;
        }
        case 4: {
            int32_t x;
            std::memcpy(&x, v.sqldata, 4);
            out = x;
            return true;
        }
        case 8:
            std::memcpy(&out, v.sqldata, 8);
            return true;
        default:
            return false;
    }
}

bool read_float(const IISQLVAR &v, double &out) {
    if (v.sqllen == 4) {
        float f;
        std::memcpy(&f, v.sqldata, 4);
        out = f;
        return true;
    }
    if (v.sqllen == 8) {
        std::memcpy(&out, v.sqldata, 8);
        return true;
    }
    return false;
}

namespace {

// Only spaces and tabs count as blanks. The trailing ones matter most: strtoll and strtod stop at
// them, and the end-of-text tests in text_int() and text_double() would then refuse the number.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

// `out` is written only on success. The copy into a string supplies the NUL that strtoll needs and
// a view does not promise.
bool text_int(std::string_view s, int64_t &out) {
    std::string text(trim_blanks(s));
    // Without this test an empty text would pass as 0, since strtoll then stops at once on the
    // terminator.
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    // strtoll reports overflow through errno but never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed: "12.5" stops at the point and is refused, not cut to 12.
    if (errno != 0 || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

// Unlike text_int(), this may change `out` even when it returns false. "1e999" becomes infinity
// and is refused by the finite test, as are the words "inf" and "nan" that strtod accepts.
bool text_double(std::string_view s, double &out) {
    std::string text(trim_blanks(s));
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

namespace {

// A fetched value as a 64-bit integer; false when it is not a whole number.
// Values come from sqlite3_column_value(): one column call per value.
bool value_int(sqlite3_value *val, int64_t &out) {
    switch (sqlite3_value_type(val)) {
        case SQLITE_INTEGER:
            out = sqlite3_value_int64(val);
            return true;
        case SQLITE_FLOAT: {
            double d = sqlite3_value_double(val);
            // The upper bound is exclusive because 2^63 is a double but not an int64_t, while
            // -2^63 is both. The range is tested before the cast, which would be undefined outside
            // it, and the negated form also refuses NaN.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
                return false;
            }
            out = static_cast<int64_t>(d);
            return true;
        }
        case SQLITE_TEXT:
            return text_int(reinterpret_cast<const char *>(sqlite3_value_text(val)), out);
        default:
            return false;
    }
}

bool value_double(sqlite3_value *val, double &out) {
    switch (sqlite3_value_type(val)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            out = sqlite3_value_double(val);
            return true;
        case SQLITE_TEXT:
            return text_double(reinterpret_cast<const char *>(sqlite3_value_text(val)), out);
        default:
            return false;
    }
}

// False for an integer that a double cannot hold exactly (beyond 2^53).
bool exact_as_double(sqlite3_value *val, double d) {
    if (sqlite3_value_type(val) != SQLITE_INTEGER) {
        return true;
    }
    const int64_t i = sqlite3_value_int64(val);
    constexpr int64_t kExact = int64_t{1} << 53;
    // Beyond 2^53 the value must survive the round trip: 2^53 + 1 becomes 2^53 as a double and
    // fails, 2^53 + 2 comes back unchanged and passes. The largest int64_t rounds up to 2^63, so
    // `d` is compared first to keep the cast defined.
    return (i >= -kExact && i <= kExact) ||
           (d < 9223372036854775808.0 && static_cast<int64_t>(d) == i);
}

// Both limits are included, so int8_t takes -128 to 127.
template <typename T>
bool fits(int64_t v) {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

}  // namespace

// The range is checked before anything is written, so a refused value leaves the host variable as
// it was. Eight bytes need no check.
int store_int(int64_t v, int len, void *data) {
    switch (len) {
        case 1:
            if (!fits<int8_t>(v)) {
                return IIERR_OUT_OF_RANGE;
            }
            *static_cast<int8_t *>(data) = static_cast<int8_t>(v);
            return 0;
        case 2: {
            if (!fits<int16_t>(v)) {
                return IIERR_OUT_OF_RANGE;
            }
            int16_t x = static_cast<int16_t>(v);
            std::memcpy(data, &x, 2);
            return 0;
        }
        case 4: {
            if (!fits<int32_t>(v)) {
                return IIERR_OUT_OF_RANGE;
            }
            int32_t x = static_cast<int32_t>(v);
            std::memcpy(data, &x, 4);
            return 0;
        }
        case 8:
            std::memcpy(data, &v, 8);
            return 0;
        default:
            return IIERR_BAD_HOST_TYPE;
    }
}

int store_double(double d, int len, void *data) {
    if (len == 8) {
        std::memcpy(data, &d, 8);
        return 0;
    }
    if (len != 4) {
        return IIERR_BAD_HOST_TYPE;
    }
    // Checked before narrowing, since converting a double outside float's range is undefined.
    // Infinity is refused here too; mere loss of precision is accepted.
    if (std::fabs(d) > FLT_MAX) {
        return IIERR_OUT_OF_RANGE;
    }
    float f = static_cast<float>(d);
    std::memcpy(data, &f, 4);
    return 0;
}

namespace {

// The text call must come before the byte count, because it may convert the value and so change
// its length. The result points either into SQLite's value or into ctx.scratch, which the next
// date overwrites, so it has to be copied out at once. A date that format_date() declines is
// passed on as stored.
std::string_view value_text(sqlite3_value *val, const ColumnForm &form, FetchContext &ctx) {
    const char *p = reinterpret_cast<const char *>(sqlite3_value_text(val));
    std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(val)));
    if (form.is_date && dialect::format_date(text, ctx.date_style, ctx.scratch)) {
        return ctx.scratch;
    }
    return text;
}

}  // namespace

// `room` leaves out the NUL, so `out` must hold room + 1 bytes: "Hello" with room 3 stores "Hel"
// and a NUL. The flag is only ever set here, so it gathers over several columns until the caller
// clears it.
void store_text(std::string_view text, size_t room, char *out, FetchContext &ctx) {
    size_t n = text.size();
    if (n > room) {
        n = room;
        ctx.truncated = true;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

namespace {

// Falls back to the 1-based position when SQLite gives no name, so column 0 is reported as "1".
std::string column_name(sqlite3_stmt *st, int col) {
    const char *name = sqlite3_column_name(st, col);
    return name ? name : std::to_string(col + 1);
}

int bad_host_type(int index, const IISQLVAR &v, std::string &detail) {
    detail = "parameter " + std::to_string(index) + " of type " + std::to_string(v.sqltype) +
             " and length " + std::to_string(v.sqllen);
    return IIERR_BAD_HOST_TYPE;
}

}  // namespace

int describe_columns(IISQLDA *da, const std::vector<dialect::ColumnInfo> &columns,
                     const std::function<std::string_view(int)> &name) {
    if (!da || da->sqln < 0) {
        return IIERR_BAD_DESCRIPTOR;
    }
    const int n = static_cast<int>(columns.size());
    // sqld gets the full column count even when there are fewer slots: 5 columns with sqln 3 set
    // sqld to 5 and fill 3 slots, which tells the caller how many are needed.
    da->sqld = static_cast<short>(n);
    for (int i = 0; i < n && i < da->sqln; ++i) {
        IISQLVAR &v = da->sqlvar[i];
        const dialect::ColumnInfo &c = columns[static_cast<size_t>(i)];
        v.sqltype = c.nullable ? static_cast<short>(-c.type) : c.type;
        v.sqllen = c.length;
        const std::string_view col = name(i);
        const size_t len = std::min(col.size(), sizeof v.sqlname.sqlnamec);
        // A name that fills the field has no NUL after it, so readers must go by sqlnamel.
        std::memset(v.sqlname.sqlnamec, 0, sizeof v.sqlname.sqlnamec);
        std::memcpy(v.sqlname.sqlnamec, col.data(), len);
        v.sqlname.sqlnamel = static_cast<short>(len);
    }
    return 0;
}

int bind_slot(sqlite3_stmt *st, int index, const IISQLVAR &v, std::string &detail) {
    // NULL is decided before the data pointer is looked at, so a NULL slot may have no buffer. A
    // positive type ignores its indicator.
    if (v.sqltype < 0 && v.sqlind && *v.sqlind < 0) {
        return sqlite3_bind_null(st, index) == SQLITE_OK ? 0 : IIERR_SQL;
    }
    if (!v.sqldata) {
        detail = "parameter " + std::to_string(index) + " has no data";
        return IIERR_BAD_DESCRIPTOR;
    }
    int rc;
    switch (std::abs(v.sqltype)) {
        case IISQ_CHA_TYPE:
        case IISQ_CHR_TYPE: {
            std::string_view text = slot_text(v);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the host may reuse its buffer before
            // the statement is stepped.
            rc = sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        case IISQ_INT_TYPE: {
            int64_t x;
            if (!read_int(v, x)) {
                return bad_host_type(index, v, detail);
            }
            rc = sqlite3_bind_int64(st, index, x);
            break;
        }
        case IISQ_FLT_TYPE: {
            double d;
            if (!read_float(v, d)) {
                return bad_host_type(index, v, detail);
            }
            rc = sqlite3_bind_double(st, index, d);
            break;
        }
        default:
            return bad_host_type(index, v, detail);
    }
    return rc == SQLITE_OK ? 0 : IIERR_NO_MEMORY;
}

int bind_descriptor(sqlite3_stmt *st, const IISQLDA *da, std::string &detail) {
    int given = da ? da->sqld : 0;
    int wanted = sqlite3_bind_parameter_count(st);
    // Done before the loop, which trusts sqld as the number of slots it may read from sqlvar.
    if (da && (da->sqld < 0 || da->sqld > da->sqln)) {
        detail = "sqld " + std::to_string(da->sqld) + " with sqln " + std::to_string(da->sqln);
        return IIERR_BAD_DESCRIPTOR;
    }
    if (given != wanted) {
        detail = std::to_string(given) + " given, " + std::to_string(wanted) + " expected";
        return IIERR_PARAMETER_COUNT;
    }
    for (int i = 0; i < given; ++i) {
        // Slots count from 0, SQLite parameters from 1. The first failure stops the loop and
        // leaves the earlier parameters bound.
        if (int e = bind_slot(st, i + 1, da->sqlvar[i], detail)) {
            return e;
        }
    }
    return 0;
}

int fetch_value(sqlite3_stmt *st, int col, const ColumnForm &form, short type, int len, void *data,
                short *ind, FetchContext &ctx, std::string &detail) {
    sqlite3_value *val = sqlite3_column_value(st, col);
    // For NULL only the indicator is written; the host variable keeps its old contents.
    if (sqlite3_value_type(val) == SQLITE_NULL) {
        if (!ind) {
            detail = "column " + column_name(st, col);
            return IIERR_NULL_NO_INDICATOR;
        }
        *ind = -1;
        return 0;
    }
    if (ind) {
        *ind = 0;
    }
    if (!data) {
        detail = "column " + column_name(st, col) + " has no buffer";
        return IIERR_BAD_DESCRIPTOR;
    }
    int e = 0;
    switch (std::abs(type)) {
        case IISQ_CHA_TYPE:
        case IISQ_CHR_TYPE:
            // A negative length would turn into a huge room when cast to size_t.
            if (len < 0) {
                return IIERR_BAD_DESCRIPTOR;
            }
            store_text(value_text(val, form, ctx), static_cast<size_t>(len),
                       static_cast<char *>(data), ctx);
            return 0;
        case IISQ_INT_TYPE: {
            int64_t v;
            // 1e19 is whole but too large and gives out of range; 1.5 gives a conversion error,
            // and so does any text that text_int() refuses, even one that is merely too long.
            if (value_int(val, v)) {
                e = store_int(v, len, data);
            } else {
                // A whole real beyond 64 bits is an integer overflow.
                const double d = sqlite3_value_double(val);
                e = sqlite3_value_type(val) == SQLITE_FLOAT && std::isfinite(d) &&
                            std::trunc(d) == d
                        ? IIERR_OUT_OF_RANGE
                        : IIERR_CONVERSION;
            }
            break;
        }
        case IISQ_FLT_TYPE: {
            double d;
            // The order of the tests picks the error: not a number first, then an integer the
            // double would alter, then a real of 2^63 or more in an integer column, then infinity.
            // So 1e19 is refused when form.is_integer is set and stored in an 8-byte slot
            // otherwise.
            e = !value_double(val, d) ? IIERR_CONVERSION
                : !exact_as_double(val, d) ||
                        (form.is_integer && sqlite3_value_type(val) == SQLITE_FLOAT &&
                         !(std::fabs(d) < 9223372036854775808.0))
                    ? IIERR_OUT_OF_RANGE
                : !std::isfinite(d) ? IIERR_OUT_OF_RANGE  // an overflow made it infinite
                                    : store_double(d, len, data);
            break;
        }
        default:
            e = IIERR_BAD_HOST_TYPE;
    }
    if (e) {
        detail = "column " + column_name(st, col);
    }
    return e;
}

}  // namespace esql

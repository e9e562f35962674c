/*
** Date values: the accepted input forms, the stored form, output in the
** session's style, the "ingresdate" collation and the SQL functions that
** make, check and take apart dates.
*/
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

bool valid(const Date &d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days_in_month(d.year, d.month) && d.hour >= 0 && d.hour <= 23 &&
           d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

/* Reads fields of a date text left to right. */
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}

    /* A number of min..max digits, after optional blanks (fields may be
    ** blank-padded as printf's %2d writes them). */
    bool number(int min_digits, int max_digits, int &out) {
        while (i_ < s_.size() && s_[i_] == ' ') {
            ++i_;
        }
        int n = 0, v = 0;
        while (i_ < s_.size() && n < max_digits &&
               std::isdigit(static_cast<unsigned char>(s_[i_]))) {
            v = v * 10 + (s_[i_++] - '0');
            ++n;
        }
        out = v;
        return n >= min_digits;
    }
    bool literal(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool month_name(int &out) {
        if (i_ + 3 > s_.size()) {
            return false;
        }
        for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
            if (iequals(s_.substr(i_, 3), kMonthNames[m])) {
                i_ += 3;
                out = static_cast<int>(m) + 1;
                return true;
            }
        }
        return false;
    }
    /* One or more blanks, or a 'T' as in ISO time stamps. */
    bool time_separator() {
        if (literal('T')) {
            return true;
        }
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] == ' ') {
            ++i_;
        }
        return i_ > start;
    }
    bool done() const { return i_ == s_.size(); }
    std::size_t at() const { return i_; }
    void rewind(std::size_t at) { i_ = at; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool parse_day_part(Cursor &c, Date &d) {
    const std::size_t start = c.at();
    // dd.mm.yyyy
    if (c.number(1, 2, d.day) && c.literal('.') && c.number(1, 2, d.month) && c.literal('.') &&
        c.number(4, 4, d.year)) {
        return true;
    }
    c.rewind(start);
    // dd/mm/yyyy
    if (c.number(1, 2, d.day) && c.literal('/') && c.number(1, 2, d.month) && c.literal('/') &&
        c.number(4, 4, d.year)) {
        return true;
    }
    c.rewind(start);
    // dd-mmm-yyyy
    if (c.number(1, 2, d.day) && c.literal('-') && c.month_name(d.month) && c.literal('-') &&
        c.number(4, 4, d.year)) {
        return true;
    }
    c.rewind(start);
    // yyyy-mm-dd
    return c.number(4, 4, d.year) && c.literal('-') && c.number(1, 2, d.month) && c.literal('-') &&
           c.number(1, 2, d.day);
}

bool parse_time_part(Cursor &c, Date &d) {
    if (!c.number(1, 2, d.hour) || !c.literal(':') || !c.number(1, 2, d.minute)) {
        return false;
    }
    if (c.literal(':') && !c.number(1, 2, d.second)) {
        return false;
    }
    d.has_time = true;
    return true;
}

bool blank(std::string_view s) {
    return trim_blanks(s).empty();
}

auto key(const Date &d) {
    return std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second);
}

/* Collation "ingresdate": empty dates first, then dates by calendar value,
** then anything that is no date, bytewise. A total order, so it can back an
** index even if a value slipped past the column's check. */
int compare_dates(void *, int na, const void *a, int nb, const void *b) {
    const std::string_view sa(static_cast<const char *>(a), static_cast<std::size_t>(na));
    const std::string_view sb(static_cast<const char *>(b), static_cast<std::size_t>(nb));
    auto rank = [](std::string_view s, Date &d) { return blank(s) ? 0 : parse_date(s, d) ? 1 : 2; };
    Date da, db;
    const int ra = rank(sa, da), rb = rank(sb, db);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    if (ra == 0) {
        return 0;
    }
    if (ra == 1) {
        return key(da) < key(db) ? -1 : key(db) < key(da) ? 1 : 0;
    }
    return sa.compare(sb);
}

void error_not_a_date(sqlite3_context *ctx, std::string_view text) {
    const std::string msg = "'" + std::string(text) + "' is not a valid date";
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

/* The check on date columns: NULL, an empty date or a valid date pass; any
** other value stops the statement with an error that names it. */
void date_check(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_value *v = argv[0];
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    Date d;
    const std::string_view s = value_text(v);
    if (sqlite3_value_type(v) != SQLITE_TEXT || (!blank(s) && !parse_date(s, d))) {
        error_not_a_date(ctx, s);
        return;
    }
    sqlite3_result_int(ctx, 1);
}

Date now_local() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    Date d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    d.has_time = true;
    return d;
}

/* Reads argument `v` as a date: 'now', 'today' or any accepted form. */
bool date_argument(sqlite3_context *ctx, sqlite3_value *v, Date &d) {
    const std::string_view s = trim_blanks(value_text(v));
    if (iequals(s, "now")) {
        d = now_local();
        return true;
    }
    if (iequals(s, "today")) {
        d = now_local();
        d.hour = d.minute = d.second = 0;
        d.has_time = false;
        return true;
    }
    if (parse_date(s, d)) {
        return true;
    }
    error_not_a_date(ctx, s);
    return false;
}

/* date(x): the date x stands for, in the stored form. */
void date_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        return;
    }
    if (blank(value_text(argv[0]))) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    Date d;
    if (date_argument(ctx, argv[0], d)) {
        result_text(ctx, canonical_date(d));
    }
}

/* Monday-based week of the year; days before the first Monday are week 0. */
int week_of_year(const Date &d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = 12;
    timegm(&tm);  // fills tm_wday and tm_yday
    const int monday_based = (tm.tm_wday + 6) % 7;
    return (tm.tm_yday + 7 - monday_based) / 7;
}

/* date_part(unit, date) */
void date_part_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        return;
    }
    Date d;
    if (!date_argument(ctx, argv[1], d)) {
        return;
    }
    const std::string_view unit = trim_blanks(value_text(argv[0]));
    struct Unit {
        std::string_view name;
        int (*get)(const Date &);
    };
    static constexpr Unit units[] = {
        {"year", [](const Date &x) { return x.year; }},
        {"quarter", [](const Date &x) { return (x.month - 1) / 3 + 1; }},
        {"month", [](const Date &x) { return x.month; }},
        {"week", week_of_year},
        {"day", [](const Date &x) { return x.day; }},
        {"hour", [](const Date &x) { return x.hour; }},
        {"minute", [](const Date &x) { return x.minute; }},
        {"second", [](const Date &x) { return x.second; }},
    };
    for (const Unit &u : units) {
        if (iequals(unit, u.name)) {
            sqlite3_result_int(ctx, u.get(d));
            return;
        }
    }
    const std::string msg = "date_part: unknown unit '" + std::string(unit) + "'";
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

}  // namespace

bool date_style_from_name(std::string_view name, DateStyle &out) {
    struct Style {
        std::string_view name;
        DateStyle style;
    };
    static constexpr Style styles[] = {
        {"", DateStyle::german},
        {"GERMAN", DateStyle::german},
        {"FINLAND", DateStyle::iso},
        {"SWEDEN", DateStyle::iso},
        {"MULTINATIONAL4", DateStyle::multinational4},
        {"US", DateStyle::us},
    };
    for (const Style &s : styles) {
        if (iequals(trim_blanks(name), s.name)) {
            out = s.style;
            return true;
        }
    }
    return false;
}

bool parse_date(std::string_view text, Date &out) {
    Cursor c(trim_blanks(text));
    Date d;
    if (!parse_day_part(c, d)) {
        return false;
    }
    if (!c.done() && (!c.time_separator() || !parse_time_part(c, d) || !c.done())) {
        return false;
    }
    if (!valid(d)) {
        return false;
    }
    out = d;
    return true;
}

std::string canonical_date(const Date &d) {
    char buf[32];
    if (d.has_time) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    }
    return buf;
}

std::string format_date(const Date &d, DateStyle style) {
    char buf[40];
    int n = 0;
    switch (style) {
        case DateStyle::german:
            n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
            break;
        case DateStyle::iso:
            n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
            break;
        case DateStyle::multinational4:
            n = std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
            break;
        case DateStyle::us:
            n = std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d.day,
                              kMonthNames[static_cast<std::size_t>(d.month - 1)].data(), d.year);
            break;
    }
    if (d.has_time && n > 0) {
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02d:%02d:%02d", d.hour,
                      d.minute, d.second);
    }
    return buf;
}

bool format_date(std::string_view stored, DateStyle style, std::string &out) {
    if (blank(stored)) {
        out.clear();
        return true;
    }
    Date d;
    if (!parse_date(stored, d)) {
        return false;
    }
    out = format_date(d, style);
    return true;
}

bool register_dates(sqlite3 *db, std::string &err) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_collation(db, "ingresdate", SQLITE_UTF8, nullptr, compare_dates);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "ingres_date_check", 1, flags, nullptr, date_check,
                                     nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "date", 1, SQLITE_UTF8, nullptr, date_function, nullptr,
                                     nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "date_part", 2, SQLITE_UTF8, nullptr, date_part_function,
                                     nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        err = std::string("cannot register the date functions: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace esql::dialect

/*
** Date values: the accepted input forms, the stored form, output in the
** session's style, the "ingresdate" collation and the SQL functions that
** make, check and take apart dates.
*/
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "esql/dialect/internal.h"
#include "esql/esql.h"

namespace esql::dialect {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table; valid() tests the month before it calls this.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// The order of the tests matters: the month is known to be in range before it reaches
// days_in_month(). For 31.02.2021 the day 31 exceeds 28 and the date is refused.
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
        // Blanks and digits stay consumed even when the result is false, and out is set either
        // way, so a caller that wants to try another form must rewind. Reading stops at
        // max_digits: number(1, 2) on "2021" takes 20 and leaves "21", on which the separator test
        // that follows then fails.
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
    // Moves on only when the character matches, so it can also probe for an optional part.
    bool literal(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool month_name(int &out) {
        // The length test keeps substr() from comparing a shortened piece near the end of the
        // text. On failure the position is unchanged.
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
        // At least one blank is required, so a time cannot follow directly on the year or day.
        return i_ > start;
    }
    bool done() const { return i_ == s_.size(); }
    // at() and rewind() form the backtracking pair: parse_day_part() notes the start and returns
    // to it before each further form.
    std::size_t at() const { return i_; }
    void rewind(std::size_t at) { i_ = at; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Tries four layouts in turn, each needing a four-digit year. A failed try may leave stray numbers
// in d, but a later match overwrites day, month and year. In the slash form the day comes first,
// so 03/04/2021 is 3 April. After a complete failure the cursor is not rewound and d is
// meaningless.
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
    // Seconds are optional, but a second colon commits to them: "12:30" is accepted and "12:30:"
    // is not.
    if (c.literal(':') && !c.number(1, 2, d.second)) {
        return false;
    }
    // Set only once the whole time has been read, since this flag decides whether a time is
    // printed later.
    d.has_time = true;
    return true;
}

constexpr long long kSecondsPerDay = 86400;

/* Days since 1970-01-01 of a civil date (proleptic Gregorian). */
long long days_from_civil(int y, int m, int d) {
    // Counts years from March, so that January and February belong to the year before and the leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // Splits off 400-year cycles of 146097 days each, rounding down for negative years too, so
    // that yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of the March-based year, from 0. The term (153 * month + 2) / 5 yields the days before
    // the month: 0 for March, 31 for April, 306 for January.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count from 1 March of year 0 to 1970-01-01. For that day era is 4 and doe is
    // 135080, and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// Counts wall-clock seconds without any time zone. The time fields are added whatever has_time
// says, so they must be zero in a date without a time.
long long to_seconds(const Date &d) {
    return days_from_civil(d.year, d.month, d.day) * kSecondsPerDay + d.hour * 3600LL +
           d.minute * 60LL + d.second;
}

// The inverse of to_seconds(). The caller supplies has_time, because the number of seconds cannot
// tell midnight from a date that has no time.
Date from_seconds(long long s, bool has_time) {
    long long days = s / kSecondsPerDay;
    long long rest = s % kSecondsPerDay;
    // Division truncates towards zero, so an instant before 1970 needs a day borrowed: -1 gives
    // rest -1, which becomes 86399 on day -1, that is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365; without these corrections the last
    // days of a cycle would spill into the next year.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, and the year is
    // raised by one for those two below.
    const long long mp = (5 * doy + 2) / 153;
    Date d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2));
    d.hour = static_cast<int>(rest / 3600);
    d.minute = static_cast<int>(rest / 60 % 60);
    d.second = static_cast<int>(rest % 60);
    d.has_time = has_time;
    return d;
}

/* 0 for Monday ... 6 for Sunday. */
int weekday_from_monday(const Date &d) {
    const long long days = days_from_civil(d.year, d.month, d.day);  // 1970-01-01 was a Thursday
    // Adding 7 keeps the remainder positive for days before 1970, and 3 makes day 0 a Thursday.
    // Day -1 gives (-1 + 10) % 7 = 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

}  // namespace

// Reads signed parts such as "1 month 3 days" or "2 days 04:30" and adds them up. Months are kept
// apart from seconds because a month has no fixed length; weeks and days do become seconds. Text
// without any part is no interval, and out is written only on success.
bool parse_interval(std::string_view text, Interval &out) {
    struct Unit {
        std::string_view name;
        int months;
        long long seconds;
    };
    static constexpr Unit units[] = {
        {"year", 12, 0},     {"years", 12, 0},     {"yr", 12, 0},     {"yrs", 12, 0},
        {"month", 1, 0},     {"months", 1, 0},     {"mo", 1, 0},      {"mos", 1, 0},
        {"week", 0, 604800}, {"weeks", 0, 604800}, {"wk", 0, 604800}, {"wks", 0, 604800},
        {"day", 0, 86400},   {"days", 0, 86400},   {"hour", 0, 3600}, {"hours", 0, 3600},
        {"hr", 0, 3600},     {"hrs", 0, 3600},     {"minute", 0, 60}, {"minutes", 0, 60},
        {"min", 0, 60},      {"mins", 0, 60},      {"second", 0, 1},  {"seconds", 0, 1},
        {"sec", 0, 1},       {"secs", 0, 1},
    };
    Interval iv;
    bool any = false;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    for (skip_blanks(); i < text.size(); skip_blanks()) {
        // A sign covers just its own part: "-1 day 02:00" is -86400 + 7200, or -79200 seconds.
        // format_interval() therefore writes the minus again in front of the time.
        const int sign = text[i] == '-' ? -1 : 1;
        if (text[i] == '-' || text[i] == '+') {
            ++i;
        }
        long long n = 0;
        const std::size_t digits = i;
        // The bound stops the loop before n can overflow. Digits left over from a longer number
        // then stand where a unit is expected, and the text is refused.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
               n < 100000000) {
            n = n * 10 + (text[i++] - '0');
        }
        if (i == digits) {
            return false;
        }
        if (i < text.size() && text[i] == ':') {  // hh:mm[:ss], the last part
            // Reads the digits again from their start, since the hour has already been consumed as
            // n. The sign was passed before and is applied to the whole time.
            Cursor c(text.substr(digits));
            Date t;
            if (!parse_time_part(c, t) || !trim_blanks(text.substr(digits + c.at())).empty()) {
                return false;
            }
            iv.seconds += sign * (t.hour * 3600LL + t.minute * 60LL + t.second);
            iv.has_time = any = true;
            break;
        }
        // The blank between number and unit is optional, so "3days" reads like "3 days".
        skip_blanks();
        const std::size_t word = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const std::string_view name = text.substr(word, i - word);
        const Unit *u = nullptr;
        for (const Unit &candidate : units) {
            if (iequals(name, candidate.name)) {
                u = &candidate;
            }
        }
        // A bare number ends here too, as its empty unit name matches no entry: "5" is not an
        // interval.
        if (!u) {
            return false;
        }
        iv.months += static_cast<int>(sign * n * u->months);
        iv.seconds += sign * n * u->seconds;
        // Only units shorter than a day give the result a time. A date plus "1 day" stays a plain
        // date, while plus "24 hours" it gains 00:00:00.
        iv.has_time = iv.has_time || (u->seconds > 0 && u->seconds < kSecondsPerDay);
        any = true;
    }
    if (any) {
        out = iv;
    }
    return any;
}

namespace {

/* d moved by sign times iv; false when the result leaves years 1 to 9999. */
bool add_interval(const Date &d, const Interval &iv, int sign, Date &out) {
    // Counts months from year 0, which turns a carry across years into plain addition. January of
    // year 1 is 12 and December 9999 is 119999, hence the bounds below.
    const long long month_index = d.year * 12LL + (d.month - 1) + sign * iv.months;
    if (month_index < 12 || month_index >= 10000 * 12LL) {
        return false;
    }
    Date moved = d;
    moved.year = static_cast<int>(month_index / 12);
    moved.month = static_cast<int>(month_index % 12) + 1;
    // Cuts the day to the length of the target month. For 31.01.2021 plus one month the index is
    // 24252 + 0 + 1 = 24253, which is February 2021, and day 31 becomes 28.
    moved.day = std::min(d.day, days_in_month(moved.year, moved.month));
    // Seconds are applied after the months, so days count from the already shortened date. They
    // can carry the date out of range again, which is why the year is tested a second time.
    out = from_seconds(to_seconds(moved) + sign * iv.seconds, d.has_time || iv.has_time);
    return out.year >= 1 && out.year <= 9999;
}

}  // namespace

// Writes whole days and, if asked, the remaining time, in a form parse_interval() can read back.
// -93600 seconds split into 1 day and 7200 seconds and give "-1 day -02:00:00"; -7200 gives "0
// days -02:00:00", where the minus stands on the time alone.
std::string format_interval(long long seconds, bool with_time) {
    const bool negative = seconds < 0;
    const long long s = negative ? -seconds : seconds;
    const long long days = s / kSecondsPerDay;
    const long long rest = s % kSecondsPerDay;
    std::string out =
        (negative && days ? "-" : "") + std::to_string(days) + (days == 1 ? " day" : " days");
    if (with_time && rest) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %s%02lld:%02lld:%02lld", negative ? "-" : "", rest / 3600,
                      rest / 60 % 60, rest % 60);
        out += buf;
    }
    return out;
}

namespace {

bool blank(std::string_view s) {
    return trim_blanks(s).empty();
}

// The tuple holds references, so d must outlive it. has_time is not part of it and cannot tell two
// dates apart.
auto key(const Date &d) {
    return std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second);
}

/* Collation "ingresdate": empty dates first, then dates by calendar value,
** then anything that is no date, bytewise. A total order, so it can back an
** index even if a value slipped past the column's check. */
int compare_dates(void *, int na, const void *a, int nb, const void *b) {
    // SQLite passes collation texts by length without promising a terminator, so the views are
    // built from na and nb.
    const std::string_view sa(static_cast<const char *>(a), static_cast<std::size_t>(na));
    const std::string_view sb(static_cast<const char *>(b), static_cast<std::size_t>(nb));
    // Comparing the parsed values makes different spellings equal: 05.03.2021 and 2021-03-05 are
    // the same key in an index or a join.
    auto rank = [](std::string_view s, Date &d) { return blank(s) ? 0 : parse_date(s, d) ? 1 : 2; };
    Date da, db;
    const int ra = rank(sa, da), rb = rank(sb, db);
    // Texts of different rank are settled here, so a date is never compared bytewise with a
    // non-date; mixing the two orders could break transitivity.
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

/* A text in one of the date forms, its fields not yet checked. */
bool parse_date_fields(std::string_view text, Date &d) {
    // Trims first, because blanks after a padded date would otherwise count as the separator
    // before a time that never comes.
    Cursor c(trim_blanks(text));
    if (!parse_day_part(c, d)) {
        return false;
    }
    // The whole text must be used up: a date followed by any other word is refused.
    return c.done() || (c.time_separator() && parse_time_part(c, d) && c.done());
}

/* 22008 for a date form whose fields make no date (31.02.2021), 22007 for
** any other text. */
void error_not_a_date(sqlite3_context *ctx, std::string_view text) {
    Date d;
    result_value_error(ctx, parse_date_fields(text, d) ? IIERR_DATE_VALUE : IIERR_DATE_FORMAT_BAD,
                       "'" + std::string(text) + "' is not a valid date");
}

/* The check on date columns: NULL, an empty date or a valid date pass; any
** other value stops the statement with an error that names it. */
void date_check(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_value *v = argv[0];
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        // A value that passes yields 1 and a refused one raises an error; the function never
        // returns 0, so the message can name the value.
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
    // The clock is read at each call and converted to the local time zone. tm_year counts from
    // 1900 and tm_mon from 0, which the additions below undo.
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
        // Clears the fields as well as the flag, since to_seconds() would otherwise still count
        // the time of day.
        d.hour = d.minute = d.second = 0;
        d.has_time = false;
        return true;
    }
    if (parse_date(s, d)) {
        return true;
    }
    // The error is set here, so callers simply return when they get false.
    error_not_a_date(ctx, s);
    return false;
}

/* date(x): the date x stands for, in the stored form. */
void date_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        // Returning without setting a result leaves SQL NULL, which the functions below rely on in
        // the same way.
        return;
    }
    if (blank(value_text(argv[0]))) {
        // An empty date stays an empty text. It has to be caught before date_argument(), which
        // would report it as no date. SQLITE_STATIC fits because a literal lives as long as the
        // program.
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
    // Noon and timegm() keep time zones and clock changes out of the calculation.
    tm.tm_hour = 12;
    timegm(&tm);  // fills tm_wday and tm_yday
    // tm_wday starts at Sunday as 0; this turns it into 0 for Monday and 6 for Sunday.
    const int monday_based = (tm.tm_wday + 6) % 7;
    // For Sunday 2021-01-03 tm_yday is 2 and (2 + 7 - 6) / 7 is 0; for Monday 2021-01-04 it is (3
    // + 7 - 0) / 7 = 1.
    return (tm.tm_yday + 7 - monday_based) / 7;
}

/* The arguments of date_part and date_trunc: false for a NULL (the result
** stays NULL) or a text that is no date (the error set). */
bool unit_and_date(sqlite3_context *ctx, sqlite3_value **argv, std::string_view &unit, Date &d) {
    // Both NULL tests come before the date is read, so a NULL unit gives NULL even beside a bad
    // date. An empty date is an error here, unlike in date().
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL ||
        !date_argument(ctx, argv[1], d)) {
        return false;
    }
    unit = trim_blanks(value_text(argv[0]));
    return true;
}

/* date_part(unit, date) */
void date_part_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    std::string_view unit;
    Date d;
    if (!unit_and_date(ctx, argv, unit, d)) {
        return;
    }
    struct Unit {
        std::string_view name;
        int (*get)(const Date &);
    };
    // The lambdas capture nothing and so convert to plain function pointers. The quarter of month
    // 5 is (5 - 1) / 3 + 1 = 2.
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
    // Sets a plain SQLite error without recording a value error, so take_value_error() finds no
    // number for it and diag::raise_sqlite() derives one from the message and code.
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

/* date_trunc(unit, date): the date cut to the start of its year, quarter,
** month, week (Monday), day, hour, minute or second. */
void date_trunc_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    std::string_view unit;
    Date d;
    if (!unit_and_date(ctx, argv, unit, d)) {
        return;
    }
    const bool date_unit = iequals(unit, "year") || iequals(unit, "quarter") ||
                           iequals(unit, "month") || iequals(unit, "week") || iequals(unit, "day");
    if (date_unit) {
        // The time goes first for all five units, so the week step below starts from midnight.
        d.hour = d.minute = d.second = 0;
        d.has_time = false;
        if (iequals(unit, "year")) {
            d.month = d.day = 1;
        } else if (iequals(unit, "quarter")) {
            // Integer division finds the quarter's first month: for August, 7 / 3 * 3 + 1 is 7.
            d.month = (d.month - 1) / 3 * 3 + 1;
            d.day = 1;
        } else if (iequals(unit, "month")) {
            d.day = 1;
        } else if (iequals(unit, "week")) {
            // Goes through seconds because the Monday may lie in another month or year: Friday
            // 2021-01-01 goes back 4 days to 2020-12-28.
            d = from_seconds(to_seconds(d) - weekday_from_monday(d) * kSecondsPerDay, false);
        }
    } else if (iequals(unit, "hour")) {
        d.minute = d.second = 0;
        // Units below a day always give a time, so a plain date cut to the hour comes back with
        // 00:00:00.
        d.has_time = true;
    } else if (iequals(unit, "minute")) {
        d.second = 0;
        d.has_time = true;
    } else if (iequals(unit, "second")) {
        d.has_time = true;
    } else {
        const std::string msg = "date_trunc: unknown unit '" + std::string(unit) + "'";
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
    }
    result_text(ctx, canonical_date(d));
}

/* ---- Arithmetic -------------------------------------------------------- */

/* A number operand of + or -; false (the error set) for anything else. */
bool numeric_operand(sqlite3_context *ctx, sqlite3_value *v) {
    // Besides reporting the type, this call converts a text that looks like a number in place:
    // '12' becomes the integer 12. numeric_sum() depends on that when it asks for the type
    // afterwards.
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        return true;
    }
    result_value_error(ctx, IIERR_INVALID_VALUE,
                       "'" + std::string(value_text(v)) + "' is not a number");
    return false;
}

/* a + b or a - b on numbers: integers exact or an overflow error, reals
** finite or an overflow error. */
void numeric_sum(sqlite3_context *ctx, sqlite3_value *a, sqlite3_value *b, bool minus) {
    if (!numeric_operand(ctx, a) || !numeric_operand(ctx, b)) {
        return;
    }
    // Must follow the operand checks, which have turned numeric texts into numbers. The exact path
    // needs two integers; one real operand sends both to double.
    if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER) {
        sqlite3_int64 r = 0;
        // The builtins report overflow instead of wrapping: 9223372036854775807 + 1 becomes an
        // error, where SQLite's own + would switch to a real.
        const bool overflow =
            minus ? __builtin_sub_overflow(sqlite3_value_int64(a), sqlite3_value_int64(b), &r)
                  : __builtin_add_overflow(sqlite3_value_int64(a), sqlite3_value_int64(b), &r);
        if (overflow) {
            result_value_error(ctx, IIERR_NUMERIC_OVERFLOW, "integer overflow");
            return;
        }
        sqlite3_result_int64(ctx, r);
        return;
    }
    const double r = minus ? sqlite3_value_double(a) - sqlite3_value_double(b)
                           : sqlite3_value_double(a) + sqlite3_value_double(b);
    if (!std::isfinite(r)) {
        result_value_error(ctx, IIERR_NUMERIC_OVERFLOW, "floating point overflow");
        return;
    }
    sqlite3_result_double(ctx, r);
}

/* A text argument that is a date, or an interval. */
bool date_operand(sqlite3_value *v, Date &d) {
    // Requires text, so that a number is never taken for a date or an interval, whatever its
    // digits are.
    return sqlite3_value_type(v) == SQLITE_TEXT && parse_date(value_text(v), d);
}
bool interval_operand(sqlite3_value *v, Interval &iv) {
    return sqlite3_value_type(v) == SQLITE_TEXT && parse_interval(value_text(v), iv);
}

// Shared by plus and minus, which differ only in sign. A result outside years 1 to 9999 is an
// error rather than NULL.
void result_moved_date(sqlite3_context *ctx, const Date &d, const Interval &iv, int sign) {
    Date out;
    if (!add_interval(d, iv, sign, out)) {
        result_value_error(ctx, IIERR_DATE_VALUE, "date out of range");
        return;
    }
    result_text(ctx, canonical_date(out));
}

/* ingres_plus(a, b): a date and an interval give the moved date, two other
** texts their concatenation (Ingres's + on strings), numbers their sum. */
void plus_function(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        return;
    }
    (void)argc;
    Date d;
    Interval iv;
    // Dates are tried before concatenation because they are texts too. The second test makes
    // interval + date work like date + interval.
    if (date_operand(argv[0], d) && interval_operand(argv[1], iv)) {
        result_moved_date(ctx, d, iv, 1);
    } else if (date_operand(argv[1], d) && interval_operand(argv[0], iv)) {
        result_moved_date(ctx, d, iv, 1);
    } else if (sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
               sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
        // Reached by any other pair of texts, including two numeric texts, two dates or two
        // intervals: '1' + '2' is '12', whereas '1' + 2 goes on to numeric_sum() and is 3.
        std::string s(value_text(argv[0]));
        s += value_text(argv[1]);
        result_text(ctx, s);
    } else {
        numeric_sum(ctx, argv[0], argv[1], false);
    }
}

/* ingres_minus(a, b): date minus date is the interval between them, date
** minus interval the moved date, numbers their difference. */
void minus_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        return;
    }
    Date a, b;
    Interval iv;
    if (date_operand(argv[0], a) && date_operand(argv[1], b)) {
        // The difference is given in days and never in months: 01.03.2021 minus 01.02.2021 is "28
        // days". A time on either side allows a time in the result.
        result_text(ctx, format_interval(to_seconds(a) - to_seconds(b), a.has_time || b.has_time));
    } else if (date_operand(argv[0], a) && interval_operand(argv[1], iv)) {
        result_moved_date(ctx, a, iv, -1);
    } else {
        // Texts have no subtraction of their own, so an interval minus a date ends here and is
        // refused as not a number, while '5' - '3' gives 2.
        numeric_sum(ctx, argv[0], argv[1], true);
    }
}

}  // namespace

// Several names may share one style. An unknown name returns false and leaves out as it was.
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

// Accepts a text only if its form and its field values are both right. Parsing goes into a local,
// so out keeps its old value on failure.
bool parse_date(std::string_view text, Date &out) {
    Date d;
    if (!parse_date_fields(text, d) || !valid(d)) {
        return false;
    }
    out = d;
    return true;
}

// The stored form: year first and zero-padded, so valid dates also sort correctly as plain bytes.
// It is one of the forms parse_date() reads, which lets stored values be parsed again for output
// and arithmetic.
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

namespace {

// Appends v as printf's "%0<width>d" writes it, without the cost of the
// formatted-output machinery on every fetched date.
void append_number(std::string &out, int v, int width) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    const int n = static_cast<int>(end - digits);
    const char *first = digits;
    // The minus is written before the zeros but still counts in n, as with printf: -5 at width 3
    // becomes "-05".
    if (v < 0) {
        out += '-';
        ++first;
    }
    if (n < width) {
        out.append(static_cast<std::size_t>(width - n), '0');
    }
    out.append(first, static_cast<std::size_t>(end - first));
}

// The day part in the style's order, with its separator (or the month's
// name for the US style), then the time when there is one.
void append_date(std::string &out, const Date &d, DateStyle style) {
    const auto dmy = [&](char sep) {
        append_number(out, d.day, 2);
        out += sep;
        append_number(out, d.month, 2);
        out += sep;
        append_number(out, d.year, 4);
    };
    switch (style) {
        case DateStyle::german:
            dmy('.');
            break;
        case DateStyle::iso:
            append_number(out, d.year, 4);
            out += '-';
            append_number(out, d.month, 2);
            out += '-';
            append_number(out, d.day, 2);
            break;
        case DateStyle::multinational4:
            dmy('/');
            break;
        case DateStyle::us:
            append_number(out, d.day, 2);
            out += '-';
            out += kMonthNames[static_cast<std::size_t>(d.month - 1)];
            out += '-';
            append_number(out, d.year, 4);
            break;
    }
    if (d.has_time) {
        out += ' ';
        append_number(out, d.hour, 2);
        out += ':';
        append_number(out, d.minute, 2);
        out += ':';
        append_number(out, d.second, 2);
    }
}

}  // namespace

std::string format_date(const Date &d, DateStyle style) {
    std::string out;
    append_date(out, d, style);
    return out;
}

bool format_date(std::string_view stored, DateStyle style, std::string &out) {
    // An empty date is a success with empty output, and only a text that is no date returns false.
    // In that case out is left untouched.
    if (blank(stored)) {
        out.clear();
        return true;
    }
    Date d;
    if (!parse_date(stored, d)) {
        return false;
    }
    out.clear();
    append_date(out, d, style);
    return true;
}

bool register_dates(sqlite3 *db, std::string &err) {
    // SQLITE_DETERMINISTIC permits use in index expressions, and SQLITE_INNOCUOUS permits calls
    // from views and CHECK constraints even with trusted_schema off.
    constexpr int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // date(), date_part() and date_trunc() read 'now' and 'today': not pure.
    struct DateFunction {
        const char *name;
        int args;
        int flags;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
    };
    // An exact argument count beats SQLite's variadic built-in, so date() with one argument comes
    // here while calls with modifiers still reach the original.
    static constexpr DateFunction functions[] = {
        {"ingres_date_check", 1, pure, date_check},
        {"date", 1, SQLITE_UTF8, date_function},
        {"date_part", 2, SQLITE_UTF8, date_part_function},
        {"date_trunc", 2, SQLITE_UTF8, date_trunc_function},
        {"ingres_plus", 2, pure, plus_function},
        {"ingres_minus", 2, pure, minus_function},
    };
    int rc = sqlite3_create_collation(db, "ingresdate", SQLITE_UTF8, nullptr, compare_dates);
    for (const DateFunction &f : functions) {
        // After a failure the remaining registrations are skipped, so that sqlite3_errmsg() below
        // still describes the call that failed.
        if (rc == SQLITE_OK) {
            rc = sqlite3_create_function(db, f.name, f.args, f.flags, nullptr, f.fn, nullptr,
                                         nullptr);
        }
    }
    if (rc != SQLITE_OK) {
        err = std::string("cannot register the date functions: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace esql::dialect

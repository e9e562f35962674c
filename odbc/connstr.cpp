/*
 * Parses, completes and writes ODBC connection strings, driven by one table that gives each
 * keyword its option name, fallback and secrecy. A string is parsed into an ordered attribute
 * list, the list is completed from the DSN and the fallbacks, and the result is either turned into
 * client options or written back as a string. Keywords compare without regard to case throughout,
 * and the first of several equal keywords wins.
 */
#include "odbc/connstr.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zoqodbc {

namespace {

// Each row holds the ODBC keyword, the client option it maps to, the fallback for an empty value
// and whether it is secret. Row order is also the order of the completed attributes and so of the
// string written from them.
constexpr std::array<Keyword, 14> kKeywords = {{
    {"Host", "host", "localhost", false},
    {"Port", "port", "7001", false},
    {"Requestor", "requestor", "odbc", false},
    {"Database", "database", "", false},
    {"UID", "user", "", false},
    {"PWD", "password", "", true},
    {"Role", "role", "", false},
    {"RolePWD", "rolepassword", "", true},
    {"Group", "group", "", false},
    {"Options", "options", "", false},
    {"Key", "key", "", true},
    {"FetchRows", "fetch", "1000", false},
    {"ConnectTimeout", "connect_timeout", "10", false},
    {"Timeout", "timeout", "0", false},
}};

// The sizes are compared first because std::equal is given no end for b. The casts keep negative
// char values away from std::tolower, which is undefined for them.
bool same_keyword(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool is_secret(std::string_view keyword) {
    for (const auto &k : kKeywords) {
        if (same_keyword(k.name, keyword)) {
            return k.secret;
        }
    }
    // Keywords outside the table, such as DSN and Driver, count as not secret and are written out.
    return false;
}

}  // namespace

std::span<const Keyword> keywords() {
    return kKeywords;
}

// Returns the attributes in the order given, or nothing with the reason in err, which must not be
// null. For example, "UID=bob;;PWD={x;y}}z}" gives UID "bob" and PWD "x;y}z".
std::optional<Attributes> parse_connection_string(std::string_view s, std::string *err) {
    Attributes out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t eq = s.find_first_of("=;", i);
        // No '=' before the next ';' or the end: a blank piece, as in ";;" or after a trailing
        // semicolon, is skipped, and other text is an error.
        if (eq == std::string_view::npos || s[eq] == ';') {
            std::string_view rest =
                trim(s.substr(i, eq == std::string_view::npos ? s.npos : eq - i));
            if (!rest.empty()) {
                *err = "no '=' after \"" + std::string(rest) + "\"";
                return std::nullopt;
            }
            i = eq == std::string_view::npos ? s.size() : eq + 1;
            continue;
        }
        std::string key(trim(s.substr(i, eq - i)));
        if (key.empty()) {
            *err = "a value without a keyword";
            return std::nullopt;
        }
        std::size_t j = eq + 1;
        while (j < s.size() && s[j] == ' ') {
            ++j;
        }
        std::string value;
        if (j < s.size() && s[j] == '{') {
            bool closed = false;
            for (++j; j < s.size(); ++j) {
                if (s[j] == '}') {
                    // Inside braces a doubled '}' stands for one '}' and a semicolon is plain
                    // text; a single '}' ends the value.
                    if (j + 1 < s.size() && s[j + 1] == '}') {
                        value += '}';
                        ++j;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += s[j];
            }
            if (!closed) {
                *err = "the value of " + key + " has no closing brace";
                return std::nullopt;
            }
            std::size_t semi = s.find(';', j);
            // Only white space may stand between the closing brace and the next semicolon.
            if (!trim(s.substr(j, semi == s.npos ? s.npos : semi - j)).empty()) {
                *err = "text after the closing brace of " + key;
                return std::nullopt;
            }
            i = semi == s.npos ? s.size() : semi + 1;
        } else {
            std::size_t semi = s.find(';', j);
            value = std::string(trim(s.substr(j, semi == s.npos ? s.npos : semi - j)));
            i = semi == s.npos ? s.size() : semi + 1;
        }
        if (!find_attr(out, key)) {
            out.emplace_back(std::move(key), std::move(value));
        }
    }
    return out;
}

// The pointer refers into the list, so it holds only while the list lives and is not changed.
const std::string *find_attr(const Attributes &a, std::string_view keyword) {
    for (const auto &[k, v] : a) {
        if (same_keyword(k, keyword)) {
            return &v;
        }
    }
    return nullptr;
}

// Takes each value from the given attributes, then the DSN, then the fallback. A keyword given as
// empty skips the DSN: "Port=" yields 7001 even if the DSN's section names another port.
Attributes complete_attributes(const Attributes &given, const DsnLookup &lookup) {
    const std::string *dsn = find_attr(given, "DSN");
    const std::string *driver = find_attr(given, "Driver");
    Attributes out;
    for (const auto &k : kKeywords) {
        std::string value;
        if (const std::string *v = find_attr(given, k.name)) {
            value = *v;
        } else if (dsn && !dsn->empty() && lookup) {
            value = lookup(*dsn, k.name);
        }
        if (value.empty()) {
            value = std::string(k.fallback);
        }
        out.emplace_back(std::string(k.name), std::move(value));
    }
    // DSN and Driver have no row in the table, so the loop does not carry them over.
    if (dsn) {
        out.emplace_back("DSN", *dsn);
    }
    if (driver) {
        out.emplace_back("Driver", *driver);
    }
    return out;
}

// Renames keywords to option names, so UID "bob" becomes user "bob". Empty values are left out and
// therefore not passed as settings.
zoq::Result<zoq::ConnectOptions> connect_options(const Attributes &complete,
                                                 std::vector<std::string> *warnings) {
    zoq::OptionValues given;
    for (const auto &k : kKeywords) {
        const std::string *v = find_attr(complete, k.name);
        if (!k.option.empty() && v && !v->empty()) {
            given[std::string(k.option)] = *v;
        }
    }
    return zoq::resolve_options(given, false, warnings);
}

// Writes the list so that parse_connection_string can read it back, without secrets and empty
// values. An Options value of "a;b}c" becomes "Options={a;b}}c};".
std::string connection_string(const Attributes &a) {
    std::string out;
    for (const auto &[k, v] : a) {
        if (is_secret(k) || v.empty()) {
            continue;
        }
        out += k;
        out += '=';
        // Leading and trailing spaces need braces because the parser trims unbraced values. front
        // and back are valid here since empty values were skipped above.
        bool brace =
            v.find_first_of(";{}") != std::string::npos || v.front() == ' ' || v.back() == ' ';
        if (brace) {
            out += '{';
            for (char c : v) {
                out += c;
                if (c == '}') {
                    out += '}';
                }
            }
            out += '}';
        } else {
            out += v;
        }
        out += ';';
    }
    return out;
}

}  // namespace zoqodbc

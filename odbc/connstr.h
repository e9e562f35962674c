// Connection strings and data sources of the ODBC driver.
//
// A connection string is a list of KEYWORD=VALUE pairs separated by ';'; a
// value in braces may hold ';' (and '}' written twice). Keywords are
// compared without regard to case, and the first occurrence of a keyword
// counts. Keywords missing from the string are read from the data source
// it names (DSN), then take the driver's defaults.
#ifndef ODBC_CONNSTR_H
#define ODBC_CONNSTR_H

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/zoq_client.h"

namespace zoqodbc {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The pairs of a connection string; nullopt with *err set when a braced
// value is not closed or a pair has no keyword or no '='.
std::optional<Attributes> parse_connection_string(std::string_view s, std::string *err);

// The value of keyword (any case) in a, or nullptr.
const std::string *find_attr(const Attributes &a, std::string_view keyword);

// One keyword of the driver: the client library's option it sets and its
// default when neither the string nor the data source gives it.
struct Keyword {
    std::string_view name;
    std::string_view option;  // empty for keywords the driver reads itself
    std::string_view fallback;
    bool secret;
};
std::span<const Keyword> keywords();

// Looks a keyword up in the data source (empty when the DSN lacks it).
using DsnLookup = std::function<std::string(std::string_view dsn, std::string_view keyword)>;

// The attributes completed from the data source and the defaults: every
// driver keyword present once, in the table's order, followed by DSN and
// Driver when given.
Attributes complete_attributes(const Attributes &given, const DsnLookup &lookup);

// Client options from completed attributes (Usage error for bad values).
zoq::Result<zoq::ConnectOptions> connect_options(const Attributes &complete,
                                                 std::vector<std::string> *warnings);

// A connection string of the attributes without secrets, values braced
// where needed.
std::string connection_string(const Attributes &a);

}  // namespace zoqodbc

#endif  // ODBC_CONNSTR_H

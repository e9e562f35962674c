// Connection options from one table, and the password file.
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/errors.h"
#include "client/zoq_client.h"

namespace zoq {

namespace {

// Drives the whole resolution: resolve_options walks these rows, takes each value from the caller,
// the environment or the fallback, and then reads the results back by keyword. Renaming a keyword
// here therefore needs the same change in its v[...] lookup there. The array size is written out,
// so an added row needs a larger number to compile, while a removed row with the number unchanged
// leaves a blank row at the end.
constexpr std::array<OptionSpec, 18> kOptions = {{
    {"host", "ZOQHOST", "localhost", "host name or address of the broker", 'h', false},
    {"port", "ZOQPORT", "", "TCP port of the broker (required)", 'p', false},
    {"requestor", "ZOQREQUESTOR", "", "requestor name the broker looks up", 'r', false},
    {"database", "ZOQDATABASE", "", "database to open", 'd', false},
    {"user", "ZOQUSER", "", "user name (default: your login name)", 'U', false},
    {"password", "ZOQPASSWORD", "", "password (prompted for when not set)", 0, true},
    {"role", "ZOQROLE", "", "role to take on", 'R', false},
    {"rolepassword", "ZOQROLEPASSWORD", "", "password of the role", 0, true},
    {"group", "ZOQGROUP", "", "group to connect with", 'g', false},
    {"options", "ZOQOPTIONS", "", "connect options passed to the database", 'o', false},
    {"proto", "ZOQPROTO", "1", "protocol tag of the connection packet", 0, false},
    {"key", "ZOQPWDKEY", kDefaultPwdKeyHex,
     "password key, 128 hexadecimal digits (the broker's PwdKey)", 0, false},
    {"connect_timeout", "ZOQCONNECT_TIMEOUT", "10",
     "seconds to wait for the broker to accept (0: no limit)", 0, false},
    {"timeout", "ZOQTIMEOUT", "0", "seconds to wait for each answer (0: no limit)", 0, false},
    {"fetch", "ZOQFETCH", "1000", "rows fetched per portion (1 to 32767)", 0, false},
    {"fetch_ahead", "ZOQFETCH_AHEAD", "1",
     "1 to ask for the next portion while the current one is read, 0 to wait", 0, false},
    {"compress", "ZOQCOMPRESS", "1", "1 to compress large packets, 0 to send all plain", 0, false},
    {"passfile", "ZOQPASSFILE", "~/.zoqpass",
     "password file of lines host:port:database:user:password", 0, false},
}};

// Gives every bad setting the same kind and SQLSTATE, so a caller can tell wrong usage from a lost
// link or a timeout.
Error bad_option(std::string text) {
    return client_error(ErrorKind::Usage, "HY000", std::move(text));
}

// Accepts v only when the whole text is one decimal number within lo and hi, both included. Text
// such as "10s", " 10" or "+10" is refused, and so is an empty text.
Result<long> parse_number(std::string_view keyword, std::string_view v, long lo, long hi) {
    long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Each test catches a different case: ec covers no digits and overflow of long, end covers
    // trailing characters, and the range covers the rest. For a port, "70000" parses well but
    // fails n > 65535.
    if (ec != std::errc{} || end != v.data() + v.size() || n < lo || n > hi) {
        return bad_option("invalid " + std::string(keyword) + " \"" + std::string(v) +
                          "\": expected a number from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
    }
    return n;
}

// HOME comes first so that a user can redirect the lookup; an empty HOME counts as unset. Without
// either source the current directory is used, so the result is never empty through a missing
// HOME.
std::string home_dir() {
    if (const char *h = std::getenv("HOME"); h && *h) {
        return h;
    }
    if (passwd *pw = ::getpwuid(::getuid())) {
        return pw->pw_dir;
    }
    return ".";
}

// The account of the real user id wins over USER here, the reverse of the order in home_dir. An
// empty result means that no name was found.
std::string login_name() {
    if (passwd *pw = ::getpwuid(::getuid())) {
        return pw->pw_name;
    }
    if (const char *u = std::getenv("USER")) {
        return u;
    }
    return "";
}

// Only a leading "~/" is replaced; "~name/x" and a tilde further on stay as they are.
std::string expand_home(std::string path) {
    if (path.starts_with("~/")) {
        // substr(1) keeps the slash: with HOME=/home/u, "~/.zoqpass" becomes "/home/u/.zoqpass".
        return home_dir() + path.substr(1);
    }
    return path;
}

// One line of the password file split at unescaped colons.
std::vector<std::string> split_fields(std::string_view line) {
    // Starting with one empty field makes n unescaped colons give n + 1 fields, so an empty last
    // field is kept and the caller can rely on the count.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash takes the next character literally, so "a\:b:c" splits into "a:b" and "c". A
        // backslash at the very end of the line has nothing to escape and is kept as itself.
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The star has to be the whole field; inside a longer pattern it is an ordinary character.
bool field_matches(const std::string &pattern, std::string_view value) {
    return pattern == "*" || pattern == value;
}

}  // namespace

// The span refers to the constant table, so it stays valid for the life of the program.
std::span<const OptionSpec> option_table() {
    return kOptions;
}

// Compares exactly, including case. The pointer leads into the constant table and needs no
// freeing; null means that the keyword is unknown.
const OptionSpec *find_option(std::string_view keyword) {
    for (const auto &o : kOptions) {
        if (o.keyword == keyword) {
            return &o;
        }
    }
    return nullptr;
}

// Returns the password of the first line whose four leading fields all match, so specific lines
// must stand before those with stars. A missing file is no error and gives no warning; warnings
// may be null.
std::optional<std::string> passfile_lookup(const std::string &path, std::string_view host, int port,
                                           std::string_view database, std::string_view user,
                                           std::vector<std::string> *warnings) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Any permission bit for group or others rules the file out: 0644 leaves 044 under this mask,
    // while 0600 leaves 0.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        if (warnings) {
            warnings->push_back("password file \"" + path +
                                "\" can be read by others and is ignored; make it "
                                "readable by its owner only (chmod 600)");
        }
        return std::nullopt;
    }
    std::ifstream in(path);
    std::string line;
    std::string port_text = std::to_string(port);
    // The line limit keeps an endless or huge file from holding up the connection.
    for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
        // getline strips only the newline; a carriage return left from a CRLF file would otherwise
        // become part of the password.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        auto f = split_fields(line);
        // A colon inside a password must be escaped, or the line splits into six fields and is
        // passed over.
        if (f.size() != 5) {
            continue;
        }
        if (field_matches(f[0], host) && field_matches(f[1], port_text) &&
            field_matches(f[2], database) && field_matches(f[3], user)) {
            return f[4];
        }
    }
    return std::nullopt;
}

// Checks the given names, merges the sources, then converts the values one by one and stops at the
// first bad one. The password file comes last because its lookup needs the final host, port,
// database and user.
Result<ConnectOptions> resolve_options(const OptionValues &given, bool use_env,
                                       std::vector<std::string> *warnings) {
    // Unknown names are refused up front, since the merge below walks the table and would silently
    // ignore them.
    for (const auto &[k, v] : given) {
        if (!find_option(k)) {
            return bad_option("unknown option \"" + k + "\"");
        }
    }
    OptionValues v;
    for (const auto &o : kOptions) {
        std::string key(o.keyword);
        // The caller's value wins over the environment, and that over the fallback. Being present
        // is what counts: a variable set to an empty text still replaces the fallback.
        if (auto it = given.find(key); it != given.end()) {
            v[key] = it->second;
        } else if (const char *e = use_env ? std::getenv(std::string(o.env).c_str()) : nullptr) {
            v[key] = e;
        } else {
            v[key] = std::string(o.fallback);
        }
    }
    ConnectOptions o;
    o.host = v["host"];
    // An empty port gets its own message, which tells the user how to set it, before parse_number
    // could report it as a bad number.
    if (v["port"].empty()) {
        return bad_option("no port given: use the port option or ZOQPORT");
    }
    auto port = parse_number("port", v["port"], 1, 65535);
    if (!port) {
        return port.error();
    }
    o.port = static_cast<int>(*port);
    LoginFields &l = o.login;
    l.proto = v["proto"];
    l.requestor = v["requestor"];
    l.database = v["database"];
    l.user = v["user"].empty() ? login_name() : v["user"];
    l.role = v["role"];
    l.role_password = v["rolepassword"];
    l.group = v["group"];
    l.options = v["options"];
    if (!pwdkey_from_hex(v["key"], o.key)) {
        return bad_option("invalid key: expected 128 hexadecimal digits");
    }
    auto ct = parse_number("connect_timeout", v["connect_timeout"], 0, 86400);
    if (!ct) {
        return ct.error();
    }
    o.connect_timeout = std::chrono::seconds(*ct);
    auto t = parse_number("timeout", v["timeout"], 0, 86400);
    if (!t) {
        return t.error();
    }
    o.timeouts.io = std::chrono::seconds(*t);
    // The upper bound is what makes the cast to int16 below lossless.
    auto f = parse_number("fetch", v["fetch"], 1, INT16_MAX);
    if (!f) {
        return f.error();
    }
    o.fetch_rows = static_cast<std::int16_t>(*f);
    auto ahead = parse_number("fetch_ahead", v["fetch_ahead"], 0, 1);
    if (!ahead) {
        return ahead.error();
    }
    o.fetch_ahead = *ahead == 1;
    auto c = parse_number("compress", v["compress"], 0, 1);
    if (!c) {
        return c.error();
    }
    o.compress = *c == 1;
    o.passfile = expand_home(v["passfile"]);
    l.password = v["password"];
    // A password from the caller or environment prevails over the file. An empty passfile value
    // switches the lookup off.
    if (l.password.empty() && !o.passfile.empty()) {
        if (auto p = passfile_lookup(o.passfile, o.host, o.port, l.database, l.user, warnings)) {
            l.password = *p;
        }
    }
    return o;
}

}  // namespace zoq

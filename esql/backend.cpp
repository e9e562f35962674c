/*
 * Chooses the database backend from the environment and opens a session on it, and reads the
 * connect flags and the lock timeout. connect_backend settles the backend first, loads libpq if
 * PostgreSQL needs it, and then leaves the connection to the chosen implementation.
 */
#include "esql/backend.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "esql/diag.h"
#include "esql/pg/libpq.h"
#include "esql/pg/session.h"
#include "esql/sqlite/session.h"

namespace esql {
namespace {

constexpr int kDefaultLockTimeoutS = 30;

}  // namespace

bool backend_from_environment(BackendKind &kind, std::string &err) {
    const char *v = std::getenv("ZOQ_DB_BACKEND");
    // An unset variable is treated as empty. The comparison is case-sensitive, so "SQLite" is an
    // error.
    std::string_view name = v ? v : "";
    if (name.empty() || name == "sqlite") {
        kind = BackendKind::sqlite;
        return true;
    }
    if (name == "postgresql") {
        kind = BackendKind::postgresql;
        return true;
    }
    err = "ZOQ_DB_BACKEND must be sqlite or postgresql";
    return false;
}

void HostValues::clear() {
    slots.clear();
    storage.clear();
    indicators.clear();
}

int default_lock_timeout_seconds() {
    const char *v = std::getenv("II_LOCK_TIMEOUT");
    if (!v || !*v) {
        return kDefaultLockTimeoutS;
    }
    int seconds = 0;
    // The whole text must be a number that fits: "5" gives 5 and "0" gives 0, while "5s", " 5",
    // "-1" or an overflowing value give the default.
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), seconds);
    if (ec != std::errc() || *end != '\0' || seconds < 0) {
        return kDefaultLockTimeoutS;
    }
    return seconds;
}

bool parse_connect_options(const std::vector<std::string> &texts, ConnectOptions &out) {
    std::vector<std::string> words;
    for (const std::string &t : texts) {
        std::string word;
        for (char c : t) {
            if (c == ' ' || c == ',' || c == '\t') {
                if (!word.empty()) {
                    words.push_back(std::move(word));
                }
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word.
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.size() < 2 || w[0] != '-' || (w[1] != 'R' && w[1] != 'G')) {
            // Only the first two characters are reported, so "-Xabc" appears as "-X" and the rest
            // stays out of the message.
            diag::raise(IIERR_BAD_OPTION, w.substr(0, 2));
            return false;
        }
        std::string value = w.substr(2);
        // The value may be the next word, even from the next text, unless that starts with '-':
        // "-R", "-Gstaff" leaves the role empty. Words are never empty, so index 0 exists.
        if (value.empty() && i + 1 < words.size() && words[i + 1][0] != '-') {
            value = words[++i];
        }
        if (w[1] == 'G') {
            out.group = value;
            continue;
        }
        // The first slash divides: "clerk/a/b" gives role "clerk" and password "a/b". Without a
        // slash the whole value is the role.
        size_t slash = value.find('/');
        out.has_role = true;
        out.role = value.substr(0, slash);
        if (slash != std::string::npos) {
            out.role_password = value.substr(slash + 1);
        }
    }
    return true;
}

std::unique_ptr<Backend> connect_backend(const ConnectRequest &req) {
    BackendKind kind;
    std::string err;
    if (!backend_from_environment(kind, err)) {
        diag::raise(IIERR_BAD_OPTION, err);
        return nullptr;
    }
    switch (kind) {
        case BackendKind::sqlite:
            return sqlite::Session::connect(req);
        case BackendKind::postgresql:
            if (!pg::load_libpq(err)) {
                diag::raise(IIERR_NO_SERVER, err);
                return nullptr;
            }
            return pg::connect(req);
    }
    return nullptr;
}

}  // namespace esql

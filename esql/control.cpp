/*
 * Recognises the statements that the runtime handles itself and classifies the rest as plain SQL.
 * parse_control reads the first word, and for SET the second, then passes the same token reader to
 * a helper that consumes the remainder. The result is a Control whose kind says what to do and
 * whose other fields carry the parsed settings. Nothing is executed here.
 */
#include "esql/control.h"

#include <cctype>
#include <charconv>

namespace esql {
namespace {

// Splits statement text into words (letters, digits, '_', '$') and single
// punctuation characters, skipping blanks and SQL comments.
class Tokens {
  public:
    // Only a view is kept, and the tokens are views into the same text, so that text must outlive
    // them.
    explicit Tokens(std::string_view text) : s_(text) {}

    // "timeout=10" yields "timeout", "=" and "10". At the end the token is empty, which matches no
    // keyword, so callers need no separate test for truncated text.
    std::string_view next() {
        skip_space();
        if (pos_ >= s_.size()) {
            return {};
        }
        size_t start = pos_;
        if (is_word(s_[pos_])) {
            while (pos_ < s_.size() && is_word(s_[pos_])) {
                ++pos_;
            }
        } else {
            ++pos_;
        }
        return s_.substr(start, pos_ - start);
    }

    // True when only blanks, comments and semicolons remain.
    bool at_end() {
        for (;;) {
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == ';') {
                ++pos_;
                continue;
            }
            return pos_ >= s_.size();
        }
    }

  private:
    // The cast matters because isalnum is undefined for negative char values other than EOF.
    static bool is_word(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }

    void skip_space() {
        while (pos_ < s_.size()) {
            if (std::isspace(static_cast<unsigned char>(s_[pos_]))) {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "--") {
                size_t nl = s_.find('\n', pos_);
                pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
            } else if (s_.substr(pos_, 2) == "/*") {
                size_t end = s_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? s_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The meaning of flag depends on the kind: on for autocommit, whole transaction for on_error.
Control make(Control::Kind k, bool flag = false) {
    Control c;
    c.kind = k;
    c.flag = flag;
    return c;
}

// COMMIT [WORK] / ROLLBACK [WORK]; anything more (ROLLBACK TO ...) is refused.
Control transaction_end(Control::Kind k, Tokens &t) {
    if (t.at_end()) {
        return make(k);
    }
    std::string_view w = t.next();
    if ((iequals(w, "work") || iequals(w, "transaction")) && t.at_end()) {
        return make(k);
    }
    return make(Control::refused);
}

Control set_autocommit(Tokens &t) {
    std::string_view v = t.next();
    bool on = iequals(v, "on"), off = iequals(v, "off");
    if ((on || off) && t.at_end()) {
        return make(Control::autocommit, on);
    }
    return make(Control::unsupported_set);
}

// SET SESSION WITH ON_ERROR = ROLLBACK STATEMENT | TRANSACTION
Control set_session(Tokens &t) {
    // Each next() consumes a token and || runs left to right, so these tests must stay in the
    // order of the syntax.
    if (!iequals(t.next(), "with") || !iequals(t.next(), "on_error") || t.next() != "=" ||
        !iequals(t.next(), "rollback")) {
        return make(Control::unsupported_set);
    }
    std::string_view what = t.next();
    bool statement = iequals(what, "statement"), transaction = iequals(what, "transaction");
    if ((statement || transaction) && t.at_end()) {
        return make(Control::on_error, transaction);
    }
    return make(Control::unsupported_set);
}

// SET LOCKMODE SESSION WHERE key = value {, key = value}; keys READLOCK and
// TIMEOUT (seconds, NOWAIT, or 0 for no limit of the session's own, which
// leaves the installation's bounded default).
Control set_lockmode(Tokens &t) {
    // Settings gather in c over all pairs, but one bad pair discards them all, so a statement is
    // never half accepted. If a key is repeated, the later value wins.
    Control c = make(Control::lockmode);
    if (!iequals(t.next(), "session") || !iequals(t.next(), "where")) {
        return make(Control::unsupported_set);
    }
    for (;;) {
        std::string_view key = t.next();
        // After a trailing comma the key and this token are both empty, so the statement is
        // rejected here.
        if (t.next() != "=") {
            return make(Control::unsupported_set);
        }
        std::string_view value = t.next();
        if (iequals(key, "readlock")) {
            c.has_readlock = true;
            if (iequals(value, "nolock")) {
                c.readlock = ReadLock::nolock;
            } else if (iequals(value, "shared")) {
                c.readlock = ReadLock::shared;
            } else if (iequals(value, "exclusive")) {
                c.readlock = ReadLock::exclusive;
            } else {
                return make(Control::unsupported_set);
            }
        } else if (iequals(key, "timeout")) {
            int seconds = 0;
            if (iequals(value, "nowait")) {
                c.timeout_s = 0;
            } else {
                auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), seconds);
                // The number must fill the token, so "30s" fails. A minus sign is a token of its
                // own, so "-5" fails as "-".
                if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) {
                    return make(Control::unsupported_set);
                }
                // NOWAIT is stored as 0, so a written 0 needs the separate kTimeoutDefault value
                // to stay distinct: "timeout = 0" gives kTimeoutDefault, "timeout = 5" gives 5.
                c.timeout_s = seconds == 0 ? Control::kTimeoutDefault : seconds;
            }
        } else {
            return make(Control::unsupported_set);
        }
        // The end is tested before the comma, so the last pair needs no separator after it.
        if (t.at_end()) {
            return c;
        }
        if (t.next() != ",") {
            return make(Control::unsupported_set);
        }
    }
}

}  // namespace

Control parse_control(std::string_view text) {
    Tokens t(text);
    std::string_view first = t.next();
    if (iequals(first, "commit")) {
        return transaction_end(Control::commit, t);
    }
    if (iequals(first, "rollback")) {
        return transaction_end(Control::rollback, t);
    }
    // Only the first word is examined, so any statement starting with one of these is refused
    // whatever follows.
    if (iequals(first, "begin") || iequals(first, "end") || iequals(first, "savepoint") ||
        iequals(first, "release") || iequals(first, "attach") || iequals(first, "detach")) {
        return make(Control::refused);
    }
    if (iequals(first, "execute")) {
        if (iequals(t.next(), "procedure")) {
            // Only the kind is returned; the procedure's name and arguments are not parsed here.
            return make(Control::procedure);
        }
        return make(Control::sql);
    }
    // Empty text also lands here and counts as sql.
    if (!iequals(first, "set")) {
        return make(Control::sql);
    }
    std::string_view what = t.next();
    if (iequals(what, "autocommit")) {
        return set_autocommit(t);
    }
    if (iequals(what, "session")) {
        return set_session(t);
    }
    if (iequals(what, "lockmode")) {
        return set_lockmode(t);
    }
    // An unknown SET is reported as unsupported and not passed on as sql.
    return make(Control::unsupported_set);
}

}  // namespace esql

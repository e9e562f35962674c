/*
** GRANT and REVOKE on tables and views: the statement read into a Permit,
** and the change of the grant records that carries it out.
*/
#include <iterator>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

// Reads a GRANT or REVOKE statement into lists of privileges, objects and grantees, and turns
// those lists into one INSERT or DELETE on the grant table. parse_permit runs the parser, whose
// private readers share one lexer and so must be called in the order of the statement's clauses.
// permit_sql builds its text from the Permit alone and does not execute it. The readers accept a
// list only with at least one entry, and permit_sql relies on that for valid SQL.
class PermitParser {
  public:
    explicit PermitParser(std::string_view sql) : lx_(sql) {}

    /* GRANT privs ON [TABLE] objects TO grantees
    ** REVOKE privs ON [TABLE] objects FROM grantees [CASCADE|RESTRICT]
    ** grantees: PUBLIC, or names, each list led by USER, GROUP or ROLE */
    bool parse(Permit &p, std::string &err) {
        const Token first = lx_.next();
        if (!is_word(first, "grant") && !is_word(first, "revoke")) {
            err = "not a GRANT or REVOKE statement";
            return false;
        }
        p.grant = is_word(first, "grant");
        // Set before the clauses are read, because fail() and the messages below put the verb in
        // their text.
        verb_ = p.grant ? "GRANT" : "REVOKE";
        if (!p.grant && is_word(lx_.peek(), "grant")) {
            err = "GRANT OPTION is not supported: only the owner of a table grants on it";
            return false;
        }
        if (!privileges(p.privileges, err)) {
            return false;
        }
        // Reached by statements such as GRANT SELECT TO bob, where the privilege is known but no
        // object follows.
        if (!is_word(lx_.peek(), "on")) {
            err = verb_ + " of roles or without ON is not supported";
            return false;
        }
        lx_.next();
        // Tested before objects(), which would otherwise take the object type for a table name and
        // end in a plain syntax error.
        for (std::string_view other :
             {"procedure", "database", "dbevent", "sequence", "current", "installation"}) {
            if (is_word(lx_.peek(), other)) {
                err = verb_ + " is supported on tables and views only";
                return false;
            }
        }
        if (is_word(lx_.peek(), "table")) {
            lx_.next();
        }
        // The || operators fix the order: each call consumes its part of the statement, and the
        // first failure stops the reading.
        if (!objects(p.objects) || !is_word(lx_.next(), p.grant ? "to" : "from") ||
            !grantees(p.grantees)) {
            return fail(err);
        }
        if (p.grant && is_word(lx_.peek(), "with")) {
            err = "WITH GRANT OPTION is not supported: only the owner of a table grants on it";
            return false;
        }
        // Either word is consumed but not recorded, so the Permit is the same with or without it.
        if (!p.grant && (is_word(lx_.peek(), "cascade") || is_word(lx_.peek(), "restrict"))) {
            lx_.next();
        }
        if (lx_.peek().kind == Tok::semicolon) {
            lx_.next();
        }
        // Anything left after the optional semicolon is an error, so a second statement cannot
        // follow in the same text.
        return lx_.next().kind == Tok::end || fail(err);
    }

  private:
    bool fail(std::string &err) {
        err = "syntax error in " + verb_ + " statement";
        return false;
    }

    bool privileges(std::vector<std::string> &out, std::string &err) {
        do {
            const Token t = lx_.next();
            if (is_word(t, "all")) {
                if (is_word(lx_.peek(), "privileges")) {
                    lx_.next();
                }
                // ALL replaces what was listed before it; the `continue` still goes through the
                // loop condition, so a comma may follow.
                out.assign(std::begin(kTablePrivileges), std::end(kTablePrivileges));
                continue;
            }
            bool known = false;
            for (std::string_view p : kTablePrivileges) {
                known = known || is_word(t, p);
            }
            if (!known) {
                // A word that is no privilege is named in the message. In "GRANT ON t" the list
                // itself is missing, so ON falls through to the syntax error.
                if (t.kind == Tok::word && !is_word(t, "on")) {
                    err = "privilege " + std::string(t.text) +
                          " is not supported (SELECT, INSERT, UPDATE, DELETE or ALL)";
                    return false;
                }
                return fail(err);
            }
            if (lx_.peek().kind == Tok::lparen) {
                err = "privileges on single columns are not supported: grant on the table";
                return false;
            }
            // Lower case matters, because the DELETE built by permit_sql compares privileges
            // without asking for NOCASE.
            out.push_back(ascii_lower(t.text));
        } while (lx_.peek().kind == Tok::comma && (lx_.next(), true));
        return true;
    }

    /* Comma-separated names, each may be qualified by its owner. */
    bool objects(std::vector<std::string> &out) {
        do {
            Token t = lx_.next();
            if (!is_name(t)) {
                return false;
            }
            // Only the name after the dot is kept: bob.emp is recorded as emp. A second dot is
            // left unread and makes the caller fail.
            if (lx_.peek().kind == Tok::dot) {
                lx_.next();
                t = lx_.next();
                if (!is_name(t)) {
                    return false;
                }
            }
            out.push_back(stored_name(t));
        } while (lx_.peek().kind == Tok::comma && (lx_.next(), true));
        return true;
    }

    bool grantees(std::vector<Grantee> &out) {
        // Lives outside the loop so that a list word holds until the next one: "a, GROUP b, c"
        // gives user a, group b and group c.
        GranteeKind kind = GranteeKind::user;
        do {
            Token t = lx_.next();
            if (!is_name(t)) {
                return false;
            }
            if (is_word(t, "public")) {
                out.push_back({GranteeKind::public_, "public"});
                continue;
            }
            for (auto [word, k] :
                 {std::pair{"user", GranteeKind::user}, std::pair{"group", GranteeKind::group},
                  std::pair{"role", GranteeKind::role}}) {
                // The word leads a list only when a name follows. In "TO group, bob" a comma
                // follows, so group is itself a grantee.
                if (is_word(t, word) && is_name(lx_.peek())) {
                    kind = k;
                    t = lx_.next();
                    // t now holds the grantee's name; going on would test that name against the
                    // remaining list words.
                    break;
                }
            }
            out.push_back({kind, stored_name(t)});
        } while (lx_.peek().kind == Tok::comma && (lx_.next(), true));
        return true;
    }

    Lexer lx_;
    std::string verb_;
};

// An empty list gives "()", which SQLite accepts after IN and which matches nothing.
std::string literal_list(const std::vector<std::string> &items) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i ? ", " : "";
        out += sql_literal(items[i]);
    }
    return out + ")";
}

// The enumerator's value is itself the character stored in grantee_type, so changing one would no
// longer match grants already recorded.
std::string kind_literal(GranteeKind k) {
    return sql_literal(std::string(1, static_cast<char>(k)));
}

}  // namespace

// Clears `out` first because the readers append to it. After a false return it may hold the
// clauses read so far.
bool parse_permit(std::string_view sql, Permit &out, std::string &err) {
    out = Permit{};
    return PermitParser(sql).parse(out, err);
}

// The "main." prefix keeps a temporary table of the same name from being used instead, as SQLite
// looks in temp first for unqualified names.
std::string permit_sql(const Permit &p) {
    const std::string table = "main." + std::string(kGrantTable);
    std::string out;
    if (p.grant) {
        // Writes one row per combination: 2 objects, 2 privileges and 3 grantees give 12 rows. OR
        // IGNORE skips a row that breaks a uniqueness constraint instead of failing the whole
        // statement.
        out = "INSERT OR IGNORE INTO " + table +
              "(object_name, privilege, grantee_type, grantee) VALUES ";
        bool first = true;
        for (const std::string &o : p.objects) {
            for (const std::string &priv : p.privileges) {
                for (const Grantee &g : p.grantees) {
                    out += first ? "(" : ", (";
                    out += sql_literal(o) + ", " + sql_literal(priv) + ", " + kind_literal(g.kind) +
                           ", " + sql_literal(g.name) + ")";
                    first = false;
                }
            }
        }
        return out;
    }
    // For IN with a list, SQLite takes the collation from the left operand, so NOCASE has to stand
    // on object_name.
    out = "DELETE FROM " + table + " WHERE object_name COLLATE NOCASE IN " +
          literal_list(p.objects) + " AND privilege IN " + literal_list(p.privileges) + " AND (";
    // Kind and name must match as a pair; two separate IN lists would let user a and group b also
    // match group a.
    for (std::size_t i = 0; i < p.grantees.size(); ++i) {
        out += i ? " OR " : "";
        out += "(grantee_type = " + kind_literal(p.grantees[i].kind) +
               " AND grantee = " + sql_literal(p.grantees[i].name) + " COLLATE NOCASE)";
    }
    return out + ")";
}

}  // namespace esql::dialect

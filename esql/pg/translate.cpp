/*
** Ingres statements in PostgreSQL's grammar: expression columns named first,
** then one pass over the tokens that records edits of the text (column
** types and their checks, casts, LIKE, function calls, intervals, `user`);
** GRANT / REVOKE and triggers are written anew, in DO blocks where the
** server alone would not refuse what Ingres refuses.
*/
#include "esql/pg/translate.h"

#include <optional>
#include <utility>
#include <vector>

#include "esql/dialect/syntax.h"
#include "esql/esql.h"
#include "esql/pg/triggers.h"

namespace esql::pg {

namespace {

using dialect::Edits;
using dialect::IngresType;
using dialect::is_any;
using dialect::is_name;
using dialect::is_word;
using dialect::Tok;
using dialect::Token;
using dialect::Tokens;

constexpr std::string_view kReservedRefusal = "names beginning with ii are reserved for the system";

/* A PostgreSQL type for an Ingres declared type, and the check it needs. */
struct PgType {
    std::string name;           /* empty: keep the declared text */
    std::string check_sqlstate; /* empty: no check */
    std::string check;          /* the condition, "$" standing for the column */
};

PgType plain(std::string name) {
    return {std::move(name), "", ""};
}

PgType pg_type(std::string_view decl) {
    const IngresType t = dialect::map_declared_type(decl);
    if (!t.named) {
        // Ingres's names of the sizes the dialect reads by affinity.
        const std::string name = dialect::ascii_lower(dialect::trim_blanks(decl));
        return name == "integer2"   ? plain("smallint")
               : name == "integer4" ? plain("integer")
                                    : PgType{};
    }
    const std::string n = std::to_string(t.length);
    const std::string byte_length = "octet_length(rtrim($)) <= " + n;
    switch (t.code) {
        case dialect::kInteger:
            switch (t.length) {
                case 1:
                    return {"smallint", "22003", "$ BETWEEN -128 AND 127"};
                case 2:
                    return plain("smallint");
                case 4:
                    return plain("integer");
                default:
                    return plain("bigint");
            }
        case dialect::kFloat:
            return plain(t.length == 4 ? "real" : "double precision");
        case dialect::kMoney:
            // The check only names the type for the catalogs: numeric(14,2)
            // holds the same range.
            return {"numeric(" + std::to_string(dialect::kMoneyPrecision) + ",2)", "22003",
                    "$ BETWEEN -999999999999.99 AND 999999999999.99"};
        case dialect::kDecimal:
            return plain("numeric(" + n + "," + std::to_string(t.scale) + ")");
        case dialect::kDate:
            return {"timestamp(0)", "22008",
                    "$ = '-infinity' OR $ BETWEEN '0001-01-01' AND '9999-12-31 23:59:59'"};
        case dialect::kChar:
        case dialect::kC:
            return {"char(" + n + ")", "22001", byte_length};
        case dialect::kText:
            if (decl.find('(') == std::string_view::npos) {
                return plain("text");
            }
            return {"varchar(" + n + ")", "22001", byte_length};
        case dialect::kVarchar:
            return {"varchar(" + n + ")", "22001", byte_length};
        default:
            return {};
    }
}

/* CONSTRAINT "iizoq:SQLSTATE:type:column" CHECK (condition) */
std::string named_check(const PgType &type, std::string_view decl, const Token &column) {
    const std::string written(column.text);
    std::string condition;
    for (char c : type.check) {
        condition += c == '$' ? written : std::string(1, c);
    }
    const std::string name = std::string(dialect::kCheckPrefix) + type.check_sqlstate + ":" +
                             dialect::ascii_lower(decl) + ":" + dialect::identifier_text(column);
    return " CONSTRAINT " + dialect::quoted_identifier(name) + " CHECK (" + condition + ")";
}

/* The function a cast to an Ingres integer or date type becomes: Ingres
** truncates where PostgreSQL rounds, and reads dates in its own forms. */
std::string_view cast_function(const IngresType &t) {
    if (t.named && t.code == dialect::kInteger && t.length < 8) {
        return t.length == 1 ? "iizoq.int1" : t.length == 2 ? "iizoq.int2" : "iizoq.int4";
    }
    if (t.named && t.code == dialect::kDate) {
        return "iizoq.date";
    }
    return {};
}

/* Functions whose Ingres meaning PostgreSQL lacks: calls go to the function
** of the same name in schema iizoq. */
constexpr std::string_view kFunctions[] = {
    "log",    "round",     "concat",     "lowercase", "lower", "uppercase", "upper",
    "locate", "left",      "right",      "int1",      "int2",  "int4",      "float4",
    "float8", "decimal",   "char",       "varchar",   "byte",  "hex",       "dbmsinfo",
    "date",   "date_part", "date_trunc", "ifnull",    "sum",   "avg"};

/* The qualified name a call of `name` is written with, or "". */
std::string replacement(std::string_view name) {
    for (std::string_view f : kFunctions) {
        if (dialect::iequals(name, f)) {
            return "iizoq." + std::string(f);
        }
    }
    return {};
}

/* Words after which an operand of LIKE has ended. */
bool ends_operand(const Token &t) {
    return is_any(
        t, {"escape",    "and",   "or",     "not",     "then",    "else",  "end",       "when",
            "order",     "group", "having", "limit",   "offset",  "union", "intersect", "except",
            "from",      "where", "is",     "collate", "as",      "asc",   "desc",      "into",
            "returning", "on",    "like",   "similar", "between", "in"});
}

/* Index after the operand of LIKE or ESCAPE that starts at i. */
std::size_t operand_end(const Tokens &ts, std::size_t i) {
    for (; i < ts.size(); ++i) {
        const Token &t = ts[i];
        if (t.kind == Tok::lparen) {
            i = ts.partner[i];
        } else if (t.kind == Tok::rparen || t.kind == Tok::comma || t.kind == Tok::semicolon ||
                   ends_operand(t)) {
            return i;
        }
    }
    return i;
}

/* A character as SIMILAR TO reads it literally (escape '\'). */
void append_similar_literal(std::string &out, char32_t c) {
    static constexpr std::string_view special = "\\%_|*+?{}()[]^-";
    if (c < 0x80 && special.find(static_cast<char>(c)) != std::string_view::npos) {
        out += '\\';
    }
    dialect::append_utf8(out, c);
}

/* The SIMILAR TO pattern (escape '\') that matches what `p` matches. */
std::string similar_pattern(const dialect::LikePattern &p) {
    using E = dialect::LikePattern::Element;
    std::string out;
    for (const E &e : p.elements) {
        switch (e.kind) {
            case E::literal:
                append_similar_literal(out, e.c);
                break;
            case E::any_one:
                out += '_';
                break;
            case E::any_run:
                out += '%';
                break;
            case E::set:
                // A set of ranges as an alternation of bracket ranges: each
                // range's ends written as escaped literals, so that no
                // character of a set has a meaning of its own.
                out += '(';
                for (std::size_t r = e.first_range; r < e.first_range + e.range_count; ++r) {
                    if (r > e.first_range) {
                        out += '|';
                    }
                    const auto &range = p.ranges[r];
                    out += '[';
                    append_similar_literal(out, range.lo);
                    if (range.hi != range.lo) {
                        out += '-';
                        append_similar_literal(out, range.hi);
                    }
                    out += ']';
                }
                out += ')';
                break;
        }
    }
    return out;
}

/* The text of a string literal token, quotes removed. */
std::string literal_text(const Token &t) {
    std::string out;
    const std::string_view inner = t.text.substr(1, t.text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
            ++i;
        }
    }
    return out;
}

bool is_literal(const Token &t) {
    return t.kind == Tok::string && t.text.size() >= 2 && t.text.front() == '\'';
}

/* x LIKE p [ESCAPE e] at token `like`, whose pattern is the operand [p, pe). */
void rewrite_like(const Tokens &ts, std::size_t like, Edits &edits) {
    const std::size_t p = like + 1;
    const std::size_t pe = operand_end(ts, p);
    if (pe == p) {
        return;
    }
    if (pe >= ts.size() || !is_word(ts[pe], "escape")) {
        edits.add(ts.end_of(pe - 1), Edits::close, " ESCAPE ''");
        return;
    }
    const std::size_t e = pe + 1;
    if (e >= ts.size() || operand_end(ts, e) != e + 1) {
        return;  // an escape that is not one token: as written
    }
    const Token &esc = ts[e];
    if (pe == p + 1 && is_literal(ts[p]) && is_literal(esc)) {
        const std::string escape_text = literal_text(esc);
        std::size_t at = 0;
        std::optional<char32_t> escape;
        if (!escape_text.empty()) {
            escape = dialect::next_utf8(escape_text, at);
        }
        dialect::LikePattern pattern;
        std::string err;
        if (at == escape_text.size() && escape &&
            dialect::compile_like(literal_text(ts[p]), escape, pattern, err) &&
            !pattern.has_set()) {
            return;  // PostgreSQL's LIKE ... ESCAPE reads it the same
        }
        if (err.empty() && at == escape_text.size() && escape) {
            edits.add(ts[like].pos, Edits::replace, "SIMILAR TO", ts[like].text.size());
            edits.add(ts[p].pos, Edits::replace, dialect::sql_literal(similar_pattern(pattern)),
                      ts[p].text.size());
            edits.add(esc.pos, Edits::replace, "'\\'", esc.text.size());
            return;
        }
    }
    // Sets, bad escapes and unclosed sets are the function's to read.
    edits.add(ts[like].pos, Edits::replace, "SIMILAR TO iizoq.like_pattern(",
              ts[p].pos - ts[like].pos);
    edits.add(ts.end_of(pe - 1), Edits::close, ", " + std::string(esc.text) + ")");
    edits.add(esc.pos, Edits::replace, "'\\'", esc.text.size());
}

/* An interval text as PostgreSQL reads it (it lacks some of Ingres's unit
** names), or "" for a text that is no interval. */
std::string interval_literal(const Token &t) {
    dialect::Interval iv;
    if (!is_literal(t) || !dialect::parse_interval(literal_text(t), iv)) {
        return {};
    }
    const long long days = iv.seconds / 86400, seconds = iv.seconds % 86400;
    std::string text;
    for (const auto &[n, unit] : {std::pair<long long, const char *>{iv.months, "months"},
                                  {days, "days"},
                                  {seconds, "seconds"}}) {
        if (n != 0) {
            text += (text.empty() ? "" : " ") + std::to_string(n) + " " + unit;
        }
    }
    return "interval " + dialect::sql_literal(text.empty() ? "0 seconds" : text);
}

/* True when token i is an operand of a binary + or -. */
bool added(const Tokens &ts, std::size_t i) {
    const auto additive = [&](std::size_t k) { return ts.is_op(k, "+") || ts.is_op(k, "-"); };
    return additive(i + 1) ||
           (i >= 2 && additive(i - 1) &&
            (ts[i - 2].kind == Tok::rparen || ts[i - 2].kind == Tok::string ||
             ts[i - 2].kind == Tok::number || ts[i - 2].kind == Tok::param || is_name(ts[i - 2])));
}

/* CAST(x AS type) at token `cast`: the type mapped, or the cast made a call
** of the function that converts as Ingres does. */
void rewrite_cast(std::string_view sql, const Tokens &ts, std::size_t cast, Edits &edits,
                  std::vector<bool> &done) {
    const std::size_t close = ts.partner[cast + 1];
    const std::size_t as = dialect::cast_as(ts, cast);
    if (as + 1 >= close) {
        return;
    }
    const std::size_t from = ts[as + 1].pos, to = ts[close].pos;
    const std::string_view decl = dialect::trim_blanks(sql.substr(from, to - from));
    for (std::size_t k = as + 1; k < close; ++k) {
        done[k] = true;
    }
    const IngresType t = dialect::map_declared_type(decl);
    if (const std::string_view fn = cast_function(t); !fn.empty()) {
        edits.add(ts[cast].pos, Edits::replace, std::string(fn), ts[cast].text.size());
        edits.add(ts.end_of(as - 1), Edits::replace, "", to - ts.end_of(as - 1));
        return;
    }
    if (const PgType pt = pg_type(decl); !pt.name.empty()) {
        edits.add(from, Edits::replace, pt.name, decl.size());
    }
}

/* In a date column's definition from token i on: a DEFAULT text is read as
** date() reads it, blank-padded fields and the empty date included. */
void date_default(const Tokens &ts, std::size_t i, Edits &edits, std::vector<bool> &done) {
    for (; i + 1 < ts.size(); ++i) {
        const Token &t = ts[i];
        if (t.kind == Tok::comma || t.kind == Tok::rparen || t.kind == Tok::semicolon) {
            return;
        }
        if (t.kind == Tok::lparen) {
            i = ts.partner[i];
        } else if (is_word(t, "default") && is_literal(ts[i + 1])) {
            edits.add(ts[i + 1].pos, Edits::replace,
                      "iizoq.date(" + std::string(ts[i + 1].text) + ")", ts[i + 1].text.size());
            done[i + 1] = true;
            return;
        }
    }
}

/* count(...) [FILTER (...)] [OVER ...] at token i as an integer, as Ingres
** counts (PostgreSQL's count is a bigint). */
void integer_count(const Tokens &ts, std::size_t i, Edits &edits) {
    std::size_t k = ts.partner[i + 1] + 1;
    if (k + 1 < ts.size() && is_word(ts[k], "filter") && ts[k + 1].kind == Tok::lparen) {
        k = ts.partner[k + 1] + 1;
    }
    if (k + 1 < ts.size() && is_word(ts[k], "over")) {
        k = ts[k + 1].kind == Tok::lparen ? ts.partner[k + 1] + 1 : k + 2;
    }
    edits.add(ts[i].pos, Edits::open, "(");
    edits.add(ts.end_of(k - 1), Edits::close, ")::integer");
}

/* True when word i names a table or view where a "(" may follow it (CREATE
** TABLE log (...), INSERT INTO log (...)): no call of a function. */
bool names_table(const Tokens &ts, std::size_t i) {
    if (i == 0) {
        return false;
    }
    const Token &prev = ts[i - 1];
    if (is_any(prev, {"table", "into", "references", "view", "exists"})) {
        return true;
    }
    // CREATE [UNIQUE] INDEX name ON table (...)
    return is_word(prev, "on") && is_word(ts[0], "create") &&
           (is_word(ts[1], "index") || (ts.size() > 2 && is_word(ts[2], "index")));
}

/* True when the name at token i begins with ii. */
bool reserved(const Token &t) {
    const std::string name = dialect::ascii_lower(dialect::identifier_text(t));
    return name.size() >= 2 && name.compare(0, 2, "ii") == 0;
}

/* The name a CREATE or ALTER ... RENAME TO gives, as a token index, or
** ts.size() when the statement names nothing new. */
std::size_t created_name(const Tokens &ts) {
    std::size_t i = 0;
    if (ts.size() > 1 && is_word(ts[0], "create")) {
        i = 1;
        while (i < ts.size() &&
               is_any(ts[i], {"unique", "temp", "temporary", "or", "replace", "materialized"})) {
            ++i;
        }
        if (i >= ts.size() ||
            !is_any(ts[i], {"table", "view", "index", "procedure", "sequence", "trigger"})) {
            return ts.size();
        }
        ++i;
        if (i + 2 < ts.size() && is_word(ts[i], "if") && is_word(ts[i + 1], "not") &&
            is_word(ts[i + 2], "exists")) {
            i += 3;
        }
    } else {
        for (std::size_t k = 0; k + 2 < ts.size(); ++k) {
            if (is_word(ts[0], "alter") && is_word(ts[k], "rename") && is_word(ts[k + 1], "to")) {
                i = k + 2;
                break;
            }
        }
        if (i == 0) {
            return ts.size();
        }
    }
    // The last part of a qualified name.
    while (i + 2 < ts.size() && is_name(ts[i]) && ts[i + 1].kind == Tok::dot) {
        i += 2;
    }
    return i < ts.size() && is_name(ts[i]) ? i : ts.size();
}

/* The name a CREATE TEMP TABLE without parameters gives, as a token index;
** ts.size() for any other statement. */
std::size_t temporary_table(const Tokens &ts) {
    if (ts.size() < 4 || !is_word(ts[0], "create") || !is_any(ts[1], {"temp", "temporary"}) ||
        !is_word(ts[2], "table")) {
        return ts.size();
    }
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (ts[i].kind == Tok::param) {
            return ts.size();  // a DO block takes no parameters
        }
    }
    const std::size_t n = created_name(ts);
    return n < ts.size() && ts[n].kind != Tok::dot ? n : ts.size();
}

/* `create` run only where no table or view has `name`: a temporary table
** may not hide another's, as on the embedded runtime. */
void one_namespace(const std::string &name, std::string &create) {
    const std::string literal = dialect::sql_literal(dialect::quoted_identifier(name));
    create = "DO $iizoq_do$\nBEGIN\nIF to_regclass(" + literal +
             ") IS NOT NULL THEN\n    RAISE EXCEPTION '% already exists', " +
             dialect::sql_literal(name) + " USING ERRCODE = '42P07';\nEND IF;\n" + create +
             ";\nEND\n$iizoq_do$";
}

/* GRANT / REVOKE as the server takes it: the privileges, the objects and
** the grantees of `p`, names quoted. */
std::string server_permit(const dialect::Permit &p) {
    std::string out = p.grant ? "GRANT " : "REVOKE ";
    for (std::size_t k = 0; k < p.privileges.size(); ++k) {
        out += (k ? ", " : "") + dialect::ascii_lower(p.privileges[k]);
    }
    out += " ON TABLE ";
    for (std::size_t k = 0; k < p.objects.size(); ++k) {
        out += (k ? ", " : "") + dialect::quoted_identifier(p.objects[k]);
    }
    out += p.grant ? " TO " : " FROM ";
    for (std::size_t k = 0; k < p.grantees.size(); ++k) {
        const dialect::Grantee &g = p.grantees[k];
        out += k ? ", " : "";
        out += g.kind == dialect::GranteeKind::public_ ? std::string("PUBLIC")
                                                       : dialect::quoted_identifier(g.name);
    }
    return out;
}

/* The GRANT or REVOKE run only by the owner of every object, as Ingres has
** it (PostgreSQL lets others try and grants nothing, with a warning). A
** system object is no table to grant on. */
std::string permit_statement(const dialect::Permit &p) {
    std::string out = "DO $iizoq_do$\nDECLARE\n    owner name;\nBEGIN\n";
    for (const std::string &object : p.objects) {
        const std::string name = dialect::sql_literal(object);
        out +=
            "SELECT pg_get_userbyid(relowner) INTO owner FROM pg_class WHERE oid = to_regclass(" +
            dialect::sql_literal(dialect::quoted_identifier(object)) + ");\n";
        out += "IF owner IS NULL OR " + name +
               " ILIKE 'ii%' THEN\n    RAISE EXCEPTION 'relation \"%\" does not exist', " + name +
               " USING ERRCODE = '42P01';\nEND IF;\n";
        out += "IF owner <> current_user THEN\n    RAISE EXCEPTION 'only the owner % may " +
               std::string(p.grant ? "GRANT" : "REVOKE") + " on %', owner, " + name +
               " USING ERRCODE = '42501';\nEND IF;\n";
    }
    return out + server_permit(p) + ";\nEND\n$iizoq_do$";
}

}  // namespace

bool translate(std::string_view ingres_sql, std::string &pg_sql, std::string &err) {
    int error = 0;
    return translate(ingres_sql, pg_sql, err, error);
}

bool translate(std::string_view ingres_sql, std::string &out, std::string &err, int &error) {
    error = IIERR_SYNTAX;
    if (dialect::Lexer lx(ingres_sql); is_any(lx.next(), {"grant", "revoke"})) {
        dialect::Permit p;
        if (!dialect::parse_permit(ingres_sql, p, err)) {
            return false;
        }
        if (ingres_sql.find("$iizoq_") != std::string_view::npos) {
            err = "syntax error in GRANT statement";
            return false;
        }
        out = permit_statement(p);
        return true;
    }
    const std::string named = dialect::name_expression_columns(ingres_sql);
    const std::string_view in = named;
    const Tokens ts(in);
    if (ts.size() > 2 && is_word(ts[0], "create") && is_any(ts[1], {"temp", "temporary"}) &&
        is_any(ts[2], {"view", "trigger"})) {
        err = "temporary views and triggers are not supported";
        error = IIERR_AUTHORIZATION;
        return false;
    }
    if (const std::size_t n = created_name(ts); n < ts.size() && reserved(ts[n])) {
        err = kReservedRefusal;
        error = IIERR_AUTHORIZATION;
        return false;
    }
    if (is_trigger_statement(ingres_sql)) {
        return translate_trigger(ingres_sql, out, err, error);
    }
    Edits edits;
    dialect::ColumnDefs defs;
    std::vector<bool> done(ts.size(), false);
    int depth = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const Token &t = ts[i];
        Token column;
        const bool type_word = defs.type_word(t, depth, column);
        depth += t.kind == Tok::lparen ? 1 : t.kind == Tok::rparen && depth > 0 ? -1 : 0;
        if (done[i]) {
            continue;
        }
        const bool after_dot = i > 0 && ts[i - 1].kind == Tok::dot;
        const bool call = t.kind == Tok::word && i + 1 < ts.size() &&
                          ts[i + 1].kind == Tok::lparen && !after_dot && !names_table(ts, i);
        if (type_word) {
            const std::size_t end = dialect::declared_type_end(in, t);
            const std::string_view decl = in.substr(t.pos, end - t.pos);
            const PgType pt = pg_type(decl);
            std::size_t after = i;
            for (; after < ts.size() && ts[after].pos < end; ++after) {
                done[after] = true;
            }
            if (dialect::map_declared_type(decl).code == dialect::kDate) {
                date_default(ts, after, edits, done);
            }
            if (!pt.name.empty()) {
                std::string text = pt.name;
                if (!pt.check.empty()) {
                    text += named_check(pt, decl, column);
                }
                edits.add(t.pos, Edits::replace, text, decl.size());
            }
        } else if (call && is_word(t, "cast")) {
            rewrite_cast(in, ts, i, edits, done);
        } else if (t.kind == Tok::string && (t.text[0] == 'x' || t.text[0] == 'X')) {
            // X'00ff' is bytes; PostgreSQL reads the form as a bit string.
            edits.add(t.pos, Edits::replace, "'\\x" + std::string(t.text.substr(2)) + "::bytea",
                      t.text.size());
        } else if (t.kind == Tok::string && added(ts, i)) {
            // A date moves by an interval: PostgreSQL would read the text as
            // a second date.
            if (const std::string iv = interval_literal(t); !iv.empty()) {
                edits.add(t.pos, Edits::replace, iv, t.text.size());
            }
        } else if (is_word(t, "like")) {
            rewrite_like(ts, i, edits);
        } else if (call && is_word(t, "count")) {
            integer_count(ts, i, edits);
        } else if (call) {
            if (const std::string r = replacement(t.text); !r.empty()) {
                edits.add(t.pos, Edits::replace, r, t.text.size());
            }
        } else if (is_word(t, "user") && !after_dot &&
                   !(i + 1 < ts.size() &&
                     (ts[i + 1].kind == Tok::lparen || ts[i + 1].kind == Tok::dot))) {
            edits.add(t.pos, Edits::replace, "current_user", t.text.size());
        }
    }
    out = edits.empty() ? std::string(in) : edits.apply(in);
    if (const std::size_t n = temporary_table(ts); n < ts.size()) {
        one_namespace(dialect::stored_name(ts[n]), out);
    }
    return true;
}

}  // namespace esql::pg

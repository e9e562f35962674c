/*
 * Turns CREATE TRIGGER and DROP TRIGGER statements into PostgreSQL DO blocks. Callers first ask
 * is_trigger_statement(), then hand the same text to translate_trigger(), which tokenizes it and
 * picks the create or drop path. The create path walks the tokens once by index, sends the WHEN
 * condition and each body statement through translate(), and copies the other clauses from the
 * source text. The trigger and the function behind it are tied together only by
 * kTriggerFunctionPrefix and the trigger's name, so both paths must build that name alike.
 */
#include "esql/pg/triggers.h"

#include "esql/dialect/syntax.h"
#include "esql/esql.h"
#include "esql/pg/translate.h"

namespace esql::pg {

namespace {

using dialect::is_any;
using dialect::is_name;
using dialect::is_word;
using dialect::stored_name;
using dialect::Tok;
using dialect::Token;
using dialect::Tokens;

// The function body is quoted inside the quoted DO block. A dollar quote ends at the next copy of
// its own tag, so the two tags must differ.
constexpr std::string_view kBlockTag = "$iizoq_do$", kBodyTag = "$iizoq_fn$";

/* The text of tokens [b, e). */
std::string_view span(std::string_view sql, const Tokens &ts, std::size_t b, std::size_t e) {
    // The slice runs from the first token's start to the last token's end, so the spacing between
    // the tokens is kept.
    return b < e ? sql.substr(ts[b].pos, ts.end_of(e - 1) - ts[b].pos) : std::string_view();
}

// Returns false so that a caller can return its result directly. It leaves the error number as it
// is.
bool syntax_error(std::string &err) {
    err = "syntax error in CREATE TRIGGER statement";
    return false;
}

/* The body's statements translated, each ending in ';', a SELECT made a
** PERFORM (PL/pgSQL keeps no rows). */
bool body_statements(std::string_view sql, const Tokens &ts, std::size_t b, std::size_t e,
                     std::string &out, std::string &err, int &error) {
    std::size_t start = b;
    // The loop runs one step past the last token, so that e ends a final statement that has no
    // semicolon.
    for (std::size_t i = b; i <= e; ++i) {
        if (i < e && ts[i].kind == Tok::lparen) {
            // A parenthesized group is skipped whole, so only semicolons outside parentheses split
            // statements.
            i = ts.partner[i];
            continue;
        }
        if (i < e && ts[i].kind != Tok::semicolon) {
            continue;
        }
        // Two semicolons in a row leave i equal to start, and the empty statement is dropped.
        if (i > start) {
            std::string statement;
            if (!translate(span(sql, ts, start, i), statement, err, error)) {
                return false;
            }
            // The cut by the length of the first word relies on translate() leaving that word at
            // the front of its result.
            if (is_word(ts[start], "select")) {
                statement = "PERFORM" + statement.substr(ts[start].text.size());
            }
            out += "    " + statement + ";\n";
        }
        start = i + 1;
    }
    return true;
}

bool create_trigger(std::string_view sql, const Tokens &ts, std::string &out, std::string &err,
                    int &error) {
    std::size_t i = 2;  // CREATE TRIGGER
    if (i + 2 < ts.size() && is_word(ts[i], "if") && is_word(ts[i + 1], "not") &&
        is_word(ts[i + 2], "exists")) {
        i += 3;
    }
    if (i >= ts.size() || !is_name(ts[i])) {
        return syntax_error(err);
    }
    const std::string name = stored_name(ts[i++]);
    const std::size_t timing = i;
    while (i < ts.size() && is_any(ts[i], {"before", "after", "instead", "of"})) {
        ++i;
    }
    const std::size_t event = i;
    // The event and any column list are not parsed here; everything up to ON is later copied into
    // the new statement.
    while (i < ts.size() && !is_word(ts[i], "on")) {
        ++i;
    }
    if (event == timing && (event >= ts.size() || is_word(ts[event], "on"))) {
        return syntax_error(err);
    }
    // Without an ON, i now lies beyond the last token and the name check below refuses the
    // statement.
    const std::size_t on = i++;
    const std::size_t table = i;
    // Steps over qualifiers: for public.t, i moves from public to t, and the copied span holds
    // both.
    while (i + 1 < ts.size() && ts[i + 1].kind == Tok::dot) {
        i += 2;
    }
    if (i >= ts.size() || !is_name(ts[i])) {
        return syntax_error(err);
    }
    const std::size_t table_end = ++i;
    if (i + 2 < ts.size() && is_word(ts[i], "for") && is_word(ts[i + 1], "each") &&
        is_word(ts[i + 2], "row")) {
        i += 3;
    }
    std::string when;
    if (i < ts.size() && is_word(ts[i], "when")) {
        const std::size_t cond = ++i;
        // Parentheses are stepped over as a unit, so a BEGIN inside them does not end the
        // condition.
        while (i < ts.size() && !is_word(ts[i], "begin")) {
            i = ts[i].kind == Tok::lparen ? ts.partner[i] + 1 : i + 1;
        }
        // The condition translated as the condition of a statement.
        constexpr std::string_view head = "delete from t where ";
        // translate() takes whole statements, so the condition is put behind a fixed head that is
        // cut off again by its length. This needs the head to come back unchanged.
        std::string condition;
        if (!translate(std::string(head) + std::string(span(sql, ts, cond, i)), condition, err,
                       error)) {
            return false;
        }
        when = " WHEN (" + condition.substr(head.size()) + ")";
    }
    // Trailing semicolons are dropped so that the last token left must be END.
    std::size_t end = ts.size();
    while (end > i && (ts[end - 1].kind == Tok::semicolon)) {
        --end;
    }
    // BEGIN and END must be two separate tokens. An empty body between them is accepted and gives
    // a function that only returns.
    if (i >= ts.size() || !is_word(ts[i], "begin") || end <= i + 1 ||
        !is_word(ts[end - 1], "end")) {
        return syntax_error(err);
    }
    std::string body;
    if (!body_statements(sql, ts, i + 1, end - 1, body, err, error)) {
        return false;
    }
    // Text holding the start of either tag could close a dollar quote early, so the whole
    // statement is refused.
    if (sql.find("$iizoq_") != std::string_view::npos) {
        return syntax_error(err);
    }
    // The function's return value follows from this: PostgreSQL ignores it after the event, but a
    // NULL before the event would cancel the row's change. A DELETE has no new row, so it must
    // return OLD.
    const bool after = is_word(ts[timing], "after") || timing == event;
    const bool deletes = is_word(ts[event], "delete");
    const std::string fn =
        "public." + dialect::quoted_identifier(std::string(kTriggerFunctionPrefix) + name);
    // to_regclass() parses its argument as an identifier and needs this quoted form, while
    // pg_trigger.tgname holds the bare name.
    const std::string q = dialect::quoted_identifier(name);
    out = std::string("DO ") + std::string(kBlockTag) + "\nBEGIN\n";
    // One namespace, as on the embedded runtime: no table, view or other
    // trigger of the same name.
    out += "IF to_regclass(" + dialect::sql_literal(q) +
           ") IS NOT NULL OR EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = " +
           dialect::sql_literal(name) + " AND NOT tgisinternal) THEN\n" +
           "    RAISE EXCEPTION '% already exists', " + dialect::sql_literal(name) +
           " USING ERRCODE = '42P07';\nEND IF;\n";
    // Its statements run with the rights of the trigger's owner, as on the
    // embedded runtime, and find only the tables of the one namespace.
    out += "CREATE FUNCTION " + fn +
           "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, "
           "iizoq, pg_temp AS " +
           std::string(kBodyTag) + "\nBEGIN\n" + body + "    RETURN " +
           (after     ? "NULL"
            : deletes ? "OLD"
                      : "NEW") +
           ";\nEND\n" + std::string(kBodyTag) + ";\n";
    // The function must exist before the trigger that names it. Both are made in one DO statement,
    // so a failure leaves neither behind. PostgreSQL requires the parentheses that the WHEN text
    // carries.
    out += "CREATE TRIGGER " + q + " " + std::string(span(sql, ts, timing, on)) + " ON " +
           std::string(span(sql, ts, table, table_end)) + " FOR EACH ROW" + when +
           " EXECUTE FUNCTION " + fn + "();\nEND\n" + std::string(kBlockTag);
    return true;
}

bool drop_trigger(const Tokens &ts, std::string &out, std::string &err) {
    std::size_t i = 2;  // DROP TRIGGER
    const bool if_exists =
        i + 1 < ts.size() && is_word(ts[i], "if") && is_word(ts[i + 1], "exists");
    i += if_exists ? 2 : 0;
    // Only a semicolon or the end may follow the name; a PostgreSQL-style ON clause is refused,
    // since the table is looked up instead.
    if (i >= ts.size() || !is_name(ts[i]) ||
        (i + 1 < ts.size() && ts[i + 1].kind != Tok::semicolon)) {
        err = "syntax error in DROP TRIGGER statement";
        return false;
    }
    const std::string name = dialect::sql_literal(stored_name(ts[i]));
    const std::string fn =
        dialect::sql_literal(std::string(kTriggerFunctionPrefix) + stored_name(ts[i]));
    // PostgreSQL's DROP TRIGGER needs the table, which the block reads from pg_trigger; no row
    // leaves t NULL. The table goes in with %s because a regclass prints already quoted where
    // needed. The trigger goes first, since the function cannot be dropped while a trigger depends
    // on it.
    out = std::string("DO ") + std::string(kBlockTag) + "\nDECLARE\n    t regclass;\nBEGIN\n" +
          "SELECT tgrelid::regclass INTO t FROM pg_trigger WHERE tgname = " + name +
          " AND NOT tgisinternal;\n" + "IF t IS NULL THEN\n" +
          (if_exists ? std::string("    RETURN;\n")
                     : "    RAISE EXCEPTION 'trigger % does not exist', " + name +
                           " USING ERRCODE = '42704';\n") +
          "END IF;\n" + "EXECUTE format('DROP TRIGGER %I ON %s', " + name + ", t);\n" +
          "EXECUTE format('DROP FUNCTION IF EXISTS public.%I()', " + fn + ");\nEND\n" +
          std::string(kBlockTag);
    return true;
}

}  // namespace

// Looks at the first two tokens only, so the rest may still be malformed.
bool is_trigger_statement(std::string_view sql) {
    dialect::Lexer lx(sql);
    const Token first = lx.next();
    return is_any(first, {"create", "drop"}) && is_word(lx.next(), "trigger");
}

bool translate_trigger(std::string_view sql, std::string &out, std::string &err, int &error) {
    const Tokens ts(sql);
    // The number is set before parsing, so the syntax refusals here need only set a message; a
    // nested translate() can put its own number in its place.
    error = IIERR_SYNTAX;
    return is_word(ts[0], "create") ? create_trigger(sql, ts, out, err, error)
                                    : drop_trigger(ts, out, err);
}

}  // namespace esql::pg

// How zoqsql cuts its input into statements, names what ran and completes
// words.
#include <gtest/gtest.h>

#include "tools/zoqsql/shell.h"
#include "tools/zoqsql/terminal.h"

namespace {

// An input, the statements cut from it, and what is left over at the end, if anything.
struct Case {
    const char *input;
    std::vector<std::string> statements;
    std::optional<std::string> rest;
};

TEST(StatementBuffer, CutsAtSemicolonsOutsideLiteralsAndComments) {
    // Comments inside a statement are kept, and the blanks before its semicolon are dropped.
    // Trigger words count only as whole words outside literals, so neither the name trigger_end
    // nor the text 'end' affects the cutting. A trigger without its END; stays in the rest, with
    // the inner semicolon still there.
    const Case cases[] = {
        {"select 1; select 2;", {"select 1", "select 2"}, std::nullopt},
        {"select ';' from t;", {"select ';' from t"}, std::nullopt},
        {"select 'it''s'; x", {"select 'it''s'"}, "x"},
        {"select \"a;b\" from t;", {"select \"a;b\" from t"}, std::nullopt},
        {"select 1 -- a; comment\n; select 2;",
         {"select 1 -- a; comment", "select 2"},
         std::nullopt},
        {";;  ;", {}, std::nullopt},
        {"select\n  1\n;", {"select\n  1"}, std::nullopt},
        {"-- only a comment", {}, std::nullopt},
        {"select 'open;\nstill open;'", {}, "select 'open;\nstill open;'"},
        {"select 1 /* ; */ + 1;", {"select 1 /* ; */ + 1"}, std::nullopt},
        {"select /* a\n ; b */ 2;", {"select /* a\n ; b */ 2"}, std::nullopt},
        // Comment lines before a statement are not part of it.
        {"-- c\nselect 2;", {"select 2"}, std::nullopt},
        {"/* c */\n/* d\n e */\nselect 3;", {"select 3"}, std::nullopt},
        {"select 4; -- done\n", {"select 4"}, std::nullopt},
        {"/* open", {}, std::nullopt},
        // A trigger's body holds statements: only END; ends the trigger.
        {"create trigger t after insert on a begin\n insert into b values (1);\n"
         " update c set n = 1; end; select 2;",
         {"create trigger t after insert on a begin\n insert into b values (1);\n"
          " update c set n = 1; end",
          "select 2"},
         std::nullopt},
        {"/* c */ CREATE TEMP TRIGGER t after delete on a BEGIN delete from b;\nEnd\n;",
         {"/* c */ CREATE TEMP TRIGGER t after delete on a BEGIN delete from b;\nEnd"},
         std::nullopt},
        {"create trigger t after insert on a begin select 1;",
         {},
         "create trigger t after insert on a begin select 1;"},
        {"create table trigger_end (x integer); select 'end';",
         {"create table trigger_end (x integer)", "select 'end'"},
         std::nullopt},
    };
    for (const auto &c : cases) {
        zoqsql::StatementBuffer b;
        std::string text = c.input;
        std::size_t start = 0;
        std::vector<std::string> got;
        // Fed line by line, as the shell does.
        while (start <= text.size()) {
            // The last line has no line feed after it, so it runs to the end of the text. Input
            // that ends in a line feed gives one more, empty line.
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) {
                nl = text.size();
            }
            b.add_line(std::string_view(text).substr(start, nl - start));
            // One line can complete several statements, as "select 1; select 2;" does, so next()
            // is called until it has nothing more to give.
            while (auto s = b.next()) {
                got.push_back(*s);
            }
            start = nl + 1;
        }
        EXPECT_EQ(got, c.statements) << c.input;
        // rest() hands over the unfinished text and leaves the buffer empty, so it has to come
        // before the check of empty().
        EXPECT_EQ(b.rest(), c.rest) << c.input;
        EXPECT_TRUE(b.empty());
    }
}

// The steps build on each other in one buffer: each line starts in the state that the line before
// left open. An open comment makes the buffer non-empty, and it becomes empty again once the
// comment closes with no SQL around it.
TEST(StatementBuffer, TellsWhatIsOpenAndDropsCommentLines) {
    struct Step {
        const char *line;
        zoqsql::Open open;
        bool empty;
    } steps[] = {
        {"-- a comment line", zoqsql::Open::Nothing, true},
        {"/* a comment", zoqsql::Open::Comment, false},
        {"   still */", zoqsql::Open::Nothing, true},
        {"select 'it", zoqsql::Open::Quote, false},
        {"s' as \"a", zoqsql::Open::DoubleQuote, false},
        {"b\" from t", zoqsql::Open::Nothing, false},
    };
    zoqsql::StatementBuffer b;
    for (const auto &s : steps) {
        b.add_line(s.line);
        EXPECT_EQ(b.open(), s.open) << s.line;
        EXPECT_EQ(b.empty(), s.empty) << s.line;
    }
    // The three comment lines are gone, and every kept line has its line feed back, including
    // those inside the quotes.
    EXPECT_EQ(b.text(), "select 'it\ns' as \"a\nb\" from t\n");
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.open(), zoqsql::Open::Nothing);
}

// The result is an offset into the new line alone, but whether a backslash counts depends on what
// the buffer holds. After "select 'open" the line "closed' \x" first ends the literal, and the
// command is found at 8. A backslash does not escape a double quote, so in the fifth case the name
// ends at the quote and the comment behind it hides \x.
TEST(StatementBuffer, FindsACommandAfterSqlOutsideLiteralsAndComments) {
    struct Case {
        const char *before;  // a line already in the buffer, or ""
        const char *line;
        std::size_t start;
    } cases[] = {
        {"", "\\x", 0},
        {"", "select 1; \\x", 10},
        {"", "select * from t \\q", 16},
        {"", "select 'a\\b' from t;", std::string_view::npos},
        {"", "select \"a\\\" -- \\x", std::string_view::npos},
        {"", "select /* \\x */ 1 \\p", 18},
        {"select 'open", "still \\x", std::string_view::npos},
        {"select 'open", "closed' \\x", 8},
        {"/* open", "*/ \\x", 3},
    };
    for (const auto &c : cases) {
        zoqsql::StatementBuffer b;
        // An empty entry means a buffer that was given no line at all, not one that was given an
        // empty line.
        if (*c.before) {
            b.add_line(c.before);
        }
        EXPECT_EQ(b.command_start(c.line), c.start) << c.before << " | " << c.line;
    }
}

// Only insert, update and delete show the row count, so the 100000 given for the create table is
// ignored. Leading comments are skipped, UNIQUE is left out of the tag, and a statement that
// begins with "with" is named after the verb that follows its queries. Words inside a literal do
// not count, and blank SQL gives an empty tag.
TEST(CommandTag, NamesTheStatementAndCountsWhatItChanged) {
    struct Case {
        const char *sql;
        std::int32_t rowcount;
        const char *tag;
    } cases[] = {
        {"create table t (a integer)", 100000, "CREATE TABLE"},
        {"CREATE UNIQUE INDEX i ON t (a)", 0, "CREATE INDEX"},
        {"-- why\n/* how */ drop view v", 0, "DROP VIEW"},
        {"insert into t values (1), (2), (3)", 3, "INSERT 3"},
        {"update t set a = 'update; delete' where 1 = 0", 0, "UPDATE 0"},
        {"delete from t", 2, "DELETE 2"},
        {"with q as (select 1 as y) insert into t select y from q", 1, "INSERT 1"},
        {"set autocommit off", 0, "SET"},
        {"commit", 0, "COMMIT"},
        {"grant select on t to public", 0, "GRANT"},
        {"  ", 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zoqsql::command_tag(c.sql, c.rowcount), c.tag) << c.sql;
    }
}

// With start set, only keywords are offered, since a table name cannot begin a statement. The
// completion follows the case of the typed word, so "SEL" gives "SELECT".
TEST(Completion, KeywordsFirstThenTablesToo) {
    // The list is not in sorted order: "orders" stands before "order_items" here, but the result
    // for "ord" has them the other way round, because '_' sorts before 's'.
    std::vector<std::string> tables = {"customers", "orders", "order_items"};
    struct Case {
        const char *word;
        bool start;
        std::vector<std::string> want;
    } cases[] = {
        {"sel", true, {"select"}},
        {"SEL", true, {"SELECT"}},
        {"cu", true, {}},  // no table starts a statement
        {"cu", false, {"customers"}},
        {"ord", false, {"order", "order_items", "orders"}},
        {"wh", false, {"when", "where"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zoqsql::completions(c.word, c.start, tables), c.want) << c.word;
    }
}

}  // namespace

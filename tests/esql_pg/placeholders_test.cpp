/*
 * Runs esql::pg::number_placeholders over tables of SQL texts and compares the rewritten text, the
 * number of markers, the flag for a text that holds no statement and the literals taken out of it.
 * The first test passes just the text; the second passes true as well, which also turns some
 * quoted literals into parameters.
 */
#include "esql/pg/placeholders.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// empty means nothing but blanks, semicolons and comments; an unterminated quote still counts as a
// statement.
struct Case {
    const char *sql, *numbered;
    int count;
    bool empty;
};

TEST(Placeholders, NumberedOutsideQuotesAndComments) {
    const Case cases[] = {
        {"select ?, ?", "select $1, $2", 2, false},
        {"select '?', 'it''s ?', \"a?\" from t where x = ?",
         "select '?', 'it''s ?', \"a?\" from t where x = $1", 1, false},
        {"select ? -- why?\n, ?", "select $1 -- why?\n, $2", 2, false},
        {"/* a? /* nested? */ still? */ select ?", "/* a? /* nested? */ still? */ select $1", 1,
         false},
        {"select $$?$$, $q$ ? $q$, ?", "select $$?$$, $q$ ? $q$, $1", 1, false},
        {"select a$b, ? from t$1", "select a$b, $1 from t$1", 1, false},
        {"select 'unterminated ?", "select 'unterminated ?", 0, false},
        {"select E'it\\'s ?', e'\\\\', ?, name'?'", "select E'it\\'s ?', e'\\\\', $1, name'?'", 1,
         false},
        {"  ; -- nothing\n /* at all */ ", "  ; -- nothing\n /* at all */ ", 0, true},
        {"", "", 0, true},
    };
    for (const Case &c : cases) {
        const esql::pg::Numbered n = esql::pg::number_placeholders(c.sql);
        EXPECT_EQ(n.sql, c.numbered) << c.sql;
        EXPECT_EQ(n.count, c.count) << c.sql;
        EXPECT_EQ(n.empty, c.empty) << c.sql;
    }
}

TEST(Placeholders, DateLiteralsTheServerMisreadsBecomeParameters) {
    struct DateCase {
        const char *sql, *numbered;
        std::vector<std::string> literals;
    } cases[] = {
        {"insert into t values (?, ' 5. 3.1999', '', 'it''s')",
         "insert into t values ($1, $2, $3, 'it''s')",
         {" 5. 3.1999", ""}},
        {"(select * from t where d = '   ' and d > '05.03.1999')",
         "(select * from t where d = $1 and d > '05.03.1999')",
         {"   "}},
        {"update t set d = E'', s = x'' where d <> ''",
         "update t set d = E'', s = x'' where d <> $1",
         {""}},
        {"create table t (d date default '')", "create table t (d date default '')", {}},
    };
    for (const DateCase &c : cases) {
        // Markers and lifted literals share one numbering in text order: in the first case ? is
        // $1, ' 5. 3.1999' is $2 and '' is $3, while literals holds just the two lifted texts,
        // unquoted.
        const esql::pg::Numbered n = esql::pg::number_placeholders(c.sql, true);
        EXPECT_EQ(n.sql, c.numbered) << c.sql;
        EXPECT_EQ(n.literals, c.literals) << c.sql;
    }
}

}  // namespace

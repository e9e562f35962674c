// How zoqsql cuts its input into statements.
#include <gtest/gtest.h>

#include "tools/zoqsql/shell.h"

namespace {

struct Case {
    const char *input;
    std::vector<std::string> statements;
    std::optional<std::string> rest;
};

TEST(StatementBuffer, CutsAtSemicolonsOutsideLiteralsAndComments) {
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
    };
    for (const auto &c : cases) {
        zoqsql::StatementBuffer b;
        std::string text = c.input;
        std::size_t start = 0;
        std::vector<std::string> got;
        // Fed line by line, as the shell does.
        while (start <= text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) {
                nl = text.size();
            }
            b.add_line(std::string_view(text).substr(start, nl - start));
            while (auto s = b.next()) {
                got.push_back(*s);
            }
            start = nl + 1;
        }
        EXPECT_EQ(got, c.statements) << c.input;
        EXPECT_EQ(b.rest(), c.rest) << c.input;
        EXPECT_TRUE(b.empty());
    }
}

}  // namespace

// Catalog requests and type information end to end.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "tests/agent/agent_harness.h"

using namespace agent_test;
using zoq::Code;

namespace {

// A database with tables, a view, indexes, a primary key and a table whose
// name holds a quote.
class AgentCatalog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {}
    // Google Test builds a new fixture for each test, so each one gets its own installation, agent
    // and tables. The names matter: empxv matches the pattern emp_v when the underscore is a
    // wildcard, and emp_hired is unique while emp_name is not, which the statistics tests rely on.
    void SetUp() override {
        r_ = start_session(inst_);
        exec_sql(s(),
                 "create table emp (id integer not null primary key, "
                 "name varchar(40), hired date)");
        exec_sql(s(), "create index emp_name on emp (name)");
        exec_sql(s(), "create unique index emp_hired on emp (hired)");
        exec_sql(s(), "create view emp_v as select id, name from emp");
        exec_sql(s(), "create table empxv (x integer)");
        exec_sql(s(), "create table \"o'hara\" (x integer)");
    }
    // The session is destroyed before the wait, since the agent is expected to end with status 0
    // once its client is gone. The request log is printed if it does not.
    void TearDown() override {
        r_.session.reset();
        EXPECT_EQ(wait_exit(r_.agent.pid), 0) << inst_.log();
    }
    Session &s() { return *r_.session; }

    // Sends a catalog request and collects every row, fetching further
    // portions of `limit` rows with command 2.
    std::vector<zoq::Row> ask(Code code, const std::vector<std::string> &args, std::int16_t cols,
                              std::int16_t limit = 2, std::int16_t no = 3) {
        // The command's two integers carry the portion size and the number of columns. The reply
        // opens with a count, whose value is not checked, or with a diagnostic, after which no
        // rows are read.
        s().command(code, no, limit, cols);
        s().args(args);
        s().flush();
        auto m = s().next();
        if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
            ADD_FAILURE() << "catalog request failed: " << d->text;
            return {};
        }
        EXPECT_TRUE(std::holds_alternative<zoq::Count>(m));
        std::vector<zoq::Row> all;
        bool more = true;
        // The first portion comes with the request itself, so Fetch is sent only from the second
        // on. The cap of 100 ends the loop if the agent keeps reporting more rows.
        for (int portion = 0; more && portion < 100; ++portion) {
            if (portion > 0) {
                s().command(Code::Fetch, no, limit, cols);
                s().flush();
            }
            auto rows = s().rows(cols, &more);
            // A portion may be shorter than the limit but not longer.
            EXPECT_LE(rows.size(), static_cast<std::size_t>(limit));
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    }
    // at() throws on an index past the row's end, so a row that is too short fails the test.
    static std::string text(const zoq::Row &r, std::size_t i) { return value_text(r.values.at(i)); }
    static std::vector<std::string> column(const std::vector<zoq::Row> &rows, std::size_t i) {
        std::vector<std::string> out;
        for (const auto &r : rows) {
            out.push_back(text(r, i));
        }
        return out;
    }

    // Declared before r_, so it is destroyed after it; the agent works inside this directory.
    Installation inst_;
    Running r_;
};

// A "%" in the first argument with the others empty lists qualifiers. The single row has a null
// qualifier, and its owner and table name are empty strings, not nulls.
TEST_F(AgentCatalog, QualifierListingIsOneRow) {
    auto rows = ask(Code::Tables, {"%", "", "", ""}, 6);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(zoq::is_null(rows[0].values[0]));
    EXPECT_EQ(text(rows[0], 1), "");
    EXPECT_EQ(text(rows[0], 2), "");
}

// A limit of 1 puts each owner in a portion of its own, so the search covers rows brought by Fetch
// too.
TEST_F(AgentCatalog, OwnerListingNamesTheOwner) {
    auto owners = column(ask(Code::Tables, {"", "%", "", ""}, 6, 1), 1);
    EXPECT_NE(std::find(owners.begin(), owners.end(), "alice"), owners.end());
}

// Four types with a limit of 3 cannot fit in one portion, so the list is complete only if Fetch
// continues where the first portion stopped. The spelling SYNONIM is the one expected from the
// agent.
TEST_F(AgentCatalog, TableTypeListing) {
    auto types = column(ask(Code::Tables, {"", "", "", "%"}, 6, 3), 3);
    EXPECT_EQ(types, (std::vector<std::string>{"SYNONIM", "SYSTEM TABLE", "TABLE", "VIEW"}));
}

// The rows come ordered by table name and not by type, so the view stands between the two tables.
// Asking for 5 columns where other tests ask for 6 must shorten each row.
TEST_F(AgentCatalog, TableListingWithTypeListAndFiveColumns) {
    auto rows = ask(Code::Tables, {"", "", "emp%", "'TABLE','VIEW'"}, 5, 1);
    for (const auto &r : rows) {
        EXPECT_EQ(r.values.size(), 5u);
    }
    EXPECT_EQ(column(rows, 2), (std::vector<std::string>{"emp", "emp_v", "empxv"}));
    EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"TABLE", "VIEW", "TABLE"}));
}

// Patterns are matched literally, whatever they hold.
struct PatternCase {
    const char *pattern;
    std::vector<std::string> tables;
};

// Google Test finds this by argument-dependent lookup and uses it to name the case; otherwise it
// would print the struct's raw bytes.
void PrintTo(const PatternCase &c, std::ostream *os) {
    *os << c.pattern;
}

// Each pattern runs as a separate test with its own installation and agent.
class AgentCatalogPatterns : public AgentCatalog,
                             public ::testing::WithParamInterface<PatternCase> {};

TEST_P(AgentCatalogPatterns, TablePatternSelects) {
    auto rows = ask(Code::Tables, {"", "", GetParam().pattern, ""}, 3, 2);
    EXPECT_EQ(column(rows, 2), GetParam().tables);
}

// The quoted patterns must select just a table with that very name, or nothing. An unescaped
// underscore matches any one character, so emp_v also finds empxv, while the escaped form finds
// emp_v alone.
INSTANTIATE_TEST_SUITE_P(Table, AgentCatalogPatterns,
                         ::testing::Values(PatternCase{"o'hara", {"o'hara"}},
                                           PatternCase{"x' or '1'='1", {}},
                                           PatternCase{"%' or 1=1 --", {}},
                                           // Sent as emp, two backslashes, _v: resolved to emp\_v,
                                           // a literal underscore.
                                           PatternCase{"emp\\\\_v", {"emp_v"}},
                                           PatternCase{"emp_v", {"emp_v", "empxv"}}));

// If the quote in the second request ended the string, '1'='1' would hold for every row and the
// statistics of emp would come back. An empty result shows that the whole text was compared as an
// owner's name.
TEST_F(AgentCatalog, QuotedOwnerCannotChangeTheStatement) {
    EXPECT_TRUE(ask(Code::Tables, {"", "O'HARA", "", ""}, 3).empty());
    EXPECT_TRUE(ask(Code::Statistics, {"", "x' or '1'='1", "emp", "1", "0"}, 13).empty());
}

// Three columns with a limit of 2 need a second portion. Indexes count from 0, and the value 40 at
// 6 and 15 is the length declared for name. Index 17 tells whether nulls are allowed: NO for the
// primary key id, YES for name.
TEST_F(AgentCatalog, ColumnListingRows) {
    auto rows = ask(Code::Columns, {"", "", "emp", ""}, 19, 2);
    ASSERT_EQ(column(rows, 3), (std::vector<std::string>{"id", "name", "hired"}));
    const zoq::Row &name = rows[1];
    EXPECT_EQ(text(name, 4), "12");  // varchar
    EXPECT_EQ(text(name, 5), "VARCHAR");
    EXPECT_EQ(text(name, 6), "40");
    EXPECT_EQ(text(name, 10), "1");
    EXPECT_EQ(text(name, 15), "40");
    EXPECT_EQ(text(name, 17), "YES");
    const zoq::Row &hired = rows[2];
    // The same 11 selects DATE when it is given as the type information argument.
    EXPECT_EQ(text(hired, 4), "11");
    EXPECT_EQ(text(hired, 13), "9");
    EXPECT_EQ(text(hired, 14), "3");
    EXPECT_EQ(text(rows[0], 17), "NO");
}

// A decimal column is listed as DECIMAL with its precision and scale.
TEST_F(AgentCatalog, DecimalColumnListedWithPrecisionAndScale) {
    exec_sql(s(), "create table price (amount decimal(10,2), due money)");
    auto rows = ask(Code::Columns, {"", "", "price", ""}, 19, 2);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> amount;
    // The fields are gathered in this order to line up with the expected list: index 6 holds the
    // precision 10 and index 8 the scale 2, while 14 and 15 are null.
    for (std::size_t i : {4, 5, 6, 7, 8, 9, 13, 14, 15}) {
        amount.push_back(text(rows[0], i));
    }
    EXPECT_EQ(amount, (std::vector<std::string>{"3", "DECIMAL", "10", "12", "2", "10", "3", "NULL",
                                                "NULL"}));
    // The money column shows a scale of 2 although its declaration gives none.
    EXPECT_EQ(text(rows[1], 5), "MONEY");
    EXPECT_EQ(text(rows[1], 8), "2");
}

// The second request sends two arguments only. The table and column patterns keep "emp" and "name"
// from the first, so the same single column is listed; had they been reset, other columns would
// appear as well.
TEST_F(AgentCatalog, ArgumentsBeyondTheCountKeepEarlierValues) {
    auto first = ask(Code::Columns, {"", "", "emp", "name"}, 4);
    ASSERT_EQ(column(first, 3), std::vector<std::string>{"name"});
    auto second = ask(Code::Columns, {"", ""}, 4);
    EXPECT_EQ(column(second, 3), std::vector<std::string>{"name"});
}

// With "1" as the fourth argument the answer is one row naming tid; the next test sends "2" there
// and gets none.
TEST_F(AgentCatalog, RowIdentifierIsTid) {
    auto rows = ask(Code::SpecialColumns, {"", "", "emp", "1", "0", "0"}, 9);
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < 9; ++i) {
        got.push_back(text(rows[0], i));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"0", "tid", "4", "INTEGER", "10", "4", "0", "2", "0"}));
}

TEST_F(AgentCatalog, SpecialColumnsOtherwiseEmpty) {
    EXPECT_TRUE(ask(Code::SpecialColumns, {"", "", "emp", "2", "0", "0"}, 9).empty());
}

// The fourth argument chooses between all indexes ("1") and unique ones only ("0"). The non-unique
// emp_name must be missing from the second list, and both values of the fifth argument must give
// the same outcome.
TEST_F(AgentCatalog, StatisticsUniqueAndAccuracy) {
    for (const char *accuracy : {"0", "1"}) {
        auto all = ask(Code::Statistics, {"", "", "emp", "1", accuracy}, 13, 2);
        auto unique = ask(Code::Statistics, {"", "", "emp", "0", accuracy}, 13, 2);
        auto all_names = column(all, 5);
        auto unique_names = column(unique, 5);
        EXPECT_NE(std::find(all_names.begin(), all_names.end(), "emp_name"), all_names.end())
            << "accuracy " << accuracy;
        EXPECT_EQ(std::find(unique_names.begin(), unique_names.end(), "emp_name"),
                  unique_names.end())
            << "accuracy " << accuracy;
        EXPECT_NE(std::find(unique_names.begin(), unique_names.end(), "emp_hired"),
                  unique_names.end())
            << "accuracy " << accuracy;
        EXPECT_LT(unique.size(), all.size());
    }
}

TEST_F(AgentCatalog, NumericArgumentsAreDecimal) {
    // The index names of the unique-only form (0) and of the full one: the
    // table's own row, its storage key, then its indexes.
    const std::vector<std::string> unique = {"", "None", "emp_hired"};
    // Both lists are in byte order, where capitals precede small letters, because the names
    // received are sorted the same way before the comparison.
    const std::vector<std::string> all = {"", "None", "emp_hired", "emp_name"};
    const struct {
        const char *arg;
        const std::vector<std::string> &names;
    } cases[] = {
        {"0", unique},   {"1", all}, {"x", unique},  // no digits: 0
        {"0x1", unique},                             // not hexadecimal
        {"08", all},                                 // not octal
        {"1x", all},                                 // the leading digits
    };
    // Reading stops at the first character that is not a decimal digit: "0x1" gives 0 and so the
    // unique list, "1x" gives 1. "08" gives 8, and any of these non-zero values selects the full
    // list.
    for (const auto &c : cases) {
        auto names = column(ask(Code::Statistics, {"", "", "emp", c.arg, "0"}, 13), 5);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << "argument " << c.arg;
    }
}

TEST_F(AgentCatalog, FailedRequestAnswersWithItsErrorAlone) {
    const struct {
        Code code;
        std::vector<std::string> args;
        std::int16_t cols;
    } cases[] = {
        {Code::Tables, {"", "", "emp", ""}, 6},
        {Code::Columns, {"", "", "emp", ""}, 4},
        {Code::Statistics, {"", "", "emp", "1", "0"}, 13},
    };
    for (const auto &c : cases) {
        // The error must be the entire reply, with no count or end of rows after it. A leftover
        // message would be read as the answer to the Commit below, or be found by drained().
        s().command(c.code, -1, 10, c.cols);  // no statement has that number
        s().args(c.args);
        s().flush();
        EXPECT_EQ(s().diagnostic().text, "ERROR: statement number is out of range.");
        s().command(Code::Commit);
        s().flush();
        EXPECT_EQ(s().count(), 0) << "the reply to the next command comes next";
        EXPECT_TRUE(s().drained());
    }
}

// Requests answered with an empty result without asking the database.
class AgentEmptyAnswers : public AgentCatalog, public ::testing::WithParamInterface<Code> {};

// The command cleared raw(), so it holds exactly this reply: 'C' with a four-byte zero count, then
// 'C' '1', which means that no rows remain.
TEST_P(AgentEmptyAnswers, CountZeroThenNoMoreRows) {
    s().command(GetParam(), 4, 10, 6);
    s().args({"", "", "emp", "", "", ""});
    s().flush();
    EXPECT_EQ(s().count(), 0);
    EXPECT_FALSE(s().rows_end());
    EXPECT_EQ(s().raw(), bytes({'C', 0, 0, 0, 0, 'C', '1'}));
}

INSTANTIATE_TEST_SUITE_P(Codes, AgentEmptyAnswers,
                         ::testing::Values(Code::PrimaryKeys, Code::ForeignKeys,
                                           Code::ProcedureColumns, Code::ColumnPrivileges));

// ask() still requires a count and an end of rows here, so an empty listing is a complete reply
// and not a missing one.
TEST_F(AgentCatalog, ProceduresAndPrivilegesAreEmptyListings) {
    EXPECT_TRUE(ask(Code::Procedures, {"", "", ""}, 8).empty());
    EXPECT_TRUE(ask(Code::TablePrivileges, {"", "", "emp"}, 7).empty());
}

TEST_F(AgentCatalog, MoreThanTenArgumentsKeepTheSessionInStep) {
    std::vector<std::string> args = {"", "", "emp", "'TABLE'"};
    // Adds eight spare arguments to the four real ones. All twelve must be taken off the stream,
    // or the rest would be read as the start of the Commit that follows.
    args.resize(12, "spare");
    EXPECT_EQ(column(ask(Code::Tables, args, 3), 2), std::vector<std::string>{"emp"});
    s().command(Code::Commit);
    s().flush();
    EXPECT_EQ(s().count(), 0);
}

// Type information: which rows each argument selects.
struct TypeInfoCase {
    const char *arg;
    std::vector<std::string> names;
};

// The quotes keep the empty argument visible in the test's name.
void PrintTo(const TypeInfoCase &c, std::ostream *os) {
    *os << '"' << c.arg << '"';
}

class AgentTypeInfo : public AgentCatalog, public ::testing::WithParamInterface<TypeInfoCase> {};

// The order counts, because whole lists are compared and TypeInfoAbsentFieldsAreNull picks CHAR
// and INTEGER by their positions 0 and 4.
const std::vector<std::string> kAllTypes = {"CHAR",   "VARCHAR", "INTEGER1", "SMALLINT", "INTEGER",
                                            "FLOAT4", "FLOAT",   "MONEY",    "DATE"};

TEST_P(AgentTypeInfo, SelectsRows) {
    s().command(Code::TypeInfo, 0, 0, 0);
    s().args({GetParam().arg});
    s().flush();
    // The count is 11 for every argument, so it is not the number of rows: "4" selects one row and
    // "9" none.
    EXPECT_EQ(s().count(), 11);
    bool more = true;
    auto rows = s().rows(19, &more);
    EXPECT_FALSE(more);
    EXPECT_EQ(column(rows, 0), GetParam().names);
}

// An argument without digits reads as 0 and selects all types, as "" and "abc" show. "9" is a
// number that matches no type, which gives an empty list and no error.
INSTANTIATE_TEST_SUITE_P(Args, AgentTypeInfo,
                         ::testing::Values(TypeInfoCase{"4", {"INTEGER"}},
                                           TypeInfoCase{"0", kAllTypes},
                                           TypeInfoCase{"", kAllTypes},
                                           TypeInfoCase{"abc", kAllTypes},
                                           TypeInfoCase{"11", {"DATE"}}, TypeInfoCase{"9", {}}));

TEST_F(AgentCatalog, TypeInfoAbsentFieldsAreNull) {
    s().command(Code::TypeInfo, 0, 0, 0);
    s().args({"0"});
    s().flush();
    // The count has to be read first, because rows() treats a message starting with 'C' as the end
    // of rows.
    s().count();
    auto rows = s().rows(19, nullptr);
    // Stops the test before the lookups below if the list is short, since operator[] does not
    // check its index.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_TRUE(zoq::is_null(rows[0].values[9])) << "CHAR has no unsigned attribute";
    EXPECT_TRUE(zoq::is_null(rows[4].values[3])) << "INTEGER has no literal prefix";
}

}  // namespace

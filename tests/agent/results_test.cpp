// What a client gets back through the agent and the real runtime: each case
// is a statement and the exact rows, row count or error class it must give.
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

#include "tests/agent/agent_harness.h"

using namespace agent_test;
using zoq::Code;

namespace {

struct Case {
    const char *sql;
    // "rows: a|b; c|d", "count: N" or "error: SQLSTATE".
    const char *expected;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << '"' << c.sql << '"';
}

// Runs sql with execute direct and renders what came back as Case::expected
// spells it; an error also gives its text after the SQLSTATE.
std::string outcome(Session &s, const std::string &sql, std::string *error_text = nullptr) {
    s.command(Code::ExecuteDirect, 1, 1000);
    s.sql_text(sql);
    s.params({});
    s.flush();
    auto as_error = [&](const zoq::Message &m) -> std::string {
        const auto &d = std::get<zoq::Diagnostic>(m);
        if (error_text) {
            *error_text = d.text;
        }
        return "error: " + d.sqlstate;
    };
    zoq::Message m = s.next();
    if (std::holds_alternative<zoq::Diagnostic>(m)) {
        return as_error(m);
    }
    const std::size_t ncols = std::get<zoq::RowDescription>(m).columns.size();
    if (std::holds_alternative<zoq::Diagnostic>(m = s.next())) {
        return as_error(m);
    }
    const bool has_rows = std::get<zoq::ResultKind>(m).has_rows;
    while (std::holds_alternative<zoq::Diagnostic>(m = s.next())) {
        if (!std::get<zoq::Diagnostic>(m).warning) {
            return as_error(m);
        }
    }
    const std::int32_t count = std::get<zoq::Count>(m).n;
    if (!has_rows) {
        return "count: " + std::to_string(count);
    }
    std::string rows = "rows:";
    for (;;) {
        m = s.next(zoq::Completion::RowsEnd, ncols);
        if (std::holds_alternative<zoq::Diagnostic>(m)) {
            return as_error(m);
        }
        if (std::holds_alternative<zoq::RowsEnd>(m)) {
            return rows;
        }
        const auto &row = std::get<zoq::Row>(m);
        rows += rows.size() > 5 ? "; " : " ";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            rows += (i ? "|" : "") + value_text(row.values[i]);
        }
    }
}

// A session on the demo database; each table of cases runs its set-up first.
class Results : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { r_ = start_session(inst_); }
    void TearDown() override {
        r_.session.reset();
        EXPECT_EQ(wait_exit(r_.agent.pid), 0) << inst_.log();
    }
    Session &s() { return *r_.session; }
    void run_case(const std::vector<std::string> &setup) {
        for (const std::string &sql : setup) {
            exec_sql(s(), sql);
        }
        std::string text;
        EXPECT_EQ(outcome(s(), GetParam().sql, &text), GetParam().expected) << text;
    }

    Installation inst_;
    Running r_;
};

// ---- Statement kinds and row counts ----------------------------------------

class StatementKinds : public Results {};

TEST_P(StatementKinds, GiveTheirRowsOrCount) {
    run_case({"create table t (a integer)", "insert into t values (1)", "insert into t values (2)",
              "insert into t values (3)"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatementKinds,
    ::testing::Values(Case{"select 1", "rows: 1"}, Case{"/* c */ select 1", "rows: 1"},
                      Case{"-- c\nselect 2", "rows: 2"}, Case{"(select 3)", "rows: 3"},
                      Case{" ( (select a from t where a = 3) );", "rows: 3"},
                      Case{"with q as (select 4 as y) select y from q", "rows: 4"},
                      Case{"values (5)", "rows: 5"},
                      Case{"/* all */ select a from t order by a", "rows: 1; 2; 3"},
                      Case{"with q as (select 7 as y) insert into t select y from q", "count: 1"},
                      Case{"with q as (select 1 as y) delete from t where a in (select y from q)",
                           "count: 1"},
                      Case{"update t set a = a + 10", "count: 3"},
                      Case{"create table u (b integer)", "count: 0"},
                      Case{"-- note\ndelete from t where a > 100", "count: 0"}));

}  // namespace

// A connection with the dialect installed, and helpers that run Ingres SQL
// through translate() as the runtime does.
#ifndef TESTS_ESQL_DIALECT_DIALECT_FIXTURE_H
#define TESTS_ESQL_DIALECT_DIALECT_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "esql/dialect/dialect.h"
#include "function_cases.h"

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class DialectTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Translates and prepares one statement; fails the test on error.
    sqlite3_stmt *prepare(const std::string &ingres_sql);
    // Runs a statement to its end; fails the test on error.
    void exec(const std::string &ingres_sql);
    // Runs a statement with text parameters; the error message, or "" on success.
    std::string error_of(const std::string &ingres_sql,
                         const std::vector<std::string> &params = {});
    // All rows as texts (NULL as kNull).
    Rows query(const std::string &ingres_sql, const std::vector<std::string> &params = {});

    sqlite3 *db_ = nullptr;
    esql::dialect::Session session_{"testdb", "alice", "bob"};
};

#endif  // TESTS_ESQL_DIALECT_DIALECT_FIXTURE_H

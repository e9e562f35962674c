// A throwaway PostgreSQL cluster with a database made as createdb makes one
// (the iizoq functions in it, owned by bob), and a session of alice on it
// set up as the runtime sets one up (alice may act as the role carol):
// helpers run Ingres SQL through esql::pg::translate().
#ifndef TESTS_ESQL_PG_DIALECT_PG_FIXTURE_H
#define TESTS_ESQL_PG_DIALECT_PG_FIXTURE_H

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <string>
#include <vector>

#include "../esql_dialect/function_cases.h"

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class PgDialectTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs a statement; fails the test on error.
    void exec(const std::string &ingres_sql);
    // All rows as PostgreSQL's texts (NULL as kNull); fails the test on error.
    Rows query(const std::string &ingres_sql, const std::vector<std::string> &params = {});
    // The names of a query's result columns.
    Row column_names(const std::string &ingres_sql);
    // The SQLSTATE the statement fails with as the runtime reports it (a
    // failed check named by translate() as the SQLSTATE of its name); "" on
    // success, an error undoing the statement's work.
    std::string error_of(const std::string &ingres_sql,
                         const std::vector<std::string> &params = {});

    static PGconn *conn_;
};

// A value as the runtime shows it: booleans as 1 and 0, midnight as a date
// alone; numbers compare by value.
bool same_value(const std::string &pg, const std::string &ingres);

#endif  // TESTS_ESQL_PG_DIALECT_PG_FIXTURE_H

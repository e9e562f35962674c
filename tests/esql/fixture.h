// Test installation in a temporary directory, and thin helpers that drive
// the runtime's entry points in the call sequences the access layer uses.
#ifndef TESTS_ESQL_FIXTURE_H
#define TESTS_ESQL_FIXTURE_H

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "esql/esql.h"
#include "tests/support/scratch_dir.h"

namespace esqltest {

// Users: "bob" (no password, owner of "shop"), "alice" (password
// "alice-pw", member and default group "staff"), group "staff", group
// "other" without members, role "auditor" with password "role-pw".
class Installation : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    testsupport::ScratchDir scratch_{"esql_test"};
    std::string dir_ = scratch_.str();
};

// A descriptor area with owned buffers.
class Area {
  public:
    explicit Area(int slots);
    IISQLDA *get() { return da_.get(); }
    IISQLVAR &slot(int i) { return da_->sqlvar[i]; }

    // Input slots, in parameter order.
    void add_text(const std::string &text);
    void add_int(int value);
    void add_float(double value);
    void add_null(short type);
    // Output slot i: retyped and given a buffer (CHAR gets len + 1 bytes).
    void set_output(int i, short type, short len, bool indicator);
    // Retypes every described slot as the access layer does: dates and texts to
    // CHAR, money, decimal and float to 8-byte FLOAT, integers to 4 bytes.
    void prepare_outputs();
    std::string text(int i) const { return da_->sqlvar[i].sqldata; }
    int int_value(int i) const;
    double float_value(int i) const;
    short indicator(int i) const { return *da_->sqlvar[i].sqlind; }

  private:
    void add_number(short type, const void *value, short len);

    struct Free {
        void operator()(IISQLDA *p) const { std::free(p); }
    };
    std::unique_ptr<IISQLDA, Free> da_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::unique_ptr<short[]> indicators_;
};

// Each helper runs one statement and returns sqlca.sqlcode.
int connect(const std::string &db, const std::string &user = "bob", const std::string &options = "",
            const char *password = nullptr);
int disconnect();
int exec(const std::string &text);  // fixed statement text
int exec_immediate(const std::string &text);
int prepare(const std::string &name, const std::string &text);
int describe(const std::string &name, Area &da);
int execute(const std::string &name, Area *in);
int open_cursor(const std::string &cursor, const std::string &name, Area *in = nullptr);
// FETCH: 1 row, 0 no more rows (sqlcode 100) or error (sqlcode < 0).
int fetch(const std::string &cursor, Area &out);
int close_cursor(const std::string &cursor);
int commit();
int rollback();

int error_number();
std::string error_text();

// The rows of a query as text, columns joined with '|', NULL as "NULL".
std::vector<std::string> rows(const std::string &query);
// The single integer a query yields (-1 on error).
long long scalar(const std::string &query);

}  // namespace esqltest

#endif  // TESTS_ESQL_FIXTURE_H

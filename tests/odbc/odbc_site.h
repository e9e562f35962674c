// A system-test site for the ODBC driver: the real broker and agent
// (systest::Site) and the driver registered with the real unixODBC driver
// manager in a temporary folder: odbcinst.ini names the built driver as
// "zoq", odbc.ini holds the data source "zoqtest" (user alice with her
// password) and "zoqnopw" (no password). ODBCSYSINI and ODBCINI are set in
// this process and returned by env() for programs started by the tests.
#ifndef TESTS_ODBC_ODBC_SITE_H
#define TESTS_ODBC_ODBC_SITE_H

#include <map>
#include <string>
#include <vector>

#include "tests/system/site.h"

namespace odbctest {

class OdbcSite {
  public:
    // Starts the broker and runs the statements (as alice) before any test.
    explicit OdbcSite(const std::vector<std::string> &statements = {});

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    systest::Site &site() { return site_; }
    const std::string &ini_dir() const { return ini_; }

    // Environment for programs that use the driver manager.
    std::map<std::string, std::string> env() const;
    // A DSN-less connection string for the site, with extra pairs appended.
    std::string connection_string(const std::string &extra = "") const;

  private:
    systest::Site site_;
    std::string ini_, error_;
    bool ok_ = false;
};

}  // namespace odbctest

#endif  // TESTS_ODBC_ODBC_SITE_H

/*
 * Starts a broker site, writes both driver manager ini files into a folder under it, and only then
 * exports the variables that point unixODBC there. A failed start or write leaves ok_ false with
 * the reason in error_.
 */
#include "tests/odbc/odbc_site.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace odbctest {

namespace {

std::string driver_path() {
    const char *p = std::getenv("ZOQ_ODBC_DRIVER");
    // An empty variable counts as unset and falls back to the compiled-in path.
    return p && *p ? p : ZOQ_ODBC_DRIVER_PATH;
}

}  // namespace

OdbcSite::OdbcSite(const std::vector<std::string> &statements) {
    if (!site_.ok() || !site_.start_with(statements)) {
        error_ = site_.last_error();
        return;
    }
    ini_ = site_.dir() + "/odbc";
    std::filesystem::create_directories(ini_);
    std::ofstream inst(ini_ + "/odbcinst.ini");
    inst << "[zoq]\nDescription = zoq test driver\nDriver = " << driver_path() << "\n";
    std::ofstream dsn(ini_ + "/odbc.ini");
    const std::string common =
        "Driver = zoq\nHost = 127.0.0.1\nPort = " + std::to_string(site_.port()) +
        "\nDatabase = " + site_.options().database + "\nUID = alice\n";
    dsn << "[zoqtest]\n" << common << "PWD = secret\n\n[zoqnopw]\n" << common;
    // Closing flushes the buffers, so the stream check below also catches late write errors.
    inst.close();
    dsn.close();
    if (!inst || !dsn) {
        error_ = "cannot write the ODBC ini files";
        return;
    }
    for (const auto &[k, v] : env()) {
        // Replaces inherited values, and must happen before the driver manager first looks for its
        // ini files.
        setenv(k.c_str(), v.c_str(), 1);
    }
    ok_ = true;
}

std::map<std::string, std::string> OdbcSite::env() const {
    return {{"ODBCSYSINI", ini_}, {"ODBCINI", ini_ + "/odbc.ini"}};
}

std::string OdbcSite::connection_string(const std::string &extra) const {
    return "Driver={" + driver_path() + "};Host=127.0.0.1;Port=" + std::to_string(site_.port()) +
           ";Database=" + site_.options().database + ";UID=alice;PWD=secret;" + extra;
}

}  // namespace odbctest

// with_pg_cluster [--exclusions FILE] PROGRAM [ARGUMENTS...]
//
// Runs a test program against a throwaway PostgreSQL cluster: starts the
// cluster, points the runtime at it (ZOQ_DB_BACKEND=postgresql, PGHOST,
// PGPORT, PGUSER as the cluster's superuser for administration, PGPASSFILE
// an empty password file that fixtures fill), runs the program, stops the
// cluster and exits with the program's status.
//
// FILE lists the test cases that cannot hold on PostgreSQL, one a line:
// the program's file name, a GoogleTest pattern and the reason. Those of
// PROGRAM are left out through GTEST_FILTER.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/pg_cluster.h"
#include "tests/support/pg_installation.h"
#include "tests/support/scratch_dir.h"

namespace {

// The patterns of `program` in the exclusion file, joined with ':'.
bool excluded_cases(const std::string &file, const std::string &program, std::string &patterns) {
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string binary, pattern, reason;
        if (!(words >> binary) || binary[0] == '#') {
            continue;
        }
        if (!(words >> pattern) || !std::getline(words >> std::ws, reason) || reason.empty()) {
            std::cerr << "with_pg_cluster: " << file << ": a line without a pattern and reason: '"
                      << line << "'\n";
            return false;
        }
        if (binary == program) {
            patterns += (patterns.empty() ? "" : ":") + pattern;
        }
    }
    return true;
}

void leave_out(const std::string &patterns) {
    if (patterns.empty()) {
        return;
    }
    const char *given = std::getenv("GTEST_FILTER");
    std::string filter = given && *given ? given : "*";
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + patterns;
    setenv("GTEST_FILTER", filter.c_str(), 1);
}

pid_t child = -1;

void pass_on(int sig) {
    if (child > 0) {
        kill(child, sig);
    }
}

// The tail of the server's log, shown when the program failed.
void show_server_log(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    std::cerr << "---- end of the PostgreSQL server log ----\n";
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::cerr << lines[i] << "\n";
    }
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    std::string exclusions;
    if (argc > 2 && std::string(argv[1]) == "--exclusions") {
        exclusions = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::cerr << "usage: with_pg_cluster [--exclusions FILE] PROGRAM [ARGUMENTS...]\n";
        return 2;
    }
    const std::string program = argv[first];
    std::string patterns;
    if (!exclusions.empty() &&
        !excluded_cases(exclusions, program.substr(program.rfind('/') + 1), patterns)) {
        std::cerr << "with_pg_cluster: cannot read " << exclusions << "\n";
        return 2;
    }
    leave_out(patterns);

    testsupport::PgCluster cluster;
    if (!cluster.ok()) {
        std::cerr << "with_pg_cluster: " << cluster.why() << "\n";
        return 1;
    }
    testsupport::ScratchDir scratch("zoq_pgpass");
    testsupport::pg::point_at(cluster, scratch.file("pgpass"));

    child = fork();
    if (child == 0) {
        execv(program.c_str(), argv + first);
        std::perror(program.c_str());
        _exit(127);
    }
    std::signal(SIGTERM, pass_on);
    std::signal(SIGINT, pass_on);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0) {
        show_server_log(cluster.socket_dir() + "/server.log");
    }
    return code;
}

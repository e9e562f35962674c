// Test support: runs a program as a user would, with extra environment, text
// on its standard input and a working directory, bounded in time.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct Outcome {
    int status = -1;  // exit status; -1 when killed by a signal or not started
    std::string out, err;
};

// Runs argv[0] with argv, env added to the environment and input on standard
// input, in its own session (no controlling terminal) with working directory
// dir. A program still running after 45 s is killed.
Outcome run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &input = "", const std::string &dir = ".");

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H

// Driver program for system tests: runs the real agent ($ZOQ_TEST_AGENT)
// with the same arguments, environment and connection, and records how it
// ended in $ZOQ_TEST_STATUS: "<pid>.run" while it runs, then "<pid>.exit"
// holding "exit <status>" or "signal <number>", then the agent's peak
// resident size in kilobytes. Ends with the agent's exit
// status (128 + the signal number when it was killed).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void write_file(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        return;
    }
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    const char *agent = std::getenv("ZOQ_TEST_AGENT");
    const char *dir = std::getenv("ZOQ_TEST_STATUS");
    if (!agent || !dir || argc < 1) {
        return 126;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return 126;
    }
    if (pid == 0) {
        argv[0] = const_cast<char *>(agent);
        execv(agent, argv);
        _exit(127);
    }
    // Only the agent holds the connection, so the client sees its end at once.
    close(6);
    close(7);
    const std::string base = std::string(dir) + "/" + std::to_string(pid);
    write_file(base + ".run", "");
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit " + std::to_string(WEXITSTATUS(status));
    write_file(base + ".exit", how + " " + std::to_string(usage.ru_maxrss) + "\n");
    unlink((base + ".run").c_str());
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

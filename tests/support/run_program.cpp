/*
 * Runs a program in a child process and returns its output, its errors and its exit code, or -1
 * when a signal ended it. The parent writes the input, then polls both output pipes until they end
 * or 45 seconds have passed, after which it kills the child.
 */
#include "tests/support/run_program.h"

#include <chrono>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

Outcome run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &input, const std::string &dir) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1], or its own standard input would never end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        setsid();  // no controlling terminal: no password prompt
        for (const auto &[k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held the write ends, its reads would not reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The one-second limit lets the loop check the deadline while the program is silent.
        if (poll(fds, 2, 1000) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe without data may report POLLHUP alone; read then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) {
                continue;
            }
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            }
        }
    }
    for (auto &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    int st = 0;
    // Without the kill, waitpid could block on a hanging program.
    if (open > 0) {
        kill(pid, SIGKILL);
    }
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace testsupport

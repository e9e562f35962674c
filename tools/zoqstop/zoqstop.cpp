// zoqstop: stops the broker zoqserver that listens on a given port.
//
// The broker records its process id in "<dir>/.zoqserver.<host>.<uid>.<port>"
// (dir is ZOQHOME, or HOME when ZOQHOME is not set). zoqstop finds that
// file, checks that the process is still a running zoqserver, sends it the
// termination signal and waits until it has ended (the broker removes its
// own pid file). Exit status: 0 stopped, 1 no such broker, 2 usage or
// ambiguous choice, 3 the broker did not end in time.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kPrefix = ".zoqserver.";

struct Options {
    int port = -1;
    std::string host;  // empty: any host
    uid_t uid = getuid();
    int timeout_s = 10;
};

[[noreturn]] void usage(const char *why) {
    if (why) {
        std::fprintf(stderr, "zoqstop: %s\n", why);
    }
    std::fprintf(stderr,
                 "usage: zoqstop [--host HOST] [--user USER] [--timeout SECONDS] PORT\n"
                 "Stops the zoqserver of USER (default: you) listening on PORT, found through its\n"
                 "pid file in $ZOQHOME (or $HOME).\n");
    std::exit(2);
}

std::optional<long> number(std::string_view s) {
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

uid_t user_id(const std::string &user) {
    if (auto n = number(user); n && *n >= 0) {
        return static_cast<uid_t>(*n);
    }
    const passwd *pw = getpwnam(user.c_str());
    if (!pw) {
        usage(("no such user: " + user).c_str());
    }
    return pw->pw_uid;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(("missing value for " + std::string(a)).c_str());
            }
            return argv[++i];
        };
        if (a == "--host") {
            o.host = value();
        } else if (a == "--user") {
            o.uid = user_id(value());
        } else if (a == "--timeout") {
            auto n = number(value());
            if (!n || *n < 1 || *n > 3600) {
                usage("--timeout takes 1 to 3600 seconds");
            }
            o.timeout_s = static_cast<int>(*n);
        } else if (a == "-h" || a == "--help") {
            usage(nullptr);
        } else if (o.port < 0) {
            auto n = number(a);
            if (!n || *n < 1 || *n > 65535) {
                usage("PORT must be a number from 1 to 65535");
            }
            o.port = static_cast<int>(*n);
        } else {
            usage(("unexpected argument: " + std::string(a)).c_str());
        }
    }
    if (o.port < 0) {
        usage("PORT is missing");
    }
    return o;
}

// Pid files of brokers of uid on port, of the given host or of any host.
std::vector<std::string> pid_files(const std::string &dir, const Options &o) {
    const std::string suffix = "." + std::to_string(o.uid) + "." + std::to_string(o.port);
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return found;
    }
    while (const dirent *e = readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.starts_with(kPrefix) || !name.ends_with(suffix) ||
            name.size() <= kPrefix.size() + suffix.size()) {
            continue;
        }
        std::string_view host =
            name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
        if (o.host.empty() || host == o.host) {
            found.push_back(dir + "/" + std::string(name));
        }
    }
    closedir(d);
    return found;
}

// The process id in a pid file: decimal digits, then a 0 byte.
std::optional<pid_t> read_pid(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text, '\0');
    auto n = number(text);
    if (!n || *n <= 1) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*n);
}

std::string proc_text(pid_t pid, const char *what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Alive means running and not yet a zombie waiting for its parent.
bool alive(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    std::string stat = proc_text(pid, "stat");
    std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Where /proc tells, the process must be a zoqserver: a pid file outliving
// its broker must not make zoqstop signal whatever reuses the number.
bool is_broker(pid_t pid) {
    std::string comm = proc_text(pid, "comm");
    return comm.empty() || comm == "zoqserver\n";
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    const char *dir = std::getenv("ZOQHOME");
    if (!dir) {
        dir = std::getenv("HOME");
    }
    if (!dir) {
        std::fprintf(
            stderr,
            "zoqstop: neither ZOQHOME nor HOME is set, so there is no pid file to look for\n");
        return 1;
    }
    std::vector<std::string> files = pid_files(dir, o);
    if (files.empty()) {
        std::fprintf(stderr, "zoqstop: no broker of user %d on port %d: no pid file in %s\n",
                     static_cast<int>(o.uid), o.port, dir);
        return 1;
    }
    if (files.size() > 1) {
        std::fprintf(stderr,
                     "zoqstop: brokers on port %d for several hosts; choose one with --host:\n",
                     o.port);
        for (const auto &f : files) {
            std::fprintf(stderr, "  %s\n", f.c_str());
        }
        return 2;
    }
    const std::string &file = files.front();
    std::optional<pid_t> pid = read_pid(file);
    if (!pid) {
        std::fprintf(stderr, "zoqstop: %s does not hold a process id\n", file.c_str());
        return 1;
    }
    if (!alive(*pid)) {
        std::fprintf(
            stderr,
            "zoqstop: no broker on port %d: process %d has ended; removing its stale pid file %s\n",
            o.port, static_cast<int>(*pid), file.c_str());
        unlink(file.c_str());
        return 1;
    }
    if (!is_broker(*pid)) {
        std::fprintf(stderr, "zoqstop: process %d of %s is not a zoqserver; left alone\n",
                     static_cast<int>(*pid), file.c_str());
        return 1;
    }
    if (kill(*pid, SIGTERM) != 0) {
        std::fprintf(stderr, "zoqstop: cannot signal process %d: %s\n", static_cast<int>(*pid),
                     std::strerror(errno));
        return 1;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(o.timeout_s);
    while (alive(*pid)) {
        if (clock::now() >= deadline) {
            std::fprintf(stderr, "zoqstop: broker %d on port %d did not end within %d s\n",
                         static_cast<int>(*pid), o.port, o.timeout_s);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("zoqstop: broker on port %d (process %d) stopped\n", o.port,
                static_cast<int>(*pid));
    return 0;
}

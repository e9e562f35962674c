#include "tests/broker/broker_harness.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/framing.h"

namespace broker_test {

using namespace std::chrono_literals;

namespace {

void put_field(std::string &packet, std::size_t offset, std::size_t width,
               const std::string &text) {
    packet.replace(offset, std::min(width, text.size()), text.substr(0, width));
}

std::string scrambled(std::string text, const PwdKey &key) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(text[i] ^ static_cast<char>(key[i % 64]));
    }
    return text;
}

}  // namespace

std::string connection_packet(const Login &l, const PwdKey &key) {
    std::string p(381, '\0');
    put_field(p, 0, 5, l.proto);
    put_field(p, 5, 64, l.requestor);
    put_field(p, 69, 64, l.database);
    put_field(p, 133, 32, l.user);
    put_field(p, 165, 12, scrambled(l.password, key));
    put_field(p, 177, 32, l.role);
    put_field(p, 209, 12, scrambled(l.role_password, key));
    put_field(p, 221, 32, l.group);
    put_field(p, 267, 64, l.options);
    put_field(p, 331, 50, l.spare);
    return p;
}

std::vector<std::string> unframe(const std::string &bytes) {
    return testsupport::broker_contents(bytes).value_or(std::vector<std::string>{"<bad packet>"});
}

Broker::~Broker() {
    if (pid > 0) {
        stop();
    }
}

bool Broker::start(const std::string &cfg, const std::map<std::string, std::string> &env) {
    scratch_.emplace("zoq_broker");
    const std::string d = scratch_->str();
    std::string text = cfg;
    for (std::size_t p = 0; (p = text.find("@DIR@", p)) != std::string::npos;) {
        text.replace(p, 5, d);
    }
    write_file(d + "/vantorum.cfg", text);
    return run_in(d, env);
}

namespace {

std::string find_pidfile(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return "";
    }
    std::string found;
    while (dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, ".zoqserver.", 11) == 0) {
            found = dir + "/" + e->d_name;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

bool Broker::run_in(const std::string &d, const std::map<std::string, std::string> &env) {
    dir = d;
    const std::string bin = ZOQSERVER_BIN;
    pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(120);
        }
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        dup2(out, 1);
        setenv("ZOQHOME", dir.c_str(), 1);
        for (const auto &[k, v] : env) {
            if (v.empty()) {
                unsetenv(k.c_str());
            } else {
                setenv(k.c_str(), v.c_str(), 1);
            }
        }
        if (close_stdin) {
            close(0);
        }
        execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
        _exit(121);
    }
    for (int i = 0; i < 1000; ++i) {
        if (reaped()) {
            return false;
        }
        pidfile = find_pidfile(dir);
        if (!pidfile.empty() && read_file(pidfile).size() > 1) {
            port = std::atoi(pidfile.substr(pidfile.rfind('.') + 1).c_str());
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool Broker::reaped() {
    int status;
    if (waitpid(pid, &status, WNOHANG) != pid) {
        return false;
    }
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid = -1;
    return true;
}

int run_program(const std::string &program, const std::vector<std::string> &args,
                const std::map<std::string, std::string> &env, const std::string &in_path,
                const std::string &out_path) {
    pid_t child = fork();
    if (child == 0) {
        if (!in_path.empty()) {
            dup2(open(in_path.c_str(), O_RDONLY), 0);
        }
        if (!out_path.empty()) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const auto &[k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Broker::stop() {
    if (pid <= 0) {
        return exit_status;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (reaped()) {
            return exit_status;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
}

int Broker::dial() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Broker::exchange(const std::string &bytes, bool then_end) const {
    int fd = dial();
    if (fd < 0) {
        return "";
    }
    std::string got;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        (!then_end || shutdown(fd, SHUT_WR) == 0)) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return got;
}

std::string Broker::login(const Login &l, const PwdKey &key, int tag) const {
    std::string message;
    testsupport::put_be32(message, static_cast<std::uint32_t>(tag));
    return exchange(testsupport::broker_packet(message + connection_packet(l, key), false));
}

std::map<std::string, std::string> Broker::report(const std::string &text) {
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            m[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return m;
}

std::string Broker::wait_log(const std::string &text) const {
    std::string l;
    for (int i = 0; i < 500 && (l = log()).find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return l;
}

int Broker::zombies() const {
    int count = 0;
    for (const auto &[child, state] : children()) {
        count += state == 'Z';
    }
    return count;
}

std::vector<pid_t> Broker::live_children() const {
    std::vector<pid_t> live;
    for (const auto &[child, state] : children()) {
        if (state != 'Z') {
            live.push_back(child);
        }
    }
    return live;
}

std::vector<std::pair<pid_t, char>> Broker::children() const {
    std::vector<std::pair<pid_t, char>> found;
    DIR *d = opendir("/proc");
    if (!d) {
        return found;
    }
    while (dirent *e = readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) {
            continue;
        }
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        char state;
        int ppid;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == pid) {
            found.emplace_back(std::atoi(e->d_name), state);
        }
    }
    closedir(d);
    return found;
}

}  // namespace broker_test

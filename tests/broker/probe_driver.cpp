// A stand-in driver program for the broker's hand-off tests: it writes what
// it was started with (arguments, working directory, the ZOQ and PROBE
// variables of its environment, its open descriptors, which of them are
// sockets and whether 6 and 7 are) to descriptor 7 as "key=value" lines,
// then ends.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The open descriptors, or with only_sockets those that are sockets, as a
// comma-separated list.
std::string open_descriptors(bool only_sockets) {
    std::string list;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) {
        return "?";
    }
    int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == own || (only_sockets && !is_socket(fd))) {
            continue;
        }
        list += std::string(list.empty() ? "" : ",") + e->d_name;
    }
    closedir(dir);
    return list;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) {
        out += "argv" + std::to_string(i) + "=" + argv[i] + "\n";
    }
    char cwd[4096];
    out += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (char **p = environ; *p; ++p) {
        if (std::strncmp(*p, "ZOQ", 3) == 0 || std::strncmp(*p, "PROBE", 5) == 0) {
            out += std::string("env ") + *p + "\n";
        }
    }
    out += "fds=" + open_descriptors(false) + "\n";
    out += "socket_fds=" + open_descriptors(true) + "\n";
    out += std::string("sockets=") + (is_socket(6) && is_socket(7) ? "yes" : "no") + "\n";
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = write(7, out.data() + done, out.size() - done);
        if (n <= 0) {
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    shutdown(7, SHUT_RDWR);
    return 0;
}

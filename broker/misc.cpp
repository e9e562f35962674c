/*
 * Formats messages as records for standard error or the log, ends the process on fatal ones, and
 * trims or changes strings in place. Both outputs meet in vrecord; the log is opened by the first
 * record that needs it and its descriptor is then kept. die reports on standard error and leaves
 * through exit, while the diel functions log and leave through vdiel.
 */
#include "broker/misc.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "transport/ionet.h"

namespace {

constexpr const char *kLogName = "srv_log.log";
// The log is kept above the connection's descriptors 6 and 7 so that moving
// the connection there never closes it.
constexpr int kLowestLogFd = 10;

int logfd = -1;

// Any kind but 'F' reads as "Warning", including the 'E' that warnE passes.
const char *kind_word(int kind) {
    return kind == 'F' ? "Fatal" : "Warning";
}

void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) {
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Formats prefix and message into one buffer so that one write appends the
// whole record, and records of different processes never interleave.
void vrecord(int fd, const char *prefix, const char *fmt, va_list ap) {
    char buf[8192];
    int n = std::snprintf(buf, sizeof buf, "%s", prefix);
    if (n < 0) {
        return;
    }
    int m = std::vsnprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), fmt, ap);
    if (m < 0) {
        return;
    }
    // vsnprintf returns the length it wanted, not what it stored: a 30-byte prefix and a 9000-byte
    // message give 9030, cut to the 8191 bytes really in buf.
    std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
    if (len >= sizeof buf) {
        len = sizeof buf - 1;
    }
    write_all(fd, buf, len);
}

void vrlog(int kind, const char *fmt, va_list ap) {
    if (!rlog_open()) {
        return;
    }
    std::time_t now = std::time(nullptr);
    char when[64] = "";
    if (ctime_r(&now, when)) {
        // ctime_r ends its text with a newline, which would split the record after the date.
        when[std::strcspn(when, "\n")] = '\0';
    }
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%s: %s :", kind_word(kind), when);
    vrecord(logfd, prefix, fmt, ap);
}

void vmess(int kind, const char *fmt, va_list ap) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%s:", kind_word(kind));
    vrecord(STDERR_FILENO, prefix, fmt, ap);
}

}  // namespace

void vdiel(const char *fmt, va_list ap) {
    vrlog('F', fmt, ap);
    NET_Done();
    // _exit skips exit handlers and stdio flushing, so a forked child does not repeat what it
    // inherited from its parent.
    _exit(1);
}

int rlog_open() {
    if (logfd >= 0) {
        return 1;
    }
    int fd = ::open(kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return 0;
    }
    if (fd < kLowestLogFd) {
        // Takes the lowest free descriptor from 10 on; a plain duplicate would lose close-on-exec.
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestLogFd);
        ::close(fd);
        if (high < 0) {
            return 0;
        }
        fd = high;
    }
    logfd = fd;
    return 1;
}

int rlog_fd() {
    return logfd;
}

void rlog(int kind, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vrlog(kind, fmt, ap);
    va_end(ap);
}

void mess(int kind, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmess(kind, fmt, ap);
    va_end(ap);
}

void warn(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmess('W', fmt, ap);
    va_end(ap);
}

void warnE(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmess('E', fmt, ap);
    va_end(ap);
}

void warnl(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vrlog('W', fmt, ap);
    va_end(ap);
}

void die(int status, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmess('F', fmt, ap);
    va_end(ap);
    NET_Done();
    std::exit(status);
}

// The status is ignored, as vdiel ends with 1; it does not return, hence no va_end.
void diel(int /*status*/, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdiel(fmt, ap);
}

void diel_nt(int /*status*/, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdiel(fmt, ap);
}

// Returns a pointer into s, past leading blanks, so an owner must keep s itself for freeing. " ab
// " yields "ab" at s + 1; a blank-only text yields an empty one.
char *strim(char *s) {
    std::size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) {
        --n;
    }
    s[n] = '\0';
    while (*s == ' ' || *s == '\t') {
        ++s;
    }
    return s;
}

// tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
char *strlower(char *s) {
    for (char *p = s; *p; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return s;
}

// Keeps at most max characters, not counting the 0 byte: "abcdef" with max 4 becomes "abcd".
char *trunc_string(char *s, std::size_t max) {
    if (std::strlen(s) > max) {
        s[max] = '\0';
    }
    return s;
}

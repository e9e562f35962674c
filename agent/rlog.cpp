/*
 * Writes log entries through one process-wide file handle: rlog has log_open open it when needed,
 * takes the time from now_text, then writes the prefix and the caller's text in two separate
 * calls.
 */
#include "agent/rlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

char *cmd_user = nullptr;
char *cmd_host = nullptr;

namespace {

FILE *log_file = nullptr;

bool log_open() {
    if (log_file) {
        return true;
    }
    log_file = std::fopen("req_log.log", "a");
    if (!log_file) {
        return false;
    }
    std::setvbuf(log_file, nullptr, _IONBF, 0);
    return true;
}

// ctime text of now without its line feed.
void now_text(char (&out)[32]) {
    std::time_t now = std::time(nullptr);
    // ctime_r needs at least 26 bytes, which out provides; a failed conversion is logged as "?".
    if (!ctime_r(&now, out)) {
        std::snprintf(out, sizeof out, "?");
        return;
    }
    out[std::strcspn(out, "\n")] = '\0';
}

}  // namespace

void rlog(const char *format, ...) {
    if (!log_open()) {
        return;
    }
    char when[32];
    now_text(when);
    std::fprintf(log_file, "[ %d ]: %s :", static_cast<int>(getpid()), when);
    va_list args;
    va_start(args, format);
    std::vfprintf(log_file, format, args);
    va_end(args);
}

// Writes request-log entries from a process of its own.
//   rlog_probe DIR          changes into DIR and logs "x=5" and a line feed
//   rlog_probe DIR blocked  the same, but the first entry meets a log that
//                           cannot be opened and is lost
// It ends with _exit, so only what reached the file survives.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/rlog.h"

int main(int argc, char **argv) {
    if (argc < 2 || chdir(argv[1]) != 0) {
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "blocked") == 0) {
        if (mkdir("req_log.log", 0700) != 0) {
            return 2;  // a directory cannot be opened for appending
        }
        rlog("lost\n");
        if (rmdir("req_log.log") != 0) {
            return 2;
        }
    }
    rlog("x=%d\n", 5);
    _exit(0);
}

// Writes one request-log entry from a process of its own: rlog_probe DIR
// changes into DIR and logs "x=5" and a line feed.
#include <unistd.h>

#include "agent/rlog.h"

int main(int argc, char **argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 2;
    rlog("x=%d\n", 5);
    return 0;
}

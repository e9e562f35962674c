// The SIGINT handler and its two uses.
#include "tools/zoqsql/interrupt.h"

#include <csignal>
#include <sys/socket.h>

namespace zoqsql::interrupt {

namespace {

volatile std::sig_atomic_t running_fd = -1;
volatile std::sig_atomic_t cancelled_flag = 0;
volatile std::sig_atomic_t at_prompt_flag = 0;

extern "C" void on_sigint(int) {
    if (running_fd >= 0) {
        // Set before the shutdown, so the flag is already up when the broken connection is
        // noticed. shutdown() is one of the calls allowed in a signal handler.
        cancelled_flag = 1;
        ::shutdown(running_fd, SHUT_RDWR);
    } else {
        at_prompt_flag = 1;
    }
}

}  // namespace

void install() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGINT, &sa, nullptr);
}

WhileRunning::WhileRunning(int fd) {
    // Cleared before the fd is published: the other way round, a Ctrl-C arriving in between would
    // shut the connection down and then lose its flag.
    cancelled_flag = 0;
    running_fd = fd;
}

WhileRunning::~WhileRunning() {
    running_fd = -1;
}

bool WhileRunning::cancelled() const {
    return cancelled_flag != 0;
}

bool take_at_prompt() {
    bool was = at_prompt_flag != 0;
    at_prompt_flag = 0;
    return was;
}

}  // namespace zoqsql::interrupt

#include "esql/watch.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace esql::watch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClientFd = 6;  // the agent's connection, as the broker hands it over
constexpr int kStepsPerCheck = 4096;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kLockSleep = std::chrono::milliseconds(10);

struct State {
    int timeout_s = 0;
    bool watch_client = false;
    bool running = false;
    Clock::time_point deadline{};
    Clock::time_point next_poll{};
    Stop stopped = Stop::none;
    std::chrono::milliseconds lock_timeout{0};
    Clock::time_point waiting_since{};
};

State &state() {
    static State s;
    return s;
}

// The limit in seconds (0 for none), or -1 when the setting is not valid.
int timeout_from_environment() {
    const char *v = std::getenv("ZOQ_STATEMENT_TIMEOUT");
    if (!v || !*v) {
        return 0;
    }
    int seconds = 0;
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), seconds);
    return ec == std::errc() && *end == '\0' && seconds >= 0 ? seconds : -1;
}

bool client_is_socket() {
    struct stat st {};
    return ::fstat(kClientFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool client_gone() {
    pollfd p{kClientFd, kClientEvents, 0};
    return ::poll(&p, 1, 0) == 1 && client_hung_up(p.revents);
}

// Whether the running step must stop now; records why.
bool must_stop(State &s, Clock::time_point now) {
    if (!s.running) {
        return false;
    }
    if (s.timeout_s > 0 && now >= s.deadline) {
        s.stopped = Stop::timeout;
        return true;
    }
    if (s.watch_client && now >= s.next_poll) {
        s.next_poll = now + kPollInterval;
        if (client_gone()) {
            s.stopped = Stop::client_gone;
            return true;
        }
    }
    return false;
}

int on_progress(void *) {
    State &s = state();
    return must_stop(s, Clock::now()) ? 1 : 0;
}

// SQLite's busy handler: 1 to try the lock again after a short sleep, 0 to
// give up.
int on_busy(void *, int attempts) {
    State &s = state();
    const Clock::time_point now = Clock::now();
    if (attempts == 0) {
        s.waiting_since = now;
    }
    const auto left = s.waiting_since + s.lock_timeout - now;
    if (left <= Clock::duration::zero() || must_stop(s, now)) {
        return 0;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kLockSleep));
    return 1;
}

}  // namespace

bool configure() {
    State &s = state();
    const int timeout = timeout_from_environment();
    if (timeout < 0) {
        return false;
    }
    s.timeout_s = timeout;
    s.watch_client = client_is_socket();
    return true;
}

int client_fd() {
    return state().watch_client ? kClientFd : -1;
}

// Closed or reset by the peer; a half-closed connection counts as closed,
// since a client sends nothing more once it has shut down its side.
bool client_hung_up(short revents) {
    return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool install(sqlite3 *db) {
    State &s = state();
    if (!configure()) {
        return false;
    }
    if (s.timeout_s > 0 || s.watch_client) {
        sqlite3_progress_handler(db, kStepsPerCheck, on_progress, nullptr);
    }
    return true;
}

void set_lock_timeout(sqlite3 *db, int ms) {
    State &s = state();
    if (s.timeout_s > 0 || s.watch_client) {
        s.lock_timeout = std::chrono::milliseconds(ms);
        sqlite3_busy_handler(db, on_busy, nullptr);
    } else {
        sqlite3_busy_timeout(db, ms);
    }
}

int step(sqlite3_stmt *st) {
    State &s = state();
    s.stopped = Stop::none;
    if (s.timeout_s > 0) {
        s.deadline = Clock::now() + std::chrono::seconds(s.timeout_s);
    }
    s.next_poll = {};
    s.running = true;
    const int rc = sqlite3_step(st);
    s.running = false;
    return rc;
}

Stop stop(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY ? state().stopped : Stop::none;
}

int timeout_seconds() {
    return state().timeout_s;
}

}  // namespace esql::watch

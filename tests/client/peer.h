// A hand-driven agent for client tests: one end of a socketpair on which the
// test writes reply bytes it builds itself and reads what the client sent.
#ifndef TESTS_CLIENT_PEER_H
#define TESTS_CLIENT_PEER_H

#include <cstdint>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/support/framing.h"

namespace peer {

using testsupport::Bytes;

// Builds message content value by value, big-endian, as the layouts say.
struct Msg {
    Bytes b;
    Msg &c(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Msg &i2(int v) { return c(v >> 8).c(v); }
    Msg &i4(std::int64_t v) { return c(int(v >> 24)).c(int(v >> 16)).c(int(v >> 8)).c(int(v)); }
    Msg &raw(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Msg &str(std::string_view s) { return raw(s).c(0); }
    Msg &svar(std::string_view s) { return c(int(s.size())).raw(s); }
    Msg &text(std::string_view s) { return c(' ').c(0).c(0).i4(s.size()).raw(s); }
    Msg &integer(int v) { return c(' ').c(1).i4(v); }
    Msg &null() { return c('N'); }
    // 'E' or 'W' with code, source, state and text.
    Msg &diag(char id, int code, int source, std::string_view state, std::string_view t) {
        c(id).i4(code).c(source);
        std::string s(state);
        s.resize(5, '\0');
        return raw(s).str(t);
    }
    Msg &count(int n) { return c('C').i4(n); }
    Msg &rows_end(bool more) { return c('C').c(more ? '0' : '1'); }
    // A column description of an INTEGER or VARCHAR column.
    Msg &column(std::string_view name, bool is_int, bool nullable = true) {
        svar(name).i2(is_int ? 4 : 12).svar(is_int ? "INTEGER" : "VARCHAR");
        c(0).c(0).i4(is_int ? 4 : 20).c(0).c(nullable ? 'N' : ' ');
        return i4(is_int ? 10 : 20).i2(0).c(is_int ? 2 : 3).c(is_int ? 0 : 1).c(2);
    }
};

// The agent's successful login: 'A', 0 and a short driver information.
inline Bytes login_ok() {
    Msg m;
    m.c('A').i4(0).c('G').i4(2);
    m.i2(17).c('s').i4(6).raw("Ingres");
    m.i2(1).c('2').i2(0);
    m.c('C');
    return testsupport::session_packet(m.b);
}

struct Pair {
    int client = -1, agent = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            client = fds[0];
            agent = fds[1];
        }
    }
    ~Pair() {
        if (agent >= 0) {
            close(agent);
        }
    }
    void send(const Bytes &b) const {
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t n = write(agent, b.data() + done, b.size() - done);
            if (n <= 0) {
                return;
            }
            done += std::size_t(n);
        }
    }
    // What the client has sent so far (waits briefly for the first byte).
    Bytes received() const {
        Bytes out;
        pollfd p{agent, POLLIN, 0};
        while (poll(&p, 1, out.empty() ? 2000 : 50) > 0) {
            std::uint8_t buf[65536];
            ssize_t n = read(agent, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void close_agent() {
        close(agent);
        agent = -1;
    }
};

}  // namespace peer

#endif  // TESTS_CLIENT_PEER_H

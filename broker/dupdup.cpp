#include "broker/dupdup.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

int dupit(int from, int to) {
    if (from == to) {
        return 0;
    }
    if (::fcntl(from, F_GETFD) < 0) {
        return -1;
    }
    if (::dup2(from, to) < 0) {
        return -1;
    }
    ::close(from);
    return 0;
}

namespace {

// Moves fd onto the lowest free number from n on; the new number or -1.
int to_spare(int fd, int n) {
    int spare = ::fcntl(fd, F_DUPFD, n);
    if (spare >= 0) {
        ::close(fd);
    }
    return spare;
}

// The descriptors from d along its targets: d, map[d], map[map[d]], ...
// up to the first number that is not itself moved (not included), or up to
// d again (cycle set).
std::vector<int> follow(const int *map, int n, int d, bool &cycle) {
    std::vector<int> chain{d};
    cycle = false;
    for (int cur = map[d]; cur >= 0 && cur < n && map[cur] >= 0 && map[cur] != cur;
         cur = map[cur]) {
        if (cur == d) {
            cycle = true;
            break;
        }
        chain.push_back(cur);
        if (static_cast<int>(chain.size()) > n) {
            return {};
        }
    }
    return chain;
}

int move_cycle(int *map, int n, const std::vector<int> &cycle) {
    const int head = cycle.front();
    const int last_target = map[head];
    int spare = to_spare(head, n);
    if (spare < 0) {
        return -1;
    }
    // Walk backwards: the member that maps onto head moves first, into the
    // place head has just vacated.
    for (std::size_t i = cycle.size() - 1; i > 0; --i) {
        if (dupit(cycle[i], map[cycle[i]]) < 0) {
            return -1;
        }
        map[cycle[i]] = -1;
    }
    map[head] = -1;
    return dupit(spare, last_target);
}

int move_chain(int *map, const std::vector<int> &chain) {
    for (std::size_t i = chain.size(); i-- > 0;) {
        if (dupit(chain[i], map[chain[i]]) < 0) {
            return -1;
        }
        map[chain[i]] = -1;
    }
    return 0;
}

}  // namespace

int dupdup(int *map, int n) {
    for (int d = 0; d < n; ++d) {
        if (map[d] < 0) {
            continue;
        }
        if (map[d] == d) {
            map[d] = -1;
            continue;
        }
        bool cycle;
        std::vector<int> chain = follow(map, n, d, cycle);
        if (chain.empty()) {
            return -1;
        }
        if ((cycle ? move_cycle(map, n, chain) : move_chain(map, chain)) < 0) {
            return -1;
        }
    }
    return 0;
}

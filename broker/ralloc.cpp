/*
 * Counts live malloc blocks and, when malloc fails, walks a ring of reclaim callbacks, retrying
 * after each call until a block is obtained or a full round has freed nothing. funlast remembers
 * the callback that last helped, so the next shortage starts behind it. Callbacks' list nodes come
 * from ralloc too, so they show in rcount.
 */
#include "broker/ralloc.h"

#include <cstdlib>

namespace {

struct Reclaimer {
    int (*fn)();
    Reclaimer *next;
};

long ralloccount = 0;
Reclaimer *funhead = nullptr;
Reclaimer *funlast = nullptr;
void (*neverfail)(std::size_t) = nullptr;
bool crit = false;

void *counted(void *p) {
    if (p) {
        ++ralloccount;
    }
    return p;
}

// Out of memory for good: the never-fail handler decides, else null.
void *give_up(std::size_t size) {
    if (!neverfail) {
        return nullptr;
    }
    neverfail(size);
    std::_Exit(1);
}

Reclaimer *after(Reclaimer *r) {
    return r->next ? r->next : funhead;
}

}  // namespace

void *ralloc(std::size_t size) {
    if (void *p = std::malloc(size)) {
        return counted(p);
    }
    // crit is set while callbacks run: a failing ralloc inside a callback gives up here instead of
    // starting a second walk.
    if (crit || !funhead) {
        return give_up(size);
    }
    crit = true;
    Reclaimer *r = funlast ? after(funlast) : funhead;
    for (;;) {
        if (r->fn()) {
            funlast = r;
        } else if (r == funlast) {
            crit = false;
            return give_up(size);
        }
        if (void *p = std::malloc(size)) {
            crit = false;
            return counted(p);
        }
        r = after(r);
    }
}

void rfree(void *p) {
    if (!p) {
        return;
    }
    std::free(p);
    --ralloccount;
}

long rcount() {
    return ralloccount;
}

int rallocinstall(int (*fn)()) {
    auto *node = static_cast<Reclaimer *>(ralloc(sizeof(Reclaimer)));
    if (!node) {
        return -1;
    }
    node->fn = fn;
    node->next = funhead;
    // funlast must be set whenever the ring has a node, since the loop in ralloc ends without
    // memory just on reaching it.
    funhead = funlast = node;
    return 0;
}

void rallocneverfail(void (*fn)(std::size_t)) {
    neverfail = fn;
}

/*
 * Rebuilds the environment vector in memory of its own and edits it by name. Additions funnel
 * through add, which drops strings of the same name, makes room and appends; environ follows vec
 * whenever the vector is replaced. Adding or removing takes over the environment on first use,
 * whereas env_get reads environ directly and works before that.
 */
#include "broker/env.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "broker/ralloc.h"

extern char **environ;

namespace {

constexpr int kGrowBy = 30;

char **vec = nullptr;  // module-owned vector, == environ after env_init
int numenv = 0;
int allocenv = 0;
bool init = false;
std::vector<char *> built;  // blocks from env_put2 still in the vector

// Frees entry when env_put2 built it.
void release(char *entry) {
    auto it = std::find(built.begin(), built.end(), entry);
    if (it != built.end()) {
        built.erase(it);
        rfree(entry);
    }
}

// Equal first len characters prove that entry reaches index len, so entry[len] stays inside the
// string; the '=' test keeps PATH from matching PATHEXT=x.
bool has_name(const char *entry, const char *name, std::size_t len) {
    return std::strncmp(entry, name, len) == 0 && entry[len] == '=';
}

void remove_name(const char *name, std::size_t len) {
    for (int i = 0; i < numenv;) {
        if (has_name(vec[i], name, len)) {
            release(vec[i]);
            vec[i] = vec[--numenv];  // the moved entry is examined next
            vec[numenv] = nullptr;
        } else {
            ++i;
        }
    }
}

bool grow() {
    auto **bigger = static_cast<char **>(ralloc((numenv + kGrowBy + 1) * sizeof(char *)));
    if (!bigger) {
        allocenv = numenv;
        return false;
    }
    for (int i = 0; i < numenv; ++i) {
        bigger[i] = vec[i];
    }
    bigger[numenv] = nullptr;
    rfree(vec);
    vec = environ = bigger;
    allocenv = numenv + kGrowBy;
    return true;
}

int add(const char *s) {
    if (const char *eq = std::strchr(s, '=')) {
        remove_name(s, static_cast<std::size_t>(eq - s));
    }
    // Replacing a name has just freed a slot, so grow is not needed then. The first string after
    // env_init, at 0 of 0, allocates 31 pointers: 30 strings and the closing null.
    if (numenv == allocenv && !grow()) {
        return -1;
    }
    vec[numenv++] = const_cast<char *>(s);
    vec[numenv] = nullptr;
    return 0;
}

int ensure_init() {
    return init ? 0 : env_init();
}

}  // namespace

int env_init() {
    char **old = environ;
    auto **fresh = static_cast<char **>(ralloc(sizeof(char *)));
    if (!fresh) {
        return -1;
    }
    fresh[0] = nullptr;
    char **const old_vec = vec;
    const int old_num = numenv, old_alloc = allocenv;
    const bool old_init = init;
    vec = environ = fresh;
    numenv = allocenv = 0;
    init = true;
    // Of several inherited strings with one name the last survives, since add drops the earlier
    // ones.
    for (char **p = old; p && *p; ++p) {
        if (add(*p) != 0) {
            rfree(vec);
            vec = old_vec;
            environ = old;
            numenv = old_num;
            allocenv = old_alloc;
            init = old_init;
            return -1;
        }
    }
    rfree(old_vec);  // null unless this is a second call
    return 0;
}

int env_put(const char *s) {
    if (ensure_init() != 0) {
        return -1;
    }
    return add(s);
}

int env_put2(const char *name, const char *value) {
    std::size_t nlen = std::strlen(name), vlen = std::strlen(value);
    auto *block = static_cast<char *>(ralloc(nlen + vlen + 2));
    if (!block) {
        return -1;
    }
    std::memcpy(block, name, nlen);
    block[nlen] = '=';
    // The value is copied before env_put can free the old block, so it may point into the string
    // being replaced.
    std::memcpy(block + nlen + 1, value, vlen + 1);
    if (env_put(block) != 0) {
        rfree(block);
        return -1;
    }
    // Listed only once the vector holds it; a block freed on failure must not stay in built.
    built.push_back(block);
    return 0;
}

const char *env_get(const char *name) {
    std::size_t len = std::strlen(name);
    for (char **p = environ; p && *p; ++p) {
        if (has_name(*p, name, len)) {
            return *p + len + 1;
        }
    }
    return nullptr;
}

int env_unset(const char *name) {
    if (ensure_init() != 0) {
        return -1;
    }
    remove_name(name, std::strlen(name));
    return 0;
}

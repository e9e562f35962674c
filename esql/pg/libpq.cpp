#define ZOQ_LIBPQ_NO_REDIRECT
#include "esql/pg/libpq.h"

#include <dlfcn.h>
#include <mutex>

namespace esql::pg {
namespace {

// The shared object of libpq's stable interface (its soname).
constexpr const char *kLibpqName = "libpq.so.5";

struct Loaded {
    Libpq functions;
    bool ok = false;
    std::string error;
};

bool fill(void *handle, Libpq &f, std::string &err) {
#define ZOQ_LIBPQ_LOAD(name)                                                            \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name));                  \
    if (!f.name) {                                                                      \
        err = std::string(kLibpqName) + " has no " #name " (libpq 14 or later needed)"; \
        return false;                                                                   \
    }
    ZOQ_LIBPQ_FUNCTIONS(ZOQ_LIBPQ_LOAD)
#undef ZOQ_LIBPQ_LOAD
    return true;
}

// Filled once; libpq() reads it without the once_flag, since every libpq
// call of the backend goes through it (several per value fetched).
Loaded library;

Loaded &loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        void *handle = dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            library.error = std::string("the PostgreSQL client library cannot be loaded: ") +
                            (why ? why : kLibpqName);
            return;
        }
        library.ok = fill(handle, library.functions, library.error);
    });
    return library;
}

}  // namespace

bool load_libpq(std::string &err) {
    const Loaded &l = loaded();
    if (!l.ok) {
        err = l.error;
    }
    return l.ok;
}

const Libpq &libpq() {
    return library.functions;
}

}  // namespace esql::pg

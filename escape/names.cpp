/*
 * Builds and searches two chained hash tables that map names to their index in esc2func and
 * name2datatype. init_hash must run before a lookup can find anything; look then serves both
 * lookup and insertion.
 */
#include <cstring>
#include <new>

#include "escape/escape.h"

esc_hash hash_tbl;
esc_hash hash_datatype;

namespace {

// The hash is case-sensitive: "ab" gives 97, then 194 ^ 98 = 160, so bucket 160 % buckets.
int bucket_of(const char *key) {
    uint32_t h = 0;
    for (const char *p = key; *p != '\0'; ++p) {
        h = (h << 1) ^ static_cast<uint32_t>(static_cast<signed char>(*p));
    }
    int32_t signed_h = static_cast<int32_t>(h);
    uint32_t magnitude = signed_h < 0 ? 0u - h : h;
    return static_cast<int>(magnitude % esc_hash::buckets);
}

void clear(esc_hash &table) {
    for (auto &chain : table.bucket) {
        chain.reset();
    }
}

}  // namespace

int look(esc_hash &table, const char *key, int value, int insert) {
    std::unique_ptr<esc_hash_entry> &chain = table.bucket[static_cast<size_t>(bucket_of(key))];
    for (const esc_hash_entry *e = chain.get(); e != nullptr; e = e->next.get()) {
        if (std::strcmp(e->key, key) == 0) {
            return e->value;
        }
    }
    // -1 means not found, so stored values must not be negative.
    if (!insert) {
        return -1;
    }
    // If the allocation fails, the initializer is not evaluated and the chain keeps its entries.
    auto *entry = new (std::nothrow) esc_hash_entry{key, std::move(chain), value};
    if (entry == nullptr) {
        return -1;
    }
    chain.reset(entry);
    return value;
}

int init_hash() {
    clear(hash_tbl);
    clear(hash_datatype);
    for (int i = 0; esc2func[i].name != nullptr; ++i) {
        if (look(hash_tbl, esc2func[i].name, i, 1) < 0) {
            return 0;
        }
    }
    for (int i = 0; name2datatype[i].name != nullptr; ++i) {
        if (look(hash_datatype, name2datatype[i].name, i, 1) < 0) {
            return 0;
        }
    }
    return 1;
}

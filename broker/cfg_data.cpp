/*
 * Builds, looks up and releases configuration records held in ralloc memory: settings, environment
 * sets, drivers and requestors. Records start zeroed, and the three record lists share one set of
 * templates whose slot arrays grow in steps of kSlots. A successful add hands a record to its
 * list, whose Done function later releases both. Drivers link to environment sets and requestors
 * to drivers by name through pLEnv and pLDrv, so those lists must be filled before iDriver_SetEnv
 * and iReq_SetDrv run. The links are borrowed and are not released with the record that holds
 * them.
 */
#include "broker/cfg_data.h"

#include <cstring>
#include <strings.h>

#include "broker/ralloc.h"

// The Init functions return their object without storing it here, so the caller assigns these.
// While pLEnv or pLDrv is null, name lookups simply find nothing.
TcpSettings *pTCP = nullptr;
CommSettings *pComm = nullptr;
EnvSetList *pLEnv = nullptr;
DriverList *pLDrv = nullptr;
ReqList *pLReq = nullptr;

namespace {

constexpr int kSlots = 5;

// No constructor runs: the zeroed bytes are the initial state, which gives null pointers and zero
// counts. T must therefore be a type for which that is valid.
template <class T>
T *new_record() {
    void *p = ralloc(sizeof(T));
    if (p) {
        std::memset(p, 0, sizeof(T));
    }
    return static_cast<T *>(p);
}

char *copy(const char *s) {
    std::size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(ralloc(n));
    if (p) {
        std::memcpy(p, s, n);
    }
    return p;
}

template <class T>
T **new_slots(int n) {
    auto **p = static_cast<T **>(ralloc(sizeof(T *) * static_cast<std::size_t>(n)));
    if (p) {
        std::memset(p, 0, sizeof(T *) * static_cast<std::size_t>(n));
    }
    return p;
}

// Appends item to a growable array of slots (list or set entries): grows
// by kSlots when full; a null item is not counted.
template <class T>
int append(int &count, int &capacity, T **&items, T *item) {
    // With count and capacity both 5, a new array of 10 slots takes over the 5 pointers and only
    // the old array is freed, not the items. If the allocation fails, the old array stays intact.
    // On a 0 result the item still belongs to the caller.
    if (count == capacity) {
        T **bigger = new_slots<T>(capacity + kSlots);
        if (!bigger) {
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            bigger[i] = items[i];
        }
        rfree(items);
        items = bigger;
        capacity += kSlots;
    }
    if (!item) {
        return 0;
    }
    items[count++] = item;
    return 1;
}

template <class T>
RecordList<T> *list_init() {
    auto *list = new_record<RecordList<T>>();
    if (!list) {
        return nullptr;
    }
    list->items = new_slots<T>(kSlots);
    if (!list->items) {
        rfree(list);
        return nullptr;
    }
    list->capacity = kSlots;
    return list;
}

template <class T>
int list_add(RecordList<T> *list, T *item) {
    if (!list) {
        return 0;
    }
    return append(list->count, list->capacity, list->items, item);
}

// Gives the number of records, not the last index: valid indexes run from 0 to the result minus 1,
// and a null list counts as empty.
template <class T>
int list_last(const RecordList<T> *list) {
    return list ? list->count : 0;
}

template <class T>
T *list_get(const RecordList<T> *list, int i) {
    if (!list || i < 0 || i >= list->count) {
        return nullptr;
    }
    return list->items[i];
}

// The first record whose name equals name without regard to case: earlier
// records shadow later ones of the same name.
template <class T>
T *find_named(const RecordList<T> *list, const char *name, char *T::*name_field) {
    for (int i = 0; i < list_last(list); ++i) {
        T *item = list->items[i];
        if (strcasecmp(item->*name_field, name) == 0) {
            return item;
        }
    }
    return nullptr;
}

// done releases one record of type T; it runs on the records before the slot array that points to
// them is freed.
template <class T>
int list_done(RecordList<T> *list, int (*done)(T *)) {
    if (!list || !list->items) {
        return 0;
    }
    for (int i = 0; i < list->count; ++i) {
        done(list->items[i]);
    }
    rfree(list->items);
    rfree(list);
    return 1;
}

}  // namespace

TcpSettings *iTCP_Init() {
    auto *tcp = new_record<TcpSettings>();
    if (tcp) {
        tcp->login_timeout = 60;
        tcp->max_connections = 1000;
    }
    return tcp;
}

int iTCP_Done(TcpSettings *p) {
    if (!p) {
        return 0;
    }
    rfree(p);
    return 1;
}

CommSettings *iComm_Init() {
    auto *p = new_record<CommSettings>();
    if (p) {
        p->pwd_key = kDefaultPwdKey;
    }
    return p;
}

int iComm_Done(CommSettings *p) {
    if (!p) {
        return 0;
    }
    rfree(p->CheckPwd);
    rfree(p);
    return 1;
}

EnvSet *iEnv_Init(const char *name) {
    auto *set = new_record<EnvSet>();
    if (!set) {
        return nullptr;
    }
    set->set_name = copy(name);
    set->entries = new_slots<char>(kSlots);
    // Both allocations are checked together. The zeroed count keeps iEnv_Done from visiting any
    // entry, though it may hand rfree a null pointer for the part that failed.
    if (!set->set_name || !set->entries) {
        iEnv_Done(set);
        return nullptr;
    }
    set->capacity = kSlots;
    return set;
}

// Stores a new key=value string and does not look for an existing key, so a repeated key gives a
// second entry.
int iEnv_Add(EnvSet *set, const char *key, const char *value) {
    if (!set) {
        return 0;
    }
    char *entry = Rec_create(key, value);
    if (append(set->count, set->capacity, set->entries, entry)) {
        return 1;
    }
    rfree(entry);
    return 0;
}

int iEnv_Last(const EnvSet *set) {
    return set ? set->count : 0;
}

// The entry handed out still belongs to the set and is valid until iEnv_Done; a bad index or null
// set yields null and 0.
int iEnv_Get(const EnvSet *set, int i, char **entry) {
    if (!set || i < 0 || i >= set->count) {
        *entry = nullptr;
        return 0;
    }
    *entry = set->entries[i];
    return 1;
}

int iEnv_Done(EnvSet *set) {
    if (!set) {
        return 0;
    }
    for (int i = 0; i < set->count; ++i) {
        rfree(set->entries[i]);
    }
    rfree(set->entries);
    rfree(set->set_name);
    rfree(set);
    return 1;
}

char *Rec_create(const char *key, const char *value) {
    // Room for the equals sign, the terminator and one spare byte: A and bc need 1 + 2 + 3 = 6
    // bytes, of which A=bc with its terminator fills 5. The memset leaves the spare byte zero as
    // well.
    std::size_t n = std::strlen(key) + std::strlen(value) + 3;
    auto *p = static_cast<char *>(ralloc(n));
    if (!p) {
        return nullptr;
    }
    std::memset(p, 0, n);
    std::strcat(std::strcat(std::strcpy(p, key), "="), value);
    return p;
}

DriverEntry *iDriver_Init(const char *name) {
    auto *d = new_record<DriverEntry>();
    if (!d) {
        return nullptr;
    }
    d->drv_name = copy(name);
    if (!d->drv_name) {
        rfree(d);
        return nullptr;
    }
    return d;
}

// Looks the set up afresh on each call and overwrites the earlier link, with null when Environment
// is unset or unknown. The pointer is usable only as long as the set in pLEnv lives.
int iDriver_SetEnv(DriverEntry *driver) {
    driver->env_set =
        driver->Environment ? find_named(pLEnv, driver->Environment, &EnvSet::set_name) : nullptr;
    return driver->env_set != nullptr;
}

int iDriver_Done(DriverEntry *d) {
    if (!d) {
        return 0;
    }
    // Each of these strings is owned by the driver and must come from ralloc. env_set is left out
    // because its list owns it.
    for (char *s : {d->drv_name, d->Program, d->Environment, d->Auth, d->CommandLine, d->Directory,
                    d->Database, d->UserID, d->Password, d->Server_CP, d->Client_CP}) {
        rfree(s);
    }
    rfree(d);
    return 1;
}

RequestorEntry *iReq_Init(const char *name, const char *p2, const char *p3, const char *p4,
                          const char *text, char action) {
    auto *r = new_record<RequestorEntry>();
    if (!r) {
        return nullptr;
    }
    r->req_name = copy(name);
    r->part2 = copy(p2);
    r->part3 = copy(p3);
    r->part4 = copy(p4);
    r->action_text = copy(text);
    r->action = action;
    if (!r->req_name || !r->part2 || !r->part3 || !r->part4 || !r->action_text) {
        iReq_Done(r);
        return nullptr;
    }
    return r;
}

// Takes action_text as the driver name without looking at action, so choosing the requestors for
// which this makes sense is up to the caller.
int iReq_SetDrv(RequestorEntry *req) {
    req->driver = find_named(pLDrv, req->action_text, &DriverEntry::drv_name);
    return req->driver != nullptr;
}

int iReq_Done(RequestorEntry *r) {
    if (!r) {
        return 0;
    }
    for (char *s : {r->req_name, r->part2, r->part3, r->part4, r->action_text}) {
        rfree(s);
    }
    rfree(r);
    return 1;
}

EnvSetList *iLEnv_Init() {
    return list_init<EnvSet>();
}
// On 1 the list owns the set and iLEnv_Done will release it; on 0 the caller keeps it.
int iLEnv_Add(EnvSetList *list, EnvSet *set) {
    return list_add(list, set);
}
int iLEnv_Last(const EnvSetList *list) {
    return list_last(list);
}
EnvSet *iLEnv_Get(const EnvSetList *list, int i) {
    return list_get(list, i);
}
const char *iLEnv_GetName(const EnvSetList *list, int i) {
    EnvSet *set = list_get(list, i);
    return set ? set->set_name : nullptr;
}
int iLEnv_Done(EnvSetList *list) {
    return list_done(list, iEnv_Done);
}

DriverList *iLDriver_Init() {
    return list_init<DriverEntry>();
}
int iLDriver_Add(DriverList *list, DriverEntry *driver) {
    return list_add(list, driver);
}
int iLDriver_Last(const DriverList *list) {
    return list_last(list);
}
DriverEntry *iLDriver_Get(const DriverList *list, int i) {
    return list_get(list, i);
}
const char *iLDriver_GetName(const DriverList *list, int i) {
    DriverEntry *d = list_get(list, i);
    return d ? d->drv_name : nullptr;
}
int iLDriver_Done(DriverList *list) {
    return list_done(list, iDriver_Done);
}

ReqList *iLReq_Init() {
    return list_init<RequestorEntry>();
}
// Unlike the other two list adds, this one builds the record itself from copies of the strings. A
// null list is turned away before anything is allocated, and a record that cannot be added is
// released here, so the caller has nothing to clean up.
int iLReq_Add(ReqList *list, const char *name, const char *p2, const char *p3, const char *p4,
              const char *text, char action) {
    if (!list) {
        return 0;
    }
    RequestorEntry *r = iReq_Init(name, p2, p3, p4, text, action);
    if (list_add(list, r)) {
        return 1;
    }
    iReq_Done(r);
    return 0;
}
int iLReq_Last(const ReqList *list) {
    return list_last(list);
}
RequestorEntry *iLReq_Get(const ReqList *list, int i) {
    return list_get(list, i);
}
const char *iLReq_GetName(const ReqList *list, int i) {
    RequestorEntry *r = list_get(list, i);
    return r ? r->req_name : nullptr;
}
int iLReq_Done(ReqList *list) {
    return list_done(list, iReq_Done);
}

/*
 * Forwards each administration call to the SQLite or PostgreSQL implementation. Both backends are
 * described by a constant table of function pointers, and operations() picks one anew on each call
 * from the environment, so nothing is cached between calls. A public function fetches the table,
 * gives up if there is none, and otherwise passes its arguments on unchanged with the
 * implementation's result coming straight back.
 */
#include "esql/admin.h"

#include "esql/backend.h"
#include "esql/pg/admin.h"
#include "esql/pg/libpq.h"
#include "esql/sqlite/admin.h"

namespace esql::admin {
namespace {

// The administration functions of one backend.
struct Operations {
    // The tables below fill these fields by position, so the order here must match theirs.
    // Neighbours such as add_group_member and createrole share a signature, and swapping them
    // would still compile.
    bool (*ensure_installation)(std::string &);
    bool (*createdb)(std::string_view, std::string_view, std::string &);
    bool (*destroydb)(std::string_view, std::string &);
    bool (*upgradedb)(std::string_view, std::string &);
    // The password is a pointer so that null, meaning no password, stays distinct from an empty
    // string.
    bool (*createuser)(std::string_view, std::string_view, const std::string *, std::string &);
    bool (*creategroup)(std::string_view, std::string &);
    bool (*add_group_member)(std::string_view, std::string_view, std::string &);
    bool (*createrole)(std::string_view, std::string_view, std::string &);
    // These return Check and not bool, which keeps a failed lookup apart from a plain no.
    Check (*user_exists)(std::string_view, std::string &);
    Check (*group_exists)(std::string_view, std::string &);
    Check (*is_group_member)(std::string_view, std::string_view, std::string &);
    Check (*role_password_matches)(std::string_view, std::string_view, std::string &);
    Check (*user_password_matches)(std::string_view, std::string_view, std::string &);
    bool (*database_owner)(std::string_view, std::string &, std::string &);
    bool (*set_password)(std::string_view, std::string_view, std::string &);
    bool (*list_users)(NamePairs &, std::string &);
    bool (*list_databases)(NamePairs &, std::string &);
};

namespace lite = esql::sqlite::admin;
constexpr Operations kSqlite = {
    lite::ensure_installation,
    lite::createdb,
    lite::destroydb,
    lite::upgradedb,
    lite::createuser,
    lite::creategroup,
    lite::add_group_member,
    lite::createrole,
    lite::user_exists,
    lite::group_exists,
    lite::is_group_member,
    lite::role_password_matches,
    lite::user_password_matches,
    lite::database_owner,
    lite::set_password,
    lite::list_users,
    lite::list_databases,
};

namespace pg = esql::pg::admin;
// These functions rely on libpq, so this table is handed out only after load_libpq has succeeded.
constexpr Operations kPostgresql = {
    pg::ensure_installation,
    pg::createdb,
    pg::destroydb,
    pg::upgradedb,
    pg::createuser,
    pg::creategroup,
    pg::add_group_member,
    pg::createrole,
    pg::user_exists,
    pg::group_exists,
    pg::is_group_member,
    pg::role_password_matches,
    pg::user_password_matches,
    pg::database_owner,
    pg::set_password,
    pg::list_users,
    pg::list_databases,
};

// The operations of the backend the environment chooses; null with `err`
// set when it names none.
const Operations *operations(std::string &err) {
    BackendKind kind;
    // kind has no value until this succeeds, so it must not be read on the failure path.
    if (!backend_from_environment(kind, err)) {
        return nullptr;
    }
    switch (kind) {
        case BackendKind::sqlite:
            return &kSqlite;
        case BackendKind::postgresql:
            // The load is requested on every PostgreSQL call, not just the first, and a failure
            // turns into a null table that the callers report as false or Check::failed.
            return esql::pg::load_libpq(err) ? &kPostgresql : nullptr;
    }
    // Both enumerators return above. A new backend needs its own case, or its calls end here and
    // fail.
    return nullptr;
}

}  // namespace

bool ensure_installation(std::string &err) {
    const Operations *ops = operations(err);
    // The && tests the pointer before it is used, so without a backend the result is false and err
    // keeps the message from operations(). The other bool functions follow the same pattern.
    return ops && ops->ensure_installation(err);
}

bool createdb(std::string_view name, std::string_view owner, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->createdb(name, owner, err);
}

bool destroydb(std::string_view name, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->destroydb(name, err);
}

bool upgradedb(std::string_view name, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->upgradedb(name, err);
}

// A null password is passed through as null; it must not be dereferenced here.
bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->createuser(name, group, password, err);
}

bool creategroup(std::string_view name, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->creategroup(name, err);
}

// The group comes before the user. Both are string views, so the compiler cannot catch swapped
// arguments.
bool add_group_member(std::string_view group, std::string_view user, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->add_group_member(group, user, err);
}

bool createrole(std::string_view name, std::string_view password, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->createrole(name, password, err);
}

Check user_exists(std::string_view user, std::string &err) {
    const Operations *ops = operations(err);
    // Without a backend the answer is failed, not no, so a bad environment setting is not taken
    // for a user who does not exist.
    return ops ? ops->user_exists(user, err) : Check::failed;
}

Check group_exists(std::string_view group, std::string &err) {
    const Operations *ops = operations(err);
    return ops ? ops->group_exists(group, err) : Check::failed;
}

Check is_group_member(std::string_view group, std::string_view user, std::string &err) {
    const Operations *ops = operations(err);
    return ops ? ops->is_group_member(group, user, err) : Check::failed;
}

Check role_password_matches(std::string_view role, std::string_view password, std::string &err) {
    const Operations *ops = operations(err);
    // A caller must compare the result with Check::yes; an enum class does not convert to bool,
    // and failed is not a mismatch.
    return ops ? ops->role_password_matches(role, password, err) : Check::failed;
}

Check user_password_matches(std::string_view user, std::string_view password, std::string &err) {
    const Operations *ops = operations(err);
    return ops ? ops->user_password_matches(user, password, err) : Check::failed;
}

// When no backend is available, owner is left as the caller passed it, so read it only after a
// true result.
bool database_owner(std::string_view name, std::string &owner, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->database_owner(name, owner, err);
}

bool set_password(std::string_view name, std::string_view password, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->set_password(name, password, err);
}

bool list_users(NamePairs &users, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->list_users(users, err);
}

// As with list_users, the caller's vector is not touched when the backend cannot be chosen.
bool list_databases(NamePairs &databases, std::string &err) {
    const Operations *ops = operations(err);
    return ops && ops->list_databases(databases, err);
}

}  // namespace esql::admin

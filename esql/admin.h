/*
** Administration of an installation: the database directory, the
** installation database "iidbdb" (users, groups and their members, roles,
** databases and their owners) and the database files in that directory.
** Used by the zoqdb tool, by the runtime's connect checks and by tests.
**
** Directory: $II_DATABASE, else $II_SYSTEM/ingres/data/default. A database
** name is an identifier (a letter, then letters, digits or '_', at most 32),
** compared without regard to case; it selects the file "<name>.db" in the
** directory, and nothing else can be reached through a name.
**
** Passwords and role passwords are stored only as salted yescrypt hashes.
** No function logs, prints or keeps a password it is given.
**
** Every function returns true on success; on failure false, with `err` set
** to a one-line message for the user (never holding a password).
*/
#ifndef ESQL_ADMIN_H
#define ESQL_ADMIN_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace esql::admin {

/* Name of the installation database. */
inline constexpr std::string_view kInstallationDb = "iidbdb";

/* The database directory, from the environment. */
bool database_directory(std::string &dir, std::string &err);

/* True when `name` is a well-formed database, user, group or role name. */
bool is_valid_name(std::string_view name);
/* The same, with `err` saying what is wrong with the `what` name ("user",
** "group"...) when it is not. */
bool require_valid_name(std::string_view what, std::string_view name, std::string &err);

/* True when `password` may be given to a user or role: not empty and
** without a NUL character; else false with `err` saying which. */
bool require_password_text(std::string_view password, std::string &err);

/* Path of the existing database `name`. Any malformed name, and a name
** without a file, fails with "database does not exist". */
bool database_path(std::string_view name, std::string &path, std::string &err);

/* Creates the installation database when it does not exist yet. */
bool ensure_installation(std::string &err);

/* Creates database `name` (an empty file in WAL mode) owned by the existing
** user `owner`, and records it. Fails when it exists already. */
bool createdb(std::string_view name, std::string_view owner, std::string &err);

/* Removes database `name` and its record; never the installation database. */
bool destroydb(std::string_view name, std::string &err);

/* Brings what the runtime keeps in the existing database `name` up to this
** release: on PostgreSQL the schema iizoq (functions and catalogs), which a
** database otherwise keeps from the release that created it. An embedded
** database keeps none of it, so there only its existence is checked. */
bool upgradedb(std::string_view name, std::string &err);

/* Creates user `name`. With a non-empty `group` (which must exist) the user
** becomes its member and has it as default group. With `password` not null
** the user gets that password (not empty). */
bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err);

bool creategroup(std::string_view name, std::string &err);

/* Makes the existing user a member of the existing group. */
bool add_group_member(std::string_view group, std::string_view user, std::string &err);

/* Creates role `name` with a non-empty password. */
bool createrole(std::string_view name, std::string_view password, std::string &err);

/* ---- Checks made by the runtime's connect and by zoqdb checkpw --------- */

enum class Check {
    yes,   /* the thing exists, or matches */
    no,    /* it does not */
    failed /* the installation could not be read; `err` says why */
};

Check user_exists(std::string_view user, std::string &err);
Check group_exists(std::string_view group, std::string &err);
Check is_group_member(std::string_view group, std::string_view user, std::string &err);
/* `no` for an unknown role as for a wrong password. */
Check role_password_matches(std::string_view role, std::string_view password, std::string &err);
/* `no` for an unknown user, and for a user without a password: a login
** that is checked needs a password. */
Check user_password_matches(std::string_view user, std::string_view password, std::string &err);

/* Owner recorded for database `name`; `owner` empty when none is recorded. */
bool database_owner(std::string_view name, std::string &owner, std::string &err);

/* ---- Changes and listings ----------------------------------------------- */

/* Gives the existing user `name` the non-empty password `password`. */
bool set_password(std::string_view name, std::string_view password, std::string &err);

/* Name and default group (blank for none) of every user, or name and owner
** of every database, sorted by name. */
using NamePairs = std::vector<std::pair<std::string, std::string>>;
bool list_users(NamePairs &users, std::string &err);
bool list_databases(NamePairs &databases, std::string &err);

/* ---- Password hashing ---------------------------------------------------- */

/* A new salted hash of `password` (yescrypt). The cost is $ZOQ_HASH_COST,
** a yescrypt cost from 1 to 11 (each step doubles time and memory), else
** kDefaultHashCost; a value outside that range is an error. Verification
** reads the cost from the stored hash, so changing it affects only new
** hashes. */
inline constexpr int kDefaultHashCost = 2;
bool hash_password(std::string_view password, std::string &hash, std::string &err);
/* True when `password` matches the stored `hash`; compared in constant time. */
bool verify_password(std::string_view password, const std::string &hash);

}  // namespace esql::admin

#endif  // ESQL_ADMIN_H

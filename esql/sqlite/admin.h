/*
** Administration of the embedded backend: the installation database
** "iidbdb" and the database files in the database directory. The functions
** keep the contracts esql/admin.h states for them; esql/admin.cpp calls them
** when the environment chooses this backend, and the SQLite session calls the
** checks directly.
*/
#ifndef ESQL_SQLITE_ADMIN_H
#define ESQL_SQLITE_ADMIN_H

#include <string>
#include <string_view>

#include "esql/admin.h"

namespace esql::sqlite::admin {

using esql::admin::Check;
using esql::admin::database_directory;
using esql::admin::database_path;
using esql::admin::hash_password;
using esql::admin::is_valid_name;
using esql::admin::kDefaultHashCost;
using esql::admin::kInstallationDb;
using esql::admin::NamePairs;
using esql::admin::require_valid_name;
using esql::admin::verify_password;

bool ensure_installation(std::string &err);
bool createdb(std::string_view name, std::string_view owner, std::string &err);
bool destroydb(std::string_view name, std::string &err);
bool upgradedb(std::string_view name, std::string &err);
bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err);
bool creategroup(std::string_view name, std::string &err);
bool add_group_member(std::string_view group, std::string_view user, std::string &err);
bool createrole(std::string_view name, std::string_view password, std::string &err);
Check user_exists(std::string_view user, std::string &err);
Check group_exists(std::string_view group, std::string &err);
Check is_group_member(std::string_view group, std::string_view user, std::string &err);
Check role_password_matches(std::string_view role, std::string_view password, std::string &err);
Check user_password_matches(std::string_view user, std::string_view password, std::string &err);
bool database_owner(std::string_view name, std::string &owner, std::string &err);
bool set_password(std::string_view name, std::string_view password, std::string &err);
bool list_users(NamePairs &users, std::string &err);
bool list_databases(NamePairs &databases, std::string &err);

}  // namespace esql::sqlite::admin

#endif  // ESQL_SQLITE_ADMIN_H

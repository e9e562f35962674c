/*
** Administration of a PostgreSQL server: the functions of esql/admin.h with
** the same contracts, on the server's own roles and databases. esql/admin.cpp
** calls them when $ZOQ_DB_BACKEND is "postgresql".
**
** The administrator's connection is libpq's default one (PGUSER, PGHOST,
** PGPORT, PGSERVICE, PGPASSFILE...) to the database "postgres"; it must be a
** superuser (role settings are written). Password checks log in as the user
** instead, with nothing of the administrator's.
**
** Accounts are roles; names are quoted identifiers, so compared with case:
** - a user is a LOGIN role; its password is stored only as the SCRAM-SHA-256
**   verifier made here (PQencryptPasswordConn), so the clear password never
**   reaches the server or its log. Its default group is the role setting
**   zoq.default_group, which the server sets at the user's own login.
** - a group is a NOLOGIN role; members are granted it.
** - a role is a LOGIN role marked by the role setting zoq.kind = 'role',
**   NOINHERIT and granted nothing by these functions. Its password is checked
**   the only way the server allows, by a login as the role; the mark keeps it
**   from being taken for a user (user_exists, user_password_matches and the
**   listings leave it out, and a session must refuse it as a user).
** Names starting with "pg_" belong to the server and are never accounts.
**
** A database name is lower-cased, as the embedded backend does. Every
** database is a copy of a template holding the runtime's schema (built on
** first use, one per version of that schema), with encoding UTF8 and the C
** locale (byte order; case folding of A-Z only), and schema public owned by
** the administrator with CREATE and USAGE granted to PUBLIC (so that only a
** table's owner may drop it, not the database's owner).
**
** A password check is a login attempt to "postgres": yes only when the
** server asked for the password and accepted it; a wrong password, an
** unknown user and a user without a password are all `no`; a server that let
** the login in without asking (trust) is `failed`: nothing was checked.
*/
#ifndef ESQL_PG_ADMIN_H
#define ESQL_PG_ADMIN_H

#include <string>
#include <string_view>

#include "esql/admin.h"

namespace esql::pg::admin {

using esql::admin::Check;
using esql::admin::NamePairs;

/* Checks that the server is reachable with the administrator's login. */
bool ensure_installation(std::string &err);
bool createdb(std::string_view name, std::string_view owner, std::string &err);
/* Refused while sessions are open on the database, and for the
** administration database "postgres". list_databases leaves that out too,
** as it does the templates (also one a process left half built), and shows
** the installation database "iidbdb" (owner "$ingres") as the embedded
** backend does. */
bool destroydb(std::string_view name, std::string &err);
/* Runs the schema of this release in the database, as its creation did. */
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

}  // namespace esql::pg::admin

#endif  // ESQL_PG_ADMIN_H

// Installations of tests on a PostgreSQL server (ZOQ_DB_BACKEND=postgresql,
// the server found through libpq's environment, as with_pg_cluster sets it).
//
// Roles and databases belong to the whole cluster, so each test begins by
// dropping those that earlier tests made. Every login needs a password
// there: a fixture's user that has none on the embedded database gets
// kStandInPassword, and each password is written to $PGPASSFILE, where
// libpq finds it for sessions that log in without giving one (a fixture's
// unchecked connect, an agent run without a password).
#ifndef TESTS_SUPPORT_PG_INSTALLATION_H
#define TESTS_SUPPORT_PG_INSTALLATION_H

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {
class PgCluster;
}

namespace testsupport::pg {

inline constexpr const char *kStandInPassword = "pg-login-1";

// Points the runtime of this process, and of the programs it starts, at the
// cluster: ZOQ_DB_BACKEND=postgresql, PGHOST (its socket), PGPORT, PGUSER
// (its superuser, for administration) and PGPASSFILE (an empty file that the
// fixtures fill) set, libpq's other settings cleared.
void point_at(const PgCluster &cluster, const std::string &passfile);

// True when the runtime of this process works on PostgreSQL.
bool active();

// Drops every database and role that is not the cluster's own (those of
// its bootstrap superuser stay) and empties $PGPASSFILE. Refused unless the
// server libpq reaches is the throwaway cluster $ZOQ_TEST_PG_CLUSTER names:
// never a real server.
bool reset(std::string &err);

// Adds the user's password to $PGPASSFILE (nothing when it is not set).
void remember_password(std::string_view user, std::string_view password);

// The password remembered for user; empty when there is none.
std::string remembered_password(std::string_view user);

// esql::admin::createuser; on PostgreSQL a user without a password gets
// kStandInPassword, and the password is remembered.
bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err);

// The rows of sql run in `database` by the cluster's superuser, columns joined
// by '|', NULL as "NULL"; empty with err set on failure.
std::vector<std::string> query(const std::string &database, const std::string &sql,
                               std::string &err);

// On PostgreSQL, reset(); nothing on the embedded database. For the set-up
// of a test: false with err set when the cluster could not be cleaned.
bool begin_installation(std::string &err);

}  // namespace testsupport::pg

#endif  // TESTS_SUPPORT_PG_INSTALLATION_H

/*
** The installation database on a PostgreSQL server. There is none: users
** and groups are the server's roles, and a user's default group is a
** setting of the user's role. The access layer still asks the installation
** database for the default group before it logs in; this session answers
** that question with no row, without a server connection, and refuses
** every other statement.
*/
#ifndef ESQL_PG_INSTALLATION_H
#define ESQL_PG_INSTALLATION_H

#include <memory>

#include "esql/backend.h"

namespace esql::pg {

std::unique_ptr<Backend> installation_session();

}  // namespace esql::pg

#endif  // ESQL_PG_INSTALLATION_H

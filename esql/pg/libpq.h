/*
** libpq, loaded when it is first needed instead of linked: a program that
** only ever opens embedded databases never maps libpq and the twenty
** libraries behind it (TLS, Kerberos, LDAP), which would cost every agent
** several milliseconds at start.
**
** Include this header instead of <libpq-fe.h>: the libpq calls of the
** including file go through a table filled from the loaded library, with
** libpq's own names and prototypes. load_libpq() loads it once per process
** and must have succeeded before the first call; it is cheap after that.
*/
#ifndef ESQL_PG_LIBPQ_H
#define ESQL_PG_LIBPQ_H

#include <libpq-fe.h>
#include <string>

// Every libpq function the backend calls.
#define ZOQ_LIBPQ_FUNCTIONS(X)  \
    X(PQbackendPID)             \
    X(PQcancel)                 \
    X(PQclear)                  \
    X(PQcmdStatus)              \
    X(PQcmdTuples)              \
    X(PQconnectdbParams)        \
    X(PQconnectionUsedPassword) \
    X(PQconsumeInput)           \
    X(PQencryptPasswordConn)    \
    X(PQenterPipelineMode)      \
    X(PQerrorMessage)           \
    X(PQescapeIdentifier)       \
    X(PQescapeLiteral)          \
    X(PQexec)                   \
    X(PQexecParams)             \
    X(PQexitPipelineMode)       \
    X(PQfformat)                \
    X(PQfinish)                 \
    X(PQfmod)                   \
    X(PQfname)                  \
    X(PQfreeCancel)             \
    X(PQfreemem)                \
    X(PQftable)                 \
    X(PQftablecol)              \
    X(PQftype)                  \
    X(PQgetCancel)              \
    X(PQgetisnull)              \
    X(PQgetlength)              \
    X(PQgetResult)              \
    X(PQgetvalue)               \
    X(PQisBusy)                 \
    X(PQnfields)                \
    X(PQnparams)                \
    X(PQntuples)                \
    X(PQparamtype)              \
    X(PQpipelineSync)           \
    X(PQresultErrorField)       \
    X(PQresultErrorMessage)     \
    X(PQresultStatus)           \
    X(PQsendDescribePrepared)   \
    X(PQsendPrepare)            \
    X(PQsendQueryParams)        \
    X(PQsendQueryPrepared)      \
    X(PQsetNoticeProcessor)     \
    X(PQsocket)                 \
    X(PQstatus)

namespace esql::pg {

struct Libpq {
#define ZOQ_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    ZOQ_LIBPQ_FUNCTIONS(ZOQ_LIBPQ_MEMBER)
#undef ZOQ_LIBPQ_MEMBER
};

/* True once libpq is loaded; false with `err` saying why it cannot be. */
bool load_libpq(std::string &err);

/* The loaded functions; only after load_libpq() succeeded. */
const Libpq &libpq();

}  // namespace esql::pg

#ifndef ZOQ_LIBPQ_NO_REDIRECT
#define ZOQ_LIBPQ_REDIRECT(name) (::esql::pg::libpq().name)
#define PQbackendPID ZOQ_LIBPQ_REDIRECT(PQbackendPID)
#define PQcancel ZOQ_LIBPQ_REDIRECT(PQcancel)
#define PQclear ZOQ_LIBPQ_REDIRECT(PQclear)
#define PQcmdStatus ZOQ_LIBPQ_REDIRECT(PQcmdStatus)
#define PQcmdTuples ZOQ_LIBPQ_REDIRECT(PQcmdTuples)
#define PQconnectdbParams ZOQ_LIBPQ_REDIRECT(PQconnectdbParams)
#define PQconnectionUsedPassword ZOQ_LIBPQ_REDIRECT(PQconnectionUsedPassword)
#define PQconsumeInput ZOQ_LIBPQ_REDIRECT(PQconsumeInput)
#define PQencryptPasswordConn ZOQ_LIBPQ_REDIRECT(PQencryptPasswordConn)
#define PQenterPipelineMode ZOQ_LIBPQ_REDIRECT(PQenterPipelineMode)
#define PQerrorMessage ZOQ_LIBPQ_REDIRECT(PQerrorMessage)
#define PQescapeIdentifier ZOQ_LIBPQ_REDIRECT(PQescapeIdentifier)
#define PQescapeLiteral ZOQ_LIBPQ_REDIRECT(PQescapeLiteral)
#define PQexec ZOQ_LIBPQ_REDIRECT(PQexec)
#define PQexecParams ZOQ_LIBPQ_REDIRECT(PQexecParams)
#define PQexitPipelineMode ZOQ_LIBPQ_REDIRECT(PQexitPipelineMode)
#define PQfformat ZOQ_LIBPQ_REDIRECT(PQfformat)
#define PQfinish ZOQ_LIBPQ_REDIRECT(PQfinish)
#define PQfmod ZOQ_LIBPQ_REDIRECT(PQfmod)
#define PQfname ZOQ_LIBPQ_REDIRECT(PQfname)
#define PQfreeCancel ZOQ_LIBPQ_REDIRECT(PQfreeCancel)
#define PQfreemem ZOQ_LIBPQ_REDIRECT(PQfreemem)
#define PQftable ZOQ_LIBPQ_REDIRECT(PQftable)
#define PQftablecol ZOQ_LIBPQ_REDIRECT(PQftablecol)
#define PQftype ZOQ_LIBPQ_REDIRECT(PQftype)
#define PQgetCancel ZOQ_LIBPQ_REDIRECT(PQgetCancel)
#define PQgetisnull ZOQ_LIBPQ_REDIRECT(PQgetisnull)
#define PQgetlength ZOQ_LIBPQ_REDIRECT(PQgetlength)
#define PQgetResult ZOQ_LIBPQ_REDIRECT(PQgetResult)
#define PQgetvalue ZOQ_LIBPQ_REDIRECT(PQgetvalue)
#define PQisBusy ZOQ_LIBPQ_REDIRECT(PQisBusy)
#define PQnfields ZOQ_LIBPQ_REDIRECT(PQnfields)
#define PQnparams ZOQ_LIBPQ_REDIRECT(PQnparams)
#define PQntuples ZOQ_LIBPQ_REDIRECT(PQntuples)
#define PQparamtype ZOQ_LIBPQ_REDIRECT(PQparamtype)
#define PQpipelineSync ZOQ_LIBPQ_REDIRECT(PQpipelineSync)
#define PQresultErrorField ZOQ_LIBPQ_REDIRECT(PQresultErrorField)
#define PQresultErrorMessage ZOQ_LIBPQ_REDIRECT(PQresultErrorMessage)
#define PQresultStatus ZOQ_LIBPQ_REDIRECT(PQresultStatus)
#define PQsendDescribePrepared ZOQ_LIBPQ_REDIRECT(PQsendDescribePrepared)
#define PQsendPrepare ZOQ_LIBPQ_REDIRECT(PQsendPrepare)
#define PQsendQueryParams ZOQ_LIBPQ_REDIRECT(PQsendQueryParams)
#define PQsendQueryPrepared ZOQ_LIBPQ_REDIRECT(PQsendQueryPrepared)
#define PQsetNoticeProcessor ZOQ_LIBPQ_REDIRECT(PQsetNoticeProcessor)
#define PQsocket ZOQ_LIBPQ_REDIRECT(PQsocket)
#define PQstatus ZOQ_LIBPQ_REDIRECT(PQstatus)
#endif

#endif  // ESQL_PG_LIBPQ_H

/*
** Ownership and grants in a user database, enforced through SQLite's
** authorizer: every table and column a statement reads or writes, directly,
** through a view or in a trigger, is checked when the statement is prepared.
**
** Rules. A table or view belongs to the user who created it (the owner
** records; one without a record belongs to the database owner), an index or
** trigger to the owner of its table. The owner may do anything with an
** object. Other users read and write it only as far as grants allow: to
** their user name, to PUBLIC, and to the group and the role the session
** connected with. Only the owner drops, alters, indexes, puts triggers on
** or grants on an object. A view reads, and a trigger acts, with its owner's
** rights (the owner's own grants and PUBLIC's). Names beginning with "ii"
** belong to the system: the catalogs cannot be changed, the runtime's own
** tables only by the runtime. One namespace per database: a name that
** another user's object has cannot be taken. Temporary tables belong to
** their session; temporary views and triggers are refused.
**
** Use. refresh() before preparing or running a statement: it reads the
** records again when any session changed them, and epoch() then advances so
** that statements prepared earlier are prepared again. A statement that
** only reads may instead be checked after its first step, in its own
** snapshot: confirm(). Around a prepare,
** watch() collects what the statement creates, drops or alters; after a
** refused prepare, refusal() says why. A statement with such effects runs
** between before_effects() and record(), in one transaction with it.
** Runtime statements that write the records run under an Internal scope.
*/
#ifndef ESQL_SQLITE_PRIVILEGES_H
#define ESQL_SQLITE_PRIVILEGES_H

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "esql/dialect/dialect.h"
#include "esql/sqlite/handles.h"

namespace esql::sqlite {

/* Who a session is: its user and the group and role it connected with
** (empty when none). */
struct Identity {
    std::string user, group, role;
};

/* What a statement does to the schema, as its prepare showed. */
struct SchemaEffects {
    std::vector<std::string> created; /* tables and views */
    std::vector<std::string> altered; /* tables */
    bool dropped = false;             /* a table or view */
    bool changed = false;             /* anything created, dropped or altered */
};

/* Why a statement was refused: an error number and its detail. */
struct Refusal {
    int number = 0;
    std::string detail;
};

class Privileges {
  public:
    /* Starts enforcing on `db` for `who`; objects without an owner record
    ** belong to `database_owner`. `db` outlives this object. */
    void start(sqlite3 *db, Identity who, std::string database_owner);

    /* Reads the records again when they changed; false with the error
    ** raised when they cannot be read. Inside a transaction (`in_transaction`)
    ** they are read once: its snapshot shows no other session's changes,
    ** and this session's own changes invalidate(). */
    bool refresh(bool in_transaction = false);
    /* As refresh(), while the read transaction of a statement is open (after
    ** its first step, or its only one): the records it was checked with are
    ** those of its snapshot unless epoch() moved. The counter is read only
    ** when the database file changed since it was last read. The checks
    ** only allow or refuse, never change a statement's program: one that
    ** passes them again under newer records may go on running. */
    bool confirm(bool in_transaction);
    /* Forgets what was read, after a change or a rollback of the records. */
    void invalidate() {
        generation_ = -1;
        pinned_ = false;
    }
    /* The transaction ended: the next refresh() reads again. */
    void end_transaction() { pinned_ = false; }
    std::uint64_t epoch() const { return epoch_; }

    /* Notes the names that WITH gives in `sql`, a statement to be prepared:
    ** what is read under such a name is read with the session's rights,
    ** even where a view has the name. Kept for the session (statements are
    ** prepared again later), as are those of stored views and triggers.
    ** Notes too whether `sql` may replace rows on a conflict (OR REPLACE,
    ** REPLACE INTO), which deletes them: its prepares under watch() with
    ** effects then also need DELETE on each table it writes. */
    void note_with_names(std::string_view sql);

    /* Starts collecting for one prepare or run; effects may be null. */
    void watch(SchemaEffects *effects);
    /* Stops collecting effects; the refusal stays. */
    void unwatch() {
        effects_ = nullptr;
        replacing_ = false;
    }
    /* The first refusal since watch(); number 0 when there is none. */
    const Refusal &refusal() const { return refusal_; }
    /* True when the refusal came from records older than the schema: a
    ** refresh and a new prepare may succeed. */
    bool stale() const { return stale_; }
    /* After a stale refusal and a fresh load: names that are still unknown
    ** are table-valued functions, not stored tables, and may be read. */
    void settle_unknown();

    /* Refuses a GRANT or REVOKE on an object the user does not own, or one
    ** that is not a table or view; raises the error. */
    bool may_grant(const dialect::Permit &p);

    /* Before a statement with effects runs: notes where altered tables are
    ** stored, to follow a rename. */
    bool before_effects(const SchemaEffects &e);
    /* After it ran, in its transaction: records owners, follows renames,
    ** forgets dropped objects, refuses foreign keys to other users' tables.
    ** False with the error raised; the caller then undoes the statement. */
    bool record(const SchemaEffects &e);
    /* Runs a change of the grant records (dialect::permit_sql). */
    bool record_permit(const std::string &sql);

    /* While alive, the runtime's own statements may do anything. */
    class Internal {
      public:
        explicit Internal(Privileges &p) : p_(p), was_(p.internal_) { p_.internal_ = true; }
        ~Internal() { p_.internal_ = was_; }
        Internal(const Internal &) = delete;
        Internal &operator=(const Internal &) = delete;

      private:
        Privileges &p_;
        bool was_;
    };

  private:
    struct Object {
        char type;             /* 't' table, 'v' view, 'i' index, 'r' trigger */
        std::string table;     /* of an index or trigger */
        bool replaces = false; /* a trigger or table that may replace rows */
    };

    static int callback(void *self, int action, const char *a, const char *b, const char *db,
                        const char *context);
    int authorize(int action, const char *a, const char *b, const char *db, const char *context);
    int deny(int number, std::string detail);
    int check_use(const char *table, const char *privilege, const char *db, const char *context,
                  bool column_read);
    int check_owner(const std::string &object, const std::string &what, const char *db);
    int check_new_name(const char *name, bool taken_by_anyone);

    bool read_generation(long long &out);
    unsigned data_version() const;
    bool load();
    bool run(const std::string &sql, const std::vector<std::string> &args,
             std::vector<std::vector<std::string>> *rows = nullptr);
    /* The WITH names of a statement or a stored view or trigger. */
    void note_names(std::string_view sql);
    const Object *find(const std::string &name) const;
    std::string owner_of(const std::string &name) const;
    bool granted(const std::string &object, std::string_view privilege, const Identity &who) const;
    bool follow_rename(const std::string &old_name, long long rootpage);
    bool check_references(const std::string &table);

    sqlite3 *db_ = nullptr; /* null: nothing enforced (installation database) */
    StmtHandle generation_query_;
    Identity who_;
    bool have_records_ = false;
    bool internal_ = false;
    long long generation_ = -1;
    unsigned version_ = 0; /* data_version() when generation_ was read */
    bool pinned_ = false;  /* read in the open transaction */
    std::uint64_t epoch_ = 0;
    std::string database_owner_;
    std::unordered_map<std::string, Object> objects_;     /* main schema, lower-case names */
    std::unordered_map<std::string, std::string> owners_; /* recorded owners */
    std::unordered_set<std::string> grants_;              /* grant_key() of each grant */
    std::unordered_set<std::string> temp_tables_;
    std::unordered_set<std::string> read_; /* tables read by this prepare */
    std::unordered_set<std::string> unknown_, not_stored_;
    std::unordered_set<std::string> with_names_;
    bool statement_replaces_ = false; /* the statement last noted may replace rows */
    bool replacing_ = false;          /* ... and it is being prepared */
    std::vector<std::pair<std::string, long long>> altering_;
    SchemaEffects *effects_ = nullptr;
    Refusal refusal_;
    bool stale_ = false;
};

}  // namespace esql::sqlite

#endif  // ESQL_SQLITE_PRIVILEGES_H

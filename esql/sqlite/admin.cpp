/*
 * Administers users, groups, roles and databases kept as SQLite files in one directory: the
 * installation database holds the accounts and the owner of each database, and each further
 * database is a file beside it. Changes and listings open the installation database for
 * themselves, while the lookups of a login share one kept connection under a lock. Lookups answer
 * yes, no or failed, and require() turns that into success or an error text. Things referred to
 * must exist first: an owner before its database, a group before a user placed in it. Passwords
 * are stored only as yescrypt hashes.
 */
#include "esql/sqlite/admin.h"

#include <cctype>
#include <cerrno>
#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "esql/sqlite/handles.h"

namespace esql::sqlite::admin {

namespace {

constexpr int kAdminBusyMs = 10000;
constexpr const char *kNoDatabase = "database does not exist";

// Run at each open of the installation database, so each statement must bear repetition. A table
// that exists is left as it is: a column added here would not reach files made earlier. A default
// group of one blank means no group, and a null user password means that none is set.
constexpr const char *kSchema =
    "create table if not exists iiuser("
    " name text primary key not null,"
    " default_group text not null default ' ',"
    " password text);"
    "create table if not exists iigroup(name text primary key not null);"
    "create table if not exists iigroup_member("
    " group_name text not null references iigroup(name),"
    " user_name text not null references iiuser(name),"
    " primary key(group_name, user_name));"
    "create table if not exists iirole("
    " name text primary key not null,"
    " password text not null);"
    "create table if not exists iidatabase("
    " name text primary key not null,"
    " own text not null);"
    "insert or ignore into iidatabase values('iidbdb', '$ingres');";

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        // The cast is needed because tolower() is undefined for negative char values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The name goes into the path unchecked, so callers pass the installation database's name or one
// that passed is_valid_name(). With the directory /data, "Sales" gives /data/sales.db.
bool file_path(std::string_view name, std::string &path, std::string &err) {
    std::string dir;
    if (!database_directory(dir, err)) {
        return false;
    }
    path = dir + "/" + lowercase(name) + ".db";
    return true;
}

// False for a directory or another special file, and also when stat() fails for any reason.
bool file_exists(const std::string &path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Creates an empty file that only the installation's owner can read; false
// when it exists already (EEXIST) or cannot be made.
bool create_private_file(const std::string &path, int &error) {
    // O_EXCL makes the test and the creation one step, so of two processes creating the same name
    // only one succeeds.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

bool open_installation(DbHandle &db, bool create, std::string &err) {
    std::string path;
    if (!file_path(kInstallationDb, path, err)) {
        return false;
    }
    if (!file_exists(path)) {
        if (!create) {
            err = "installation database does not exist (run zoqdb createuser or createdb first)";
            return false;
        }
        int error = 0;
        // EEXIST is no failure here: another process made the file after the check above, and both
        // can go on, since the schema may be run twice.
        if (!create_private_file(path, error) && error != EEXIST) {
            err = "cannot create " + path + ": " + std::strerror(error);
            return false;
        }
    }
    // A file just created is still empty, which SQLite takes as an empty database.
    if (!open_database(path, false, kAdminBusyMs, db, err)) {
        return false;
    }
    return exec(db.get(), kSchema, err);
}

// One statement with text parameters bound in order; failures land in `err`.
struct Query {
    sqlite3 *db;
    StmtHandle st;
    // Refers to the caller's string, which must outlive the query.
    std::string &err;

    // A failed prepare leaves the statement null and its message in err. bind() then does nothing
    // and run() and first() report failure, so calls can be chained without a check between them.
    Query(sqlite3 *d, const char *sql, std::string &e) : db(d), err(e) { prepare(d, sql, st, err); }
    int next = 0;

    Query &bind(std::string_view value) {
        if (st) {
            // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT
            // makes it copy the text, so a temporary such as lowercase(name) may be bound.
            sqlite3_bind_text(st.get(), ++next, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
        return *this;
    }
    // True when the statement ran to completion.
    bool run() {
        if (!st) {
            return false;
        }
        int rc;
        // Rows are passed over; only the end or an error matters.
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) {
            return true;
        }
        err = sqlite3_errmsg(db);
        return false;
    }
    // Yes with the first column in `value` when a row comes.
    Check first(std::string &value) {
        if (!st) {
            return Check::failed;
        }
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(st.get(), 0);
            // A NULL column reads as empty text. When no row comes, value keeps what the caller
            // put there.
            value = text ? reinterpret_cast<const char *>(text) : "";
            return Check::yes;
        }
        if (rc == SQLITE_DONE) {
            return Check::no;
        }
        err = sqlite3_errmsg(db);
        return Check::failed;
    }
};

// The installation database as this process's lookups read it: opened on
// the first lookup and kept, so that the questions of one login (user,
// password, database, owner) cost one open instead of one each. Opened again
// when the directory changes or the file is another one (made anew); an idle
// connection holds no lock and reads what is committed.
class LookupConnection {
  public:
    // The connection, held under the lock until release; nullptr with err.
    sqlite3 *acquire(std::string &err) {
        // Stays locked on return, even when the result is null, so each acquire() must be followed
        // by one release().
        mutex_.lock();
        std::string path;
        if (!file_path(kInstallationDb, path, err)) {
            return nullptr;
        }
        if (db_ && pid_ != ::getpid()) {
            // Inherited through fork: the parent still uses it, and closing
            // it here would end the parent's file locks. Kept, never used.
            inherited_ = db_.release();
        }
        struct stat sb {};
        // The path is worked out anew on each use, as the environment may have changed. Device and
        // inode reveal a file replaced under the same path; the old connection would go on reading
        // the deleted one.
        if (db_ && path == path_ && ::stat(path.c_str(), &sb) == 0 && sb.st_dev == dev_ &&
            sb.st_ino == ino_) {
            return db_.get();
        }
        db_.reset();
        DbHandle db;
        // Opened without creating, so a lookup never brings an installation into being. The second
        // stat() records which file the connection belongs to.
        if (!open_installation(db, false, err) || ::stat(path.c_str(), &sb) != 0) {
            return nullptr;
        }
        db_ = std::move(db);
        pid_ = ::getpid();
        path_ = path;
        dev_ = sb.st_dev;
        ino_ = sb.st_ino;
        return db_.get();
    }
    // Ends a use; a failed one drops the connection, to be opened afresh.
    void release(bool failed) {
        if (failed) {
            db_.reset();
        }
        mutex_.unlock();
    }

  private:
    std::mutex mutex_;
    DbHandle db_;
    pid_t pid_ = 0;
    sqlite3 *inherited_ = nullptr;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

LookupConnection lookups;

Check lookup(const char *sql, std::string_view a, std::string_view b, std::string &value,
             std::string &err) {
    sqlite3 *db = lookups.acquire(err);
    Check c = Check::failed;
    if (db) {
        // The query lives in this block so that its statement is gone before release(), which may
        // close the connection or let another thread use it.
        Query q(db, sql, err);
        q.bind(a);
        // An empty second value is not bound, and an unbound parameter is NULL. Statements with
        // one parameter pass {} for it, and a membership question with an empty user matches no
        // row.
        if (!b.empty()) {
            q.bind(b);
        }
        c = q.first(value);
    }
    lookups.release(c == Check::failed);
    return c;
}

// A failed check keeps the message that the lookup left in err; only a plain no is given the
// caller's text.
bool require(Check c, std::string_view missing, std::string &err) {
    if (c == Check::yes) {
        return true;
    }
    if (c == Check::no) {
        err = std::string(missing);
    }
    return false;
}

// `what` and `name` serve the error message only; `a` and `b` are the values bound, `b` only when
// it is not empty.
bool insert(std::string_view what, std::string_view name, const char *sql, std::string_view a,
            std::string_view b, std::string &err) {
    DbHandle db;
    if (!open_installation(db, true, err)) {
        return false;
    }
    Query q(db.get(), sql, err);
    q.bind(a);
    if (!b.empty()) {
        q.bind(b);
    }
    if (q.run()) {
        return true;
    }
    // The low byte of an extended code is the primary one: a primary key clash is 1555, and 1555 &
    // 0xff is 19, SQLITE_CONSTRAINT. Any other broken constraint would get the same text, so
    // callers check the rows they refer to beforehand.
    if ((sqlite3_extended_errcode(db.get()) & 0xff) == SQLITE_CONSTRAINT) {
        err = std::string(what) + " '" + std::string(name) + "' exists already";
    }
    return false;
}

void remove_database_files(const std::string &path) {
    // SQLite's write-ahead log and its shared memory file go too, or they would lie beside a later
    // database of the same name. They are often absent, so errors are ignored.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        ::unlink((path + suffix).c_str());
    }
}

}  // namespace

bool ensure_installation(std::string &err) {
    DbHandle db;
    return open_installation(db, true, err);
}

// The new file claims the name, and the entry in iidatabase follows once the file is a working
// database.
bool createdb(std::string_view name, std::string_view owner, std::string &err) {
    if (!require_valid_name("database", name, err)) {
        return false;
    }
    if (lowercase(name) == kInstallationDb) {
        err = "the installation database is created on its own";
        return false;
    }
    if (!require(user_exists(owner, err), "owner '" + std::string(owner) + "' is not a known user",
                 err)) {
        return false;
    }
    std::string path;
    if (!file_path(name, path, err)) {
        return false;
    }
    int error = 0;
    // Returns without removing anything, because a file that exists already belongs to another
    // database. From here on the file is this call's own and is removed on failure.
    if (!create_private_file(path, error)) {
        err = error == EEXIST ? "database '" + std::string(name) + "' exists already"
                              : "cannot create " + path + ": " + std::strerror(error);
        return false;
    }
    DbHandle db;
    // Setting user_version makes SQLite write its header, so the file is no longer empty.
    bool ok = open_database(path, false, kAdminBusyMs, db, err) &&
              exec(db.get(), "pragma user_version=1", err);
    // Closed before the files may be deleted below.
    db.reset();
    if (ok) {
        // Registered in lower case, matching the file name and the search in database_owner().
        ok = insert("database", name, "insert into iidatabase(name, own) values(?, ?)",
                    lowercase(name), owner, err);
    }
    if (!ok) {
        remove_database_files(path);
    }
    return ok;
}

bool destroydb(std::string_view name, std::string &err) {
    std::string path;
    if (!database_path(name, path, err)) {
        return false;
    }
    if (lowercase(name) == kInstallationDb) {
        err = "the installation database cannot be destroyed";
        return false;
    }
    DbHandle db;
    if (!open_installation(db, true, err)) {
        return false;
    }
    // The entry goes first, so a failure here leaves the database file in place. Deleting no row
    // also counts as success, so a file without an entry can still be destroyed.
    if (!Query(db.get(), "delete from iidatabase where name=?", err).bind(lowercase(name)).run()) {
        return false;
    }
    remove_database_files(path);
    return true;
}

// Succeeds when the database exists and changes nothing in it.
bool upgradedb(std::string_view name, std::string &err) {
    std::string path;
    return database_path(name, path, err);
}

bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err) {
    if (!require_valid_name("user", name, err)) {
        return false;
    }
    if (!group.empty() && !require(group_exists(group, err),
                                   "group '" + std::string(group) + "' does not exist", err)) {
        return false;
    }
    std::string hash;
    // Hashing is slow by design, so it is done before the transaction takes the write lock.
    if (password && !hash_password(*password, hash, err)) {
        return false;
    }
    DbHandle db;
    if (!open_installation(db, true, err)) {
        return false;
    }
    // The user and the group membership are stored together or not at all. "immediate" takes the
    // write lock now instead of at the first insert.
    if (!exec(db.get(), "begin immediate", err)) {
        return false;
    }
    Query q(db.get(), "insert into iiuser(name, default_group, password) values(?, ?, ?)", err);
    q.bind(name).bind(group.empty() ? std::string_view(" ") : group);
    // Without a password the third parameter stays unbound and the column becomes NULL.
    if (password) {
        q.bind(hash);
    }
    bool ok = q.run();
    if (!ok && (sqlite3_extended_errcode(db.get()) & 0xff) == SQLITE_CONSTRAINT) {
        err = "user '" + std::string(name) + "' exists already";
    }
    if (ok && !group.empty()) {
        ok = Query(db.get(), "insert into iigroup_member(group_name, user_name) values(?, ?)", err)
                 .bind(group)
                 .bind(name)
                 .run();
    }
    std::string ignored;
    // A rollback reports into a separate string so that err keeps the message of the failed
    // insert. The result is true only when the inserts and the commit all worked.
    return exec(db.get(), ok ? "commit" : "rollback", ok ? err : ignored) && ok;
}

bool creategroup(std::string_view name, std::string &err) {
    if (!require_valid_name("group", name, err)) {
        return false;
    }
    return insert("group", name, "insert into iigroup(name) values(?)", name, {}, err);
}

bool add_group_member(std::string_view group, std::string_view user, std::string &err) {
    // With both names checked first, a constraint failure in the insert means that the membership
    // is there already.
    if (!require(group_exists(group, err), "group '" + std::string(group) + "' does not exist",
                 err)) {
        return false;
    }
    if (!require(user_exists(user, err), "user '" + std::string(user) + "' does not exist", err)) {
        return false;
    }
    return insert("membership", user,
                  "insert into iigroup_member(group_name, user_name) values(?, ?)", group, user,
                  err);
}

bool createrole(std::string_view name, std::string_view password, std::string &err) {
    if (!require_valid_name("role", name, err)) {
        return false;
    }
    // hash_password() refuses an empty password, so the hash bound as the second value is not
    // empty.
    std::string hash;
    if (!hash_password(password, hash, err)) {
        return false;
    }
    return insert("role", name, "insert into iirole(name, password) values(?, ?)", name, hash, err);
}

// User, group and role names are compared exactly as given; only database names are folded to
// lower case.
Check user_exists(std::string_view user, std::string &err) {
    std::string ignored;
    return lookup("select 1 from iiuser where name=?", user, {}, ignored, err);
}

Check group_exists(std::string_view group, std::string &err) {
    std::string ignored;
    return lookup("select 1 from iigroup where name=?", group, {}, ignored, err);
}

Check is_group_member(std::string_view group, std::string_view user, std::string &err) {
    std::string ignored;
    return lookup("select 1 from iigroup_member where group_name=? and user_name=?", group, user,
                  ignored, err);
}

// An unknown role and a wrong password both give no; failed means that the question could not be
// answered.
Check role_password_matches(std::string_view role, std::string_view password, std::string &err) {
    std::string hash;
    Check c = lookup("select password from iirole where name=?", role, {}, hash, err);
    if (c != Check::yes) {
        return c;
    }
    return verify_password(password, hash) ? Check::yes : Check::no;
}

Check user_password_matches(std::string_view user, std::string_view password, std::string &err) {
    std::string hash;
    // A user without a password yields an empty hash, which verify_password() refuses whatever
    // password is offered.
    Check c = lookup("select coalesce(password, '') from iiuser where name=?", user, {}, hash, err);
    if (c != Check::yes) {
        return c;
    }
    return verify_password(password, hash) ? Check::yes : Check::no;
}

bool database_owner(std::string_view name, std::string &owner, std::string &err) {
    // True with an empty owner means that the database is not registered, so callers must test for
    // that. The string is cleared first because a lookup without a row leaves it alone.
    owner.clear();
    return lookup("select own from iidatabase where name=?", lowercase(name), {}, owner, err) !=
           Check::failed;
}

/* The yescrypt cost for new hashes: $ZOQ_HASH_COST, else the default. */
static bool hash_cost(int &cost, std::string &err) {
    cost = kDefaultHashCost;
    const char *v = std::getenv("ZOQ_HASH_COST");
    if (!v || !*v) {
        return true;
    }
    char *end = nullptr;
    // strtol() sets errno on overflow but does not reset it on success.
    errno = 0;
    long n = std::strtol(v, &end, 10);
    // strtol() would accept leading blanks and a sign, so the first character must be a digit: "
    // 5" and "+5" are refused here, "5x" by the test of the end, and "12" by the range below.
    bool digits_only = std::isdigit(static_cast<unsigned char>(v[0])) && *end == '\0';
    if (!digits_only || errno != 0 || n < 1 || n > 11) {
        err = "ZOQ_HASH_COST must be a number from 1 to 11";
        return false;
    }
    cost = static_cast<int>(n);
    return true;
}

bool set_password(std::string_view name, std::string_view password, std::string &err) {
    if (!require_valid_name("user", name, err) ||
        !require(user_exists(name, err), "user '" + std::string(name) + "' does not exist", err)) {
        return false;
    }
    if (password.empty()) {
        err = "the password must not be empty";
        return false;
    }
    std::string hash;
    if (!hash_password(password, hash, err)) {
        return false;
    }
    DbHandle db;
    // An update that matches no row still runs to completion, which is why the user's existence is
    // checked above.
    return open_installation(db, false, err) &&
           Query(db.get(), "update iiuser set password=? where name=?", err)
               .bind(hash)
               .bind(name)
               .run();
}

namespace {

// The statement must return two columns. On failure `out` may hold the rows read so far.
bool list_pairs(const char *sql, NamePairs &out, std::string &err) {
    out.clear();
    DbHandle db;
    if (!open_installation(db, false, err)) {
        return false;
    }
    Query q(db.get(), sql, err);
    if (!q.st) {
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(q.st.get())) == SQLITE_ROW) {
        auto text = [&](int col) {
            const unsigned char *t = sqlite3_column_text(q.st.get(), col);
            return std::string(t ? reinterpret_cast<const char *>(t) : "");
        };
        out.emplace_back(text(0), text(1));
    }
    // The loop also ends on an error, so only SQLITE_DONE means that the list is complete.
    if (rc != SQLITE_DONE) {
        err = sqlite3_errmsg(db.get());
        return false;
    }
    return true;
}

}  // namespace

bool list_users(NamePairs &users, std::string &err) {
    return list_pairs("select name, default_group from iiuser order by name", users, err);
}

bool list_databases(NamePairs &databases, std::string &err) {
    return list_pairs("select name, own from iidatabase order by name", databases, err);
}

}  // namespace esql::sqlite::admin

namespace esql::admin {

using sqlite::admin::file_exists;
using sqlite::admin::file_path;
using sqlite::admin::hash_cost;
using sqlite::admin::kNoDatabase;

// II_DATABASE names the directory itself and wins; II_SYSTEM is the root above it, so /opt/ii
// gives /opt/ii/ingres/data/default. A variable set to nothing counts as unset, and whether the
// directory exists is not checked here.
bool database_directory(std::string &dir, std::string &err) {
    if (const char *d = std::getenv("II_DATABASE"); d && *d) {
        dir = d;
        return true;
    }
    if (const char *s = std::getenv("II_SYSTEM"); s && *s) {
        dir = std::string(s) + "/ingres/data/default";
        return true;
    }
    err = "neither II_DATABASE nor II_SYSTEM is set";
    return false;
}

// These rules also keep '/' and '.' out of the file names built from a database name.
bool is_valid_name(std::string_view name) {
    if (name.empty() || name.size() > 32 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

bool require_valid_name(std::string_view what, std::string_view name, std::string &err) {
    if (is_valid_name(name)) {
        return true;
    }
    err = std::string(what) + " name '" + std::string(name) +
          "' is not valid (a letter, then letters, digits or '_', at most 32)";
    return false;
}

bool require_password_text(std::string_view password, std::string &err) {
    if (password.empty()) {
        err = "a password must not be empty";
        return false;
    }
    // crypt_rn() reads a C string and would stop at the NUL, so "ab", NUL, "cd" would hash the
    // same as "ab".
    if (password.find('\0') != std::string_view::npos) {
        err = "a password must not contain a NUL character";
        return false;
    }
    return true;
}

// A name that is not valid gets the same message as a database that is not there.
bool database_path(std::string_view name, std::string &path, std::string &err) {
    if (!is_valid_name(name)) {
        err = kNoDatabase;
        return false;
    }
    if (!file_path(name, path, err)) {
        return false;
    }
    if (file_exists(path)) {
        return true;
    }
    err = kNoDatabase;
    return false;
}

bool hash_password(std::string_view password, std::string &hash, std::string &err) {
    if (!require_password_text(password, err)) {
        return false;
    }
    int cost = 0;
    if (!hash_cost(cost, err)) {
        return false;
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // "$y$" selects yescrypt, and with no random bytes passed in the library draws the salt from
    // the system. The setting holds the cost and the salt and becomes the start of the hash.
    if (!crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting)) {
        err = "cannot make a password salt";
        return false;
    }
    // On the heap because crypt_data is large for a stack frame; make_unique also zeroes it.
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    const char *out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
    explicit_bzero(pw.data(), pw.size());
    if (!out || out[0] == '*') {
        err = "cannot hash the password";
        return false;
    }
    // `out` points into data, so it must be copied before data is wiped.
    hash = out;
    explicit_bzero(data.get(), sizeof(crypt_data));
    return true;
}

bool verify_password(std::string_view password, const std::string &hash) {
    if (hash.empty() || password.find('\0') != std::string_view::npos) {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    // The stored hash serves as the setting, since it begins with its own method, cost and salt.
    // Hashes made under another ZOQ_HASH_COST therefore still verify.
    const char *out = crypt_rn(pw.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    explicit_bzero(pw.data(), pw.size());
    bool ok = false;
    // Equal lengths are required here, as the loop reads both strings up to hash.size().
    if (out && out[0] != '*' && std::strlen(out) == hash.size()) {
        unsigned char diff = 0;
        for (size_t i = 0; i < hash.size(); ++i) {
            // Differences are gathered over the full length with no early exit, so the time taken
            // does not show where the first one lies.
            diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
        }
        ok = diff == 0;
    }
    explicit_bzero(data.get(), sizeof(crypt_data));
    return ok;
}

}  // namespace esql::admin

// The system catalogs on PostgreSQL answer the access layer's catalog queries
// with the rows the embedded runtime gives for the same schema. The schema is
// made by the same Ingres statements on both, translated by each backend's
// translator; PostgreSQL is a throwaway cluster, read as an ordinary user.
#include <algorithm>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <string>

#include "esql/pg/schema.h"
#include "esql/pg/translate.h"
#include "tests/esql_dialect/catalog_queries.h"
#include "tests/esql_dialect/dialect_fixture.h"
#include "tests/support/pg_cluster.h"

namespace {

using namespace catalog_queries;

constexpr const char *kDatabase = "catalogs";
constexpr const char *kOwner = "bob";  // the session owner of the SQLite fixture
// Spliced unquoted into both the CREATE ROLE literal and the connection string, so it must hold no
// quote, blank or backslash.
constexpr const char *kPassword = "bob-secret";

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Reports a failed connection but still returns it, since a fatal assertion cannot be used in a
// function that returns a value. The caller then goes on with a dead connection, and its
// statements fail in turn through pg_rows.
Connection connect(const std::string &conninfo) {
    Connection c(PQconnectdb(conninfo.c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    return c;
}

// Runs PostgreSQL SQL; the rows as texts (NULL as kNull), failing the test
// on an error.
Rows pg_rows(PGconn *c, const std::string &sql) {
    Rows rows;
    // PQexec takes several statements in one text and hands back the result of the last one, so a
    // whole schema script can go through here.
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        << PQresultErrorMessage(r.get()) << sql;
    // A failed statement has no tuples, so after the reported failure the loop is skipped and the
    // caller gets an empty list.
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        Row row;
        for (int j = 0; j < PQnfields(r.get()); ++j) {
            // PQgetvalue gives an empty text for NULL, so without PQgetisnull a NULL and an empty
            // string would compare equal.
            row.emplace_back(PQgetisnull(r.get(), i, j) ? kNull : PQgetvalue(r.get(), i, j));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// One cluster for the whole program, with the users of the tests.
class Cluster : public ::testing::Environment {
  public:
    // Roles belong to the cluster and not to a database, so they are made once here and outlive
    // the database that the fixture makes and drops around a test. The grants in kSchema name
    // alice, carl, staff and auditor, and would fail if these were missing.
    void SetUp() override {
        cluster_ = std::make_unique<testsupport::PgCluster>();
        ASSERT_TRUE(cluster_->ok()) << cluster_->why();
        Connection admin = connect(cluster_->conninfo());
        // The std::string wrappers give the braced list one element type; plain literals next to
        // the concatenated first entry would not compile. The setting of auditor is stored with
        // the role and takes effect when it logs in.
        for (const std::string &sql :
             {"CREATE ROLE " + std::string(kOwner) + " LOGIN PASSWORD '" + kPassword + "'",
              std::string("CREATE ROLE alice LOGIN PASSWORD 'alice-secret'"),
              std::string("CREATE ROLE carl LOGIN PASSWORD 'carl-secret'"),
              std::string("CREATE ROLE staff NOLOGIN"),
              std::string("CREATE ROLE auditor LOGIN NOINHERIT PASSWORD 'auditor-secret'"),
              std::string("ALTER ROLE auditor SET zoq.kind = 'role'")}) {
            pg_rows(admin.get(), sql);
        }
    }
    void TearDown() override { cluster_.reset(); }

    // The superuser's connection to `database`, or that of `user` with the
    // runtime's search path.
    static std::string conninfo(const std::string &database, const std::string &user = "",
                                const std::string &password = "") {
        // Cuts the cluster's string and puts a new end on it. This relies on user standing before
        // dbname there, with a blank before both. From "host=H user=U dbname=D" the superuser form
        // keeps "host=H user=U", while the form for bob keeps "host=H" and adds his name, password
        // and options; both then get the new dbname.
        std::string info = cluster_->conninfo();
        info = info.substr(0, info.find(user.empty() ? " dbname=" : " user="));
        if (!user.empty()) {
            // The search path goes in as a start option, so it holds from the first statement. The
            // quotes are needed because the value has a blank in it.
            info += " user=" + user + " password=" + password +
                    " options='-c search_path=public,iizoq'";
        }
        return info + " dbname=" + database;
    }

  private:
    // Static because the fixtures ask for conninfo without having the Cluster object at hand.
    static std::unique_ptr<testsupport::PgCluster> cluster_;
};

std::unique_ptr<testsupport::PgCluster> Cluster::cluster_;
// Registered while statics are initialized, before the tests run; the server itself starts in
// SetUp. GoogleTest owns the object and deletes it, so nothing here may.
const auto *const kCluster = ::testing::AddGlobalTestEnvironment(new Cluster);

// The same Ingres statements made on SQLite (the fixture) and on PostgreSQL,
// in a database of the owner's made as the administration makes one: the
// schema loaded by the superuser, public open to every user.
class BothBackends : public DialectTest {
  protected:
    // CREATE DATABASE needs a session in some other database, hence the first connection to
    // postgres. The schema is loaded over a second one, and pg_ is opened last as the owner, so
    // that the tables of the tests belong to bob on this side too.
    void SetUp() override {
        DialectTest::SetUp();
        Connection admin = connect(Cluster::conninfo("postgres"));
        pg_rows(admin.get(), "CREATE DATABASE " + std::string(kDatabase) + " OWNER " + kOwner);
        Connection db = connect(Cluster::conninfo(kDatabase));
        pg_rows(db.get(), esql::pg::schema_sql());
        pg_rows(db.get(), "GRANT CREATE, USAGE ON SCHEMA public TO PUBLIC");
        pg_ = connect(Cluster::conninfo(kDatabase, kOwner, kPassword));
    }

    void TearDown() override {
        // Must come before the drop: PostgreSQL refuses to drop a database with open sessions. A
        // connection a test opens itself has to be a local, so that it is closed by now. If the
        // drop failed, the next SetUp would find the name taken.
        pg_.reset();
        Connection admin = connect(Cluster::conninfo("postgres"));
        pg_rows(admin.get(), "DROP DATABASE " + std::string(kDatabase));
        DialectTest::TearDown();
    }

    // A refused translation is recorded with its error and the input, and sql is returned as the
    // translator left it.
    static std::string translated(const std::string &ingres_sql) {
        std::string sql, err;
        EXPECT_TRUE(esql::pg::translate(ingres_sql, sql, err)) << err << "\n" << ingres_sql;
        return sql;
    }

    // exec takes the Ingres text as it stands; the PostgreSQL side has to be translated first.
    void exec_both(const std::string &ingres_sql) {
        exec(ingres_sql);
        pg_rows(pg_.get(), translated(ingres_sql));
    }

    Rows pg_query(const std::string &ingres_sql) {
        return pg_rows(pg_.get(), translated(ingres_sql));
    }

    // A unique_ptr whose deleter is a function pointer has no default constructor, hence the
    // explicit null and PQfinish.
    Connection pg_{nullptr, &PQfinish};
};

// Run in order, since views, indexes, the trigger and grants need their tables. The expected
// counts in the test are taken from this list, so a new entry changes several of them. Dropping b
// from gap matters because PostgreSQL keeps a dropped column in pg_attribute, where the catalog
// view has to pass over it.
constexpr const char *kSchema[] = {
    "create table emp (id integer not null primary key, name varchar(40) not null, nick "
    "char(10), grade smallint, level integer1, salary money, rate float, ratio real, price "
    "decimal(8,2), born date, notes text(200), code c(5))",
    "create table log (msg varchar(100), at date)",
    "create table multi (a int not null, b char(3) not null, c int, primary key (a, b))",
    "create table \"o'hara\" (k int not null primary key, v varchar(5))",
    "create table uq (k int not null, u int unique)",
    "create table gap (a int, b int, c varchar(8))",
    "alter table gap drop column b",
    "create table a_rather_long_table_name_of_40_chars_x (k int)",
    "create table a_table_name_of_exactly_32_bytes (k int)",
    "create view emp_names as select id, name from emp",
    "create unique index emp_name_ux on emp (name)",
    "create index emp_grade_ix on emp (grade desc, level)",
    "create index emp_rate_ix on emp (rate) where rate > 0",
    "create index emp_lower_ix on emp (lower(name), id)",
    "create trigger emp_added after insert on emp begin insert into log (msg) values ('added'); "
    "end",
    "insert into emp (id, name) values (1, 'a'), (2, 'b')",
    "grant select, insert on emp to alice",
    "grant select on emp_names to public",
    "grant delete on \"o'hara\" to carl",
    "grant select on log to group staff",
    "grant update on log to role auditor",
};

// The fixed row count catches what comparing the backends cannot: both giving the same wrong
// answer, such as no rows at all.
struct Query {
    const char *what;
    std::string sql;
    std::size_t rows;  // the number both must give
};

TEST_F(BothBackends, CatalogQueriesGiveTheSameRows) {
    for (const char *sql : kSchema) {
        exec_both(sql);
    }
    // Counts follow from kSchema. The 9 tables and views are eight tables and emp_names. The
    // pattern na% under emp% finds name in emp and in emp_names, thus 2. The 6 privileges are two
    // for alice on emp and one each for public, carl, staff and auditor.
    const Query queries[] = {
        {"qualifiers", kQualifiers, 1},
        {"owners", kOwners, 2},
        {"table types", kTableTypes, 4},
        {"user tables and views", table_list(kOwner, "%", "'TABLE','VIEW'"), 9},
        {"one table", table_list("", "emp", ""), 1},
        {"a prefix is no match", table_list("", "em", ""), 0},
        {"escaped underscore", table_list("", "emp\\_names", ""), 1},
        {"quote in the name", table_list("b%", "o'hara", "'TABLE'"), 1},
        {"views", table_list("", "%", "'VIEW'"), 1},
        {"a long name", table_list("", "a_rather_long_table_name_of_40_chars_x", ""), 1},
        {"a name of 32 bytes", column_list("", "a_table_name_of_exactly_32_bytes", ""), 1},
        {"system tables", table_list("$ingres", "", "'SYSTEM TABLE'"), 6},
        {"every table", table_list("", "", "'SYSTEM TABLE'"), 14},
        {"owner names keep their case", table_list("BOB", "", ""), 0},
        {"columns of a table", column_list(kOwner, "emp", "%"), 12},
        {"column pattern", column_list("", "emp%", "na%"), 2},
        {"columns of a view", column_list("", "emp_names", ""), 2},
        {"columns after a dropped one", column_list("", "gap", ""), 2},
        {"columns of a catalog", column_list("$ingres", "iicolumns", ""), 11},
        {"no columns of an index", column_list("", "emp_name_ux", ""), 0},
        {"every column", column_list("", "", ""), 68},
        {"key columns", key_columns(kOwner, "multi"), 2},
        {"key column, quoted table", key_columns("", "o'hara"), 1},
        {"no key", key_columns("", "log"), 0},
        {"row identifier", kRowId, 1},
        {"no row identifier", kNoRowId, 0},
        {"statistics", statistics(kOwner, "emp", 1, 0), 7},
        {"unique statistics", statistics(kOwner, "emp", 0, 0), 3},
        {"statistics, no unique key", statistics(kOwner, "log", 0, 0), 0},
        {"statistics, constraint index", statistics("", "uq", 1, 0), 1},
        {"statistics, quoted table", statistics("", "o'hara", 1, 0), 2},
        {"statistics with pages", statistics(kOwner, "emp", 1, 1), 7},
        {"procedures", procedures("", ""), 0},
        {"procedures by pattern", procedures(kOwner, "p%"), 0},
        {"privileges", table_privileges(kOwner, "%"), 6},
        {"privileges, quoted table", table_privileges("", "o'hara"), 1},
        {"primary keys", kEmptyAnswers[0], 0},
        {"foreign keys", kEmptyAnswers[1], 0},
        {"procedure columns", kEmptyAnswers[2], 0},
        {"column privileges", kEmptyAnswers[3], 0},
    };
    for (const Query &q : queries) {
        Rows sqlite = query(q.sql);
        Rows pg = pg_query(q.sql);
        // Privileges of one table come in no defined order.
        if (q.sql.find("iipermits") != std::string::npos) {
            // Both sides are sorted, so a missing or doubled row still shows. The other answers
            // are compared as they come, which makes their order part of the test.
            std::sort(sqlite.begin(), sqlite.end());
            std::sort(pg.begin(), pg.end());
        }
        EXPECT_EQ(pg, sqlite) << q.what;
        EXPECT_EQ(pg.size(), q.rows) << q.what;
    }
}

// What only PostgreSQL has: INCLUDE columns (no keys), and a user who owns
// nothing reading the catalogs.
TEST_F(BothBackends, PostgresqlOnlyShapes) {
    pg_rows(pg_.get(), translated("create table inc (k int not null, a int, b int)"));
    // Sent untranslated, as it is PostgreSQL's own syntax.
    pg_rows(pg_.get(), "CREATE INDEX inc_ix ON inc (a DESC) INCLUDE (b)");
    // One row is expected: a with sequence 1 and D for descending. A row for b would mean that the
    // included column was taken for a key.
    EXPECT_EQ(pg_query("select varchar(column_name), key_sequence, sort_direction from "
                       "iiindex_columns where index_name = 'inc_ix'"),
              (Rows{{"a", "1", "D"}}));
    // kSchema is not loaded in this test and carl is granted nothing on inc, yet he must see the
    // table, with bob as its owner, and its three columns.
    Connection carl = connect(Cluster::conninfo(kDatabase, "carl", "carl-secret"));
    EXPECT_EQ(pg_rows(carl.get(), translated(table_list("", "inc", ""))),
              (Rows{{kNull, kOwner, "inc", "T", kNull, "U"}}));
    EXPECT_EQ(pg_rows(carl.get(), translated(column_list("", "inc", "%"))).size(), 3u);
}

}  // namespace

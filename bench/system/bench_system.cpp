// Whole-system benchmarks: the client library talking to the real broker and
// agent on loopback, each figure printed beside its references measured in the
// same run (SQLite read in-process, a throwaway PostgreSQL cluster read with
// libpq or driven with pgbench) and beside floors: what the same work costs
// the operating system alone (a bare TCP request and answer between two
// processes, a fork, exec and wait of a program that does nothing).
//
//   bench_system [--backend sqlite|postgresql] [--rows N] [--seconds S]
//                [--clients C] [fetch] [connect] [point] [concurrent] [memory]
//
// Without names every benchmark runs. With the embedded backend (sqlite, the
// default) the PostgreSQL figures are skipped, with the reason, when no
// cluster can be started. With --backend postgresql the agents run on the
// cluster (ZOQ_DB_BACKEND=postgresql) and libpq reads the very table the
// system made, logged in as the same user.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/pg_cluster.h"
#include "tests/support/pg_installation.h"
#include "tests/support/scratch_dir.h"
#include "tests/system/site.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
    bool postgresql = false;  // the agents' backend: PostgreSQL instead of the embedded one
    int rows = 1000000;
    int seconds = 10;
    int clients = 32;
    int connects = 500;
    int points = 20000;
    std::set<std::string> which;
    bool wants(const std::string &name) const { return which.empty() || which.count(name); }
};

// The ratio, ours to reference, each figure must reach on a backend; 0 shows
// the reference without a target.
struct Targets {
    double fetch_libpq, fetch_libpq_cursor, fetch_sqlite;
    double connect_libpq;
    double point_libpq, point_floor;
    double concurrent_pgbench;
    double memory_backend;
};

constexpr Targets kEmbeddedTargets{1.2, 0, 0.4, 1.5, 1.1, 0.8, 1.0, 1.0};
constexpr Targets kPostgresTargets{0.8, 0.8, 0, 0.7, 0.8, 0, 0.8, 0};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A failure that ends the run. Thrown up to main, so that the installation
// and the cluster are taken down on the way.
struct Fatal {
    std::string what;
};

[[noreturn]] void fatal(const std::string &what) {
    throw Fatal{what};
}

// One result line: our figure, then each reference with the ratio of ours
// to it and whether the target ratio is met.
struct Reference {
    std::string name;
    std::optional<double> value;  // nullopt: not measured (reason in note)
    double target;                // ours / reference must reach this; 0: shown only
    std::string note;
};

void report(const std::string &what, double ours, const std::string &unit,
            const std::vector<Reference> &refs, bool lower_is_better = false) {
    std::printf("%-28s %14.1f %s\n", what.c_str(), ours, unit.c_str());
    for (const auto &r : refs) {
        if (!r.value) {
            std::printf("  %-26s %14s  (%s)\n", r.name.c_str(), "skipped", r.note.c_str());
            continue;
        }
        double ratio = lower_is_better ? *r.value / ours : ours / *r.value;
        if (r.target <= 0) {
            std::printf("  %-26s %14.1f %s  ratio %.3f\n", r.name.c_str(), *r.value, unit.c_str(),
                        ratio);
            continue;
        }
        std::printf("  %-26s %14.1f %s  ratio %.3f, target %.2f: %s\n", r.name.c_str(), *r.value,
                    unit.c_str(), ratio, r.target, ratio >= r.target ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

// ---- The two databases --------------------------------------------------------

// The table every benchmark reads: id, a varchar(40), a float and a date.
const char *kCreate =
    "create table ft (id integer not null, name varchar(40), val float, day date)";

std::string fill_statement(int rows) {
    return "insert into ft (id, name, val, day) with recursive g(n) as (select 1 union all select "
           "n + 1 "
           "from g where n < " +
           std::to_string(rows) +
           ") select n, 'name of row ' || n, n * 0.25, printf('%02d.%02d.%04d', n % 28 + 1, n % 12 "
           "+ 1, "
           "1970 + n % 50) from g";
}

// The same rows filled in by PostgreSQL itself (the system's own insert of a
// million rows would take minutes and measure nothing of interest here).
std::string pg_fill_statement(int rows, const std::string &day) {
    return "insert into ft select g, 'name of row ' || g, g * 0.25, " + day +
           " from generate_series(1, " + std::to_string(rows) + ") g";
}

struct PgConn {
    PGconn *c = nullptr;
    explicit PgConn(const std::string &info) : c(PQconnectdb(info.c_str())) {}
    ~PgConn() { PQfinish(c); }
    PgConn(const PgConn &) = delete;
    PgConn &operator=(const PgConn &) = delete;
    bool ok() const { return PQstatus(c) == CONNECTION_OK; }
    bool exec(const std::string &sql) {
        PGresult *r = PQexec(c, sql.c_str());
        bool good = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!good) {
            std::fprintf(stderr, "postgres: %s", PQerrorMessage(c));
        }
        PQclear(r);
        return good;
    }
};

// What the benchmarks measure: the installation and the cluster, whether the
// cluster's references can be measured, and the libpq connection string that
// reads the table ft directly.
struct Run {
    Settings cfg;
    Targets targets;
    systest::Site &site;
    testsupport::PgCluster &pg;
    bool have_pg;
    std::string table_conninfo;
    // Both read the same rows: the system's table on PostgreSQL.
    bool same_table() const { return cfg.postgresql; }
    std::string skip_reason() const {
        return pg.ok() ? "PostgreSQL set-up failed" : "no PostgreSQL: " + pg.why();
    }
};

// The embedded installation fills its table itself; the reference table is
// the cluster's own copy, made by its superuser.
bool setup_embedded(systest::Site &site, testsupport::PgCluster &pg, int rows) {
    if (!site.start_with({kCreate, fill_statement(rows), "create unique index ft_id on ft (id)"})) {
        fatal("site: " + site.last_error().substr(0, 200));
    }
    if (!pg.ok()) {
        return false;
    }
    PgConn c(pg.conninfo());
    return c.ok() &&
           c.exec(
               "create table ft (id integer not null, name varchar(40), val float8, day date)") &&
           c.exec(pg_fill_statement(rows, "date '1970-01-01' + (g % 18000)")) &&
           c.exec("create unique index ft_id on ft (id)") && c.exec("vacuum analyze ft");
}

// Agents and the libpq references reach the server alike: over TCP, each
// logging in with its own password. The installation was made through the
// Unix socket as the cluster's superuser.
void reach_cluster_by_tcp() {
    setenv("PGHOST", "127.0.0.1", 1);
    unsetenv("PGUSER");
}

// The system makes its table on the cluster (with its own mapping of the
// Ingres types); its owner fills it through libpq.
std::string setup_on_postgresql(systest::Site &site, const testsupport::PgCluster &pg, int rows) {
    const zoq::ConnectOptions o = site.client_options();
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(pg.port()) +
                                 " user=" + o.login.user + " password=" + o.login.password +
                                 " dbname=" + o.login.database;
    if (!site.start_with({kCreate})) {
        fatal("site: " + site.last_error().substr(0, 400));
    }
    PgConn c(conninfo);
    if (!c.ok() || !c.exec(pg_fill_statement(
                       rows, "timestamp '1970-01-01' + (g % 18000) * interval '1 day'"))) {
        fatal("cannot fill the system's table through libpq: " + std::string(PQerrorMessage(c.c)));
    }
    auto sc = site.connect();
    if (!sc) {
        fatal("connect: " + sc.error().message());
    }
    if (auto r = sc->execute("create unique index ft_id on ft (id)"); !r) {
        fatal("create index: " + r.error().message());
    }
    if (!c.exec("vacuum analyze ft")) {
        fatal("vacuum analyze ft");
    }
    return conninfo;
}

// ---- fetch --------------------------------------------------------------------

// Nanoseconds a process or this thread has run on a CPU.
double cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns;
}

double thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The PostgreSQL server processes of the other sessions on the table's
// database (the agents' sessions, with the system on PostgreSQL).
std::vector<pid_t> server_pids(const Run &run) {
    std::vector<pid_t> pids;
    PgConn c(run.table_conninfo);
    PGresult *r = PQexec(c.c,
                         "select pid from pg_stat_activity where datname = current_database() "
                         "and pid <> pg_backend_pid() and backend_type = 'client backend'");
    for (int i = 0; i < PQntuples(r); ++i) {
        pids.push_back(static_cast<pid_t>(std::atoi(PQgetvalue(r, i, 0))));
    }
    PQclear(r);
    return pids;
}

// Rows per second reading the whole table through broker and agent, with
// the CPU time per row of this side, of the agent and of the PostgreSQL
// server process that serves it: which one limits.
struct FetchFigure {
    double rows_per_s = 0, client_ns = 0, agent_ns = 0, server_ns = 0;
};

// Until the agents of closed connections have ended (an embedded one may
// still be writing its log back into the database), at most 30 seconds.
void wait_for_agents(const systest::Site &site) {
    for (int i = 0; i < 3000 && !site.broker_children().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
}

FetchFigure fetch_ours(const Run &run, const zoq::ConnectOptions &o) {
    const int rows = run.cfg.rows;
    wait_for_agents(run.site);
    auto c = run.site.connect_with(o);
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    const auto agents = run.site.broker_children();
    const pid_t agent = agents.size() == 1 ? agents[0] : -1;
    const auto servers = run.same_table() ? server_pids(run) : std::vector<pid_t>{};
    const pid_t server = servers.size() == 1 ? servers[0] : -1;
    const double agent0 = agent > 0 ? cpu_ns(agent) : 0, client0 = thread_cpu_ns();
    const double server0 = server > 0 ? cpu_ns(server) : 0;
    auto t0 = Clock::now();
    auto rs = c->execute("select id, name, val, day from ft");
    if (!rs) {
        fatal("select: " + rs.error().message());
    }
    long n = 0, checksum = 0;
    for (;;) {
        auto row = rs->next();
        if (!row) {
            fatal("fetch: " + row.error().message());
        }
        if (!*row) {
            break;
        }
        checksum += std::get<std::int32_t>((*row)->values[0]);
        ++n;
    }
    double s = seconds_since(t0);
    if (n != rows || checksum != static_cast<long>(rows) * (rows + 1) / 2) {
        fatal("fetch: wrong rows");
    }
    FetchFigure f{n / s, (thread_cpu_ns() - client0) / rows, 0, 0};
    if (agent > 0) {
        f.agent_ns = (cpu_ns(agent) - agent0) / rows;
    }
    if (server > 0) {
        f.server_ns = (cpu_ns(server) - server0) / rows;
    }
    return f;
}

void report_fetch(const std::string &what, const FetchFigure &f,
                  const std::vector<Reference> &refs) {
    report(what, f.rows_per_s, "rows/s", refs);
    std::printf("  %-26s %8.0f ns client, %.0f ns agent", "CPU per row", f.client_ns, f.agent_ns);
    if (f.server_ns > 0) {
        std::printf(", %.0f ns PostgreSQL server", f.server_ns);
    }
    std::printf("\n");
}

// The same read at the raw level with one fetch command always sent ahead,
// so that the agent reads the next portion while this side decodes the last
// one. Shows what overlapping the two would gain.
double fetch_one_ahead(const systest::Site &site, std::int16_t limit, int rows) {
    zoq::ConnectOptions o = site.client_options();
    o.fetch_rows = limit;
    auto c = site.connect_with(o);
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    auto st = c->prepare("select id, name, val, day from ft");
    if (!st) {
        fatal("prepare: " + st.error().message());
    }
    zoq::Channel &ch = c->channel();
    const auto command = [&](zoq::Code code) {
        return zoq::Command{st->number(), st->cursor(), static_cast<std::int16_t>(code),
                            "",           limit,        4};
    };
    const auto read = [&](zoq::Completion completion) {
        auto m = ch.read(zoq::Expect{zoq::Phase::Command, completion, 4});
        if (!m) {
            fatal("read: " + m.error().message());
        }
        return std::move(*m);
    };
    auto t0 = Clock::now();
    zoq::put_command(ch.stream(), command(zoq::Code::Execute));
    zoq::put_params(ch.stream(), {});
    zoq::put_command(ch.stream(), command(zoq::Code::Fetch));
    if (!ch.stream().flush()) {
        fatal("send");
    }
    read(zoq::Completion::Count);  // result kind
    read(zoq::Completion::Count);  // row count of the open
    long n = 0, checksum = 0;
    for (long portions = 0; portions <= rows / limit + 1; ++portions) {
        auto m = read(zoq::Completion::RowsEnd);
        for (; std::holds_alternative<zoq::Row>(m); m = read(zoq::Completion::RowsEnd)) {
            checksum += std::get<std::int32_t>(std::get<zoq::Row>(m).values[0]);
            ++n;
        }
        auto *end = std::get_if<zoq::RowsEnd>(&m);
        if (!end) {
            fatal("fetch: no end of rows");
        }
        if (!end->more) {
            break;
        }
        zoq::put_command(ch.stream(), command(zoq::Code::Fetch));
        if (!ch.stream().flush()) {
            fatal("send");
        }
    }
    read(zoq::Completion::RowsEnd);  // the answer to the fetch sent ahead
    double s = seconds_since(t0);
    if (n != rows || checksum != static_cast<long>(rows) * (rows + 1) / 2) {
        fatal("fetch ahead: wrong rows");
    }
    return n / s;
}

double fetch_sqlite(const std::string &file, int rows) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fatal("sqlite open");
    }
    sqlite3_busy_timeout(db, 10000);
    auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "select id, name, val, day from ft", -1, &st, nullptr) !=
        SQLITE_OK) {
        fatal(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
    long n = 0, checksum = 0, text = 0;
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        checksum += sqlite3_column_int(st, 0);
        text += sqlite3_column_bytes(st, 1) + sqlite3_column_bytes(st, 3);
        sqlite3_column_text(st, 1);
        sqlite3_column_text(st, 3);
        sum += sqlite3_column_double(st, 2);
        ++n;
    }
    sqlite3_finalize(st);
    double s = seconds_since(t0);
    sqlite3_close(db);
    if (n != rows || text == 0 || sum == 0) {
        fatal("sqlite: wrong rows");
    }
    return n / s;
}

// libpq reading the whole result of one select, in text.
std::optional<double> fetch_pg(const std::string &conninfo, int rows) {
    PgConn c(conninfo);
    if (!c.ok()) {
        return std::nullopt;
    }
    auto t0 = Clock::now();
    PGresult *r = PQexec(c.c, "select id, name, val, day from ft");
    long n = PQntuples(r), checksum = 0, text = 0;
    double sum = 0;
    for (long i = 0; i < n; ++i) {
        checksum += std::atoi(PQgetvalue(r, static_cast<int>(i), 0));
        text += PQgetlength(r, static_cast<int>(i), 1) + PQgetlength(r, static_cast<int>(i), 3);
        sum += std::strtod(PQgetvalue(r, static_cast<int>(i), 2), nullptr);
    }
    PQclear(r);
    double s = seconds_since(t0);
    if (n != rows || checksum != static_cast<long>(rows) * (rows + 1) / 2 || text == 0 ||
        sum == 0) {
        return std::nullopt;
    }
    return n / s;
}

std::uint64_t big_endian(const char *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

// libpq reading the table in portions as fast as it can: a cursor, FETCH
// 1000 in binary, the next FETCH always sent before the rows of the last one
// are read (pipeline mode).
std::optional<double> fetch_pg_cursor(const std::string &conninfo, int rows) {
    PgConn c(conninfo);
    auto t0 = Clock::now();
    if (!c.ok() || !c.exec("begin") ||
        !c.exec("declare c no scroll cursor for select id, name, val, day from ft") ||
        PQenterPipelineMode(c.c) != 1) {
        return std::nullopt;
    }
    const auto send_fetch = [&] {
        return PQsendQueryParams(c.c, "fetch 1000 from c", 0, nullptr, nullptr, nullptr, nullptr,
                                 1) == 1 &&
               PQsendFlushRequest(c.c) == 1 && PQflush(c.c) == 0;
    };
    long n = 0, checksum = 0, text = 0;
    double sum = 0;
    bool good = send_fetch(), more = good;
    while (more) {
        good = send_fetch();
        PGresult *r = PQgetResult(c.c);
        good = good && PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 4;
        const int got = good ? PQntuples(r) : 0;
        for (int i = 0; i < got; ++i) {
            checksum += static_cast<std::int32_t>(big_endian(PQgetvalue(r, i, 0), 4));
            text += PQgetlength(r, i, 1) + PQgetlength(r, i, 3);
            const std::uint64_t bits = big_endian(PQgetvalue(r, i, 2), 8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            sum += v;
        }
        n += got;
        PQclear(r);
        PQclear(PQgetResult(c.c));  // the end of this FETCH's results
        more = good && got > 0;
    }
    // The FETCH sent ahead of the empty one, then the end of the pipeline.
    PQclear(PQgetResult(c.c));
    PQclear(PQgetResult(c.c));
    good = good && PQpipelineSync(c.c) == 1;
    for (PGresult *r; good && (r = PQgetResult(c.c)) != nullptr;) {
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) {
            break;
        }
    }
    good = good && PQexitPipelineMode(c.c) == 1 && c.exec("commit");
    double s = seconds_since(t0);
    if (!good || n != rows || checksum != static_cast<long>(rows) * (rows + 1) / 2 || text == 0 ||
        sum == 0) {
        return std::nullopt;
    }
    return n / s;
}

void bench_fetch(const Run &run) {
    const Targets &t = run.targets;
    const int rows = run.cfg.rows;
    struct Source {
        Reference ref;
        std::function<std::optional<double>()> read;
        double seconds = 0;
    };
    std::vector<Source> sources;
    if (!run.same_table()) {
        sources.push_back({{"SQLite in-process", std::nullopt, t.fetch_sqlite, ""},
                           [&] { return std::optional(fetch_sqlite(run.site.db_file(), rows)); }});
    }
    const auto pg = [&](auto read) {
        return [&run, rows, read] {
            return run.have_pg ? read(run.table_conninfo, rows) : std::nullopt;
        };
    };
    sources.push_back(
        {{"PostgreSQL libpq", std::nullopt, t.fetch_libpq, run.skip_reason()}, pg(fetch_pg)});
    sources.push_back(
        {{"  FETCH 1000 binary, ahead", std::nullopt, t.fetch_libpq_cursor, run.skip_reason()},
         pg(fetch_pg_cursor)});
    // The library's default read takes turns with the references, a few
    // rounds each: a machine whose load changes slows all alike.
    constexpr int kRounds = 3;
    const zoq::ConnectOptions defaults = run.site.client_options();
    FetchFigure ours;
    double ours_s = 0;
    for (int round = 0; round < kRounds; ++round) {
        const FetchFigure f = fetch_ours(run, defaults);
        wait_for_agents(run.site);
        ours_s += rows / f.rows_per_s;
        ours.client_ns += f.client_ns / kRounds;
        ours.agent_ns += f.agent_ns / kRounds;
        ours.server_ns += f.server_ns / kRounds;
        for (Source &src : sources) {
            const auto rate = src.read();
            src.seconds = rate && src.seconds >= 0 ? src.seconds + rows / *rate : -1;
        }
    }
    ours.rows_per_s = kRounds * rows / ours_s;
    std::vector<Reference> refs;
    for (Source &src : sources) {
        if (src.seconds > 0) {
            src.ref.value = kRounds * rows / src.seconds;
        }
        refs.push_back(src.ref);
    }
    report_fetch("fetch, library defaults", ours, refs);
    struct Variant {
        const char *name;
        std::int16_t limit;
        bool ahead;
    };
    for (const Variant &v : {Variant{"  100 per fetch, ahead", 100, true},
                             Variant{"  1000 per fetch, not ahead", 1000, false}}) {
        zoq::ConnectOptions o = defaults;
        o.fetch_rows = v.limit;
        o.fetch_ahead = v.ahead;
        report_fetch(v.name, fetch_ours(run, o), refs);
    }
    report("  raw, 1000 per fetch, 1 ahead", fetch_one_ahead(run.site, 1000, run.cfg.rows),
           "rows/s", refs);
}

// ---- floors -------------------------------------------------------------------

// Fork, exec of a program that does nothing, and wait, per second: the least
// a connection costs the broker, which starts one program per connection.
double fork_exec_waits(int count) {
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/true", "true", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0) {
            fatal("fork, exec and wait of /bin/true");
        }
    }
    return count / seconds_since(t0);
}

bool transfer(int fd, std::uint8_t *buf, std::size_t n, bool out) {
    for (std::size_t done = 0; done < n;) {
        ssize_t r = out ? ::write(fd, buf + done, n - done) : ::read(fd, buf + done, n - done);
        if (r <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Request and answer round trips per second between two processes over
// loopback TCP, with the sizes of a point select's command and reply: the
// least a point select costs.
double tcp_round_trips(int count) {
    constexpr std::size_t kRequest = 40, kAnswer = 60;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        fatal("tcp floor: listen");
    }
    const int one = 1;
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::accept(listener, nullptr, nullptr);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint8_t buf[kAnswer] = {};
        while (transfer(fd, buf, kRequest, false) && transfer(fd, buf, kAnswer, true)) {
        }
        ::_exit(0);
    }
    ::close(listener);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (child < 0 || fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        fatal("tcp floor: connect");
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t buf[kAnswer] = {};
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!transfer(fd, buf, kRequest, true) || !transfer(fd, buf, kAnswer, false)) {
            fatal("tcp floor: round trip");
        }
    }
    double rate = count / seconds_since(t0);
    ::close(fd);
    ::waitpid(child, nullptr, 0);
    return rate;
}

// ---- connect ------------------------------------------------------------------

// Seconds that `count` runs of each kind take, summed over rounds in which
// the kinds take turns: a machine whose load changes during the run slows
// all alike. Each runner's run(n, until, seed) does n and returns how many
// it did, -1 on failure (its seconds are then -1).
template <typename... Runners>
std::vector<double> interleaved(long count, int rounds, Runners &...runners) {
    std::vector<double> seconds(sizeof...(runners), 0.0);
    for (int round = 0; round < rounds; ++round) {
        std::size_t i = 0;
        const auto one = [&](auto &runner) {
            auto t0 = Clock::now();
            if (runner.run(count / rounds, Clock::time_point::max(),
                           round * static_cast<int>(count / rounds)) < 0) {
                seconds[i] = -1;
            } else if (seconds[i] >= 0) {
                seconds[i] += seconds_since(t0);
            }
            ++i;
        };
        (one(runners), ...);
    }
    return seconds;
}

// Connections, each with its login and driver information, for a requestor
// whose password the agent checks (Auth d) or the broker's check command
// (Auth s); the first failure is kept in `why`.
struct SystemConnects {
    const systest::Site &site;
    zoq::ConnectOptions options;
    std::string why;
    long run(long count, Clock::time_point, int) {
        for (long i = 0; i < count; ++i) {
            auto c = site.connect_with(options);
            if (!c) {
                why = c.error().message();
                return -1;
            }
            if (!c->driver_info().find(17)) {
                fatal("no driver information");
            }
        }
        return count;
    }
};

struct LibpqConnects {
    const std::string &conninfo;
    long run(long count, Clock::time_point, int) {
        for (long i = 0; i < count; ++i) {
            PgConn c(conninfo);
            if (!c.ok() || !c.exec("select 1")) {
                return -1;
            }
        }
        return count;
    }
};

struct ForkExecWaits {
    long run(long count, Clock::time_point, int) {
        fork_exec_waits(static_cast<int>(count));
        return count;
    }
};

void bench_connect(const Run &run) {
    constexpr int kRounds = 10;
    const long count = std::max(1, run.cfg.connects / kRounds) * kRounds;
    const auto options = [&](const char *requestor) {
        zoq::ConnectOptions o = run.site.client_options();
        o.login.requestor = requestor;
        return o;
    };
    SystemConnects agent_checked{run.site, options("odbc"), ""};
    SystemConnects broker_checked{run.site, options("secure"), ""};
    LibpqConnects libpq{run.table_conninfo};
    ForkExecWaits floor;
    const auto s = run.have_pg
                       ? interleaved(count, kRounds, agent_checked, broker_checked, floor, libpq)
                       : interleaved(count, kRounds, agent_checked, broker_checked, floor);
    const auto rate = [&](std::size_t i) {
        return i < s.size() && s[i] > 0 ? std::optional<double>(count / s[i]) : std::nullopt;
    };
    const std::vector<Reference> refs = {
        {"PostgreSQL libpq, scram", rate(3), run.targets.connect_libpq,
         run.have_pg ? "a libpq connect failed" : run.skip_reason()},
        {"floor: fork+exec+wait", rate(2), 0, ""}};
    const struct {
        const char *what;
        std::size_t at;
        const SystemConnects &ours;
    } lines[] = {{"connect+login+info+close", 0, agent_checked},
                 {"  checked by zoqdb checkpw", 1, broker_checked}};
    for (const auto &line : lines) {
        if (auto r = rate(line.at)) {
            report(line.what, *r, "conn/s", refs);
        } else {
            std::printf("%-28s failed: %s\n", line.what, line.ours.why.c_str());
        }
    }
}

// ---- point --------------------------------------------------------------------

int key_of(int i, int rows) {
    return 1 + static_cast<int>((static_cast<long>(i) * 7919) % rows);
}

// Prepared point selects on one connection of the system.
class SystemPoints {
  public:
    SystemPoints(const systest::Site &site, int rows) : rows_(rows) {
        auto c = site.connect();
        if (!c) {
            fatal("connect: " + c.error().message());
        }
        conn_ = std::move(*c);
        auto st = conn_.prepare("select name from ft where id = ?");
        if (!st) {
            fatal("prepare: " + st.error().message());
        }
        st_ = std::move(*st);
    }
    // Runs until `count` are done or `until`; how many ran.
    long run(long count, Clock::time_point until, int seed) {
        long done = 0;
        for (; done < count && Clock::now() < until; ++done) {
            std::vector<zoq::Param> p = {
                {std::int32_t{key_of(static_cast<int>(done) + seed, rows_)}}};
            auto rs = st_->execute(p);
            if (!rs) {
                fatal("execute: " + rs.error().message());
            }
            auto row = rs->next();
            if (!row || !*row) {
                fatal("point select found nothing");
            }
        }
        return done;
    }

  private:
    int rows_;
    zoq::Connection conn_;
    std::optional<zoq::Statement> st_;
};

// The same point selects through libpq, prepared.
class LibpqPoints {
  public:
    LibpqPoints(const std::string &conninfo, int rows) : c_(conninfo), rows_(rows) {
        PGresult *prep = c_.ok()
                             ? PQprepare(c_.c, "p", "select name from ft where id = $1", 1, nullptr)
                             : nullptr;
        ok_ = PQresultStatus(prep) == PGRES_COMMAND_OK;
        PQclear(prep);
    }
    // As SystemPoints::run; -1 when a select failed.
    long run(long count, Clock::time_point until, int seed) {
        long done = 0;
        for (; ok_ && done < count && Clock::now() < until; ++done) {
            std::string key = std::to_string(key_of(static_cast<int>(done) + seed, rows_));
            const char *values[] = {key.c_str()};
            PGresult *r = PQexecPrepared(c_.c, "p", 1, values, nullptr, nullptr, 0);
            ok_ = PQntuples(r) == 1;
            PQclear(r);
        }
        return ok_ ? done : -1;
    }

  private:
    PgConn c_;
    int rows_;
    bool ok_ = false;
};

void bench_point(const Run &run) {
    const Settings &cfg = run.cfg;
    constexpr int kRounds = 10;
    const long points = cfg.points / kRounds * kRounds;
    SystemPoints ours(run.site, cfg.rows);
    double ours_s = 0;
    std::optional<double> ref;
    if (run.have_pg) {
        LibpqPoints libpq(run.table_conninfo, cfg.rows);
        const auto s = interleaved(points, kRounds, ours, libpq);
        ours_s = s[0];
        if (s[1] > 0) {
            ref = points / s[1];
        }
    } else {
        ours_s = interleaved(points, kRounds, ours)[0];
    }
    report("prepared point select", points / ours_s, "exec/s",
           {{"PostgreSQL libpq", ref, run.targets.point_libpq, run.skip_reason()},
            {"floor: TCP round trip", tcp_round_trips(cfg.points), run.targets.point_floor, ""}});
}

// ---- concurrent ---------------------------------------------------------------

// pgbench's arguments for the cluster's database "postgres".
std::vector<std::string> pgbench_args(const testsupport::PgCluster &pg,
                                      std::vector<std::string> args) {
    for (std::string a : {"-h", "127.0.0.1", "-p", "", "-U", testsupport::PgCluster::kSuperuser}) {
        args.push_back(a.empty() ? std::to_string(pg.port()) : a);
    }
    args.push_back("postgres");
    return args;
}

// pgbench's own tables, of about as many rows as ours.
bool pgbench_init(testsupport::PgCluster &pg, const Settings &cfg) {
    return !pg.run_client("pgbench",
                          pgbench_args(pg, {"-i", "-q", "-s",
                                            std::to_string(std::max(1, cfg.rows / 100000))}))
                .empty() ||
           pg.why().empty();
}

std::optional<double> pgbench_select_only(testsupport::PgCluster &pg, const Settings &cfg,
                                          std::chrono::seconds length) {
    std::string out = pg.run_client(
        "pgbench",
        pgbench_args(
            pg, {"-S", "-M", "prepared", "-n", "-c", std::to_string(cfg.clients), "-j",
                 std::to_string(std::min(cfg.clients, 8)), "-T", std::to_string(length.count())}));
    auto at = out.find("tps = ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(out.c_str() + at + 6, nullptr);
}

// Point selects per second of `clients` threads for `length`, once each has
// made its runner (make(seed): connected and prepared, not timed); a
// runner's run(n, until, seed) returns how many it did, -1 on failure
// (nullopt then).
template <typename Make>
std::optional<double> concurrently(int clients, std::chrono::seconds length, const Make &make) {
    std::latch ready(clients + 1), start(1);
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string why;  // a failure that ends the run
    Clock::time_point t0, until;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                try {
                    auto runner = make(i * 1000);
                    ready.count_down();
                    start.wait();
                    long n = runner.run(1L << 40, until, i * 1000);
                    n < 0 ? failed = true : total += n;
                } catch (const Fatal &f) {
                    std::lock_guard lock(mutex);
                    why = f.what;
                    ready.count_down();
                }
            });
        }
        ready.arrive_and_wait();
        t0 = Clock::now();
        until = t0 + length;
        start.count_down();
        for (auto &t : threads) {
            t.join();
        }
    }
    if (!why.empty()) {
        fatal(why);
    }
    return failed ? std::nullopt : std::optional<double>(total / seconds_since(t0));
}

// Mean over rounds in which ours and the references take turns.
void bench_concurrent(const Run &run) {
    const Settings &cfg = run.cfg;
    constexpr int kRounds = 5;
    const std::chrono::seconds length(std::max(1, cfg.seconds / kRounds));
    const bool pgbench = run.have_pg && pgbench_init(run.pg, cfg);
    double ours = 0;
    std::optional<double> pgbench_rate = pgbench ? std::optional(0.0) : std::nullopt;
    std::optional<double> libpq_rate = run.same_table() ? std::optional(0.0) : std::nullopt;
    const auto add = [](std::optional<double> &sum, std::optional<double> rate) {
        sum = sum && rate ? std::optional(*sum + *rate / kRounds) : std::nullopt;
    };
    for (int round = 0; round < kRounds; ++round) {
        ours += *concurrently(cfg.clients, length, [&](int) {
            return SystemPoints(run.site, cfg.rows);
        }) / kRounds;
        if (pgbench_rate) {
            add(pgbench_rate, pgbench_select_only(run.pg, cfg, length));
        }
        if (libpq_rate) {
            add(libpq_rate, concurrently(cfg.clients, length, [&](int) {
                    return LibpqPoints(run.table_conninfo, cfg.rows);
                }));
        }
    }
    std::vector<Reference> refs = {
        {"PostgreSQL pgbench -S", pgbench_rate, run.targets.concurrent_pgbench, run.skip_reason()}};
    if (run.same_table()) {
        refs.push_back(
            {"  libpq prepared, same table", libpq_rate, 0, "a libpq point select failed"});
    }
    report(std::to_string(cfg.clients) + " clients point selects", ours, "exec/s", refs);
}

// ---- memory -------------------------------------------------------------------

// Resident and proportional set sizes of a process, in kilobytes.
struct Memory {
    long rss_kb = 0, pss_kb = 0;
};

long field_kb(const std::string &file, const std::string &name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) {
            return std::atol(line.c_str() + name.size());
        }
    }
    return 0;
}

Memory memory_of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return {field_kb(base + "/status", "VmRSS:"), field_kb(base + "/smaps_rollup", "Pss:")};
}

void bench_memory(const Run &run) {
    auto c = run.site.connect();
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    if (auto r = c->execute("select 1"); !r) {
        fatal("select 1: " + r.error().message());
    }
    std::this_thread::sleep_for(300ms);
    auto agents = run.site.broker_children();
    if (agents.size() != 1) {
        fatal("expected one agent, found " + std::to_string(agents.size()));
    }
    Memory ours = memory_of(agents[0]);
    std::optional<double> rss, pss;
    if (run.have_pg) {
        PgConn p(run.table_conninfo);
        if (p.ok() && p.exec("select 1")) {
            std::this_thread::sleep_for(300ms);
            Memory ref = memory_of(PQbackendPID(p.c));
            rss = static_cast<double>(ref.rss_kb);
            pss = static_cast<double>(ref.pss_kb);
        }
    }
    const double target = run.targets.memory_backend;
    report("idle agent RSS", static_cast<double>(ours.rss_kb), "kB",
           {{"idle PostgreSQL backend", rss, target, run.skip_reason()}}, true);
    report("idle agent PSS", static_cast<double>(ours.pss_kb), "kB",
           {{"idle PostgreSQL backend", pss, target, run.skip_reason()}}, true);
}

Settings parse(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto number = [&](int &into) {
            if (i + 1 >= argc) {
                fatal(a + " needs a number");
            }
            into = std::atoi(argv[++i]);
            if (into <= 0) {
                fatal(a + " needs a positive number");
            }
        };
        if (a == "--backend" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name != "sqlite" && name != "postgresql") {
                fatal("--backend is sqlite or postgresql, not " + name);
            }
            s.postgresql = name == "postgresql";
        } else if (a == "--rows") {
            number(s.rows);
        } else if (a == "--seconds") {
            number(s.seconds);
        } else if (a == "--clients") {
            number(s.clients);
        } else if (a == "--connects") {
            number(s.connects);
        } else if (a == "--points") {
            number(s.points);
        } else if (a == "fetch" || a == "connect" || a == "point" || a == "concurrent" ||
                   a == "memory") {
            s.which.insert(a);
        } else {
            fatal("unknown argument " + a);
        }
    }
    return s;
}

}  // namespace

int run_benchmarks(int argc, char **argv) {
    const Settings cfg = parse(argc, argv);
    std::printf("setting up: %d rows in the system on %s and in PostgreSQL\n", cfg.rows,
                cfg.postgresql ? "PostgreSQL" : "the embedded database");
    std::fflush(stdout);
    testsupport::PgCluster pg;
    testsupport::ScratchDir scratch{"zoq_bench"};
    if (cfg.postgresql) {
        if (!pg.ok()) {
            fatal("no PostgreSQL for the system: " + pg.why());
        }
        testsupport::pg::point_at(pg, scratch.str() + "/pgpass");
    }
    systest::SiteOptions opt;
    opt.database = "benchdb";
    opt.probe = false;
    systest::Site site(opt);
    if (!site.ok()) {
        fatal("site: " + site.last_error());
    }
    bool have_pg = true;
    std::string table_conninfo;
    if (cfg.postgresql) {
        reach_cluster_by_tcp();
        table_conninfo = setup_on_postgresql(site, pg, cfg.rows);
    } else {
        have_pg = setup_embedded(site, pg, cfg.rows);
        table_conninfo = pg.conninfo();
    }
    const Run run{cfg,     cfg.postgresql ? kPostgresTargets : kEmbeddedTargets,
                  site,    pg,
                  have_pg, table_conninfo};
    if (!have_pg) {
        std::printf("PostgreSQL references skipped: %s\n", run.skip_reason().c_str());
    }

    const std::pair<const char *, void (*)(const Run &)> benchmarks[] = {
        {"fetch", bench_fetch},
        {"connect", bench_connect},
        {"point", bench_point},
        {"concurrent", bench_concurrent},
        {"memory", bench_memory}};
    for (const auto &[name, measure] : benchmarks) {
        if (cfg.wants(name)) {
            measure(run);
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    try {
        return run_benchmarks(argc, argv);
    } catch (const Fatal &f) {
        std::fprintf(stderr, "bench_system: %s\n", f.what.c_str());
        return 1;
    }
}

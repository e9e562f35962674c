// Whole-system benchmarks: the client library talking to the real broker and
// agent on loopback, each figure printed beside its references measured in the
// same run (SQLite read in-process, a throwaway PostgreSQL cluster read with
// libpq or driven with pgbench) and beside floors: what the same work costs
// the operating system alone (a bare TCP request and answer between two
// processes, a fork, exec and wait of a program that does nothing).
//
//   bench_system [--rows N] [--seconds S] [--clients C] [fetch] [connect]
//                [point] [concurrent] [memory]
//
// Without names every benchmark runs. The PostgreSQL figures are skipped,
// with the reason, when no cluster can be started.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <libpq-fe.h>
#include <memory>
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

#include "bench/system/pg_cluster.h"
#include "tests/system/site.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
    int rows = 1000000;
    int seconds = 10;
    int clients = 32;
    int connects = 500;
    int points = 20000;
    std::set<std::string> which;
    bool wants(const std::string &name) const { return which.empty() || which.count(name); }
};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fatal(const std::string &what) {
    std::fprintf(stderr, "bench_system: %s\n", what.c_str());
    std::exit(1);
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

void setup_site(systest::Site &site, int rows) {
    if (!site.start_with({kCreate, fill_statement(rows), "create unique index ft_id on ft (id)"})) {
        fatal("site: " + site.last_error().substr(0, 200));
    }
}

struct PgConn {
    PGconn *c = nullptr;
    explicit PgConn(const std::string &info) : c(PQconnectdb(info.c_str())) {}
    ~PgConn() { PQfinish(c); }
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

bool setup_pg(bench::PgCluster &pg, int rows) {
    if (!pg.ok()) {
        return false;
    }
    PgConn c(pg.conninfo());
    return c.ok() &&
           c.exec(
               "create table ft (id integer not null, name varchar(40), val float8, day date)") &&
           c.exec(
               "insert into ft select g, 'name of row ' || g, g * 0.25, date '1970-01-01' + (g % "
               "18000) "
               "from generate_series(1, " +
               std::to_string(rows) + ") g") &&
           c.exec("create unique index ft_id on ft (id)") && c.exec("vacuum analyze ft");
}

std::string pg_skip_reason(const bench::PgCluster &pg) {
    return pg.ok() ? "PostgreSQL set-up failed" : "no PostgreSQL: " + pg.why();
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

// Rows per second reading the whole table through broker and agent, with
// the CPU time per row of this side and of the agent: which one limits.
struct FetchFigure {
    double rows_per_s = 0, client_ns = 0, agent_ns = 0;
};

FetchFigure fetch_ours(const systest::Site &site, const zoq::ConnectOptions &o, int rows) {
    auto c = site.connect_with(o);
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    const auto agents = site.broker_children();
    const pid_t agent = agents.size() == 1 ? agents[0] : -1;
    const double agent0 = agent > 0 ? cpu_ns(agent) : 0, client0 = thread_cpu_ns();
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
    const double agent_ns = agent > 0 ? (cpu_ns(agent) - agent0) / rows : 0;
    return {n / s, (thread_cpu_ns() - client0) / rows, agent_ns};
}

void report_fetch(const std::string &what, const FetchFigure &f,
                  const std::vector<Reference> &refs) {
    report(what, f.rows_per_s, "rows/s", refs);
    std::printf("  %-26s %8.0f ns client, %.0f ns agent\n", "CPU per row", f.client_ns, f.agent_ns);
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
    auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "select id, name, val, day from ft", -1, &st, nullptr);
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

std::optional<double> fetch_pg(bench::PgCluster &pg, int rows) {
    PgConn c(pg.conninfo());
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
    if (n != rows || text == 0 || sum == 0) {
        return std::nullopt;
    }
    return n / s;
}

void bench_fetch(const Settings &cfg, systest::Site &site, bench::PgCluster &pg, bool have_pg) {
    double in_process = fetch_sqlite(site.db_file(), cfg.rows);
    std::optional<double> postgres = have_pg ? fetch_pg(pg, cfg.rows) : std::nullopt;
    const std::vector<Reference> refs = {{"SQLite in-process", in_process, 0.4, ""},
                                         {"PostgreSQL libpq", postgres, 1.2, pg_skip_reason(pg)}};
    const zoq::ConnectOptions defaults = site.client_options();
    report_fetch("fetch, library defaults", fetch_ours(site, defaults, cfg.rows), refs);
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
        report_fetch(v.name, fetch_ours(site, o, cfg.rows), refs);
    }
    report("  raw, 1000 per fetch, 1 ahead", fetch_one_ahead(site, 1000, cfg.rows), "rows/s", refs);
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

// Connections per second, each with its login and driver information, for a
// requestor whose password the agent checks (Auth d) or the broker's check
// command (Auth s).
double connects(const systest::Site &site, const std::string &requestor, int count) {
    zoq::ConnectOptions o = site.client_options();
    o.login.requestor = requestor;
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto c = site.connect_with(o);
        if (!c) {
            fatal("connect: " + c.error().message());
        }
        if (!c->driver_info().find(17)) {
            fatal("no driver information");
        }
    }
    return count / seconds_since(t0);
}

void bench_connect(const Settings &cfg, systest::Site &site, bench::PgCluster &pg, bool have_pg) {
    double agent_checked = connects(site, "odbc", cfg.connects);
    double broker_checked = connects(site, "secure", cfg.connects);
    double floor = fork_exec_waits(cfg.connects);
    std::optional<double> ref;
    if (have_pg) {
        auto p0 = Clock::now();
        for (int i = 0; i < cfg.connects; ++i) {
            PgConn c(pg.conninfo());
            if (!c.ok() || !c.exec("select 1")) {
                fatal("postgres connect");
            }
        }
        ref = cfg.connects / seconds_since(p0);
    }
    const std::string skipped = pg_skip_reason(pg);
    report(
        "connect+login+info+close", agent_checked, "conn/s",
        {{"PostgreSQL libpq, scram", ref, 1.5, skipped}, {"floor: fork+exec+wait", floor, 0, ""}});
    report(
        "  checked by zoqdb checkpw", broker_checked, "conn/s",
        {{"PostgreSQL libpq, scram", ref, 1.5, skipped}, {"floor: fork+exec+wait", floor, 0, ""}});
}

// ---- point --------------------------------------------------------------------

int key_of(int i, int rows) {
    return 1 + static_cast<int>((static_cast<long>(i) * 7919) % rows);
}

// Point selects on one connection until `count` are done or `until`;
// returns how many ran.
long point_selects(const systest::Site &site, long count, Clock::time_point until, int seed,
                   int rows) {
    auto c = site.connect();
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    auto st = c->prepare("select name from ft where id = ?");
    if (!st) {
        fatal("prepare: " + st.error().message());
    }
    long done = 0;
    for (; done < count && Clock::now() < until; ++done) {
        std::vector<zoq::Param> p = {{std::int32_t{key_of(static_cast<int>(done) + seed, rows)}}};
        auto rs = st->execute(p);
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

std::optional<double> point_pg(bench::PgCluster &pg, int count, int rows) {
    PgConn c(pg.conninfo());
    if (!c.ok()) {
        return std::nullopt;
    }
    PGresult *prep = PQprepare(c.c, "p", "select name from ft where id = $1", 1, nullptr);
    bool prepared = PQresultStatus(prep) == PGRES_COMMAND_OK;
    PQclear(prep);
    if (!prepared) {
        return std::nullopt;
    }
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string key = std::to_string(key_of(i, rows));
        const char *values[] = {key.c_str()};
        PGresult *r = PQexecPrepared(c.c, "p", 1, values, nullptr, nullptr, 0);
        bool found = PQntuples(r) == 1;
        PQclear(r);
        if (!found) {
            return std::nullopt;
        }
    }
    return count / seconds_since(t0);
}

void bench_point(const Settings &cfg, systest::Site &site, bench::PgCluster &pg, bool have_pg) {
    auto t0 = Clock::now();
    long n = point_selects(site, cfg.points, Clock::time_point::max(), 0, cfg.rows);
    double ours = n / seconds_since(t0);
    std::optional<double> ref = have_pg ? point_pg(pg, cfg.points, cfg.rows) : std::nullopt;
    report("prepared point select", ours, "exec/s",
           {{"PostgreSQL libpq", ref, 1.1, pg_skip_reason(pg)},
            {"floor: TCP round trip", tcp_round_trips(cfg.points), 0.8, ""}});
}

// ---- concurrent ---------------------------------------------------------------

std::optional<double> pgbench_select_only(bench::PgCluster &pg, const Settings &cfg) {
    const std::string port = std::to_string(pg.port());
    const std::vector<std::string> conn = {"-h", "127.0.0.1", "-p", port, "-U", "bench"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), conn.begin(), conn.end());
        args.push_back("postgres");
        return args;
    };
    if (pg.run_client("pgbench",
                      with({"-i", "-q", "-s", std::to_string(std::max(1, cfg.rows / 100000))}))
            .empty() &&
        !pg.why().empty()) {
        return std::nullopt;
    }
    std::string out = pg.run_client(
        "pgbench",
        with({"-S", "-M", "prepared", "-n", "-c", std::to_string(cfg.clients), "-j",
              std::to_string(std::min(cfg.clients, 8)), "-T", std::to_string(cfg.seconds)}));
    auto at = out.find("tps = ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(out.c_str() + at + 6, nullptr);
}

void bench_concurrent(const Settings &cfg, systest::Site &site, bench::PgCluster &pg,
                      bool have_pg) {
    std::atomic<long> total{0};
    auto until = Clock::now() + std::chrono::seconds(cfg.seconds);
    auto t0 = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < cfg.clients; ++i) {
            threads.emplace_back(
                [&, i] { total += point_selects(site, 1L << 40, until, i * 1000, cfg.rows); });
        }
        for (auto &t : threads) {
            t.join();
        }
    }
    double ours = total / seconds_since(t0);
    std::optional<double> ref = have_pg ? pgbench_select_only(pg, cfg) : std::nullopt;
    report(std::to_string(cfg.clients) + " clients point selects", ours, "exec/s",
           {{"PostgreSQL pgbench -S", ref, 1.0, pg_skip_reason(pg)}});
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

void bench_memory(systest::Site &site, bench::PgCluster &pg, bool have_pg) {
    auto c = site.connect();
    if (!c) {
        fatal("connect: " + c.error().message());
    }
    if (auto r = c->execute("select 1"); !r) {
        fatal("select 1: " + r.error().message());
    }
    std::this_thread::sleep_for(300ms);
    auto agents = site.broker_children();
    if (agents.size() != 1) {
        fatal("expected one agent, found " + std::to_string(agents.size()));
    }
    Memory ours = memory_of(agents[0]);
    std::optional<double> rss, pss;
    if (have_pg) {
        PgConn p(pg.conninfo());
        if (p.ok() && p.exec("select 1")) {
            std::this_thread::sleep_for(300ms);
            Memory ref = memory_of(PQbackendPID(p.c));
            rss = static_cast<double>(ref.rss_kb);
            pss = static_cast<double>(ref.pss_kb);
        }
    }
    report("idle agent RSS", static_cast<double>(ours.rss_kb), "kB",
           {{"idle PostgreSQL backend", rss, 1.0, pg_skip_reason(pg)}}, true);
    report("idle agent PSS", static_cast<double>(ours.pss_kb), "kB",
           {{"idle PostgreSQL backend", pss, 1.0, pg_skip_reason(pg)}}, true);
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
        if (a == "--rows") {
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

int main(int argc, char **argv) {
    Settings cfg = parse(argc, argv);
    std::printf("setting up: %d rows in the system and in PostgreSQL\n", cfg.rows);
    std::fflush(stdout);
    systest::SiteOptions opt;
    opt.database = "benchdb";
    opt.probe = false;
    systest::Site site(opt);
    setup_site(site, cfg.rows);
    bench::PgCluster pg;
    bool have_pg = setup_pg(pg, cfg.rows);
    if (!have_pg) {
        std::printf("PostgreSQL references skipped: %s\n", pg_skip_reason(pg).c_str());
    }

    if (cfg.wants("fetch")) {
        bench_fetch(cfg, site, pg, have_pg);
    }
    if (cfg.wants("connect")) {
        bench_connect(cfg, site, pg, have_pg);
    }
    if (cfg.wants("point")) {
        bench_point(cfg, site, pg, have_pg);
    }
    if (cfg.wants("concurrent")) {
        bench_concurrent(cfg, site, pg, have_pg);
    }
    if (cfg.wants("memory")) {
        bench_memory(site, pg, have_pg);
    }
    return 0;
}

// Reads a table of 1,000,000 rows and 4 columns through the runtime
// (prepare, describe, open, fetch into descriptor buffers) and with the
// SQLite API directly, and prints both rates and their ratio.
//
// usage: bench_esql_fetch [rows]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "esql/admin.h"
#include "esql/esql.h"

namespace {

constexpr int kRuns = 3;
constexpr const char *kQuery = "select id, qty, price, name from item";

using Clock = std::chrono::steady_clock;

// Target of one row, used by both readers. The checksum is never reset, so it adds up over all
// runs made with the same object.
struct Buffers {
    int id = 0, qty = 0;
    double price = 0;
    // 32 characters, the declared width of the column, and a terminating zero.
    char name[33] = {};
    short ind[4] = {};
    long long checksum = 0;
};

bool fill(const std::string &path, long rows) {
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE the open fails if the database file does not exist yet, so
    // createdb has to run first.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return false;
    }
    // The recursive query yields 1 to rows: with 3 it gives 1, 2 and 3. The longest name for the
    // default million rows has 17 + 7 = 24 characters and fits the column.
    std::string sql =
        "create table item(id integer not null, qty integer, price float, name varchar(32));"
        "insert into item with recursive n(i) as (select 1 union all select i + 1 from n where i "
        "< " +
        std::to_string(rows) + ") select i, i % 1000, i * 0.25, 'item name number ' || i from n;";
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The same work the runtime does per row: each value into its buffer, and
// an indicator for each nullable column.
double direct(const std::string &path, Buffers &b) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr);
    // Opening and preparing are left out of the time, as prepare and describe are in runtime.
    auto start = Clock::now();
    while (sqlite3_step(st) == SQLITE_ROW) {
        b.id = sqlite3_column_int(st, 0);
        // Column 0 is declared not null and needs no indicator. For the others -1 marks a null,
        // and the buffer then keeps its earlier value.
        b.ind[1] = sqlite3_column_type(st, 1) == SQLITE_NULL ? -1 : 0;
        if (b.ind[1] == 0) {
            b.qty = sqlite3_column_int(st, 1);
        }
        b.ind[2] = sqlite3_column_type(st, 2) == SQLITE_NULL ? -1 : 0;
        if (b.ind[2] == 0) {
            b.price = sqlite3_column_double(st, 2);
        }
        b.ind[3] = sqlite3_column_type(st, 3) == SQLITE_NULL ? -1 : 0;
        if (b.ind[3] == 0) {
            const unsigned char *t = sqlite3_column_text(st, 3);
            size_t n = std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(st, 3)), 32);
            std::memcpy(b.name, t, n);
            b.name[n] = '\0';
        }
        b.checksum += b.id + b.qty;
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

// Returns the seconds taken by open, fetch and close, or -1 when the describe or a row fails.
double runtime(Buffers &b) {
    IIsqInit(&sqlca);
    IIsqPrepare(0, "bench", nullptr, 0, kQuery);
    // The descriptor has a variable length, so raw storage for four columns is reserved and
    // aligned for its header type.
    alignas(IISQLDA) char area[IISQDA_SIZE(4)] = {};
    IISQLDA *da = reinterpret_cast<IISQLDA *>(area);
    da->sqln = 4;
    IIsqDescribe(0, "bench", da, 0);
    if (sqlca.sqlcode < 0 || da->sqld != 4) {
        return -1;
    }
    void *data[4] = {&b.id, &b.qty, &b.price, b.name};
    short types[4] = {IISQ_INT_TYPE, IISQ_INT_TYPE, IISQ_FLT_TYPE, IISQ_CHA_TYPE};
    short lens[4] = {4, 4, 8, 32};
    for (int i = 0; i < 4; ++i) {
        // Describe reports a nullable column by a negative type. The sign is kept while the type
        // itself is replaced by that of the buffer, so that the indicator stays in use.
        da->sqlvar[i].sqltype =
            static_cast<short>(da->sqlvar[i].sqltype < 0 ? -types[i] : types[i]);
        da->sqlvar[i].sqllen = lens[i];
        da->sqlvar[i].sqldata = static_cast<char *>(data[i]);
        da->sqlvar[i].sqlind = &b.ind[i];
    }
    auto start = Clock::now();
    IIsqInit(&sqlca);
    IIcsOpen("c", 0, 0);
    // The query text is sent in pieces between IIcsOpen and IIcsQuery; here it is the name of the
    // prepared statement followed by the read-only clause.
    IIwritio(1, nullptr, 1, IIHOST_STR, 0, "bench");
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, " for readonly ");
    IIcsQuery("c", 0, 0);
    for (;;) {
        // The status is reset for each row so that the test after IIcsERetrieve sees only what
        // this row reported.
        IIsqInit(&sqlca);
        if (IIcsRetrieve("c", 0, 0) == 0) {
            break;
        }
        IIcsDaGet(0, da);
        IIcsERetrieve();
        if (sqlca.sqlcode < 0) {
            return -1;
        }
        b.checksum += b.id + b.qty;
    }
    IIsqInit(&sqlca);
    IIcsClose("c", 0, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    char tmpl[] = "/tmp/bench_esql_XXXXXX";
    if (!mkdtemp(tmpl)) {
        return 1;
    }
    std::string dir = tmpl, err;
    // Must be set before the admin calls and the connect, as it directs them to the temporary
    // directory; path below expects bench.db there.
    setenv("II_DATABASE", tmpl, 1);
    if (!esql::admin::createuser("bench", "", nullptr, err) ||
        !esql::admin::createdb("bench", "bench", err)) {
        std::fprintf(stderr, "bench_esql_fetch: %s\n", err.c_str());
        return 1;
    }
    std::string path = dir + "/bench.db";
    // The table is filled through SQLite before the session connects, so the runtime is measured
    // on reading alone.
    if (!fill(path, rows)) {
        return 1;
    }

    IIsqInit(&sqlca);
    IIsqUser("bench");
    IIsqConnect(0, "bench", "", nullptr);
    if (sqlca.sqlcode < 0) {
        return 1;
    }
    IIsqInit(&sqlca);
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, "set AUTOCOMMIT on");
    IIsyncup("bench", 0);

    Buffers direct_buf, runtime_buf;
    // Start values that any real run beats; the shortest time of each reader is kept, which
    // lessens the effect of other load on the machine.
    double best_direct = 1e9, best_runtime = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        best_direct = std::min(best_direct, direct(path, direct_buf));
        double r = runtime(runtime_buf);
        if (r < 0) {
            std::fprintf(stderr, "bench_esql_fetch: runtime fetch failed: %.70s\n",
                         sqlca.sqlerrm.sqlerrmc);
            return 1;
        }
        best_runtime = std::min(best_runtime, r);
    }
    IIsqInit(&sqlca);
    IIsqDisconnect();
    std::filesystem::remove_all(dir);
    // Both buffers have been through the same number of runs, so equal reads give equal sums. With
    // 3 rows a run adds (1+1) + (2+2) + (3+3) = 12, which makes 36 after three runs.
    if (direct_buf.checksum != runtime_buf.checksum) {
        std::fprintf(stderr, "bench_esql_fetch: the two reads differ\n");
        return 1;
    }
    // Rows per second from the best time: 1,000,000 rows in 0.25 s give 4,000,000. A final ratio
    // below 1 means that the runtime is slower than SQLite used directly.
    double direct_rate = static_cast<double>(rows) / best_direct;
    double runtime_rate = static_cast<double>(rows) / best_runtime;
    std::printf("rows %ld, columns 4, best of %d runs\n", rows, kRuns);
    std::printf("sqlite direct : %12.0f rows/s\n", direct_rate);
    std::printf("esql runtime  : %12.0f rows/s\n", runtime_rate);
    std::printf("runtime/direct: %12.2f\n", runtime_rate / direct_rate);
    return 0;
}

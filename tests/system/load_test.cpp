// Many clients at once through one broker, each with its own agent, mixing
// transactions that commit and roll back with selects fetched in portions.
// Afterwards the database holds exactly the committed rows, every agent has
// ended with status 0, and the broker still serves.
//
// The broker listens with a backlog of 5, and every login costs the agent a
// slow password hash: clients connect in waves of at most kConnecting at a
// time, and a connect that is refused or reset is retried a bounded number
// of times (Site::connect). Once all have logged in (or failed), all run
// their sessions at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include "tests/system/site.h"

namespace {

using systest::Site;

constexpr int kClients = 200;
constexpr int kTransactions = 3;  // per client
constexpr int kRowsPerTxn = 2;
constexpr int kConnecting = 16;  // logins in flight at once

struct Figures {
    std::atomic<int> committed{0}, rolled_back{0}, timed_out{0}, clients_ok{0};
    std::mutex m;
    std::counting_semaphore<kConnecting> connecting{kConnecting};
    std::latch logged_in{kClients};
    std::set<std::pair<int, int>> committed_rows;  // (client, seq)
    std::vector<std::string> failures;             // errors that are not lock timeouts

    void fail(int client, const std::string &what) {
        std::lock_guard<std::mutex> g(m);
        failures.push_back("client " + std::to_string(client) + ": " + what);
    }
};

// An integer column's value; fails the test for any other kind.
int as_int(const zoq::Value &v) {
    if (const auto *i = std::get_if<std::int32_t>(&v)) {
        return *i;
    }
    ADD_FAILURE() << "integer expected, got " << zoq::to_text(v) << " (kind " << v.index() << ")";
    return -1;
}

// Whether a transaction of this client at this step ends in a rollback.
bool rolls_back(int client, int txn) {
    return (client + txn) % 3 == 0;
}

// One client's whole session. Lock timeouts roll the transaction back and
// are counted; any other error ends the client and is recorded.
void run_client(const Site &site, int client, Figures &f) {
    // A row limit of 2 makes every select come in several portions.
    zoq::ConnectOptions o = site.client_options();
    o.fetch_rows = 2;
    f.connecting.acquire();
    auto conn = site.connect_with(o);
    f.connecting.release();
    f.logged_in.arrive_and_wait();
    if (!conn) {
        return f.fail(client, "connect: " + conn.error().message());
    }
    zoq::Connection &c = *conn;
    if (auto s = c.set_autocommit(false); !s) {
        return f.fail(client, "autocommit: " + s.error().message());
    }
    auto insert = c.prepare("insert into load_rows (client, seq, note) values (?, ?, ?)");
    if (!insert) {
        return f.fail(client, "prepare: " + insert.error().message());
    }

    std::set<int> mine;
    for (int txn = 0; txn < kTransactions; ++txn) {
        std::vector<int> seqs;
        bool timed_out = false;
        for (int r = 0; r < kRowsPerTxn && !timed_out; ++r) {
            int seq = txn * kRowsPerTxn + r;
            std::vector<zoq::Param> p = {{std::int32_t{client}},
                                         {std::int32_t{seq}},
                                         {std::string("row ") + std::to_string(seq)}};
            auto rs = insert->execute(p);
            if (rs) {
                seqs.push_back(seq);
            } else if (systest::is_lock_timeout(rs.error())) {
                timed_out = true;
            } else {
                return f.fail(client, "insert: " + rs.error().message());
            }
        }
        bool commit = !timed_out && !rolls_back(client, txn);
        if (commit) {
            auto s = c.commit();
            if (s) {
                mine.insert(seqs.begin(), seqs.end());
                ++f.committed;
                continue;
            }
            if (!systest::is_lock_timeout(s.error())) {
                return f.fail(client, "commit: " + s.error().message());
            }
            timed_out = true;
        }
        if (auto s = c.rollback(); !s) {
            return f.fail(client, "rollback: " + s.error().message());
        }
        ++(timed_out ? f.timed_out : f.rolled_back);
    }

    auto rs = c.execute("select seq from load_rows where client = ? order by seq",
                        std::vector<zoq::Param>{{std::int32_t{client}}});
    if (!rs) {
        if (systest::is_lock_timeout(rs.error())) {
            return;  // answered clearly
        }
        return f.fail(client, "select: " + rs.error().message());
    }
    std::set<int> seen;
    for (int guard = 0; guard < kTransactions * kRowsPerTxn + 1; ++guard) {
        auto row = rs->next();
        if (!row) {
            return f.fail(client, "fetch: " + row.error().message());
        }
        if (!*row) {
            break;
        }
        seen.insert(as_int((*row)->values.at(0)));
    }
    if (seen != mine) {
        return f.fail(client, "select does not show exactly its committed rows");
    }
    if (auto s = c.commit(); !s) {
        return f.fail(client, "final commit: " + s.error().message());
    }
    {
        std::lock_guard<std::mutex> g(f.m);
        for (int seq : mine) {
            f.committed_rows.insert({client, seq});
        }
    }
    ++f.clients_ok;
}

TEST(SystemLoad, ManyClientsKeepExactlyTheCommittedRows) {
    Site site(systest::SiteOptions{"loaddb", 1});
    ASSERT_TRUE(
        site.start_with({"create table load_rows (client integer not null, seq integer not null, "
                         "note varchar(40))"}))
        << site.last_error();
    Figures f;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&site, &f, i] { run_client(site, i, f); });
        }
        for (auto &t : threads) {
            t.join();
        }
    }
    for (const auto &e : f.failures) {
        ADD_FAILURE() << e;
    }

    // Exactly the committed rows, in a sound file.
    std::string err;
    auto rows = systest::query_rows(site.db_file(), "select client, seq from load_rows", &err);
    ASSERT_TRUE(err.empty()) << err;
    std::set<std::pair<int, int>> stored;
    for (const auto &r : rows) {
        auto bar = r.find('|');
        stored.insert({std::stoi(r.substr(0, bar)), std::stoi(r.substr(bar + 1))});
    }
    EXPECT_EQ(rows.size(), stored.size()) << "duplicate rows";
    EXPECT_EQ(stored, f.committed_rows);
    EXPECT_EQ(systest::integrity(site.db_file()), "ok");

    // Every agent (the clients' and the table's creator) ended normally.
    ASSERT_TRUE(site.wait_agents(kClients + 1, std::chrono::seconds(30))) << site.last_error();
    auto ends = site.ended_agents();
    EXPECT_EQ(ends.size(), static_cast<std::size_t>(kClients + 1));
    for (const auto &e : ends) {
        EXPECT_TRUE(!e.signalled && e.code == 0)
            << "agent " << e.pid << (e.signalled ? " killed by signal " : " exit ") << e.code;
    }

    // The broker still accepts and serves.
    auto c = site.connect(3);
    ASSERT_TRUE(c.ok()) << c.error().message();
    auto count = c->execute("select count(*) from load_rows");
    ASSERT_TRUE(count.ok()) << count.error().message();
    auto first = count->next();
    ASSERT_TRUE(first.ok() && *first);
    EXPECT_EQ(as_int((*first)->values.at(0)), static_cast<int>(f.committed_rows.size()));

    std::printf(
        "clients %d, ok %d, transactions committed %d, rolled back %d, "
        "timed out %d, rows checked %zu\n",
        kClients, f.clients_ok.load(), f.committed.load(), f.rolled_back.load(), f.timed_out.load(),
        stored.size());
}

}  // namespace

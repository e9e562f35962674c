// The client library against hand-built agent replies on a socketpair.
#include <gtest/gtest.h>
#include <thread>

#include "client/zoq_client.h"
#include "tests/client/peer.h"

namespace {

using peer::Bytes;
using peer::Msg;
using testsupport::session_packet;

// Two rows per portion make a result of three rows need a further fetch, and the number shows up
// in the expected commands. The 5-second limit turns a missing reply into an error instead of a
// hang.
zoq::ConnectOptions quick() {
    zoq::ConnectOptions o;
    o.timeouts.io = std::chrono::milliseconds(5000);
    o.fetch_rows = 2;
    return o;
}

// What the client must send for a command, built from the layout.
Bytes command_bytes(int stmt, std::string_view cursor, int code, std::string_view sql, int a,
                    int b) {
    // Numbers take two bytes, high byte first, and texts end with a 0. A commit, command_bytes(0,
    // "N", 6, "", 0, 0), gives the 12 bytes 'S' 0 0 'N' 0 0 6 0 0 0 0 0.
    Msg m;
    m.c('S').i2(stmt).str(cursor).i2(code).str(sql).i2(a).i2(b);
    return m.b;
}

// The content of the client's packets, one after the other.
Bytes contents(const Bytes &wire) {
    // Drops the 5-byte headers, so tests can compare what was sent without caring where the client
    // cut its packets.
    Bytes out;
    std::size_t i = 0;
    while (i + 5 <= wire.size()) {
        // The first two header bytes are the length of the content without the header. The next
        // two are the packet id, which is not checked here.
        std::size_t n = std::size_t(wire[i]) << 8 | wire[i + 1];
        EXPECT_EQ(wire[i + 4], '0') << "small blocks travel plain";
        out.insert(out.end(), wire.begin() + i + 5, wire.begin() + i + 5 + n);
        i += 5 + n;
    }
    // Bytes left over would mean a cut header, or a length that does not fit what was sent.
    EXPECT_EQ(i, wire.size());
    return out;
}

TEST(Login, AcceptedWithDriverInformation) {
    peer::Pair p;
    // The reply can be written before the client exists, because the socketpair buffers it. The
    // tests below queue their replies in the same way and need no second thread.
    p.send(peer::login_ok());
    auto c = zoq::Connection::attach(p.client, quick());
    ASSERT_TRUE(c) << c.error().message();
    // login_ok sends item 17 as a string and item 1 as a two-byte number, and the variant has to
    // hold the matching type for std::get to succeed.
    const auto *dbms = c->driver_info().find(17);
    ASSERT_NE(dbms, nullptr);
    EXPECT_EQ(std::get<std::string>(dbms->value), "Ingres");
    EXPECT_EQ(std::get<std::int16_t>(c->driver_info().find(1)->value), 0);
}

TEST(Login, Refusals) {
    struct Case {
        Bytes reply;
        zoq::ErrorKind kind;
        std::string state, text;
    } cases[] = {
        {session_packet(Msg().c('A').i4(3).b), zoq::ErrorKind::Login, "3D000",
         "the database does not exist"},
        {session_packet(Msg().c('E').str("Error auth user...").b), zoq::ErrorKind::Login, "28000",
         "Error auth user..."},
        {{}, zoq::ErrorKind::Io, "08S01", "the server closed the connection"},
        {session_packet(Msg().c('X').b), zoq::ErrorKind::Protocol, "08S01",
         "protocol error: unexpected message 0x58 from the server"},
    };
    for (const auto &t : cases) {
        peer::Pair p;
        p.send(t.reply);
        // What was already written stays readable after the close, so the client first gets the
        // reply and then the end of the stream. In the case without a reply it meets that end at
        // once.
        p.close_agent();
        auto c = zoq::Connection::attach(p.client, quick());
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().kind, t.kind);
        EXPECT_EQ(c.error().sqlstate, t.state);
        EXPECT_EQ(c.error().text, t.text);
    }
}

TEST(Statements, PrepareExecuteFetchInPortions) {
    peer::Pair p;
    p.send(peer::login_ok());
    auto c = zoq::Connection::attach(p.client, quick());
    ASSERT_TRUE(c);
    // Prepare reply, then the execute reply with its first portion, then the
    // replies of the fetch that ends the cursor and of the one sent ahead of it.
    p.send(
        session_packet(Msg().c('P').c('D').i4(2).column("a", true).column("b", false).count(0).b));
    // After 'R' and 1 for a result with rows come the row count 3 and the first two rows.
    // rows_end(true) says that more rows are waiting, which is what makes a fetch worth sending.
    p.send(session_packet(Msg()
                              .c('R')
                              .c(1)
                              .count(3)
                              .c('T')
                              .integer(1)
                              .text("x")
                              .c('T')
                              .integer(2)
                              .null()
                              .rows_end(true)
                              .b));
    p.send(session_packet(Msg().c('T').integer(3).text("z").rows_end(false).b));
    p.send(session_packet(Msg().rows_end(false).b));  // the fetch sent ahead finds the end
    p.send(session_packet(Msg().count(0).b));         // the free at the end
    auto st = c->prepare("select a, b from t");
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_EQ(st->columns().size(), 2u);
    EXPECT_EQ(st->columns()[1].name, "b");
    // The false given for column "b" above makes it a VARCHAR; its nullable argument keeps the
    // default of true.
    EXPECT_TRUE(st->columns()[1].nullable);
    auto rs = st->execute();
    ASSERT_TRUE(rs) << rs.error().message();
    EXPECT_EQ(rs->rowcount(), 3);
    std::vector<std::string> seen;
    // Three rows and the end need four rounds. The bound of 10 keeps a result that never ends from
    // looping forever.
    for (int i = 0; i < 10; ++i) {
        auto row = rs->next();
        ASSERT_TRUE(row) << row.error().message();
        // A successful result without a row marks the end, unlike an error, which fails the
        // assertion above.
        if (!*row) {
            break;
        }
        seen.push_back(zoq::to_text((*row)->values[0]) + "|" + zoq::to_text((*row)->values[1]));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1|x", "2|NULL", "3|z"}));

    Bytes want = command_bytes(1, "zc1", 3, "select a, b from t", 0, 0);
    // The execute carries the portion size 2 and the column count 2, and '?' with a count of 0
    // follows as the empty parameter block.
    Bytes exec = command_bytes(1, "zc1", 5, "", 2, 2);
    want.insert(want.end(), exec.begin(), exec.end());
    want.insert(want.end(), {'?', 0, 0});
    // Two fetches go out although the answer to the first one ends the rows: the second is sent
    // before that end has been seen. The statement is still alive at this point, so its free is
    // not among the commands.
    Bytes fetch = command_bytes(1, "zc1", 2, "", 2, 2);
    want.insert(want.end(), fetch.begin(), fetch.end());
    want.insert(want.end(), fetch.begin(), fetch.end());
    EXPECT_EQ(contents(p.received()), want);
}

}  // namespace

namespace {

// A connected client whose agent side the test drives.
struct Attached : ::testing::Test {
    // Declared before the connection and so destroyed after it: the agent's end is still open
    // while the connection is torn down.
    peer::Pair p;
    zoq::Connection c;
    // A fatal failure in here makes the test framework skip the test body, so the tests can rely
    // on a logged-in connection.
    void SetUp() override {
        p.send(peer::login_ok());
        auto r = zoq::Connection::attach(p.client, quick());
        ASSERT_TRUE(r) << r.error().message();
        c = std::move(*r);
    }
    // Queues the reply in the socket. Replies are read in the order of these calls, so they must
    // be queued in the order in which the client sends its commands.
    void reply(const Msg &m) { p.send(session_packet(m.b)); }
};

TEST_F(Attached, StatusRepliesOfSettingCommands) {
    struct Case {
        Msg reply;
        bool ok;
        std::string state, text;
    } cases[] = {
        {Msg().count(0), true, "", ""},
        {Msg().diag('W', 0, 2, "01000", "careful").count(5), true, "", ""},
        {Msg().diag('E', 1, 1, "S1001",
                    "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported."),
         false, "S1001", "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported."},
        {Msg().diag('E', 1, 1, "", "Bad parameter receive..."), false, "",
         "Bad parameter receive..."},
    };
    for (const auto &t : cases) {
        // A warning in front of the count leaves the command successful, while an error ends the
        // reply with no count after it. The empty state travels as five zero bytes and has to come
        // back as an empty string.
        reply(t.reply);
        auto s = c.set_isolation(zoq::Isolation::RepeatableRead);
        EXPECT_EQ(bool(s), t.ok);
        if (!s) {
            EXPECT_EQ(s.error().kind, zoq::ErrorKind::Server);
            EXPECT_EQ(s.error().source, zoq::Source::Agent);
            EXPECT_EQ(s.error().code, 1);
            EXPECT_EQ(s.error().sqlstate, t.state);
            EXPECT_EQ(s.error().text, t.text);
        }
    }
    // An error reported by the agent fails one command but leaves the connection usable, as the
    // later rounds of the loop also need.
    EXPECT_TRUE(c.connected());
    Bytes want;
    // One command for each of the four cases. Repeatable read travels as mode 4 of command 24, and
    // connection-wide commands use statement 0 and the cursor name "N".
    for (int i = 0; i < 4; ++i) {
        Bytes one = command_bytes(0, "N", 24, "", 4, 0);
        want.insert(want.end(), one.begin(), one.end());
    }
    EXPECT_EQ(contents(p.received()), want);
}

TEST_F(Attached, SettingCommandsCarryTheirModes) {
    // One reply for each of the eight calls below, as each of them waits for its own.
    for (int i = 0; i < 8; ++i) {
        reply(Msg().count(0));
    }
    EXPECT_TRUE(c.set_autocommit(true));
    EXPECT_TRUE(c.set_autocommit(false));
    EXPECT_TRUE(c.set_read_only(true));
    EXPECT_TRUE(c.set_read_only(false));
    EXPECT_TRUE(c.commit());
    EXPECT_TRUE(c.rollback());
    EXPECT_TRUE(c.abort_execution());
    EXPECT_TRUE(c.abort());
    Bytes want;
    // The pairs follow the order of the calls. Autocommit uses 1 and 0 but read-only uses 1 and 2,
    // so a bool cannot be passed on unchanged for both. The first element names std::pair so that
    // the type of the list can be deduced.
    for (auto [code, a] :
         {std::pair{22, 1}, {22, 0}, {23, 1}, {23, 2}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}) {
        Bytes one = command_bytes(0, "N", code, "", a, 0);
        want.insert(want.end(), one.begin(), one.end());
    }
    EXPECT_EQ(contents(p.received()), want);
}

TEST_F(Attached, ParameterBlockLayout) {
    reply(Msg().c('P').c('D').i4(0).count(0));
    // The 0 after 'R' announces a result without rows, so the count of 1 stands for the rows
    // changed and no portion follows.
    reply(Msg().c('R').c(0).count(1));
    reply(Msg().count(0));
    auto st = c.prepare("update t set a=? where b=?");
    ASSERT_TRUE(st);
    // Without a given SQL type it is derived from the value: 4 for the integer, 8 for the double,
    // 11 for the date and 12 for the string. The null carries no value to derive one from and
    // names its type itself.
    std::vector<zoq::Param> params = {
        {std::int32_t{7}},
        {2.5},
        {zoq::DateTime{2024, 2, 29, 13, 5, 9, 0}},
        {std::string("ab")},
        {zoq::Null{}, zoq::sqltype::kChar},
        {std::string(""), 0, 2},
    };
    auto rs = st->execute(params);
    ASSERT_TRUE(rs) << rs.error().message();
    EXPECT_FALSE(rs->has_rows());
    EXPECT_EQ(rs->rowcount(), 1);

    Msg block;
    // The block gives the number of parameters, then for each one 'P', its mode, its SQL type and
    // its value. The mode is 1 except for the last parameter, which asks for 2.
    block.c('?').i2(6);
    block.c('P').i2(1).i2(4).c(' ').c(1).i4(7);
    // A double travels as its eight IEEE bytes, high half first: 2.5 is 1.25 times 2, giving the
    // exponent bits 0x400 and the fraction 0x4.
    block.c('P').i2(1).i2(8).c(' ').c(2).i4(0x40040000).i4(0);  // 2.5
    block.c('P').i2(1).i2(11).c(' ').c(3).i4(2024).i4(2).i4(29).i4(13).i4(5).i4(9).i4(0);
    block.c('P').i2(1).i2(12).c(' ').c(0).c(0).i4(2).raw("ab");
    // A null is the single byte 'N', whereas the empty string below is a present value with length
    // 0, so the two stay distinct.
    block.c('P').i2(1).i2(1).c('N');
    block.c('P').i2(2).i2(12).c(' ').c(0).c(0).i4(0);
    Bytes want = command_bytes(1, "zc1", 3, "update t set a=? where b=?", 0, 0);
    // No columns come back, so the last number is 0, while the portion size is still sent.
    Bytes exec = command_bytes(1, "zc1", 5, "", 2, 0);
    want.insert(want.end(), exec.begin(), exec.end());
    want.insert(want.end(), block.b.begin(), block.b.end());
    EXPECT_EQ(contents(p.received()), want);
}

TEST_F(Attached, ValuesOfEveryKind) {
    Msg rows;
    rows.c('R').c(1).count(0);
    // The high half 0xC0000000 has the sign bit set, which checks that the sign survives the way
    // back into a double.
    rows.c('T').c(' ').c(2).i4(0xC0000000).i4(0);  // -2.0
    rows.c('T').c(' ').c(3).i4(1999).i4(12).i4(31).i4(23).i4(59).i4(58).i4(0);
    rows.rows_end(false);
    // For a direct execute the column description is not closed by a count, as it is in the reply
    // to a prepare; the execute reply follows straight after it.
    p.send(session_packet(Msg().c('P').c('D').i4(1).column("v", false).b));  // execute direct
    reply(rows);
    reply(Msg().count(0));  // free
    auto rs = c.execute("select v from t");
    ASSERT_TRUE(rs) << rs.error().message();
    auto a = rs->next();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(std::get<double>((*a)->values[0]), -2.0);
    auto b = rs->next();
    ASSERT_TRUE(b && *b);
    EXPECT_EQ(zoq::to_text((*b)->values[0]), "1999-12-31 23:59:58");
    // The end of the rows is a success that holds no row, so both levels are checked.
    auto end = rs->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST_F(Attached, RowErrorsDoNotEndAFetchButOtherErrorsDo) {
    reply(Msg().c('P').c('D').i4(1).column("a", true).count(0));
    reply(
        Msg()
            .c('R')
            .c(1)
            .count(0)
            .diag('E', 1, 1, "", "The count of columns in the statement is less than is requested.")
            .c('T')
            .integer(4)
            .rows_end(true));
    reply(Msg().diag('E', 4500, 2, "S1000", "lost the cursor"));
    reply(Msg().count(0));  // close of the failed cursor
    reply(Msg().count(0));  // free
    auto st = c.prepare("select a from t");
    ASSERT_TRUE(st);
    auto rs = st->execute();
    ASSERT_TRUE(rs) << rs.error().message();
    // The error stands in front of the first row of a portion that goes on. It is therefore kept
    // as a diagnostic, already there before the first next(), and the row after it is still
    // delivered.
    ASSERT_EQ(rs->diagnostics().size(), 1u);
    auto r1 = rs->next();
    ASSERT_TRUE(r1 && *r1);
    EXPECT_EQ(std::get<std::int32_t>((*r1)->values[0]), 4);
    auto r2 = rs->next();
    // Here the error is the whole answer to the fetch, so it ends the result. The connection
    // itself stays usable.
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().code, 4500);
    EXPECT_EQ(r2.error().source, zoq::Source::Ingres);
    EXPECT_EQ(r2.error().sqlstate, "S1000");
    EXPECT_TRUE(c.connected());
}

// A fetch sent ahead is answered before anything else the client sends, so
// its answer must be read, kept or dropped wherever the client goes next.
enum class Next { ReadOn, CommitThenReadOn, CloseAfterFirst, ExecuteAgainAfterFirst };

// The replies are queued before the client sends its first command. A client that reads one answer
// too few or too many takes the wrong reply for a later command, which shows in the ids or in the
// commands.
struct AheadCase {
    const char *name;
    bool ahead;
    Next next;
    std::vector<Msg> replies;     // after the execute reply, in order
    std::vector<int> seen;        // the ids read
    std::vector<Bytes> commands;  // what the client sends after the execute
};

TEST(FetchAhead, AnswerIsKeptOrDroppedAndTheStreamStaysInStep) {
    // The last two numbers are the portion size 2 and the column count 1.
    const Bytes fetch = command_bytes(1, "zc1", 2, "", 2, 1);
    const Bytes close = command_bytes(1, "zc1", 1, "", 0, 0);
    const Bytes commit = command_bytes(0, "N", 6, "", 0, 0);
    // Freeing the statement (10) is separate from closing its cursor (1). A cursor whose rows have
    // ended needs no close, so several cases expect the free alone.
    const Bytes free_stmt = command_bytes(1, "zc1", 10, "", 0, 0);
    Bytes exec = command_bytes(1, "zc1", 5, "", 2, 1);
    exec.insert(exec.end(), {'?', 0, 0});
    auto rows = [](std::initializer_list<int> ids, bool more) {
        Msg m;
        for (int id : ids) {
            m.c('T').integer(id);
        }
        return m.rows_end(more);
    };
    // The first portion ends with "more", which is what lets the client send a fetch ahead when
    // that is switched on.
    auto executed = [&](std::initializer_list<int> ids) {
        Msg m = Msg().c('R').c(1).count(0);
        const Bytes portion = rows(ids, true).b;
        m.b.insert(m.b.end(), portion.begin(), portion.end());
        return m;
    };
    const Msg ok = Msg().count(0);
    const Msg lost = Msg().diag('E', 4500, 2, "S1000", "lost the cursor");
    // In "executed again", id 1 is read, the answer with id 3 is dropped and the cursor closed;
    // the new execute then gives 7 and 8. In "another command in between", the answer with 3 and 4
    // is kept while the commit is handled, and as it already shows the end, no second fetch is
    // sent. In "error in the answer", a second fetch is already under way, so its row 5 is dropped
    // and the cursor closed.
    const AheadCase cases[] = {
        {"read on to the end",
         true,
         Next::ReadOn,
         {rows({3}, false), rows({}, false), ok},
         {1, 2, 3},
         {fetch, fetch, free_stmt}},
        {"closed early",
         true,
         Next::CloseAfterFirst,
         {rows({3}, true), ok, ok},
         {1},
         {fetch, close, free_stmt}},
        {"closed after the agent ended the rows",
         true,
         Next::CloseAfterFirst,
         {rows({}, false), ok},
         {1},
         {fetch, free_stmt}},
        {"executed again before the answer was read",
         true,
         Next::ExecuteAgainAfterFirst,
         {rows({3}, true), ok, executed({7}), rows({8}, false), rows({}, false), ok},
         {1, 7, 8},
         {fetch, close, exec, fetch, fetch, free_stmt}},
        {"another command in between",
         true,
         Next::CommitThenReadOn,
         {rows({3, 4}, false), ok, ok},
         {1, 2, 3, 4},
         {fetch, commit, free_stmt}},
        {"error in the answer",
         true,
         Next::ReadOn,
         {lost, rows({5}, true), ok, ok},
         {1, 2},
         {fetch, fetch, close, free_stmt}},
        {"ahead switched off",
         false,
         Next::CommitThenReadOn,
         {ok, rows({3}, false), ok},
         {1, 2, 3},
         {commit, fetch, free_stmt}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        peer::Pair p;
        p.send(peer::login_ok());
        zoq::ConnectOptions o = quick();
        o.fetch_ahead = tc.ahead;
        auto c = zoq::Connection::attach(p.client, o);
        ASSERT_TRUE(c);
        p.send(session_packet(Msg().c('P').c('D').i4(1).column("a", true).count(0).b));
        p.send(session_packet(executed({1, 2}).b));
        // Queued behind the prepare and execute replies, in the order in which the client is
        // expected to ask for them.
        for (const auto &m : tc.replies) {
            p.send(session_packet(m.b));
        }
        std::vector<int> seen;
        {
            // The statement and its result live in this inner block, so both are gone, and the
            // free has been sent, before the commands are compared below.
            auto st = c->prepare("select a from t");
            ASSERT_TRUE(st) << st.error().message();
            auto rs = st->execute();
            ASSERT_TRUE(rs) << rs.error().message();
            if (tc.next == Next::CommitThenReadOn) {
                // With a fetch sent ahead, its answer stands in the stream before the commit's.
                // The client has to read and keep that answer first.
                ASSERT_TRUE(c->commit());
            }
            for (;;) {
                auto r = rs->next();
                if (!r) {
                    EXPECT_EQ(r.error().code, 4500);
                    break;
                }
                if (!*r) {
                    break;
                }
                seen.push_back(std::get<std::int32_t>((**r).values[0]));
                // The special steps below belong to the moment after the first row, when one row
                // of the portion is still unread.
                if (seen.size() > 1) {
                    continue;
                }
                if (tc.next == Next::CloseAfterFirst) {
                    ASSERT_TRUE(rs->close());
                    break;
                }
                if (tc.next == Next::ExecuteAgainAfterFirst) {
                    // The new execute runs while the old result is still open with unread rows.
                    // The loop then goes on with the new result, so ids 2 and 3 are not seen.
                    auto again = st->execute();
                    ASSERT_TRUE(again) << again.error().message();
                    *rs = std::move(*again);
                }
            }
        }
        EXPECT_EQ(seen, tc.seen);
        // The login adds nothing to the expected bytes, because attach reads the agent's answer
        // without sending a command.
        Bytes want = command_bytes(1, "zc1", 3, "select a from t", 0, 0);
        want.insert(want.end(), exec.begin(), exec.end());
        for (const auto &cmd : tc.commands) {
            want.insert(want.end(), cmd.begin(), cmd.end());
        }
        EXPECT_EQ(contents(p.received()), want);
        EXPECT_TRUE(c->connected());
    }
}

TEST_F(Attached, ExecuteDirectReadsBothErrorsOfOneReply) {
    reply(Msg()
              .diag('E', 2117, 2, "S1000", "no such table")
              .diag('E', 1, 1, "", "Bad parameter receive..."));
    reply(Msg().count(0));  // free
    auto rs = c.execute("select * from nowhere");
    ASSERT_FALSE(rs);
    // The code is that of the first error, while the text joins both with a semicolon. Reading
    // just the first would leave the second in the stream as the answer to the next command.
    EXPECT_EQ(rs.error().code, 2117);
    EXPECT_EQ(rs.error().text, "no such table; Bad parameter receive...");
    reply(Msg().count(0));
    EXPECT_TRUE(c.commit()) << "the stream stays in step";
}

TEST_F(Attached, CatalogAndTypeInformation) {
    // The reply has no column description, so the five columns checked below are supplied by the
    // client itself.
    reply(Msg().count(1).c('T').null().text("me").text("t").text("TABLE").null().rows_end(false));
    reply(Msg().count(0));  // free
    {
        // In a C++ literal this is a, one backslash and an underscore. The expected bytes below
        // hold two backslashes, so the client doubles it before sending.
        auto rs = c.tables("", "a\\_", "%", "");
        ASSERT_TRUE(rs) << rs.error().message();
        ASSERT_EQ(rs->columns().size(), 5u);
        EXPECT_EQ(rs->columns()[2].name, "TABLE_NAME");
        auto row = rs->next();
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(std::get<std::string>((*row)->values[3]), "TABLE");
    }
    Msg ti;
    // These six values, the six numbers of the loop and the seven that follow make up the 19
    // columns. The count of 11 is a number of its own, not the number of rows in the reply, which
    // is one.
    ti.count(11).c('T').text("INTEGER").integer(4).integer(10).null().null().null();
    for (int v : {1, 0, 2, 0, 0, 0}) {
        ti.integer(v);
    }
    ti.text("INTEGER").integer(0).integer(0).integer(4).null().integer(10).null();
    ti.rows_end(false);
    reply(ti);
    // The result of tables() has ended with its block, so its free goes out first. Type
    // information runs as statement 0 and has no free, so no further reply is queued.
    auto types = c.type_info(4);
    ASSERT_TRUE(types) << types.error().message();
    EXPECT_EQ(types->rowcount(), 11);
    auto row = types->next();
    ASSERT_TRUE(row && *row);
    ASSERT_EQ((*row)->values.size(), 19u);
    EXPECT_TRUE(zoq::is_null((*row)->values[3]));

    Msg want;
    want.b = command_bytes(1, "zc1", 12, "", 2, 5);
    // Four arguments follow the command, as a two-byte count and zero-terminated texts.
    want.i2(4).str("").str("a\\\\_").str("%").str("");
    Bytes free_cmd = command_bytes(1, "zc1", 10, "", 0, 0);
    want.b.insert(want.b.end(), free_cmd.begin(), free_cmd.end());
    Bytes tinfo = command_bytes(0, "N", 19, "", 2, 19);
    want.b.insert(want.b.end(), tinfo.begin(), tinfo.end());
    // The type number is sent as the text "4", like any other argument.
    want.i2(1).str("4");
    EXPECT_EQ(contents(p.received()), want.b);
}

// ---- Packets -----------------------------------------------------------------

TEST(Packets, CompressedAndPlainAreReadAlike) {
    Msg big;
    big.c('A').i4(0).c('G').i4(100);
    for (int i = 0; i < 100; ++i) {
        // A '4' item holds a four-byte number, so item 99 comes back as 99 * 3 = 297.
        big.i2(i).c('4').i4(i * 3);
    }
    big.c('C');
    // The content is the same 711 bytes both times, and the flag decides whether it is packed, so
    // any difference must come from unpacking.
    for (bool compressed : {false, true}) {
        peer::Pair p;
        p.send(session_packet(big.b, 0, compressed));
        auto c = zoq::Connection::attach(p.client, quick());
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_EQ(c->driver_info().items.size(), 100u);
        EXPECT_EQ(std::get<std::int32_t>(c->driver_info().find(99)->value), 297);
    }
}

// A row is decoded in place when its packet holds all of it and value by
// value when it goes on in the next packet: both must give the same values,
// and the same error for a value of no known kind.
TEST(Packets, RowsReadAlikeWhereverAPacketEnds) {
    Msg row;
    row.c('T').null().text("abc").integer(-7).c(' ').c(2).i4(0x40040000).i4(0);  // 2.5
    row.c(' ').c(3).i4(1999).i4(12).i4(31).i4(23).i4(59).i4(58).i4(7).text("");
    const zoq::Expect expect{zoq::Phase::Command, zoq::Completion::RowsEnd, 6};
    const std::vector<zoq::Value> want = {zoq::Null{},
                                          std::string("abc"),
                                          std::int32_t{-7},
                                          2.5,
                                          zoq::DateTime{1999, 12, 31, 23, 59, 58, 7},
                                          std::string()};
    // The second value has the unknown kind 9. It is reached before the row turns out to have
    // fewer than the six expected columns, so the kind is what gets reported.
    Msg odd;
    odd.c('T').integer(1).c(' ').c(9).i4(0);
    for (const Msg *m : {&row, &odd}) {
        // With cut 0 the row lies in one packet; any other cut splits it in two, also inside a
        // number or a text. The cut stays below the size, so the second packet has at least one
        // byte.
        for (std::size_t cut = 0; cut < m->b.size(); ++cut) {
            SCOPED_TRACE(cut);
            peer::Pair p;
            zoq::Channel ch(p.client);
            if (cut > 0) {
                p.send(session_packet(Bytes(m->b.begin(), m->b.begin() + cut)));
            }
            p.send(session_packet(Bytes(m->b.begin() + cut, m->b.end())));
            auto got = ch.read(expect);
            if (m == &odd) {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error().text, "protocol error: unknown value kind 9");
                continue;
            }
            ASSERT_TRUE(got) << got.error().message();
            auto *r = std::get_if<zoq::Row>(&*got);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->values, want);
            // The recorded bytes are the content alone, joined across both packets without their
            // headers.
            EXPECT_EQ(ch.last_raw(), m->b);
        }
    }
}

TEST(Packets, LargeBlocksAreSentCompressed) {
    peer::Pair p;
    zoq::Channel ch(p.client);
    std::string sql(600, 'x');
    // put_command just fills the stream's buffer; the packet goes out with the flush.
    zoq::put_command(ch.stream(), zoq::Command{1, "N", 3, sql, 0, 0});
    ASSERT_TRUE(ch.stream().flush());
    Bytes wire = p.received();
    ASSERT_GT(wire.size(), 5u);
    EXPECT_EQ(wire[4], '1');
    // The length counts the compressed bytes that follow the 5-byte header, not the size after
    // unpacking.
    EXPECT_EQ(std::size_t(wire[0]) << 8 | wire[1], wire.size() - 5);
    // Unpacked, the command is 612 bytes: 600 for the text, its terminator and 11 for the other
    // fields, which stays within the 700 given here.
    auto content = testsupport::inflate(Bytes(wire.begin() + 5, wire.end()), 700);
    ASSERT_TRUE(content) << "the payload is not a zlib stream";
    EXPECT_EQ(*content, command_bytes(1, "N", 3, sql, 0, 0));
    EXPECT_EQ((wire[2] << 8 | wire[3]), 1) << "first packet id";
}

TEST(Packets, MultiByteValuesNeverStraddle) {
    struct Case {
        // A packet holds up to 30208 bytes, but a four-byte number moves to the next one as soon
        // as it would fill the packet to the last byte. After 30204 bytes it moves, as 30204 + 4 =
        // 30208; after 30203 it stays and gives a packet of 30207.
        std::size_t before;
        std::size_t first_packet;
    } cases[] = {{30207, 30207}, {30204, 30204}, {30203, 30207}};
    for (const auto &t : cases) {
        peer::Pair p;
        zoq::Channel ch(p.client);
        // Without compression the lengths in the headers show directly where the content was cut.
        ch.stream().compress = false;
        ch.stream().put_bytes(std::string(t.before, 'a'));
        ch.stream().put_int4(0x01020304);
        ASSERT_TRUE(ch.stream().flush());
        Bytes wire = p.received();
        ASSERT_GE(wire.size(), 5u);
        EXPECT_EQ(std::size_t(wire[0]) << 8 | wire[1], t.first_packet) << t.before;
        // One header of 5 bytes when the number stayed in the first packet, two when it moved on:
        // 30203 + 4 + 5 = 30212, but 30204 + 4 + 10 = 30218.
        EXPECT_EQ(wire.size(), t.before + 4 + (t.first_packet == t.before + 4 ? 5 : 10));
    }
}

TEST(Packets, ByteRunsAreCutIntoFullPackets) {
    peer::Pair p;
    zoq::Channel ch(p.client);
    ch.stream().compress = false;
    // The socket may not hold 70000 bytes at once, and the flush would then block for good, so
    // another thread has to read while it writes.
    std::thread reader([&] {
        Bytes wire;
        // 70000 bytes need three packets, two of 30208 and one of 9584, and so 15 header bytes.
        // received() returns nothing after 2 silent seconds, which ends the loop if bytes are
        // missing.
        while (wire.size() < 70000 + 15) {
            Bytes more = p.received();
            if (more.empty()) {
                break;
            }
            wire.insert(wire.end(), more.begin(), more.end());
        }
        EXPECT_EQ(std::size_t(wire[0]) << 8 | wire[1], 30208u);
        EXPECT_EQ(contents(wire), Bytes(70000, 'b'));
    });
    ch.stream().put_bytes(std::string(70000, 'b'));
    EXPECT_TRUE(ch.stream().flush());
    // Joined before the function ends, because the thread works on the local socket pair.
    reader.join();
}

TEST(Packets, MalformedPacketsAreRefused) {
    // No content follows this header or the next one, so both have to be refused by their length
    // alone. Waiting for the content would end in a timeout, which is a different error kind.
    Bytes too_big = {0x7b, 0xf6, 0, 0, '0'};  // 31734
    Bytes top_bit = {0x80, 0x01, 0, 0, '0'};
    // The '1' marks the three bytes as compressed, but they are no zlib stream.
    Bytes bad_zlib = {0, 3, 0, 0, '1', 1, 2, 3};
    // One byte more than a full packet of 30208. It is small while compressed, so the limit has to
    // be applied to the unpacked size as well.
    Bytes inflated(30209, 'q');
    Bytes overflow = session_packet(inflated, 0, true);
    for (const Bytes &b : {too_big, top_bit, bad_zlib, overflow}) {
        peer::Pair p;
        p.send(b);
        zoq::Transport t(p.client, zoq::Timeouts{std::chrono::milliseconds(2000)});
        auto r = t.recv_packet();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, zoq::ErrorKind::Protocol);
    }
}

TEST(Packets, PacketIdsComeBackUnchanged) {
    peer::Pair p;
    // This id has its top bit set and would come back negative if it passed through a signed
    // 16-bit number.
    p.send(session_packet(Msg().c('C').i4(1).b, 0x8123));
    zoq::Channel ch(p.client);
    auto m = ch.read(zoq::Expect{});
    ASSERT_TRUE(m);
    EXPECT_EQ(ch.stream().last_received_id(), 0x8123);
    EXPECT_EQ(ch.last_raw(), (Bytes{'C', 0, 0, 0, 1}));
}

TEST(Packets, RawBytesAreKeptOnlyWhileRecording) {
    peer::Pair p;
    p.send(session_packet(Msg().c('C').i4(1).b, 1));
    p.send(session_packet(Msg().c('C').i4(2).b, 2));
    zoq::Channel ch(p.client);
    // The switch works from one read to the next: the first message is still decoded in full but
    // leaves no raw bytes, and the second is recorded without the first in front of it.
    ch.stream().record_raw = false;
    auto first = ch.read(zoq::Expect{});
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<zoq::Count>(*first).n, 1);
    EXPECT_TRUE(ch.last_raw().empty());
    ch.stream().record_raw = true;
    auto second = ch.read(zoq::Expect{});
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<zoq::Count>(*second).n, 2);
    EXPECT_EQ(ch.last_raw(), (Bytes{'C', 0, 0, 0, 2}));
}

TEST(Packets, TimeoutWhenTheAgentIsSilent) {
    peer::Pair p;
    zoq::ConnectOptions o;
    // Nothing is sent and the agent's end stays open, so the client sees neither data nor an end
    // of stream, and only this limit can end the wait.
    o.timeouts.io = std::chrono::milliseconds(100);
    auto c = zoq::Connection::attach(p.client, o);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, zoq::ErrorKind::Timeout);
    EXPECT_EQ(c.error().sqlstate, "HYT00");
}

}  // namespace

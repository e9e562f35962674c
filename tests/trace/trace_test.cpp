// Recorded traces of whole exchanges with the real agent: each request goes
// out as one packet, and each reply must arrive as exactly the packets
// written down here: the packet id of the last request, plain below 512
// content bytes and a zlib stream from 512 on, and the content, byte for
// byte, given as a table of typed values.
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "client/zoq_client.h"
#include "tests/agent/agent_harness.h"
#include "tests/support/bytes.h"
#include "tests/trace/wire_items.h"

namespace trace {
namespace {

using namespace std::chrono_literals;

// Command codes as the client sends them.
enum : int {
    kCloseCursor = 1,
    kFetch = 2,
    kPrepare = 3,
    kExecuteDirect = 4,
    kExecute = 5,
    kCommit = 6,
    kRollback = 7,
    kTables = 12,
    kColumns = 14,
    kPrimaryKeys = 17,
    kTypeInfo = 19,
    kAutocommit = 22,
    kAccessMode = 23,
    kIsolation = 24,
};

// ---- The login reply -----------------------------------------------------

struct InfoEntry {
    // Written as int2 ahead of the type character. The ids are not in ascending order on the wire,
    // so an entry's place in the table matters as much as its id.
    int id;
    char type;  // '2' int2, '4' int4, 's' text
    // Read for types '2' and '4'; a text entry leaves it 0.
    std::int32_t number;
    // Must not be null for an 's' entry, because info_item() builds a std::string from it. An
    // empty text is written as "" and travels with length 0.
    const char *text;
};

// The table is in wire order: login_reply() emits the entries as they stand and takes the count
// from the array's size. Adding, removing or moving an entry changes the bytes that each
// successful login in these tests must match.
constexpr InfoEntry kDriverInfo[] = {
    {20, 's', 0, "N"},          {19, 's', 0, "N"},           {1, '2', 0, nullptr},
    {86, '4', 0, nullptr},      {82, '4', 0, nullptr},       {87, 's', 0, "Y"},
    {22, '2', 0, nullptr},      {53, '4', 0, nullptr},       {54, '4', 0, nullptr},
    {55, '4', 0, nullptr},      {56, '4', 0, nullptr},       {57, '4', 0, nullptr},
    {58, '4', 0, nullptr},      {59, '4', 0, nullptr},       {60, '4', 0, nullptr},
    {61, '4', 0, nullptr},      {71, '4', 0, nullptr},       {62, '4', 0, nullptr},
    {63, '4', 0, nullptr},      {64, '4', 0, nullptr},       {65, '4', 0, nullptr},
    {66, '4', 0, nullptr},      {67, '4', 0, nullptr},       {68, '4', 0, nullptr},
    {69, '4', 0, nullptr},      {70, '4', 0, nullptr},       {48, '4', 0, nullptr},
    {74, '2', 2, nullptr},      {23, '2', 1, nullptr},       {24, '2', 1, nullptr},
    {17, 's', 0, "Ingres"},     {18, 's', 0, "1.2"},         {26, '4', 8, nullptr},
    {27, 's', 0, "N"},          {8, '4', 1, nullptr},        {81, '4', 11, nullptr},
    {88, '2', 2, nullptr},      {28, '2', 2, nullptr},       {29, 's', 0, "\""},
    {89, 's', 0, ""},           {113, 's', 0, "Y"},          {78, '4', 0, nullptr},
    {112, '4', 2000, nullptr},  {108, '4', 2000, nullptr},   {30, '2', 32, nullptr},
    {97, '2', 300, nullptr},    {98, '2', 300, nullptr},     {99, '2', 300, nullptr},
    {100, '2', 300, nullptr},   {101, '2', 300, nullptr},    {31, '2', 32, nullptr},
    {102, '4', 0, nullptr},     {32, '2', 32, nullptr},      {33, '2', 32, nullptr},
    {34, '2', 32, nullptr},     {104, '4', 2000, nullptr},   {103, 's', 0, "N"},
    {105, '4', 30000, nullptr}, {35, '2', 300, nullptr},     {106, '2', 30, nullptr},
    {107, '2', 32, nullptr},    {36, 's', 0, "N"},           {37, 's', 0, "Y"},
    {111, 's', 0, "Y"},         {75, '2', 1, nullptr},       {85, '2', 0, nullptr},
    {49, '4', 93513, nullptr},  {15, '2', 1, nullptr},       {73, 's', 0, "N"},
    {115, '4', 87, nullptr},    {90, 's', 0, "Y"},           {38, 's', 0, "F"},
    {39, 's', 0, "Username"},   {91, '4', 31, nullptr},      {40, 's', 0, "procedure"},
    {21, 's', 0, "Y"},          {114, '2', 1, nullptr},      {41, 's', 0, "."},
    {42, 's', 0, ""},           {92, '4', 0, nullptr},       {93, '2', 2, nullptr},
    {11, 's', 0, "N"},          {43, '4', 9, nullptr},       {44, '4', 3, nullptr},
    {14, 's', 0, "\\"},         {13, 's', 0, "INGRES"},      {94, 's', 0, "@#$"},
    {83, '4', 0, nullptr},      {50, '4', 3151445, nullptr}, {95, '4', 31, nullptr},
    {51, '4', 7, nullptr},      {45, 's', 0, "TABLE"},       {109, '4', 0, nullptr},
    {110, '4', 0, nullptr},     {52, '4', 138723, nullptr},  {46, '2', 2, nullptr},
    {72, '4', 15, nullptr},     {96, '4', 3, nullptr},
};

// Writes the id, the type character and the value. An entry such as {18, 's', 0, "1.2"} becomes
// int2(18), 's', int4(3) and the three characters; {74, '2', 2, nullptr} becomes int2(74), '2',
// int2(2). Any type other than '2' and '4' is treated as text.
Item info_item(const InfoEntry &e) {
    switch (e.type) {
        case '2':
            return seq({int2(e.id), chr('2'), int2(e.number)});
        case '4':
            return seq({int2(e.id), chr('4'), int4(e.number)});
        default: {
            // The length sent ahead of the characters is the length of this string, so the
            // expected count cannot drift from the text in the table.
            const std::string text = e.text;
            return seq(
                {int2(e.id), chr('s'), int4(static_cast<std::int32_t>(text.size())), run(text)});
        }
    }
}

// An accepted login is 'A' with status 0, then 'G' with the entry count and the entries, and 'C'
// as the end mark. A refused database gives 'A' with status 3 and nothing after it, as the
// refused-login test expects.
Items login_reply() {
    Items reply{chr('A'), int4(0), chr('G'),
                int4(static_cast<std::int32_t>(std::size(kDriverInfo)))};
    for (const auto &e : kDriverInfo) {
        reply.push_back(info_item(e));
    }
    reply.push_back(chr('C'));
    return reply;
}

// ---- Checking packets ----------------------------------------------------

std::string hex_window(const Bytes &b, std::size_t at) {
    std::string out;
    // The subtraction is guarded because the index is unsigned: for at = 3 it would wrap round to
    // a huge value, so the window starts at 0 instead.
    const std::size_t from = at > 8 ? at - 8 : 0;
    // Shows up to 8 bytes before the difference and 16 from it on: for at = 10 these are bytes 2
    // to 25. When the packet ends at or before `at`, only the bytes ahead of it appear and none is
    // bracketed.
    for (std::size_t i = from; i < b.size() && i < at + 16; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, i == at ? "[%02x]" : " %02x", b[i]);
        out += buf;
    }
    return out;
}

// Text for a failed comparison. When one side is a prefix of the other, the position is the length
// of the shorter one: 10 bytes expected and 7 equal ones received report byte 7, and the window of
// the received bytes then has no bracketed byte.
std::string difference(const Bytes &expected, const Bytes &actual) {
    std::size_t at = 0;
    // Both bounds are checked before the bytes are compared, since a wrong packet may be shorter
    // or longer than the expected one.
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    return "sizes " + std::to_string(expected.size()) + " expected, " +
           std::to_string(actual.size()) + " actual; first difference at byte " +
           std::to_string(at) + "\n  expected:" + hex_window(expected, at) +
           "\n  actual:  " + hex_window(actual, at);
}

// One request and the packets of its reply.
struct Step {
    // Label put into the failure messages, to tell the steps of a long play() apart.
    std::string what;
    Items request;
    // One element per expected packet, in order of arrival. How values are grouped here is part of
    // the check: the same bytes spread over a different number of packets fail.
    std::vector<Items> reply;
};

// Fixture for one session, or several in turn, with a real agent. start() launches it, send() and
// expect_packet() exchange packets and share the id of the last request, and finish() closes the
// session and checks the exit. googletest builds a new fixture for each test, so installation,
// agent and packet ids start afresh.
class AgentTrace : public ::testing::Test {
  protected:
    void start(const agent_test::EnvOverrides &env = {}) {
        agent_ = agent_test::start_agent(inst_, env);
        // A failed ASSERT leaves only start(), not the test that called it; transport_ then stays
        // unset, and callers look at HasFatalFailure() before they go on.
        ASSERT_GE(agent_.fd, 0);
        transport_ = std::make_unique<zoq::Transport>(agent_.fd, zoq::Timeouts{10s});
    }

    // The client leaves: nothing may still be on its way, and the agent ends
    // with the expected exit status.
    void finish(int expected_exit) {
        // Lets finish() run twice. A test that has already checked its own exit status leaves no
        // transport, so the call from TearDown() does nothing; the same holds when the agent could
        // not be started.
        if (!transport_) {
            return;
        }
        // Only the sending side is closed. The agent sees the end of its input, while the test can
        // still read whatever the agent sends until it closes the connection.
        shutdown(transport_->fd(), SHUT_WR);
        EXPECT_TRUE(agent_test::read_until_close(transport_->fd(), 10000).empty())
            << "the agent sent bytes that no reply accounts for";
        // Checked after the connection has been read to its end, so surplus output is reported
        // separately from a wrong exit status.
        EXPECT_EQ(agent_test::wait_exit(agent_.pid), expected_exit);
        // Marks the session as over for the next finish() and makes room for another start().
        transport_.reset();
    }

    // googletest calls this after a failed test body too, so a test that does not call finish()
    // itself also requires a quiet connection and exit status 0.
    void TearDown() override { finish(0); }

    // Sends the request as one packet; the ids cross 0x8000 on the way.
    void send(const Items &request) {
        // The id is kept before the counter moves, because the reply has to repeat it. The first
        // three packets carry 0x7ffe, 0x7fff and 0x8000, so a test with three sends already covers
        // an id whose top bit is set.
        last_id_ = next_id_++;
        ASSERT_TRUE(transport_->send_packet(encode(request), last_id_, true).ok());
    }

    // The next packet must carry exactly `content`.
    void expect_packet(const Items &content, const std::string &what) {
        expect_packet(encode(content), what);
    }

    void expect_packet(const Bytes &want, const std::string &what) {
        // Without a packet there is nothing to compare, hence the ASSERT that follows. The checks
        // after it are EXPECTs, so one bad packet reports its id, content and type together.
        auto p = transport_->recv_packet();
        ASSERT_TRUE(p.ok()) << what << ": " << p.error().message();
        EXPECT_EQ(p->id, last_id_) << what;
        EXPECT_TRUE(p->content == want) << what << ": " << difference(want, p->content);
        // The type follows from the uncompressed size: 511 bytes must arrive plain as '0', 512
        // bytes compressed as '1'.
        const char type = want.size() >= zoq::wire::kCompressMin ? '1' : '0';
        EXPECT_EQ(p->type, type) << what;
        // The compressor's bytes may differ from zlib's own; zlib must take
        // them as one stream of the same content.
        if (type == '1') {
            EXPECT_TRUE(testsupport::inflate(p->payload, zoq::wire::kMaxBlock) == want)
                << what << ": not a zlib stream of the content";
        }
    }

    // Works in lockstep: each reply is read completely before the next request goes out, which is
    // what ties a packet to its request through last_id_. A packet with wrong content is reported
    // and the play goes on; a failed send or receive stops it.
    void play(const std::vector<Step> &steps) {
        for (const auto &s : steps) {
            send(s.request);
            // A request that was not sent gets no reply, so waiting for one would only run into
            // the timeout.
            if (HasFatalFailure()) {
                return;
            }
            for (const auto &packet : s.reply) {
                expect_packet(packet, s.what);
            }
            // After a missing packet the later replies could no longer be matched to their steps.
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    // The agent sends its login reply unasked, right after the start, so it is expected here
    // without a send() and with packet id 0.
    void login() {
        start();
        if (!HasFatalFailure()) {
            expect_packet(login_reply(), "login reply");
        }
    }

    // Declared ahead of agent_ and transport_, and so destroyed after them.
    agent_test::Installation inst_;
    agent_test::Agent agent_;
    // Null when no session is open; finish() relies on that.
    std::unique_ptr<zoq::Transport> transport_;
    std::uint16_t next_id_ = 0x7ffe;
    std::uint16_t last_id_ = 0;  // the login reply goes out before any request
};

// Execute direct of a statement without rows, with its parameters.
Step no_rows(const std::string &what, const std::string &sql, Items params, int affected) {
    // Execute direct answers in a single packet: a description with 0 columns, then 'R' with 0 for
    // a statement without rows, then the affected count. That is 1 for an insert of one row and 0
    // for a create table. Statements that return rows have 1 after the 'R'.
    return {what,
            {command(kExecuteDirect, 15, "N", "", 10, 0), str(sql), param_block(std::move(params))},
            {{chr('P'), chr('D'), int4(0), chr('R'), chr(0), row_count(affected)}}};
}

// A session command answered by the status reply alone.
Step setting(const std::string &what, int code, int int_a) {
    // The setting travels in int_a, for example 0 or 1 for autocommit and 8 for serializable;
    // commit and rollback pass 0.
    return {what, {command(code, 0, "N", "", int_a, 0)}, {{row_count(0)}}};
}

// v is the one column without "not null". It is therefore the one described with 'N' in the select
// test, and the one that may hold the NULL of row 2.
const std::string kCreateSample =
    "create table sample (id integer not null, f float not null, "
    "c char(4) not null, v varchar(20), d date not null)";

// One row of the sample table, as inserted and as it comes back.
struct SampleRow {
    int id;
    double f;
    std::string c;
    const char *v;  // nullptr: NULL
    int year, month, day, hour, minute, second;
};

// The select test picks expected rows by index, and the ids run from 1, so kSample[n] has id n +
// 1. Row 2 has a NULL and row 4 an empty string in v, which must come back as different values.
const SampleRow kSample[] = {
    {1, 0.5, "abcd", "one", 1999, 3, 21, 10, 20, 30},
    {2, -1.25, "efgh", nullptr, 2000, 1, 1, 0, 0, 0},
    {3, 1e10, "ijkl", "three", 2026, 12, 22, 23, 59, 58},
    {4, 3.0, "mnop", "", 1970, 6, 5, 6, 7, 8},
    {5, 2.75, "qrst", "five", 2001, 10, 11, 12, 13, 14},
};

// The parameters carry the same SQL type codes as the column descriptions: 1 for c and 12 for v,
// also when v is NULL. The timestamp is sent with a last part of 500 that sample_row() does not
// expect back, so the test also pins down that the date column returns whole seconds.
Step insert_sample(const SampleRow &r) {
    return no_rows("insert of row " + std::to_string(r.id),
                   "insert into sample (id, f, c, v, d) values (?, ?, ?, ?, ?)",
                   {param_int(r.id), param_double(r.f), param_text(1, r.c),
                    r.v ? param_text(12, r.v) : param_null(12),
                    param_timestamp(r.year, r.month, r.day, r.hour, r.minute, r.second, 500)},
                   1);
}

// The values follow the select list id, f, c, v, d; a change of that order in the query has to be
// made here as well.
Item sample_row(const SampleRow &r) {
    return seq({chr('T'), int_value(r.id), double_value(r.f), text_value(r.c),
                r.v ? text_value(r.v) : null_value(),
                date_value(r.year, r.month, r.day, r.hour, r.minute, r.second)});
}

TEST_F(AgentTrace, LoginIsAcceptedWithTheDriverInformationInOnePacket) {
    // The rest of the check is in TearDown(): no second packet may follow the login reply, and an
    // agent that got no request must exit with 0.
    login();
}

// A request may come in several packets, compressed ones among them, and a
// string may straddle two; the reply carries the id of the last one.
TEST_F(AgentTrace, RequestInSeveralPacketsIsAnsweredWithTheLastId) {
    login();
    // Sixty columns make the statement 801 bytes long. Without its first nine bytes it still has
    // 792, so the second packet stays above the 512-byte limit for compression.
    std::string columns;
    for (int i = 0; i < 60; ++i) {
        columns += ", c" + std::to_string(i) + " integer";
    }
    const std::string sql = "create table split (id integer" + columns + ")";
    ASSERT_GE(sql.size(), zoq::wire::kCompressMin);
    // The first packet stops in the middle of a word, after "create ta", and the string is
    // completed by str() in the next one. No reply is read between the three sends, because the
    // request is complete only with its parameter block.
    send({command(kExecuteDirect, 1, "N", "", 10, 0), run(sql.substr(0, 9))});
    send({str(sql.substr(9))});
    send({param_block({})});
    expect_packet({chr('P'), chr('D'), int4(0), chr('R'), chr(0), row_count(0)}, "create table");
}

TEST_F(AgentTrace, RefusedLoginIsAnsweredAndTheAgentEnds) {
    // An unknown database and an unknown user are refused in different forms: the first with a
    // status number after 'A', the second with a message after 'E'.
    const struct {
        const char *variable;
        const char *value;
        Items reply;
    } cases[] = {
        {"ZOQ_DATABASE", "nosuchdb", {chr('A'), int4(3)}},
        {"ZOQ_USERID", "nobody", {chr('E'), str("Error auth user...")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        start({{c.variable, c.value}});
        expect_packet(c.reply, "refused login");
        // Has to come before the next start(), which replaces agent and transport. It also takes
        // the place of the exit check in TearDown(), which would expect 0 instead of 255.
        finish(255);
    }
}

TEST_F(AgentTrace, SelectIsDescribedThenExecutedAndFetchedInPortions) {
    login();
    std::vector<Step> steps{no_rows("create table", kCreateSample, {}, 0)};
    for (const auto &r : kSample) {
        steps.push_back(insert_sample(r));
    }
    // With ids 1 to 5 the parameter decides how many rows remain: 1 leaves four, 3 leaves two and
    // 4 leaves one. The steps below depend on these counts.
    const char *select = "select id, f, c, v, d from sample where id > ? order by id";
    // Kept as one Item so that it can stand inside the reply of the prepare step, in the same
    // packet as the status that follows it.
    const Item description = seq({
        chr('P'),
        chr('D'),
        int4(5),
        //     name SQL type  type name  buflen money null size digits search unsigned
        column("id", 4, "INTEGER", 4, 0, ' ', 10, 0, 2, 0),
        column("f", 8, "FLOAT", 8, 0, ' ', 15, 0, 2, 0),
        column("c", 1, "CHAR", 4, 0, ' ', 4, 0, 3, 1),
        column("v", 12, "VARCHAR", 20, 0, 'N', 20, 0, 3, 1),
        column("d", 11, "DATE", 16, 0, ' ', 19, 0, 2, 1),
    });
    const std::string too_few = "The count of columns in the statement is less than is requested.";
    // Run with 0.0 and id > 2, it touches rows 3, 4 and 5, hence the expected count of 3, and
    // leaves f unchanged, so the rows fetched afterwards still equal kSample.
    const char *update = "update sample set f = f + ? where id > ?";
    // The last two command arguments are the row limit and the number of columns wanted. With id >
    // 1 and limit 3, execute returns rows 2 to 4 and rows_end(true); the next fetch gives row 5
    // and rows_end(false), as the rows ran out before its limit of 10. Asking for 6 of 5 columns
    // fails once per row: id > 3 with limit 2 yields two errors, and as an error ends its packet,
    // the reply takes three packets.
    steps.insert(
        steps.end(),
        {
            {"prepare of an update",
             {command(kPrepare, 2, "N", update, 0, 0)},
             {{chr('P'), chr('D'), int4(0), row_count(0)}}},
            {"execute of the update",
             {command(kExecute, 2, "N", "", 10, 0), param_block({param_double(0.0), param_int(2)})},
             {{chr('R'), chr(0), row_count(3)}}},
            {"prepare", {command(kPrepare, 1, "N", select, 0, 0)}, {{description, row_count(0)}}},
            {"execute with a row limit of 3",
             {command(kExecute, 1, "c1", "", 3, 5), param_block({param_int(1)})},
             {{chr('R'), chr(1), row_count(0), sample_row(kSample[1]), sample_row(kSample[2]),
               sample_row(kSample[3]), rows_end(true)}}},
            {"fetch to the end",
             {command(kFetch, 1, "c1", "", 10, 5)},
             {{sample_row(kSample[4]), rows_end(false)}}},
            {"fetch after the end", {command(kFetch, 1, "c1", "", 10, 5)}, {{rows_end(false)}}},
            {"fetch of no rows", {command(kFetch, 1, "c1", "", 0, 5)}, {{rows_end(true)}}},
            // Each error message is flushed on its own.
            {"execute asking for more columns than there are",
             {command(kExecute, 1, "c1", "", 2, 6), param_block({param_int(3)})},
             {{chr('R'), chr(1), row_count(0), error_msg(1, 1, "", too_few)},
              {error_msg(1, 1, "", too_few)},
              {rows_end(true)}}},
            {"execute asking for no columns",
             {command(kExecute, 1, "c1", "", 1, 0), param_block({param_int(4)})},
             {{chr('R'), chr(1), row_count(0), error_msg(1, 1, "", "No fields for fetch..")},
              {rows_end(true)}}},
        });
    play(steps);
}

TEST_F(AgentTrace, NumericColumnsAreDescribedByTheirIngresLength) {
    login();
    // None of the columns is declared "not null", so each is described with 'N'. The values 12.5
    // and 0.25 are exact in binary, so money and the four-byte real come back as the same doubles.
    // The column argument of execute direct is 0 here and all four columns still arrive, unlike
    // execute, which answers 0 with an error.
    play({
        no_rows("create table", "create table typed (m money, s smallint, t integer1, r real)", {},
                0),
        no_rows("insert", "insert into typed values (12.5, 7, -3, 0.25)", {}, 1),
        {"select",
         {command(kExecuteDirect, 1, "c1", "", 10, 0), str("select m, s, t, r from typed"),
          param_block({})},
         {{chr('P'), chr('D'), int4(4),
           //     name SQL type  type name  buflen money null size digits search unsigned
           column("m", 3, "MONEY", 16, 1, 'N', 14, 2, 2, 0),
           column("s", 5, "SMALLINT", 2, 0, 'N', 5, 0, 2, 0),
           column("t", -6, "INTEGER1", 1, 0, 'N', 3, 0, 2, 0),
           column("r", 7, "FLOAT4", 4, 0, 'N', 7, 0, 2, 0), chr('R'), chr(1), row_count(0),
           seq({chr('T'), double_value(12.5), int_value(7), int_value(-3), double_value(0.25)}),
           rows_end(false)}}},
    });
}

TEST_F(AgentTrace, LargeResultIsCutIntoFullPackets) {
    login();
    // 36 characters and 164 dots fill the varchar(200) exactly.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz" + std::string(164, '.');
    std::vector<Step> steps{
        no_rows("create table", "create table big (v varchar(200))", {}, 0),
        no_rows("first row", "insert into big values (?)", {param_text(12, text)}, 1)};
    // Each statement inserts as many rows as the table already holds, so `rows` is both the count
    // before it and the affected count expected from it. Eight doublings, from 1 to 128, lead to
    // 256 rows.
    for (int rows = 1; rows < 256; rows *= 2) {
        steps.push_back(no_rows("doubling", "insert into big select v from big", {}, rows));
    }
    play(steps);

    send(
        {command(kExecuteDirect, 5, "c5", "", 1000, 0), str("select v from big"), param_block({})});
    // Built as one flat list first; where the packets end is decided by packets_of(), not by this
    // test. The limit of 1000 exceeds the 256 rows, so the list closes with rows_end(false).
    Items reply{
        chr('P'), chr('D'), int4(1),     column("v", 12, "VARCHAR", 200, 0, 'N', 200, 0, 3, 1),
        chr('R'), chr(1),   row_count(0)};
    for (int i = 0; i < 256; ++i) {
        reply.push_back(seq({chr('T'), text_value(text)}));
    }
    reply.push_back(rows_end(false));
    const auto packets = packets_of(reply);
    // The text alone comes to 256 * 200 = 51200 bytes. The assertion makes sure that the reply
    // really is cut, since a single packet would leave the splitting untested.
    ASSERT_EQ(packets.size(), 2u);
    for (const auto &p : packets) {
        expect_packet(p, "packet of the large result");
    }
}

// The text and number of an Ingres error as the agent logged them.
struct LoggedError {
    // Stays 0 when no complete error line was found, which the caller's check for a number above 1
    // then reports.
    std::int32_t number = 0;
    std::string text;
};

LoggedError last_logged_error(const std::string &log) {
    const std::string marker = "alice|127.0.0.1 Error N:";
    const auto at = log.rfind(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto arrow = log.find(" =>", at);
    // A missing arrow is covered too: a search from npos finds nothing, so both positions are
    // tested together below. A line without its newline counts as not found.
    const auto end = log.find('\n', arrow);
    if (arrow == std::string::npos || end == std::string::npos) {
        return {};
    }
    // The number lies between marker and arrow. The 3 is the length of " =>", skipped at the start
    // and taken off the length of the text.
    return {std::stoi(log.substr(at + marker.size(), arrow - at - marker.size())),
            log.substr(arrow + 3, end - arrow - 3)};
}

// An Ingres error travels as the agent logged it: its number and text,
// source 2 and the runtime's SQLSTATE, "42S02" for a missing table. The stream stays in step: the
// next command is served.
TEST_F(AgentTrace, IngresErrorCarriesItsNumberSourceAndSqlstate) {
    login();
    const struct {
        const char *what;
        Items request;
        // Empty when the statement is already refused while being prepared. The failing insert
        // gets past that stage, so its description with 0 columns is in the packet before the
        // error.
        Items before_error;  // what the reply holds ahead of the error
    } cases[] = {
        {"prepare of a select",
         {command(kPrepare, 2, "N", "select nosuch from nowhere", 0, 0)},
         {}},
        // The parameter block after a failing text is still read.
        {"execute direct of a failing select",
         {command(kExecuteDirect, 2, "N", "", 10, 0), str("select nosuch from nowhere where 1 = ?"),
          param_block({param_int(1)})},
         {}},
        // A statement without rows fails only when it is executed.
        {"execute direct of a failing insert",
         {command(kExecuteDirect, 2, "N", "", 10, 0), str("insert into nowhere values (1)"),
          param_block({})},
         {chr('P'), chr('D'), int4(0)}},
    };
    for (const auto &c : cases) {
        send(c.request);
        auto p = transport_->recv_packet();
        ASSERT_TRUE(p.ok()) << c.what << ": " << p.error().message();
        // Read only after the reply has arrived; the test counts on the agent logging an error
        // before it sends it.
        const LoggedError e = last_logged_error(inst_.log());
        // Errors of the agent itself carry number 1, so a larger one shows that the number came
        // from Ingres; it also rules out the 0 of a line not found.
        ASSERT_GT(e.number, 1) << c.what << ": no Ingres error line in the log:\n" << inst_.log();
        Items reply = c.before_error;
        // Number and text are taken from the log instead of being written down here; source 2 and
        // the SQLSTATE are fixed expectations.
        reply.push_back(error_msg(e.number, 2, "42S02", e.text));
        const Bytes want = encode(reply);
        EXPECT_TRUE(p->content == want) << c.what << ": " << difference(want, p->content);
        EXPECT_EQ(p->id, last_id_) << c.what;
        // Its reply must be the very next packet. A leftover packet from the failed request, or
        // unread parameters, would show up here.
        play({setting("commit after the error", kCommit, 0)});
    }
}

TEST_F(AgentTrace, AgentErrorsCarryCodeOneSourceOneAndTheirSqlstate) {
    login();
    const std::string no_entry = "ERROR: cannot access not initialised statement.";
    // Statement 7 is never prepared, yet closing it succeeds and a fetch of 0 rows just gives
    // rows_end(true); a fetch of 10 is an error. The order of the last two steps matters: the
    // connection is made read-only first, and the insert names a table that does not exist, so
    // getting the read-only message instead of "42S02" shows that the refusal comes before the
    // table is looked up.
    play({
        {"fetch of a statement never prepared",
         {command(kFetch, 7, "c7", "", 10, 1)},
         {{error_msg(1, 1, "S1010", no_entry)}}},
        {"fetch of no rows of a statement never prepared",
         {command(kFetch, 7, "c7", "", 0, 1)},
         {{rows_end(true)}}},
        {"execute of a statement never prepared",
         {command(kExecute, 7, "c7", "", 10, 1), param_block({})},
         {{error_msg(1, 1, "", "Bad parameter receive...")}}},
        {"close of a statement never prepared",
         {command(kCloseCursor, 7, "c7", "", 0, 0)},
         {{row_count(0)}}},
        {"parameter block without its '?'",
         {command(kExecute, 7, "c7", "", 10, 1), chr('P')},
         {{error_msg(1, 1, "", "Unexpected protocol character from backend")}}},
        {"repeatable read",
         {command(kIsolation, 0, "N", "", 4, 0)},
         {{error_msg(1, 1, "S1001",
                     "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported.")}}},
        {"unknown isolation level",
         {command(kIsolation, 0, "N", "", 3, 0)},
         {{error_msg(1, 1, "S1001", "ERROR: This transactions isalation level is unknown.")}}},
        {"read-only mode", {command(kAccessMode, 0, "N", "", 1, 0)}, {{row_count(0)}}},
        {"insert on a read-only connection",
         {command(kPrepare, 3, "N", "insert into nowhere values (1)", 0, 0)},
         {{error_msg(1, 1, "S1001",
                     "ERROR: Connection is readonly, only select statements are allowed.")}}},
    });
}

// The type-information rows in table order, each with its 19 values.
Items type_rows() {
    // Stands for NULL in the integer fields. It has to differ from real values, and 0 and the
    // negative -6 of INTEGER1 are among those.
    constexpr int none = -9999;
    auto t = [](const char *s) { return s ? text_value(s) : null_value(); };
    auto n = [](int v) { return v == none ? null_value() : int_value(v); };
    // Has 18 fields for the 19 values of a row, because the name is sent twice, as the first and
    // the thirteenth value.
    struct Row {
        const char *name;
        int sql_type, size;
        const char *prefix, *suffix, *create;
        int nullable, case_sensitive, searchable, is_unsigned, money, auto_increment;
        // data_type equals sql_type except for DATE, which has 9 with subcode 3 where its sql_type
        // is 11. The column listing shows the same pair for its date column.
        int min_scale, max_scale, data_type, subcode, radix, interval;
    };
    // The type-information test picks rows by position: 0 is CHAR, 4 INTEGER and 8 DATE. Inserting
    // or moving a row means adjusting those indexes.
    const Row rows[] = {
        {"CHAR", 1, 2000, "'", "'", "length", 1, 1, 3, none, 0, none, none, none, 1, none, none,
         none},
        {"VARCHAR", 12, 2000, "'", "'", "maxlength", 1, 1, 3, none, 0, none, none, none, 12, none,
         none, none},
        {"INTEGER1", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, -6, none, 10, none},
        {"SMALLINT", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 5, none, 10, none},
        {"INTEGER", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 4, none, 10, none},
        {"FLOAT4", 7, 7, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, none, none, 7, none, 10,
         none},
        {"FLOAT", 8, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, none, none, 8, none, 10,
         none},
        {"MONEY", 3, 14, nullptr, nullptr, nullptr, 1, 0, 2, 0, 1, 0, 2, 2, 3, none, 10, none},
        {"DATE", 11, 19, nullptr, nullptr, nullptr, 1, 0, 2, none, 0, none, 0, 0, 9, 3, none, none},
    };
    Items out;
    for (const auto &r : rows) {
        out.push_back(seq({chr('T'),
                           t(r.name),
                           n(r.sql_type),
                           n(r.size),
                           t(r.prefix),
                           t(r.suffix),
                           t(r.create),
                           n(r.nullable),
                           n(r.case_sensitive),
                           n(r.searchable),
                           n(r.is_unsigned),
                           n(r.money),
                           n(r.auto_increment),
                           t(r.name),
                           n(r.min_scale),
                           n(r.max_scale),
                           n(r.data_type),
                           n(r.subcode),
                           n(r.radix),
                           n(r.interval)}));
    }
    return out;
}

TEST_F(AgentTrace, TypeInformationForOneTypeOrAll) {
    login();
    const Items all = type_rows();
    // The argument is matched against sql_type: "11" finds DATE, while "9", its data_type, finds
    // nothing. "0" asks for all types, and the non-numeric "abc" has the same effect.
    const struct {
        const char *argument;
        Items rows;
    } cases[] = {
        {"4", {all[4]}}, {"1", {all[0]}}, {"11", {all[8]}}, {"9", {}}, {"0", all}, {"abc", all},
    };
    for (const auto &c : cases) {
        // The leading count is the same whether nine rows, one or none follow, so it does not tell
        // how many to expect; rows_end(false) closes the list in each case.
        Items reply{row_count(11)};
        reply.insert(reply.end(), c.rows.begin(), c.rows.end());
        reply.push_back(rows_end(false));
        play({{std::string("type information for ") + c.argument,
               {command(kTypeInfo, 0, "N", "", 0, 0), arg_list({c.argument})},
               {reply}}});
    }
}

// Five values, to match the request for five columns in the listing of tables and views. The owner
// is the user the agent is logged in as.
Item table_row(const std::string &name, const std::string &type) {
    return seq({chr('T'), null_value(), text_value("alice"), text_value(name), text_value(type),
                null_value()});
}

// Here the fields without a value are empty strings, where table_row() has NULL; the two differ on
// the wire.
Item table_type_row(const std::string &type) {
    return seq({chr('T'), text_value(""), text_value(""), text_value(""), text_value(type),
                text_value(""), text_value("")});
}

// One row of the column listing: 18 values, the scratch column left out.
Item column_row(const std::string &name, int data_type, const std::string &type_name, int size,
                int buffer_length, Item digits, Item radix, bool nullable, int sql_data_type,
                Item subcode, Item octet_length, int position) {
    // Nullability appears twice, as "1" or "0" and near the end as "YES" or "NO". Digits, radix,
    // subcode and octet length are passed as Items because they may be NULL: the date column has a
    // subcode but no octet length, the varchar column the reverse.
    return seq({chr('T'), null_value(), text_value("alice"), text_value("listed"), text_value(name),
                int_value(data_type), text_value(type_name), int_value(size),
                int_value(buffer_length), digits, radix, text_value(nullable ? "1" : "0"),
                null_value(), text_value(" "), int_value(sql_data_type), subcode, octet_length,
                int_value(position), text_value(nullable ? "YES" : "NO")});
}

TEST_F(AgentTrace, CatalogListingsWithTheirRewrites) {
    login();
    // The fourth argument of the tables request selects the listing: "%" gives the table types, an
    // empty one the user's tables and views. Statement 3 serves all four listings without a close
    // in between. A table without a primary key is no error: its listing has a status and an end
    // but no rows.
    play({
        no_rows("create table", "create table listed (d date not null, v varchar(40))", {}, 0),
        no_rows("create view", "create view shown as select v from listed", {}, 0),
        {"table types",
         {command(kTables, 3, "c3", "", 10, 6), arg_list({"", "", "", "%"})},
         {{row_count(0), table_type_row("SYNONIM"), table_type_row("SYSTEM TABLE"),
           table_type_row("TABLE"), table_type_row("VIEW"), rows_end(false)}}},
        // Five of the six columns, as asked.
        {"user tables and views",
         {command(kTables, 3, "c3", "", 10, 5), arg_list({"", "", "", ""})},
         {{row_count(0), table_row("listed", "TABLE"), table_row("shown", "VIEW"),
           rows_end(false)}}},
        {"columns",
         {command(kColumns, 3, "c3", "", 10, 18), arg_list({"", "", "listed", "%"})},
         {{row_count(0),
           column_row("d", 11, "DATE", 19, 16, int_value(0), null_value(), false, 9, int_value(3),
                      null_value(), 1),
           column_row("v", 12, "VARCHAR", 40, 40, null_value(), null_value(), true, 12,
                      null_value(), int_value(40), 2),
           rows_end(false)}}},
        {"primary keys",
         {command(kPrimaryKeys, 3, "c3", "", 10, 6), arg_list({"", "", "listed"})},
         {{row_count(0), rows_end(false)}}},
    });
}

TEST_F(AgentTrace, TransactionControlAnswersWithTheStatus) {
    login();
    const Item id_description =
        seq({chr('P'), chr('D'), int4(1), column("id", 4, "INTEGER", 4, 0, ' ', 10, 0, 2, 0)});
    // Builds the same select with different expected rows. An empty list still brings description,
    // result and rows_end(false), so "no row" is told apart from a failed query.
    auto select = [&](const std::string &what, Items rows) {
        Items reply{id_description, chr('R'), chr(1), row_count(0)};
        reply.insert(reply.end(), rows.begin(), rows.end());
        reply.push_back(rows_end(false));
        return Step{what,
                    {command(kExecuteDirect, 4, "c4", "", 10, 0),
                     str("select id from kept where id = 9"), param_block({})},
                    {reply}};
    };
    const Item row9 = seq({chr('T'), int_value(9)});
    // The table is created before autocommit is switched off, so the rollback removes the insert
    // but not the table, and the select after it can still run. The second insert is committed and
    // must be found. That select again runs with autocommit off, so a commit follows before the
    // mode changes back. Isolation levels 8 and 2 are accepted here; the test of agent errors
    // covers 4 and 3, which are refused.
    play({
        no_rows("create table", "create table kept (id integer not null)", {}, 0),
        setting("autocommit off", kAutocommit, 0),
        no_rows("insert", "insert into kept values (9)", {}, 1),
        setting("rollback", kRollback, 0),
        select("select after rollback", {}),
        no_rows("insert again", "insert into kept values (?)", {param_int(9)}, 1),
        setting("commit", kCommit, 0),
        select("select after commit", {row9}),
        setting("commit of the select", kCommit, 0),
        setting("autocommit on", kAutocommit, 1),
        setting("serializable", kIsolation, 8),
        setting("read committed", kIsolation, 2),
        setting("read-write", kAccessMode, 0),
    });
}

}  // namespace
}  // namespace trace

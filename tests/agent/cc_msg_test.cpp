// The client message set and the argument-list reader in process: the
// agent's stream runs on descriptors 6 and 7, which are one end of a
// socketpair; the test speaks on the other end through the client library.
#include "agent/cc_msg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

#include "agent/rq.h"
#include "client/zoq_client.h"
#include "tests/agent/agent_harness.h"
#include "transport/codepage.h"
#include "transport/net.h"

using namespace agent_test;

namespace {

// Gives each test a fresh socketpair, with the agent's end on the two fixed descriptors and the
// client's end in peer_. Both ends run in one thread, so a test must feed a whole message before
// it calls the reader, and must flush before it receives.
class MessageLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir_.str().c_str()), 0);  // the request log goes here
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // Both descriptors become copies of the same socket end, so sv[1] can be closed
        // afterwards. NET_Init comes later because the stream works on these numbers.
        ASSERT_EQ(dup2(sv[1], NPI_IN_FD), NPI_IN_FD);
        ASSERT_EQ(dup2(sv[1], NPO_OUT_FD), NPO_OUT_FD);
        close(sv[1]);
        peer_ =
            std::make_unique<zoq::Transport>(sv[0], zoq::Timeouts{std::chrono::milliseconds(5000)});
        NET_Init();
        // The translation tables and the database status are globals that tests write to directly
        // (serv_chr, clnt_chr, db), so they are set up again before each test.
        init_tbl();
        DB_clear_error(0);
    }
    void TearDown() override {
        NET_Done();
        peer_.reset();
    }

    // What the agent has written, as one flushed packet.
    std::vector<std::uint8_t> sent() {
        // The writers only fill the output buffer. This flush turns everything written so far into
        // the packet received next, so a test can compare several writes as one byte sequence.
        NET_flush(0);
        auto p = peer_->recv_packet();
        EXPECT_TRUE(p.ok()) << p.error().message();
        return p.ok() ? p->content : std::vector<std::uint8_t>{};
    }
    // Sends bytes to the agent as plain packets, as few as a block allows.
    void feed(const std::vector<std::uint8_t> &b) {
        // The test for at == 0 makes an empty input still go out as one empty packet. An input of
        // kMaxBlock + 1 bytes goes out as two packets, the second holding one byte.
        for (std::size_t at = 0; at < b.size() || at == 0; at += zoq::wire::kMaxBlock) {
            std::size_t n = std::min(b.size() - at, zoq::wire::kMaxBlock);
            std::vector<std::uint8_t> piece(b.begin() + at, b.begin() + at + n);
            auto st = peer_->send_packet(piece, ++id_, false);
            ASSERT_TRUE(st.ok()) << st.error().message();
        }
    }
    // The reader consumed exactly its message: the sentinel byte comes next.
    void expect_sentinel() {
        // Reading one byte too many or too few would put something other than '#' here.
        EXPECT_EQ(NET_get_char(), '#');
        EXPECT_EQ(NET.error, 0);
    }

    testsupport::ScratchDir dir_{"agent_msg"};
    std::unique_ptr<zoq::Transport> peer_;
    // Raised before each packet, so the first carries 1. A repeated SetUp in the same test does
    // not set it back.
    std::uint16_t id_ = 0;
};

// ---- Status reply -----------------------------------------------------------

struct StatusCase {
    const char *name;
    int code;
    char state;
    int source;
    // Five bytes are copied from here whatever they hold, so it must point to at least five; the
    // success case uses five zero bytes.
    const char *sqlstate;
    const char *msg;
    int rowcount;
    std::vector<std::uint8_t> expected;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of a dump of the
// struct.
void PrintTo(const StatusCase &c, std::ostream *os) {
    *os << c.name;
}

// Builds the expected diagnostic: id, four-byte big-endian code, source byte, five state
// characters, then the text and a zero byte. The agent error below takes 1 + 4 + 1 + 5 + 3 + 1 =
// 15 bytes.
std::vector<std::uint8_t> diag(char id, int code, int source, const char *state,
                               const std::string &text) {
    std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(id)};
    put_be32(v, code);
    v.push_back(static_cast<std::uint8_t>(source));
    v.insert(v.end(), state, state + 5);
    put_text(v, text);
    v.push_back(0);
    return v;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> count_bytes(int n) {
    std::vector<std::uint8_t> v = {'C'};
    put_be32(v, n);
    return v;
}

class StatusReply : public MessageLayer, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusReply, EncodedAndCleared) {
    const StatusCase &c = GetParam();
    db.code = c.code;
    db.state = c.state;
    db.source = c.source;
    // Copied by length, not as a string, because the state may consist of zero bytes.
    memcpy(db.sqlstate, c.sqlstate, 5);
    db.msg = c.msg;
    db.rowcount = c.rowcount;
    CC_send_db_status_noflush();
    EXPECT_EQ(sent(), c.expected);
    db_status after{};
    int32_t rows = -1;
    DB_get_status(&after, &rows);
    // Sending the status must also reset it, or the next reply would report this error again.
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.state, ' ');
}

// A warning is followed by the row count, while an error goes out alone even when rowcount is 3. A
// nonzero code is sent as 'E' even with a blank state, as the 49900 case shows.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusReply,
    ::testing::Values(StatusCase{"Warning", 0, 'W', 2, "01000", "careful", 5,
                                 concat(diag('W', 0, 2, "01000", "careful"), count_bytes(5))},
                      StatusCase{"AgentError", 1, 'E', 1, "S1010", "bad", 3,
                                 diag('E', 1, 1, "S1010", "bad")},
                      StatusCase{"IngresError", 49900, ' ', 2, "40001", "deadlock", 0,
                                 diag('E', 49900, 2, "40001", "deadlock")},
                      StatusCase{"Success", 0, ' ', 1, "\0\0\0\0\0", nullptr, 7, count_bytes(7)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageLayer, ErrorTextIsTranslatedInACopyAndCut) {
    serv_chr[0xE4] = 0x84;
    std::string text = "\xe4" + std::string(5000, 'x');
    CC_send_error_msg(2, 7, "S1000", text.c_str());
    auto got = sent();
    // The input is 1 + 5000 characters and 4095 are kept: the translated first one and 4094 of the
    // 'x'.
    std::string expected_text = "\x84" + std::string(4094, 'x');
    EXPECT_EQ(got, diag('E', 7, 2, "S1000", expected_text));
    EXPECT_EQ(text[0], '\xe4') << "the caller's text is not changed";
}

// ---- Small writers ----------------------------------------------------------

TEST_F(MessageLayer, TypeInformationValues) {
    CC_send_typeinfo_int(INFO_NO_VALUE);
    CC_send_typeinfo_int(0);
    CC_send_typeinfo_str(nullptr);
    CC_send_typeinfo_str("ab");
    CC_send_no_more(1);
    CC_send_no_more(0);
    // A missing value is the single byte 'N'. The integer 0 is a blank, kind 1 and four zero
    // bytes; "ab" is a blank, kind 0, one further byte, the four-byte length 2 and the characters.
    // The two end markers are 'C' with '1' or '0'.
    EXPECT_EQ(sent(), bytes({'N', ' ', 1, 0, 0,   0,   0,   'N', ' ', 0,  0,
                             0,   0,   0, 2, 'a', 'b', 'C', '1', 'C', '0'}));
}

TEST_F(MessageLayer, DriverInformationItemForTheDbmsName) {
    EXPECT_EQ(CC_info_item_count(), 98);
    CC_send_InfoData();
    // Received without NET_flush, so CC_send_InfoData has to flush its own output.
    auto p = peer_->recv_packet();
    ASSERT_TRUE(p.ok());
    // One item is a two-byte number, the kind 's', a four-byte length and the characters. It is
    // searched for because other items may surround it.
    std::vector<std::uint8_t> item = bytes({0, 17, 's', 0, 0, 0, 6});
    put_text(item, "Ingres");
    EXPECT_NE(std::search(p->content.begin(), p->content.end(), item.begin(), item.end()),
              p->content.end());
}

// ---- Parameter reader ------------------------------------------------------

struct ParamCase {
    const char *name;
    std::vector<std::uint8_t> message;  // followed by the sentinel '#'
    // 1 means a parameter was read, 0 that the message is no parameter or the stream ended, and -1
    // that its length was refused.
    int result;
    int kind;
    char null_flag;
    std::string text;  // for text and null values
    std::int32_t integer;
    bool in_step;  // the reader stopped at the message's end
    double real = 0;
    db_datetime when{};
};

// Compares dates by their seven values, returned as copies in a tuple.
auto fields(const db_datetime &d) {
    return std::tuple(d.year, d.month, d.day, d.hour, d.minute, d.second, d.fraction);
}

void PrintTo(const ParamCase &c, std::ostream *os) {
    *os << c.name;
}

class ParameterReader : public MessageLayer, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParameterReader, ReadsOneMessage) {
    const ParamCase &c = GetParam();
    feed(concat(c.message, {'#'}));
    cc_param p{};
    EXPECT_EQ(CC_get_one_parameter(&p), c.result);
    if (c.result == 1) {
        EXPECT_EQ(p.io, 2);
        EXPECT_EQ(p.value.kind, c.kind);
        EXPECT_EQ(p.value.null_flag, c.null_flag);
        // A null value also comes here: it has kind text, and its pointer must lead to an empty
        // string, not be null.
        if (c.kind == DBV_TEXT) {
            ASSERT_NE(p.value.value.text, nullptr);
            EXPECT_EQ(std::string(p.value.value.text), c.text);
            EXPECT_EQ(p.value.len, static_cast<int>(c.text.size()));
        } else if (c.kind == DBV_INT) {
            EXPECT_EQ(p.value.value.integer, c.integer);
        } else if (c.kind == DBV_DOUBLE) {
            EXPECT_EQ(p.value.value.dbl, c.real);
        } else if (c.kind == DBV_DATETIME) {
            EXPECT_EQ(fields(p.value.value.dt), fields(c.when));
        }
    }
    // Called after every result, so freeing must also work on a parameter that was refused or not
    // read.
    CC_free_parameter(&p);
    if (c.in_step) {
        expect_sentinel();
    }
}

// Direction 2 and the SQL type are two-byte numbers, followed by the null flag. With flag 'N' the
// message ends here, with no kind or value.
std::vector<std::uint8_t> param_head(std::int16_t sql_type, char null_flag) {
    std::vector<std::uint8_t> v = {'P'};
    put_be16(v, 2);
    put_be16(v, sql_type);
    v.push_back(static_cast<std::uint8_t>(null_flag));
    return v;
}

// The claimed length is separate from the text so that a test can make them disagree, for instance
// -1 or more than is sent. No zero byte follows the text.
std::vector<std::uint8_t> text_param(const std::string &t, std::int32_t len) {
    auto v = param_head(12, ' ');
    v.insert(v.end(), {0, 'x'});
    put_be32(v, len);
    put_text(v, t);
    return v;
}

std::vector<std::uint8_t> int_param(std::int32_t n) {
    auto v = param_head(4, ' ');
    v.push_back(1);
    put_be32(v, n);
    return v;
}

// The double is big-endian: c0 04 gives a minus sign, exponent 1 and fraction 1.25, so -2.5. The
// year bytes 7 and e4 are 7 * 256 + 228 = 2020. A text one byte over the limit gives -1, yet its
// bytes must still be consumed for the sentinel to come next.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterReader,
    ::testing::Values(
        ParamCase{"Integer", int_param(7), 1, DBV_INT, ' ', "", 7, true},
        ParamCase{"Text", text_param("ab", 2), 1, DBV_TEXT, ' ', "ab", 0, true},
        ParamCase{"EmptyText", text_param("", 0), 1, DBV_TEXT, ' ', "", 0, true},
        ParamCase{"Null", param_head(12, 'N'), 1, DBV_TEXT, 'N', "", 0, true},
        ParamCase{"Double", concat(param_head(8, ' '), bytes({2, 0xc0, 4, 0, 0, 0, 0, 0, 0})), 1,
                  DBV_DOUBLE, ' ', "", 0, true, -2.5},
        ParamCase{"DateTime",
                  concat(param_head(11, ' '), bytes({3, 0, 0, 7, 0xe4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0,
                                                     0, 3, 0, 0, 0,    4, 0, 0, 0, 5, 0, 0, 0, 6})),
                  1,
                  DBV_DATETIME,
                  ' ',
                  "",
                  0,
                  true,
                  0,
                  {2020, 1, 2, 3, 4, 5, 6}},
        ParamCase{"NotAParameter", bytes({'Q'}), 0, 0, ' ', "", 0, true},
        ParamCase{"NegativeLength", text_param("", -1), -1, 0, ' ', "", 0, true},
        ParamCase{"LongestText", text_param(std::string(CC_MAX_TEXT_PARAM, 't'), CC_MAX_TEXT_PARAM),
                  1, DBV_TEXT, ' ', std::string(CC_MAX_TEXT_PARAM, 't'), 0, true},
        ParamCase{"TextBeyondTheLongestIsDropped",
                  text_param(std::string(CC_MAX_TEXT_PARAM + 1, 't'), CC_MAX_TEXT_PARAM + 1), -1, 0,
                  ' ', "", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageLayer, TextParameterIsTranslatedToTheServerPage) {
    clnt_chr[0x84] = 0xE4;
    feed(text_param("\x84z", 2));
    cc_param p{};
    ASSERT_EQ(CC_get_one_parameter(&p), 1);
    EXPECT_EQ(std::string(p.value.value.text), "\xe4z");
    CC_free_parameter(&p);
}

// A text that never arrives in full: the reader ends with the stream and
// keeps nothing, whatever length was claimed.
TEST_F(MessageLayer, TextCutShortByTheStreamEndsTheMessage) {
    for (std::int32_t claimed : {5, CC_MAX_TEXT_PARAM, 0x7fffffff}) {
        SCOPED_TRACE(claimed);
        // The previous round ended its stream, so each claimed length needs a new socketpair.
        TearDown();
        SetUp();
        feed(text_param("ab", claimed));
        // Closes only the sending direction: the reader gets "ab" and then the end of the stream,
        // instead of waiting for the rest.
        ASSERT_EQ(shutdown(peer_->fd(), SHUT_WR), 0);
        cc_param p{};
        // The result is 0 even for the claim above the limit, because the stream ends before the
        // text has been consumed.
        EXPECT_EQ(CC_get_one_parameter(&p), 0);
        EXPECT_EQ(p.value.value.text, nullptr);
        EXPECT_EQ(NET.error, 0) << "the reader takes the stream error";
    }
}

// ---- Command reader --------------------------------------------------------

std::vector<std::uint8_t> command(const std::string &cursor, std::int16_t code) {
    // The order is statement number 3, cursor name, command code, SQL text and the two integers 10
    // and 2. Both strings end with a zero byte, the numbers take two bytes.
    std::vector<std::uint8_t> v = {'S'};
    put_be16(v, 3);
    put_text(v, cursor);
    v.push_back(0);
    put_be16(v, code);
    put_text(v, "select 1");
    v.push_back(0);
    put_be16(v, 10);
    put_be16(v, 2);
    return v;
}

TEST_F(MessageLayer, CommandIsReadIntoItsFields) {
    feed(concat(command("c1", 5), {'#'}));
    rq_command c{};
    EXPECT_EQ(
        CC_get_command(&c.command_code, &c.stmt_no, c.cursor_name, c.sql_text, &c.int_a, &c.int_b),
        1);
    EXPECT_EQ(c.stmt_no, 3);
    EXPECT_STREQ(c.cursor_name, "c1");
    EXPECT_EQ(c.command_code, 5);
    EXPECT_STREQ(c.sql_text, "select 1");
    EXPECT_EQ(c.int_a, 10);
    EXPECT_EQ(c.int_b, 2);
    expect_sentinel();
}

TEST_F(MessageLayer, CommandResults) {
    rq_command c{};
    auto get = [&] {
        return CC_get_command(&c.command_code, &c.stmt_no, c.cursor_name, c.sql_text, &c.int_a,
                              &c.int_b);
    };
    feed(command(std::string(33, 'k'), 5));
    EXPECT_EQ(get(), 0) << "a cursor name of 33 characters is cut";
    EXPECT_EQ(strlen(c.cursor_name), 32u);
    // The cut name leaves the rest of its command unread, and the next call would take those bytes
    // for a new message.
    NET_Init();  // drop what the cut left
    feed(bytes({'Q'}));
    EXPECT_EQ(get(), -1);
    peer_.reset();  // the client goes away
    EXPECT_EQ(get(), -2);
}

TEST_F(MessageLayer, DispatchRefusesCodesOutsideTheTable) {
    rq_command c{};
    // The code is signed, so the lower bound matters as much as the upper one: -3 used as an index
    // would reach before the table.
    for (std::int16_t code : {0, 25, -3}) {
        c.command_code = code;
        EXPECT_EQ(RQ_dispatch(&c), 0) << code;
    }
}

// ---- Argument lists -------------------------------------------------------

std::vector<std::uint8_t> arg_list(const std::vector<std::string> &args) {
    // A two-byte count, then each string with its zero byte.
    std::vector<std::uint8_t> v;
    put_be16(v, static_cast<std::int16_t>(args.size()));
    for (const auto &a : args) {
        put_text(v, a);
        v.push_back(0);
    }
    return v;
}

TEST_F(MessageLayer, ArgumentListsResolveBackslashesAndKeepLaterStrings) {
    // On the wire the first string is a, two backslashes and an underscore, and one backslash
    // remains after reading. The second holds a backslash and a t, which become one tab.
    feed(concat(arg_list({"a\\\\_", "x\\tb", "three", "four"}), {'#'}));
    EXPECT_EQ(RQ_get_param_info(), 1);
    EXPECT_EQ(req.nargs, 4);
    EXPECT_STREQ(req.args[0], "a\\_");
    EXPECT_STREQ(req.args[1], "x\tb");
    expect_sentinel();
    feed(arg_list({"one"}));
    EXPECT_EQ(RQ_get_param_info(), 1);
    EXPECT_EQ(req.nargs, 1);
    EXPECT_STREQ(req.args[0], "one");
    // req outlives the call and old strings stay in it, so only the first nargs entries belong to
    // the current list.
    EXPECT_STREQ(req.args[2], "three") << "a shorter list leaves later strings";
}

TEST_F(MessageLayer, ArgumentsBeyondTenAreReadAndDropped) {
    std::vector<std::string> args;
    for (int i = 0; i < 12; ++i) {
        args.push_back("s" + std::to_string(i));
    }
    // Twelve strings go out, s0 to s11. The last two have no slot but must still be read, or they
    // would stand before the sentinel.
    feed(concat(arg_list(args), {'#'}));
    EXPECT_EQ(RQ_get_param_info(), 1);
    EXPECT_STREQ(req.args[9], "s9");
    expect_sentinel();
}

TEST_F(MessageLayer, UnreadableArgumentEndsTheList) {
    std::vector<std::uint8_t> list = arg_list({"only"});
    list[0] = 0x7f;  // the count claims 32767 strings, one follows
    list[1] = 0xff;
    feed(list);
    peer_.reset();
    EXPECT_EQ(RQ_get_param_info(), 0);
    EXPECT_STREQ(req.args[0], "only");
    const std::string log = testsupport::read_file(dir_.file("req_log.log"));
    // A reader that went on through the claimed 32767 strings could log a line for each; two lines
    // at most show that it stopped.
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// ---- Statement kinds -------------------------------------------------------

struct KindCase {
    const char *text;
    char kind;
    const char *proc;  // nullptr: no procedure name
};

void PrintTo(const KindCase &c, std::ostream *os) {
    *os << '"' << c.text << '"';
}

// Needs no stream, since the classifier works on the text alone.
class StatementKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(StatementKind, Classified) {
    char *proc = nullptr;
    EXPECT_EQ(RQ_statement_kind(GetParam().text, &proc), GetParam().kind);
    if (GetParam().proc == nullptr) {
        EXPECT_EQ(proc, nullptr);
    } else {
        ASSERT_NE(proc, nullptr);
        EXPECT_STREQ(proc, GetParam().proc);
    }
    // The name is handed over as allocated memory that the caller frees; for a null pointer this
    // does nothing.
    free(proc);
}

// Blanks, comments and opening parentheses are skipped before the first word is judged. "selected"
// counts as 'S', so the word is matched by its beginning. Text that is all comment, or whose
// comment never closes, gives 'O', and so does "{? call f}", which lacks the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementKind,
    ::testing::Values(
        KindCase{"  select 1", 'S', nullptr}, KindCase{"\tSeLeCt a from t", 'S', nullptr},
        KindCase{"selected", 'S', nullptr}, KindCase{"SET AUTOCOMMIT ON", 'O', nullptr},
        KindCase{"update t set a = 1", 'O', nullptr}, KindCase{"", 'O', nullptr},
        KindCase{"{ call p(?)}", 'P', "p"}, KindCase{"{CALL  proc}", 'P', "proc"},
        KindCase{"{ ? = call f(?)}", 'F', "f"}, KindCase{"{?=CALL\tg}", 'F', "g"},
        KindCase{"{? call f}", 'O', nullptr},
        KindCase{"{oj a left outer join b on 1=1}", 'O', nullptr},
        KindCase{"/* c */ select 1", 'S', nullptr}, KindCase{"-- c\nselect 2", 'S', nullptr},
        KindCase{"--a\n\t/*b*/ /**/(\n(select 3))", 'S', nullptr},
        KindCase{"with q as (select 4 as y) select y from q", 'S', nullptr},
        KindCase{"VALUES (1, 2)", 'S', nullptr}, KindCase{"-- select 1", 'O', nullptr},
        KindCase{"/* select 1", 'O', nullptr},
        KindCase{"/* c */ insert into t select 1", 'O', nullptr},
        KindCase{"/* c */ { call p }", 'P', "p"}));

}  // namespace

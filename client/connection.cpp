// Connections, statements and result sets over the raw protocol level.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/errors.h"
#include "client/zoq_client.h"

namespace zoq {

namespace {

constexpr std::size_t kMaxSql = wire::kMaxBlock - 1;  // the agent's buffer
constexpr std::size_t kMaxArg = 128;
constexpr std::size_t kMaxArgs = 10;
// Bounds the loops that read diagnostics, so that a peer sending them without end cannot hold the
// caller forever.
constexpr int kMaxWarnings = 1000;

// Errors the agent sends for one row while going on with the fetch.
constexpr std::array<std::string_view, 2> kRowErrors = {
    "The count of columns in the statement is less than is requested.",
    "No fields for fetch..",
};

// Row errors are told apart by their exact text. If the agent's wording and kRowErrors drift
// apart, read_portion takes such an error as the end of the whole reply.
bool is_row_error(const Diagnostic &d) {
    return d.code == 1 && d.source == Source::Agent &&
           std::find(kRowErrors.begin(), kRowErrors.end(), d.text) != kRowErrors.end();
}

// A request refused on this side. It does not mark the session broken, so the connection stays
// usable afterwards.
Error usage(std::string text) {
    return client_error(ErrorKind::Usage, "HY000", std::move(text));
}

Status check_sql(std::string_view sql) {
    if (sql.size() > kMaxSql) {
        return usage("statement text longer than " + std::to_string(kMaxSql) + " bytes");
    }
    if (sql.find('\0') != std::string_view::npos) {
        return usage("statement text contains a zero byte");
    }
    return {};
}

// The agent resolves backslash sequences in argument strings; doubling each
// backslash makes it arrive as written.
Result<std::string> escape_arg(std::string_view a) {
    std::string out;
    for (char c : a) {
        if (c == '\0') {
            return usage("catalog argument contains a zero byte");
        }
        if (c == '\\') {
            out += '\\';
        }
        out += c;
    }
    // The limit applies to the escaped form: 64 backslashes become 128 bytes and pass, 65 become
    // 130 and are refused.
    if (out.size() > kMaxArg) {
        return usage("catalog argument longer than " + std::to_string(kMaxArg) + " bytes");
    }
    return out;
}

}  // namespace

namespace detail {

struct StmtState;

// The rows of one reply up to its end of rows. Row errors travel with the
// rows; any other error ends the reply and is kept in status.
struct Portion {
    std::vector<Row> rows;
    std::vector<Diagnostic> diags;
    // Set from the end-of-rows message alone, so it stays false in a portion cut short by an
    // error; status has to be looked at as well.
    bool more = false;
    Status status;
};

// The link and the state shared by a connection and its statements. Each StmtState holds a
// shared_ptr to it, so it outlives the Connection object while a statement or result set remains.
// Replies carry no routing here: they are matched to requests purely by order, which is why each
// command first reads what is still due.
struct Session : std::enable_shared_from_this<Session> {
    Session(int fd, const ConnectOptions &o)
        : ch(fd, o.timeouts), fetch_rows(o.fetch_rows), fetch_ahead(o.fetch_ahead) {
        ch.stream().compress = o.compress;
        ch.stream().record_raw = false;
    }

    Channel ch;
    std::int16_t fetch_rows;
    bool fetch_ahead;
    DriverInfo info;
    // Sticky: once set it is not cleared, and usable() refuses further commands with its message.
    std::optional<Error> broken;
    // Numbers given back by destroyed statements, reused last in, first out, before next_number
    // moves on.
    std::vector<std::int16_t> free_numbers;
    std::int16_t next_number = 1;
    // The statement with fetches sent whose answers are still unread; only
    // one statement has them at a time.
    StmtState *awaiting = nullptr;

    Status usable() const {
        if (broken) {
            return io_error("the connection is broken: " + broken->message());
        }
        return {};
    }

    // Reads the answers of fetches sent ahead, for their statement to keep.
    void settle();

    // Usable, with nothing in flight: what every command needs first.
    Status ready() {
        // Settling comes first because reading the outstanding answers can itself break the
        // session, which usable() then reports.
        settle();
        return usable();
    }

    Result<std::int16_t> take_number() {
        if (!free_numbers.empty()) {
            auto n = free_numbers.back();
            free_numbers.pop_back();
            return n;
        }
        // INT16_MAX serves as the stop mark and is not handed out, so the increment below cannot
        // overflow; numbers run from 1 to 32766.
        if (next_number == INT16_MAX) {
            return usage("too many open statements");
        }
        return next_number++;
    }

    Status flush() {
        auto f = ch.stream().flush();
        if (!f) {
            // A failed flush may have sent part of a command, after which the agent and this side
            // no longer agree on where the next one starts.
            broken = f.error();
        }
        return f;
    }

    Status send(const Command &c) {
        // Without this, the answer to an earlier fetch would be read as the reply to this command.
        if (auto u = ready(); !u) {
            return u;
        }
        put_command(ch.stream(), c);
        return flush();
    }

    // Reads one message; a failure of the link or the protocol leaves the
    // stream out of step, so the session is marked broken.
    Result<Message> read(const Expect &e) {
        auto m = ch.read(e);
        if (!m && m.error().kind != ErrorKind::Server) {
            broken = m.error();
        }
        return m;
    }

    // For a message that decodes but does not belong at this point of the reply. What follows it
    // cannot be interpreted, so the session is given up together with returning the error.
    Error fail_protocol(std::string what) {
        Error e = protocol_error(std::move(what));
        broken = e;
        return e;
    }

    // The status reply: warnings, then 'C' and the row count; or an error.
    Result<std::int32_t> read_status(std::vector<Diagnostic> &warnings) {
        // Reads at most 1000 messages: 999 warnings followed by the count are accepted, a 1000th
        // warning fails the session.
        for (int i = 0; i < kMaxWarnings; ++i) {
            auto m = read(Expect{});
            if (!m) {
                return m.error();
            }
            if (auto *d = std::get_if<Diagnostic>(&*m)) {
                if (!d->warning) {
                    return d->to_error();
                }
                warnings.push_back(std::move(*d));
                continue;
            }
            if (auto *c = std::get_if<Count>(&*m)) {
                return c->n;
            }
            return fail_protocol("status reply expected");
        }
        return fail_protocol("too many warnings");
    }

    // Sends a command without statement or cursor and waits for its status. The row count and the
    // warnings are dropped, but they must be read to keep the stream in step.
    Status simple(Code code, std::int16_t int_a = 0) {
        Command c;
        c.code = static_cast<std::int16_t>(code);
        c.int_a = int_a;
        if (auto s = send(c); !s) {
            return s;
        }
        std::vector<Diagnostic> ignored;
        auto r = read_status(ignored);
        if (!r) {
            return r.error();
        }
        return {};
    }

    // One reply of rows of ncols values each.
    Portion read_portion(std::size_t ncols);
    // After 'R': the status, and for a result set its first portion.
    Result<ResultSet> read_execution(const std::shared_ptr<StmtState> &st, bool has_rows);
    // The execute reply: an error, or 'R' and what follows it; execute direct
    // has the row description first.
    Result<ResultSet> read_execute_reply(const std::shared_ptr<StmtState> &st, bool direct);

    // The first message of a reply that may be followed, in the same packet,
    // by further errors (execute direct reads its parameters after a failed
    // prepare and may refuse them as well).
    Error with_following_errors(Diagnostic first) {
        Error e = first.to_error();
        // Reading goes on just while the packet holds unread input; one read more would wait for a
        // message the agent has no reason to send. The texts are joined with "; ", while the other
        // fields stay those of the first error.
        for (int i = 0; i < kMaxWarnings && !ch.stream().input_drained(); ++i) {
            auto m = read(Expect{});
            if (!m) {
                break;
            }
            if (auto *d = std::get_if<Diagnostic>(&*m)) {
                e.text += "; " + d->text;
            }
        }
        return e;
    }
};

// One statement number on the agent, with its cursor. Freed on the agent
// when the last owner goes.
struct StmtState {
    // Keeps the session alive until the destructor has sent its last commands.
    std::shared_ptr<Session> s;
    std::int16_t number = 0;
    // Derived from the number, 7 giving "zc7", so it is distinct among the statements open at one
    // time.
    std::string cursor;
    std::vector<Column> columns;
    // Whether the agent still has to be told to close the cursor. Set when a reply with rows
    // begins, cleared by a portion that ends the rows or by close_cursor.
    bool cursor_open = false;
    std::size_t fetch_cols = 0;  // values per row of the fetches in flight
    int unanswered = 0;          // fetches sent whose answers are unread
    std::deque<Portion> parked;  // answers read while another command needed the link

    StmtState(std::shared_ptr<Session> session, std::int16_t n)
        : s(std::move(session)), number(n), cursor("zc" + std::to_string(n)) {}
    // Session::awaiting may hold this object's address, and the destructor gives the number back;
    // a copy would do so twice.
    StmtState(const StmtState &) = delete;
    StmtState &operator=(const StmtState &) = delete;

    Command command(Code code) const {
        Command c;
        c.stmt_no = number;
        c.cursor = cursor;
        c.code = static_cast<std::int16_t>(code);
        return c;
    }

    // Sends a fetch; its answer is read in turn by receive().
    Status send_fetch(std::size_t ncols) {
        // Further fetches of the same statement may queue up behind each other, since their
        // answers arrive in order and go to the same place.
        if (s->awaiting != this) {
            s->settle();  // another statement's answers come first
        }
        if (auto u = s->usable(); !u) {
            return u;
        }
        Command c = command(Code::Fetch);
        c.int_a = s->fetch_rows;
        c.int_b = static_cast<std::int16_t>(ncols);
        put_command(s->ch.stream(), c);
        if (auto f = s->flush(); !f) {
            return f;
        }
        // Recorded after the flush succeeded, so a fetch that was not sent is not waited for. One
        // fetch_cols serves all fetches in flight, so they must ask for the same width.
        fetch_cols = ncols;
        ++unanswered;
        s->awaiting = this;
        return {};
    }

    // The answer of the oldest fetch in flight.
    Portion receive() {
        // Needs at least one fetch in flight. A failed read counts as its answer too, so the
        // counter goes down in either case.
        Portion p = s->read_portion(fetch_cols);
        if (--unanswered == 0) {
            s->awaiting = nullptr;
        }
        note_end(p);
        return p;
    }

    // A portion that ends the rows means the agent closed the cursor.
    void note_end(const Portion &p) {
        // An error portion leaves cursor_open set, since it does not show that the agent closed
        // the cursor; close_cursor then still sends the command.
        if (p.status && !p.more) {
            cursor_open = false;
        }
    }

    // Drops the rows of fetches sent ahead; a cursor they did not end is
    // then closed.
    Status close_cursor() {
        // Settling passes the late answers through note_end, so if one of them ended the rows,
        // cursor_open is false below and no close command goes out.
        if (s->awaiting == this) {
            s->settle();
        }
        parked.clear();
        if (!cursor_open) {
            return {};
        }
        // Cleared before sending, so that a failed close is not tried again by the destructor.
        cursor_open = false;
        if (auto st = s->send(command(Code::CloseCursor)); !st) {
            return st;
        }
        std::vector<Diagnostic> ignored;
        auto r = s->read_status(ignored);
        if (!r) {
            return r.error();
        }
        return {};
    }

    ~StmtState() {
        // Nothing can be sent on a broken link, but the session may live on, so its pointer to
        // this object has to go. The number is not given back, as a broken session opens no more
        // statements.
        if (s->broken) {
            if (s->awaiting == this) {
                s->awaiting = nullptr;
            }
            return;
        }
        (void)close_cursor();
        // The broken flag is tested again because close_cursor may just have set it.
        if (!s->broken && s->send(command(Code::FreeStmt))) {
            std::vector<Diagnostic> ignored;
            (void)s->read_status(ignored);
        }
        // Given back after the agent has answered the free request; earlier, a new statement could
        // take a number still in use there.
        s->free_numbers.push_back(number);
    }
};

void Session::settle() {
    if (!awaiting) {
        return;
    }
    // Kept in a local because receive() clears awaiting as soon as the last answer is in.
    StmtState *st = awaiting;
    // A portion that fails is parked like the others, so the error reaches the reader of the
    // result set in its place after the earlier rows.
    while (st->unanswered > 0 && !broken) {
        st->parked.push_back(st->receive());
    }
    // Matters when the link broke halfway: answers that can no longer come must not be waited for
    // by next_portion.
    st->unanswered = 0;
    awaiting = nullptr;
}

Portion Session::read_portion(std::size_t ncols) {
    Portion p;
    // A portion holds at most fetch_rows rows and as many row errors.
    const int bound = 2 * (fetch_rows + 1) + kMaxWarnings;
    // With fetch_rows at 100 the bound is 2 * 101 + 1000 = 1202 messages; a reply still without
    // its end after that is treated as a protocol failure.
    for (int i = 0; i < bound; ++i) {
        auto m = read(Expect{Phase::Command, Completion::RowsEnd, ncols});
        if (!m) {
            p.status = m.error();
            return p;
        }
        if (auto *row = std::get_if<Row>(&*m)) {
            p.rows.push_back(std::move(*row));
        } else if (auto *end = std::get_if<RowsEnd>(&*m)) {
            p.more = end->more;
            return p;
        } else if (auto *d = std::get_if<Diagnostic>(&*m)) {
            // Warnings and row errors are collected and reading goes on. Any other error is the
            // last message of the reply, so returning here leaves the stream in step.
            if (!d->warning && !is_row_error(*d)) {
                p.status = d->to_error();
                return p;
            }
            p.diags.push_back(std::move(*d));
        } else {
            p.status = fail_protocol("row or end of rows expected");
            return p;
        }
    }
    p.status = fail_protocol("too many messages in one portion");
    return p;
}

Result<ResultSet> Session::read_execution(const std::shared_ptr<StmtState> &st, bool has_rows) {
    auto &s = *this;
    ResultSet rs;
    rs.st_ = st;
    rs.has_rows_ = has_rows;
    // A copy, so the result set keeps its own description when the statement is used again.
    rs.columns_ = st->columns;
    auto count = s.read_status(rs.diags_);
    if (!count) {
        return count.error();
    }
    rs.rowcount_ = *count;
    // A statement without rows is finished at once; next() then answers "no row" without touching
    // the link.
    rs.exhausted_ = !has_rows;
    if (has_rows) {
        // Must come before take(): if the first portion already ends the rows, note_end inside it
        // clears the flag again. Set afterwards, it would ask the agent to close a cursor that is
        // gone.
        st->cursor_open = true;
        if (auto r = rs.take(s.read_portion(rs.columns_.size())); !r) {
            return r.error();
        }
    }
    return rs;
}

// The two forms differ in their start. A prepared statement got its columns from prepare, so its
// reply begins with the result kind; execute direct delivers the columns first and may report
// several errors in one packet.
Result<ResultSet> Session::read_execute_reply(const std::shared_ptr<StmtState> &st, bool direct) {
    auto &s = *this;
    auto m = s.read(Expect{});
    if (!m) {
        return m.error();
    }
    if (auto *d = std::get_if<Diagnostic>(&*m)) {
        if (d->warning) {
            return s.fail_protocol("result kind expected");
        }
        return direct ? s.with_following_errors(std::move(*d)) : d->to_error();
    }
    if (direct) {
        auto *rd = std::get_if<RowDescription>(&*m);
        if (!rd) {
            return s.fail_protocol("row description expected");
        }
        st->columns = std::move(rd->columns);
        m = s.read(Expect{});
        if (!m) {
            return m.error();
        }
        // An error can still follow a good row description, for example when the statement
        // describes well but fails to run. A warning is not accepted here and fails the check for
        // the result kind.
        if (auto *d = std::get_if<Diagnostic>(&*m); d && !d->warning) {
            return d->to_error();
        }
    }
    auto *kind = std::get_if<ResultKind>(&*m);
    if (!kind) {
        return s.fail_protocol("result kind expected");
    }
    return read_execution(st, kind->has_rows);
}

}  // namespace detail

// ---- ResultSet -------------------------------------------------------------

Status ResultSet::take(detail::Portion &&p) {
    // Overwrites the previous rows, so it may be called just when those are used up or moved out.
    // Diagnostics, in contrast, add up over the portions.
    rows_ = std::move(p.rows);
    pos_ = 0;
    diags_.insert(diags_.end(), std::make_move_iterator(p.diags.begin()),
                  std::make_move_iterator(p.diags.end()));
    // An error also ends the result set: later calls return no rows instead of asking the agent
    // again.
    exhausted_ = !p.status || !p.more;
    if (!st_) {
        return p.status;
    }
    // The first portion comes straight from read_portion without passing receive(), so its end has
    // to be noted here; for later portions this repeats what receive() did.
    st_->note_end(p);
    // Asks for the next portion while the caller works on this one. The test for parked or
    // unanswered portions keeps requests from piling up: together with next_portion, at most two
    // are in flight.
    if (!exhausted_ && st_->s->fetch_ahead && st_->parked.empty() && st_->unanswered == 0) {
        (void)st_->send_fetch(columns_.size());  // a failure shows at the next read
    }
    return p.status;
}

Result<std::vector<Row>> ResultSet::next_portion() {
    if (!st_) {
        exhausted_ = true;  // type information comes in one reply
    }
    // Hands out what next() has left over, such as the last 7 of 10 rows when 3 were taken, and
    // does not touch the link. When exhausted this gives an empty vector. An empty vector alone
    // does not prove the end, though, since a portion of nothing but row errors is empty as well.
    if (pos_ < rows_.size() || exhausted_) {
        std::vector<Row> out(std::make_move_iterator(rows_.begin() + pos_),
                             std::make_move_iterator(rows_.end()));
        rows_.clear();
        pos_ = 0;
        return out;
    }
    auto &st = *st_;
    // Reached with nothing on the way when fetching ahead is off, or when the fetch sent ahead
    // failed; in the second case the error now comes out here.
    if (st.parked.empty() && st.unanswered == 0) {
        if (auto sent = st.send_fetch(columns_.size()); !sent) {
            return sent.error();
        }
    }
    // The next portion is asked for before this one is read, so that the
    // agent makes it while this side decodes; an answer after the end of
    // the rows is dropped with the cursor.
    if (st.s->fetch_ahead && st.parked.empty() && st.unanswered == 1) {
        (void)st.send_fetch(columns_.size());
    }
    detail::Portion p;
    // Portions land here when another command needed the link. They were read before anything
    // still to come, so taking them first keeps the rows in cursor order.
    if (!st.parked.empty()) {
        p = std::move(st.parked.front());
        st.parked.pop_front();
    } else {
        p = st.receive();
    }
    if (auto r = take(std::move(p)); !r) {
        return r.error();
    }
    // take() has stored the rows in the object; they are moved out again so that a later next()
    // does not deliver them twice.
    std::vector<Row> out = std::move(rows_);
    rows_.clear();
    return out;
}

Result<std::optional<Row>> ResultSet::next() {
    // Portions made only of row errors are skipped; the cursor moves on.
    while (pos_ >= rows_.size()) {
        if (exhausted_) {
            return std::optional<Row>{};
        }
        auto portion = next_portion();
        if (!portion) {
            return portion.error();
        }
        // Put back into rows_, from where they are handed out one by one; next_portion had given
        // them away.
        rows_ = std::move(*portion);
        pos_ = 0;
    }
    // The row is moved out, so its slot is empty afterwards and pos_ must advance with it.
    return std::optional<Row>{std::move(rows_[pos_++])};
}

Status ResultSet::close() {
    // The local state is cleared first, so the result set counts as finished even when closing the
    // cursor fails.
    rows_.clear();
    pos_ = 0;
    exhausted_ = true;
    if (!st_) {
        return {};
    }
    return st_->close_cursor();
}

// ---- Statement -------------------------------------------------------------

const std::vector<Column> &Statement::columns() const {
    return st_->columns;
}
std::int16_t Statement::number() const {
    return st_->number;
}
const std::string &Statement::cursor() const {
    return st_->cursor;
}

namespace {

// Run before anything is put into the stream, so a refusal leaves no half-written command behind.
// The limits are 32767 parameters and 2147483647 bytes for one text.
Status check_params(std::span<const Param> params) {
    if (params.size() > static_cast<std::size_t>(INT16_MAX)) {
        return usage("too many parameters");
    }
    for (const auto &p : params) {
        if (auto *t = std::get_if<std::string>(&p.value);
            t && t->size() > static_cast<std::size_t>(INT32_MAX)) {
            return usage("parameter text too long");
        }
    }
    return {};
}

}  // namespace

Result<ResultSet> Statement::execute(std::span<const Param> params) {
    auto &s = *st_->s;
    if (auto c = check_params(params); !c) {
        return c.error();
    }
    if (auto u = s.ready(); !u) {
        return u.error();
    }
    // The cursor belongs to the statement, not to the result set. Running the statement again
    // drops the rows an earlier result set had still to fetch.
    if (auto c = st_->close_cursor(); !c) {
        return c.error();
    }
    Command c = st_->command(Code::Execute);
    c.int_a = s.fetch_rows;
    c.int_b = static_cast<std::int16_t>(st_->columns.size());
    // Command and parameters go out with one flush; the agent's reply covers both.
    put_command(s.ch.stream(), c);
    put_params(s.ch.stream(), params);
    if (auto f = s.flush(); !f) {
        return f.error();
    }
    return s.read_execute_reply(st_, false);
}

// ---- Connection ------------------------------------------------------------

namespace {

Error login_error(std::string sqlstate, std::string text) {
    return client_error(ErrorKind::Login, std::move(sqlstate), std::move(text));
}

// The agent's login reply and driver information.
Status read_login(detail::Session &s, std::string_view database) {
    // Three outcomes before success: a refusal with its own text, code 3 for an unknown database,
    // and another non-zero code. Just after code 0 does a second message follow, the driver
    // information, which must be read here or the first command would find it.
    auto m = s.read(Expect{Phase::Login});
    if (!m) {
        return m.error();
    }
    if (auto *refused = std::get_if<LoginRefused>(&*m)) {
        return login_error("28000", refused->text);
    }
    auto *res = std::get_if<LoginResult>(&*m);
    if (!res) {
        return s.fail_protocol("login reply expected");
    }
    if (res->code == 3) {
        // attach() passes no database name, so the message has to do without one.
        return login_error("3D000", database.empty() ? "the database does not exist"
                                                     : "database \"" + std::string(database) +
                                                           "\" does not exist");
    }
    if (res->code != 0) {
        return login_error("28000", "login refused (code " + std::to_string(res->code) + ")");
    }
    auto info = s.read(Expect{Phase::Login});
    if (!info) {
        return info.error();
    }
    auto *di = std::get_if<DriverInfo>(&*info);
    if (!di) {
        return s.fail_protocol("driver information expected");
    }
    s.info = std::move(*di);
    return {};
}

Error connect_error(const ConnectOptions &o, std::string why) {
    return client_error(
        ErrorKind::Connect, "08001",
        "cannot connect to " + o.host + ":" + std::to_string(o.port) + ": " + std::move(why));
}

// A TCP connection within the connect timeout, trying each address.
Result<int> dial(const ConnectOptions &o) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    std::string port = std::to_string(o.port);
    int rc = ::getaddrinfo(o.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        return connect_error(o, ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
    // Holds the reason of the latest failure, so when each address fails the error names the last
    // one tried.
    std::string why = "no address";
    for (addrinfo *a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        // The original flags are kept because the socket is non-blocking just during the connect,
        // where it lets poll limit the wait; they are restored on success.
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        int err = r == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // A timeout of zero or less waits without limit. The limit holds for each address
            // separately: with 5 seconds, a host with two silent addresses takes up to 10.
            int ms =
                o.connect_timeout.count() > 0 ? static_cast<int>(o.connect_timeout.count()) : -1;
            int pr = ::poll(&p, 1, ms);
            if (pr == 0) {
                err = ETIMEDOUT;
            } else if (pr < 0) {
                err = errno;
            } else {
                // Being writable just says that the attempt is over. SO_ERROR tells how it went,
                // with 0 for a connection.
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err == 0) {
            ::fcntl(fd, F_SETFL, flags);
            // Requests and replies are small and strictly alternate.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        why = std::strerror(err);
        ::close(fd);
    }
    return connect_error(o, why);
}

// The broker's refusal is one packet of its own framing, whose 4-byte length
// starts with two zero bytes; an agent's first packet never does (its size
// field is not zero).
Result<bool> broker_replied(Transport &t) {
    // Peeks instead of reading, so that the reader chosen afterwards, read_login or
    // read_broker_refusal, still finds the packet whole.
    auto head = t.peek(wire::kHeader);
    if (!head) {
        return head.error();
    }
    return (*head)[0] == 0 && (*head)[1] == 0;
}

Error read_broker_refusal(Transport &t) {
    auto head = t.read_exact(wire::kHeader);
    if (!head) {
        return head.error();
    }
    // The upper two bytes are known to be zero from broker_replied, so the lower two give the
    // length: 0, 0, 1, 44 means 300.
    std::uint32_t n = (std::uint32_t{(*head)[2]} << 8) | (*head)[3];
    // Checked before the body is read, so a bad length is refused instead of being waited for.
    if (n > wire::kBrokerMaxContent + 1024) {
        return protocol_error("broker reply too big");
    }
    auto body = t.read_exact(n);
    if (!body) {
        return body.error();
    }
    // broker_unframe works on a complete packet, so the header already read is put back in front
    // of the body.
    std::vector<std::uint8_t> pkt = *head;
    pkt.insert(pkt.end(), body->begin(), body->end());
    auto content = broker_unframe(pkt);
    if (!content) {
        return content.error();
    }
    if (content->empty() || (*content)[0] != 'E') {
        return protocol_error("unexpected broker reply");
    }
    std::string text(content->begin() + 1, content->end());
    // Cuts the text at its first zero byte, if it has one, so that no padding gets into the
    // message.
    text.resize(std::strlen(text.c_str()));
    // The broker's own password check answers with the agent's refusal text.
    if (text.starts_with("Error auth user")) {
        return client_error(ErrorKind::Login, "28000", text);
    }
    return client_error(ErrorKind::Broker, "08004", text);
}

}  // namespace

Result<Connection> Connection::connect(const ConnectOptions &o) {
    // Built before dialing, so login options that cannot be packed fail without opening a
    // connection.
    auto packet = connection_packet(o.login, o.key);
    if (!packet) {
        return packet.error();
    }
    auto fd = dial(o);
    if (!fd) {
        return fd.error();
    }
    Connection c;
    c.s_ = std::make_shared<detail::Session>(*fd, o);
    Transport &t = c.s_->ch.transport();
    // The connect timeout also covers the login exchange; the timeouts for normal work replace it
    // once the login has succeeded.
    if (o.connect_timeout.count() > 0) {
        t.set_timeouts({o.connect_timeout});
    }
    std::vector<std::uint8_t> content = {0, 0, 0x01, 0x7d};  // int4 381
    content.insert(content.end(), packet->begin(), packet->end());
    if (auto w = t.write_all(broker_frame(content, false)); !w) {
        return w.error();
    }
    auto broker = broker_replied(t);
    if (!broker) {
        // A link that ends before a byte of the answer arrives is reported as a broker failure,
        // since a plain I/O error would not tell the user at which stage it happened. Other kinds
        // pass through unchanged.
        if (broker.error().kind == ErrorKind::Io) {
            return client_error(ErrorKind::Broker, "08004",
                                "the server closed the connection before the login "
                                "was answered");
        }
        return broker.error();
    }
    // Otherwise the agent is answering on this same connection, and its first packet is the login
    // reply.
    if (*broker) {
        return read_broker_refusal(t);
    }
    if (auto l = read_login(*c.s_, o.login.database); !l) {
        return l.error();
    }
    t.set_timeouts(o.timeouts);
    return c;
}

// For a descriptor on which an agent is about to send its login reply: the exchange with the
// broker is left out and reading starts at once.
Result<Connection> Connection::attach(int fd, const ConnectOptions &o) {
    Connection c;
    c.s_ = std::make_shared<detail::Session>(fd, o);
    if (auto l = read_login(*c.s_, {}); !l) {
        return l.error();
    }
    return c;
}

// Reports what earlier traffic has shown and does not probe the link; a peer that went away is
// noticed by the next read or flush.
bool Connection::connected() const {
    return s_ && !s_->broken;
}

const DriverInfo &Connection::driver_info() const {
    static const DriverInfo none;
    return s_ ? s_->info : none;
}

Channel &Connection::channel() {
    // The caller reads raw messages from here on, so answers to fetches sent ahead must be out of
    // the way. Needs a connected object, as s_ is used unchecked.
    s_->settle();
    return s_->ch;
}

namespace {

Result<std::shared_ptr<detail::StmtState>> new_stmt(const std::shared_ptr<detail::Session> &s) {
    if (!s) {
        return usage("not connected");
    }
    if (auto u = s->ready(); !u) {
        return u.error();
    }
    auto n = s->take_number();
    if (!n) {
        return n.error();
    }
    // From here the object owns the number: if a later step fails, its destructor frees the
    // statement on the agent and returns the number.
    return std::make_shared<detail::StmtState>(s, *n);
}

}  // namespace

Result<Statement> Connection::prepare(std::string_view sql) {
    if (auto c = check_sql(sql); !c) {
        return c.error();
    }
    auto st = new_stmt(s_);
    if (!st) {
        return st.error();
    }
    Command c = (*st)->command(Code::Prepare);
    c.sql = std::string(sql);
    if (auto sent = s_->send(c); !sent) {
        return sent.error();
    }
    auto m = s_->read(Expect{});
    if (!m) {
        return m.error();
    }
    // Returning drops the last reference to the statement, so the destructor sends the free
    // request; the error reply is complete by then.
    if (auto *d = std::get_if<Diagnostic>(&*m); d && !d->warning) {
        return d->to_error();
    }
    auto *rd = std::get_if<RowDescription>(&*m);
    if (!rd) {
        return s_->fail_protocol("row description expected");
    }
    (*st)->columns = std::move(rd->columns);
    // The row description is followed by a status reply. It has to be consumed, or the next
    // command would take it for its own.
    std::vector<Diagnostic> ignored;
    if (auto r = s_->read_status(ignored); !r) {
        return r.error();
    }
    Statement out;
    out.st_ = std::move(*st);
    return out;
}

// Saves a round trip against prepare and execute. The result set becomes the sole owner of the
// statement, so dropping it closes the cursor and frees the number.
Result<ResultSet> Connection::execute(std::string_view sql, std::span<const Param> params) {
    if (auto c = check_sql(sql); !c) {
        return c.error();
    }
    if (auto c = check_params(params); !c) {
        return c.error();
    }
    auto st = new_stmt(s_);
    if (!st) {
        return st.error();
    }
    Command c = (*st)->command(Code::ExecuteDirect);
    // No column count is sent, unlike for a prepared statement: it is not known until the row
    // description arrives.
    c.int_a = s_->fetch_rows;
    put_command(s_->ch.stream(), c);
    // The text travels behind the command, ahead of the parameters, and not in the command's sql
    // field as for prepare.
    put_sql_text(s_->ch.stream(), sql);
    put_params(s_->ch.stream(), params);
    if (auto f = s_->flush(); !f) {
        return f.error();
    }
    return s_->read_execute_reply(*st, true);
}

namespace {

// Covers a default-made Connection, which has no session, before the session's own method is
// called.
Status simple(const std::shared_ptr<detail::Session> &s, Code code, std::int16_t int_a = 0) {
    if (!s) {
        return usage("not connected");
    }
    return s->simple(code, int_a);
}

}  // namespace

Status Connection::commit() {
    return simple(s_, Code::Commit);
}
Status Connection::rollback() {
    return simple(s_, Code::Rollback);
}
Status Connection::abort_execution() {
    // An ordinary request in turn: it goes through Session::send, so answers to fetches sent ahead
    // are read before it leaves.
    return simple(s_, Code::AbortExec);
}
Status Connection::abort() {
    return simple(s_, Code::Abort);
}
Status Connection::set_autocommit(bool on) {
    return simple(s_, Code::SetAutocommit, on ? 1 : 0);
}
Status Connection::set_read_only(bool on) {
    // Off is sent as 2, not as 0 like in set_autocommit.
    return simple(s_, Code::SetAccessMode, on ? 1 : 2);
}
Status Connection::set_isolation(Isolation level) {
    // The enumerator's value goes to the agent unchanged, so renumbering Isolation changes the
    // request.
    return simple(s_, Code::SetIsolation, static_cast<std::int16_t>(level));
}

// ---- Catalog requests ------------------------------------------------------

namespace {

// Ties a request to the names of its result columns. The catalog reply has no row description, so
// names come from here and are matched by position.
struct CatalogShape {
    Code code;
    std::initializer_list<std::string_view> columns;
};

// The length of a list is also the column count sent with the request and expected in each row: 5
// for Tables. Adding, dropping or reordering names therefore changes the request or puts names on
// the wrong values.
const CatalogShape kShapes[] = {
    {Code::TablePrivileges,
     {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}},
    {Code::Tables, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}},
    {Code::ColumnPrivileges,
     {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
      "IS_GRANTABLE"}},
    {Code::Columns,
     {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
      "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS",
      "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
      "IS_NULLABLE"}},
    {Code::SpecialColumns,
     {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH",
      "DECIMAL_DIGITS", "PSEUDO_COLUMN"}},
    {Code::Statistics,
     {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME",
      "TYPE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES",
      "FILTER_CONDITION"}},
    {Code::PrimaryKeys,
     {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
    {Code::ForeignKeys,
     {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT",
      "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE",
      "FK_NAME", "PK_NAME", "DEFERRABILITY"}},
    {Code::TypeInfo,
     {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
      "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",
      "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE",
      "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION"}},
    {Code::Procedures,
     {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
      "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"}},
    {Code::ProcedureColumns,
     {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE",
      "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX",
      "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
      "ORDINAL_POSITION", "IS_NULLABLE"}},
};

const CatalogShape *shape_of(Code code) {
    for (const auto &s : kShapes) {
        if (s.code == code) {
            return &s;
        }
    }
    return nullptr;
}

// Makes exactly n columns, none for a negative n. Positions beyond the known names are numbered
// from 1: Tables with n = 7 gives its five names, then COLUMN6 and COLUMN7.
std::vector<Column> named_columns(Code code, std::int16_t n) {
    std::vector<Column> cols(static_cast<std::size_t>(std::max<int>(n, 0)));
    const CatalogShape *shape = shape_of(code);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (shape && i < shape->columns.size()) {
            cols[i].name = std::string(shape->columns.begin()[i]);
        } else {
            cols[i].name = "COLUMN" + std::to_string(i + 1);
        }
    }
    return cols;
}

std::int16_t width_of(Code code) {
    const CatalogShape *shape = shape_of(code);
    // A code outside the table gives width 0.
    return static_cast<std::int16_t>(shape ? shape->columns.size() : 0);
}

// Stops at the first argument that cannot be sent, so a request goes out with its complete list or
// not at all.
Result<std::vector<std::string>> escaped(std::initializer_list<std::string_view> args) {
    std::vector<std::string> out;
    for (auto a : args) {
        auto e = escape_arg(a);
        if (!e) {
            return e.error();
        }
        out.push_back(std::move(*e));
    }
    return out;
}

}  // namespace

// Sends args as they are. The named requests below escape them first through run_catalog; a direct
// caller has to double backslashes itself.
Result<ResultSet> Connection::catalog(Code code, std::span<const std::string> args,
                                      std::int16_t ncols) {
    if (!s_) {
        return usage("not connected");
    }
    if (args.size() > kMaxArgs) {
        return usage("too many catalog arguments");
    }
    // Type information runs without a statement number or cursor. Its st stays null, so the result
    // set cannot fetch again and must get its rows in this one reply.
    bool type_info = code == Code::TypeInfo;
    std::shared_ptr<detail::StmtState> st;
    Command c;
    if (!type_info) {
        auto made = new_stmt(s_);
        if (!made) {
            return made.error();
        }
        st = std::move(*made);
        c = st->command(code);
    } else {
        c.code = static_cast<std::int16_t>(code);
    }
    c.int_a = s_->fetch_rows;
    c.int_b = ncols;
    // Repeats the check made by new_stmt because type information skips that path.
    if (auto u = s_->ready(); !u) {
        return u.error();
    }
    put_command(s_->ch.stream(), c);
    put_args(s_->ch.stream(), args);
    if (auto f = s_->flush(); !f) {
        return f.error();
    }

    ResultSet rs;
    rs.st_ = st;
    rs.has_rows_ = true;
    rs.columns_ = named_columns(code, ncols);
    // Mirrors the names into the statement, as the row description does for SQL text.
    if (st) {
        st->columns = rs.columns_;
    }
    // Unlike an execute reply, the status comes at once, with no result kind before it. On an
    // error the statement is released when st and rs go out of scope.
    auto count = s_->read_status(rs.diags_);
    if (!count) {
        return count.error();
    }
    rs.rowcount_ = *count;
    rs.exhausted_ = false;
    if (st) {
        // Set before take() for the same reason as in read_execution: the first portion may
        // already end the rows.
        st->cursor_open = true;
    }
    if (auto r = rs.take(s_->read_portion(rs.columns_.size())); !r) {
        return r.error();
    }
    return rs;
}

namespace {

Result<ResultSet> run_catalog(Connection &c, Code code,
                              std::initializer_list<std::string_view> args) {
    auto a = escaped(args);
    if (!a) {
        return a.error();
    }
    // The width comes from the table, so the request and the names given to its columns agree.
    return c.catalog(code, *a, width_of(code));
}

}  // namespace

Result<ResultSet> Connection::tables(std::string_view qualifier, std::string_view owner,
                                     std::string_view table, std::string_view types) {
    return run_catalog(*this, Code::Tables, {qualifier, owner, table, types});
}

Result<ResultSet> Connection::columns(std::string_view owner, std::string_view table,
                                      std::string_view column) {
    // Arguments are told apart by position. The first place, where tables() has its qualifier, is
    // kept with an empty string so that owner and table do not move up.
    return run_catalog(*this, Code::Columns, {"", owner, table, column});
}

Result<ResultSet> Connection::special_columns(std::string_view owner, std::string_view table,
                                              int identifier_type, int scope, int nullable) {
    // Numbers travel as decimal text. The strings need names because the argument list holds
    // views, which must stay valid until escaped() has copied them.
    std::string id = std::to_string(identifier_type), sc = std::to_string(scope),
                nu = std::to_string(nullable);
    return run_catalog(*this, Code::SpecialColumns, {"", owner, table, id, sc, nu});
}

Result<ResultSet> Connection::statistics(std::string_view owner, std::string_view table,
                                         bool unique_only, bool accurate) {
    // The two flags run in opposite directions: unique_only true is sent as "0", accurate true as
    // "1".
    return run_catalog(*this, Code::Statistics,
                       {"", owner, table, unique_only ? "0" : "1", accurate ? "1" : "0"});
}

Result<ResultSet> Connection::primary_keys(std::string_view owner, std::string_view table) {
    return run_catalog(*this, Code::PrimaryKeys, {"", owner, table});
}

Result<ResultSet> Connection::foreign_keys(std::string_view owner, std::string_view table) {
    // Just the first table is given; the three places after it go out empty.
    return run_catalog(*this, Code::ForeignKeys, {"", owner, table, "", "", ""});
}

Result<ResultSet> Connection::procedures(std::string_view owner, std::string_view name) {
    return run_catalog(*this, Code::Procedures, {"", owner, name});
}

Result<ResultSet> Connection::procedure_columns(std::string_view owner, std::string_view name) {
    // The last place, a column name in columns(), is left empty here.
    return run_catalog(*this, Code::ProcedureColumns, {"", owner, name, ""});
}

Result<ResultSet> Connection::table_privileges(std::string_view owner, std::string_view table) {
    return run_catalog(*this, Code::TablePrivileges, {"", owner, table});
}

Result<ResultSet> Connection::column_privileges(std::string_view owner, std::string_view table) {
    return run_catalog(*this, Code::ColumnPrivileges, {"", owner, table, ""});
}

Result<ResultSet> Connection::type_info(std::int16_t sql_type) {
    // The sign is kept, so a negative type such as -5 is sent as "-5".
    std::string t = std::to_string(sql_type);
    return run_catalog(*this, Code::TypeInfo, {t});
}

}  // namespace zoq

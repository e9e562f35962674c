// zoq client library: the remote side of the agent's protocol.
//
// Two levels, both in namespace zoq:
//
//  * The connection level (Connection, Statement, ResultSet): connect through
//    the broker or attach to a descriptor already connected to an agent,
//    prepare and execute statements with parameters, fetch rows in portions,
//    control transactions and session settings, run the catalog requests and
//    read the driver information. Statement numbers and cursor names are
//    managed here; callers never see them unless they ask.
//
//  * The raw level (Transport, Stream, Channel, read_message): session
//    packets, typed values, command records and reply messages exactly as
//    they travel, for protocol tests and tools.
//
// Errors never escape as exceptions: every fallible call returns a Result or
// Status that holds either the value or an Error with its kind, code,
// source, SQLSTATE and text. Errors sent by the agent keep its code, source
// and SQLSTATE; errors made here carry source Client and an ODBC-style
// SQLSTATE (08001 cannot connect, 08004 refused, 28000 bad login, 3D000 no
// such database, 08S01 link failure, HYT00 timeout, HY000 other).
//
// Threads: one Connection and everything made from it belong to one thread
// at a time. Objects made from a Connection (Statement, ResultSet) share its
// session, so they stay usable after the Connection object itself is moved
// or destroyed; the session closes when the last of them goes.
#ifndef CLIENT_ZOQ_CLIENT_H
#define CLIENT_ZOQ_CLIENT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "transport/pwdkey.h"

namespace zoq {

// ---- Errors and results ----------------------------------------------------

// Who made an error: the values the agent sends (1 agent, 2 Ingres), plus
// this library and the broker.
enum class Source : int { Client = 0, Agent = 1, Ingres = 2, Broker = 3 };

enum class ErrorKind {
    Usage,     // bad argument or option; nothing was sent
    Connect,   // the broker could not be reached
    Broker,    // the broker refused the connection (its text is in text)
    Login,     // the agent refused the login (bad authentication, no database)
    Server,    // an error message of the agent ('E' with code, source, state)
    Protocol,  // bytes that do not follow the protocol
    Io,        // read or write failure, or the peer closed the connection
    Timeout,   // no answer within the configured time
};

struct Error {
    ErrorKind kind = ErrorKind::Usage;
    std::int32_t code = 0;
    Source source = Source::Client;
    std::string sqlstate;  // five characters, or empty when none was sent
    std::string text;

    // One line for people: the text, with the SQLSTATE and code when known.
    std::string message() const;
};

// Either a value or an Error; [[nodiscard]] because ignoring one loses it.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { return std::get<0>(v_); }
    const T &value() const & { return std::get<0>(v_); }
    T &&value() && { return std::get<0>(std::move(v_)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    const Error &error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *e_; }

  private:
    std::optional<Error> e_;
};

using Status = Result<void>;

// ---- Values ----------------------------------------------------------------

struct Null {
    bool operator==(const Null &) const = default;
};

struct DateTime {
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    bool operator==(const DateTime &) const = default;
};

// One value as it travels: null, text (kind 0), int32 (1), double (2) or
// date-time (3).
using Value = std::variant<Null, std::string, std::int32_t, double, DateTime>;

inline bool is_null(const Value &v) {
    return std::holds_alternative<Null>(v);
}
// Text for display: NULL as null_text, doubles with up to 15 digits,
// date-times as YYYY-MM-DD HH:MM:SS.
std::string to_text(const Value &v, std::string_view null_text = "NULL");

// ODBC SQL type codes the agent uses.
namespace sqltype {
inline constexpr std::int16_t kChar = 1, kNumeric = 2, kDecimal = 3, kInteger = 4, kSmallint = 5,
                              kFloat = 6, kReal = 7, kDouble = 8, kDate = 9, kTime = 10,
                              kTimestamp = 11, kVarchar = 12, kLongVarchar = -1, kTinyint = -6;
}

// A statement parameter. sql_type 0 means: derived from the value (text 12,
// int 4, double 8, date-time 11, null 12). io: 1 input, 2 input/output,
// 4 output, as the call-level interface numbers them.
struct Param {
    Value value;
    std::int16_t sql_type = 0;
    std::int16_t io = 1;
};

// One result column as the agent describes it.
struct Column {
    std::string name;
    std::int16_t sql_type = 0;
    std::string type_name;
    std::int8_t flag1 = 0, flag2 = 0;  // always 0 from the agent
    std::int32_t buffer_length = 0;
    bool money = false;
    bool nullable = false;  // sent as 'N'
    std::int32_t column_size = 0;
    std::int16_t decimal_digits = 0;
    std::int8_t searchable = 0;
    std::int8_t is_unsigned = 0;
    std::int8_t last_code = 0;  // always 2 from the agent
};

struct Row {
    std::vector<Value> values;
};

// An error ('E') or warning ('W') message of the agent.
struct Diagnostic {
    bool warning = false;
    std::int32_t code = 0;
    Source source = Source::Agent;
    std::string sqlstate;  // empty when the agent sent five zero bytes
    std::string text;
    Error to_error() const;  // kind Server
};

// One driver-information item: an ODBC information type and its value.
struct InfoItem {
    std::int16_t id = 0;
    char type = 0;  // '2' int16, '4' int32, 's' text
    std::variant<std::int16_t, std::int32_t, std::string> value;
};

struct DriverInfo {
    std::vector<InfoItem> items;
    const InfoItem *find(std::int16_t id) const;  // nullptr when absent
};

// ---- Raw level: session packets --------------------------------------------

namespace wire {
inline constexpr std::size_t kMaxBlock = 30208;    // content of one packet
inline constexpr std::size_t kMaxPayload = 31733;  // payload as it travels
inline constexpr std::size_t kCompressMin = 512;   // smaller blocks go plain
inline constexpr std::size_t kHeader = 5;
inline constexpr std::int32_t kConnectPacketSize = 381;
inline constexpr std::size_t kBrokerMaxContent = 16384;
}  // namespace wire

struct Timeouts {
    std::chrono::milliseconds io{0};  // per read or write; 0 waits for ever
};

struct Packet {
    std::uint16_t id = 0;
    char type = '0';                    // '1' compressed, anything else plain
    std::vector<std::uint8_t> payload;  // as it travelled
    std::vector<std::uint8_t> content;  // inflated when compressed
};

// Owns one connected descriptor (closed by the destructor) and moves bytes
// and packets over it, waiting at most Timeouts::io for each step.
class Transport {
  public:
    explicit Transport(int fd, Timeouts t = {});
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    int fd() const { return fd_; }
    void set_timeouts(Timeouts t);
    Status write_all(std::span<const std::uint8_t> bytes);
    // Sends one session packet: compressed when compress is set and the block
    // has kCompressMin bytes or more. Usage error for blocks over kMaxBlock.
    Status send_packet(std::span<const std::uint8_t> block, std::uint16_t id, bool compress);
    // Reads one session packet; refuses sizes above kMaxPayload and contents
    // that would inflate beyond kMaxBlock.
    Result<Packet> recv_packet();
    // Reads exactly n bytes; Io error "the server closed the connection" at
    // the end of the stream.
    Result<std::vector<std::uint8_t>> read_exact(std::size_t n);
    // Makes n bytes available without consuming them; the span is valid until
    // the next read.
    Result<std::span<const std::uint8_t>> peek(std::size_t n);

  private:
    Status fill(std::size_t n);
    int fd_;
    Timeouts t_;
    bool socket_timeouts_ = false;  // the socket itself bounds each read and write
    std::vector<std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// Broker framing (4-byte length, type, payload). Encodes the connection
// message and decodes the broker's reply content.
std::vector<std::uint8_t> broker_frame(std::span<const std::uint8_t> content, bool compress);
// Decodes a whole broker packet (header included) into its content.
Result<std::vector<std::uint8_t>> broker_unframe(std::span<const std::uint8_t> packet);

// ---- Raw level: typed values -----------------------------------------------

// Typed values over session packets. Writers collect into one block and send
// it as a packet when the next value would not fit (2-, 4- and 8-byte values
// never straddle packets, as the agent requires) and on flush(); a failed
// send is kept and reported by the next flush(). Readers take values from
// the packets that arrive, across packet boundaries for strings and runs.
// Each packet sent carries next_id, which then goes up by one.
class Stream {
  public:
    explicit Stream(Transport &t) : t_(t) {}

    bool compress = true;       // compress blocks of kCompressMin bytes or more
    std::uint16_t next_id = 1;  // id of the next packet sent

    void put_char(char c);
    void put_int2(std::int16_t v);
    void put_int4(std::int32_t v);
    void put_double(double v);
    void put_bytes(std::span<const std::uint8_t> bytes);
    void put_bytes(std::string_view bytes);
    void put_string(std::string_view s);  // bytes and a 0 terminator
    // Length byte and bytes; Usage error (nothing written) above 127 bytes.
    Status put_svarchar(std::string_view s);
    Status flush();  // sends what waits; reports any earlier send failure
    std::size_t pending() const { return out_.size(); }

    Result<std::int8_t> get_char();
    Result<std::int16_t> get_int2();
    Result<std::int32_t> get_int4();
    Result<double> get_double();
    Result<std::string> get_bytes(std::size_t n);
    // Up to and without the 0 byte; Protocol error when max bytes (with the
    // terminator) pass without one.
    Result<std::string> get_string(std::size_t max);
    Result<std::string> get_svarchar();

    // Bytes read since the last call while record_raw is set (none recorded
    // otherwise), and the id of the last packet received.
    bool record_raw = false;
    std::vector<std::uint8_t> take_raw();
    std::uint16_t last_received_id() const { return last_id_; }
    // True when the content of the last packet received has all been read.
    bool input_drained() const { return in_pos_ >= in_.size(); }
    // The unread content of the last packet received, and passing n of its
    // bytes (recorded like any other read), for readers that decode a whole
    // message in place when it is all there.
    std::span<const std::uint8_t> unread() const {
        return {in_.data() + in_pos_, in_.size() - in_pos_};
    }
    void skip(std::size_t n) { consume(n); }

  private:
    void make_room(std::size_t n);
    Status send_block();
    Status ensure_input();  // waits for a packet with content when none is left
    std::size_t input_left() const { return in_.size() - in_pos_; }
    void consume(std::size_t n);  // passes n input bytes, recording them
    // The next sizeof(T) input bytes, big-endian, without allocating.
    template <typename T>
    Result<T> get_fixed();
    Transport &t_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
    std::vector<std::uint8_t> raw_;
    std::optional<Error> send_error_;
    std::uint16_t last_id_ = 0;
};

// ---- Raw level: commands and replies ---------------------------------------

// The command codes of the protocol.
enum class Code : std::int16_t {
    CloseCursor = 1,
    Fetch = 2,
    Prepare = 3,
    ExecuteDirect = 4,
    Execute = 5,
    Commit = 6,
    Rollback = 7,
    AbortExec = 8,
    Abort = 9,
    FreeStmt = 10,
    TablePrivileges = 11,
    Tables = 12,
    ColumnPrivileges = 13,
    Columns = 14,
    SpecialColumns = 15,
    Statistics = 16,
    PrimaryKeys = 17,
    ForeignKeys = 18,
    TypeInfo = 19,
    Procedures = 20,
    ProcedureColumns = 21,
    SetAutocommit = 22,
    SetAccessMode = 23,
    SetIsolation = 24,
};

// A command record. code is an int16 so that tests can send any value.
struct Command {
    std::int16_t stmt_no = 0;
    std::string cursor = "N";  // 'N...' stands for no cursor
    std::int16_t code = 0;
    std::string sql;         // only prepare reads it
    std::int16_t int_a = 0;  // row limit, or mode/level of a setting
    std::int16_t int_b = 0;  // columns per row
};

// Reply messages.
struct LoginResult {
    std::int32_t code = 0;
};  // 'A': 0 ok, 3 no database
struct LoginRefused {
    std::string text;
};  // 'E' + text, login phase
struct Count {
    std::int32_t n = 0;
};  // 'C' + int4
struct RowsEnd {
    bool more = false;
};  // 'C' + '0' (more) / '1'
struct ResultKind {
    bool has_rows = false;
};  // 'R' + char
struct RowDescription {
    std::vector<Column> columns;
};  // 'P' 'D' ...

using Message = std::variant<LoginResult, LoginRefused, DriverInfo, Diagnostic, Count, RowsEnd,
                             ResultKind, RowDescription, Row>;

// What the next message can be, which the protocol leaves to context: the
// login phase reads 'A', 'E' + text and 'G'; the command phase reads 'E' and
// 'W' as diagnostics, 'C' followed by an int4 (Completion::Count) or by
// '0'/'1' (Completion::RowsEnd), and rows of row_values values.
enum class Phase { Login, Command };
enum class Completion { Count, RowsEnd };
struct Expect {
    Phase phase = Phase::Command;
    Completion completion = Completion::Count;
    std::size_t row_values = 0;
};

Result<Message> read_message(Stream &s, const Expect &e);

// Encoders of the client's messages (buffered in s until flush).
void put_command(Stream &s, const Command &c);
void put_sql_text(Stream &s, std::string_view sql);
void put_params(Stream &s, std::span<const Param> params);
void put_args(Stream &s, std::span<const std::string> args);

// A transport and its stream together, for protocol tests and the library.
class Channel {
  public:
    Channel(int fd, Timeouts t = {}) : transport_(fd, t), stream_(transport_) {
        stream_.record_raw = true;
    }
    Transport &transport() { return transport_; }
    Stream &stream() { return stream_; }
    // read_message, remembering the message's bytes for last_raw() unless
    // stream().record_raw has been cleared (the library clears it).
    Result<Message> read(const Expect &e);
    const std::vector<std::uint8_t> &last_raw() const { return raw_; }

  private:
    Transport transport_;
    Stream stream_;
    std::vector<std::uint8_t> raw_;
};

// ---- Connection packet -----------------------------------------------------

struct LoginFields {
    std::string proto = "1";
    std::string requestor, database, user, password, role, role_password, group, options, spare;
};

// The 381-byte connection packet with both passwords scrambled by key.
// Usage error when a field does not fit (its width less the terminator) or a
// password byte would scramble to 0 under key.
Result<std::vector<std::uint8_t>> connection_packet(const LoginFields &f, const PwdKey &key);

// ---- Options ---------------------------------------------------------------

// One connection option: its keyword, environment variable, default, help
// text, short flag of zoqsql (0 for none) and whether it is a secret (never
// shown, never given on a command line).
struct OptionSpec {
    std::string_view keyword;
    std::string_view env;
    std::string_view fallback;
    std::string_view help;
    char flag;
    bool secret;
};

std::span<const OptionSpec> option_table();
const OptionSpec *find_option(std::string_view keyword);

using OptionValues = std::map<std::string, std::string, std::less<>>;

struct ConnectOptions {
    std::string host = "localhost";
    int port = 0;
    LoginFields login;
    PwdKey key = kDefaultPwdKey;
    // Bounds the TCP connect and, with the broker and the agent, the wait for
    // the login reply; 0 waits for ever.
    std::chrono::milliseconds connect_timeout{10000};
    Timeouts timeouts;
    std::int16_t fetch_rows = 1000;  // row limit of each portion (1..32767)
    // Asks for the next portion as soon as one arrives, so that the agent
    // reads it while the application works through the current one.
    bool fetch_ahead = true;
    bool compress = true;
    std::string passfile;  // consulted when no password is given
};

// Builds options from keyword values, then the environment (when use_env),
// then the defaults. Usage error for unknown keywords and bad numbers, keys
// or timeouts. A missing password is looked up in the password file.
// warnings receives notes such as a password file readable by others.
Result<ConnectOptions> resolve_options(const OptionValues &given, bool use_env,
                                       std::vector<std::string> *warnings);

// The password for host, port, database and user from a file of lines
// host:port:database:user:password ('*' matches anything; '\' escapes ':'
// and '\'; '#' starts a comment). A file that others may read is ignored
// with a warning; a missing file gives nullopt silently.
std::optional<std::string> passfile_lookup(const std::string &path, std::string_view host, int port,
                                           std::string_view database, std::string_view user,
                                           std::vector<std::string> *warnings);

// ---- Connection level ------------------------------------------------------

namespace detail {
struct Session;
struct StmtState;
struct Portion;
}  // namespace detail

enum class Isolation : std::int16_t {
    None = 0,
    ReadUncommitted = 1,
    ReadCommitted = 2,
    RepeatableRead = 4,
    Serializable = 8,
};

// Rows of an executed statement or a catalog request, fetched in portions of
// the connection's fetch_rows. The first portion arrives with the execute
// reply; later ones are fetched on demand, or with fetch_ahead asked for as
// soon as the one before arrives: at most one fetch is then in flight per
// connection, and its answer is read before any other command is sent (kept
// for the result set) or before the cursor is closed (dropped). A cursor left open (rows not all
// read, close() not called) is closed when its statement executes again or
// is freed; a result of Connection::execute or of a catalog request owns its
// statement, so destroying it closes the cursor and frees the number.
// Every freeing and closing done by a destructor waits for the agent's
// reply (at most Timeouts::io).
class ResultSet {
  public:
    ResultSet() = default;
    bool has_rows() const { return has_rows_; }
    std::int32_t rowcount() const { return rowcount_; }  // from the 'C' count
    const std::vector<Column> &columns() const { return columns_; }
    // Warnings of the reply and per-row errors that did not end it.
    const std::vector<Diagnostic> &diagnostics() const { return diags_; }
    // True once the agent said the cursor is exhausted.
    bool exhausted() const { return exhausted_; }

    // The next row, fetching a portion when the buffered ones are used up;
    // nullopt after the last row.
    Result<std::optional<Row>> next();
    // The rows buffered now, or else the next portion; empty after the last.
    Result<std::vector<Row>> next_portion();
    // Closes the cursor early (nothing to do when exhausted).
    Status close();

  private:
    friend struct detail::Session;
    friend class Statement;
    friend class Connection;
    // Makes a portion's rows the buffered ones and keeps its diagnostics; its
    // error, if any, ends the rows. When they go on, the next portion is
    // asked for ahead (with fetch_ahead).
    Status take(detail::Portion &&p);
    std::shared_ptr<detail::StmtState> st_;
    bool has_rows_ = false;
    std::int32_t rowcount_ = 0;
    std::vector<Column> columns_;
    std::vector<Diagnostic> diags_;
    std::vector<Row> rows_;
    std::size_t pos_ = 0;
    bool exhausted_ = true;
};

// A prepared statement; freed on the agent when the last copy (and every
// ResultSet made from it) is gone.
class Statement {
  public:
    const std::vector<Column> &columns() const;
    std::int16_t number() const;
    const std::string &cursor() const;
    // Executes with the given parameters; a still-open cursor of an earlier
    // execution is closed first.
    Result<ResultSet> execute(std::span<const Param> params = {});

  private:
    friend class Connection;
    Statement() = default;  // made only by Connection::prepare
    std::shared_ptr<detail::StmtState> st_;
};

class Connection {
  public:
    Connection() = default;
    // Connects to the broker, sends the connection message and reads the
    // login reply and the driver information.
    static Result<Connection> connect(const ConnectOptions &o);
    // Takes over fd (closed with the session), already connected to an agent
    // that is about to send its login reply; reads it and the driver
    // information. Only timeouts, fetch_rows, fetch_ahead and compress of o
    // are used.
    static Result<Connection> attach(int fd, const ConnectOptions &o = {});

    bool connected() const;
    const DriverInfo &driver_info() const;

    Result<Statement> prepare(std::string_view sql);
    // Executes a text in one step (execute direct).
    Result<ResultSet> execute(std::string_view sql, std::span<const Param> params = {});

    Status commit();
    Status rollback();
    // Abort requests of the protocol (codes 8 and 9), as the agent serves them.
    Status abort_execution();
    Status abort();
    Status set_autocommit(bool on);
    Status set_read_only(bool on);
    Status set_isolation(Isolation level);

    // Catalog requests; patterns use % and _ with the backslash as escape.
    Result<ResultSet> tables(std::string_view qualifier, std::string_view owner,
                             std::string_view table, std::string_view types);
    Result<ResultSet> columns(std::string_view owner, std::string_view table,
                              std::string_view column);
    Result<ResultSet> special_columns(std::string_view owner, std::string_view table,
                                      int identifier_type, int scope, int nullable);
    Result<ResultSet> statistics(std::string_view owner, std::string_view table, bool unique_only,
                                 bool accurate);
    Result<ResultSet> primary_keys(std::string_view owner, std::string_view table);
    Result<ResultSet> foreign_keys(std::string_view owner, std::string_view table);
    Result<ResultSet> procedures(std::string_view owner, std::string_view name);
    Result<ResultSet> procedure_columns(std::string_view owner, std::string_view name);
    Result<ResultSet> table_privileges(std::string_view owner, std::string_view table);
    Result<ResultSet> column_privileges(std::string_view owner, std::string_view table);
    // Any catalog request (codes 11 to 18, 20, 21) with its argument strings,
    // asking for the first ncols columns of each row.
    Result<ResultSet> catalog(Code code, std::span<const std::string> args, std::int16_t ncols);
    // Type information; sql_type 0 for every type.
    Result<ResultSet> type_info(std::int16_t sql_type = 0);

    // Raw access for tests: the channel of this session (connected only),
    // with any fetch answer still in flight read first.
    Channel &channel();

  private:
    std::shared_ptr<detail::Session> s_;
};

}  // namespace zoq

#endif  // CLIENT_ZOQ_CLIENT_H

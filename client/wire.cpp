// Session packets, typed values, the client's messages and the agent's
// replies, and the broker's framing of the connection message.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <type_traits>
#include <unistd.h>
#include <zlib.h>

#include "client/errors.h"
#include "client/zoq_client.h"
#include "transport/fastzlib.h"

namespace zoq {

// ---- Errors and values -----------------------------------------------------

std::string Error::message() const {
    // Builds one line for display. The text "no such table\n" with state 42S02 and code 5 becomes
    // "no such table (SQLSTATE 42S02, code 5)"; without state and with code 0 the parentheses are
    // dropped.
    std::string m = text.empty() ? "unknown error" : text;
    // Trailing newlines and blanks go first, so that the parenthesis follows the last word on the
    // same line.
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) {
        m.pop_back();
    }
    if (!sqlstate.empty() || code != 0) {
        m += " (";
        if (!sqlstate.empty()) {
            m += "SQLSTATE " + sqlstate;
        }
        if (code != 0) {
            if (!sqlstate.empty()) {
                m += ", ";
            }
            m += "code " + std::to_string(code);
        }
        m += ")";
    }
    return m;
}

// The kind is fixed to Server, while code, source, state and text carry over unchanged. Whether it
// was a warning is not carried, so the caller has to look at that beforehand.
Error Diagnostic::to_error() const {
    return Error{ErrorKind::Server, code, source, sqlstate, text};
}

// If an id occurs twice, the first item wins. The pointer leads into items and is good only while
// that vector stays unchanged; null means the server sent no such item.
const InfoItem *DriverInfo::find(std::int16_t id) const {
    for (const auto &item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// Renders any value for display; null_text lets the caller choose how a null looks, so that it can
// be told from an empty string.
std::string to_text(const Value &v, std::string_view null_text) {
    struct Visitor {
        std::string_view null_text;
        std::string operator()(const Null &) const { return std::string(null_text); }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(std::int32_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[64];
            // Fifteen significant digits give back decimal input of that length without binary
            // noise: 0.1 prints as 0.1, where seventeen digits would show 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        std::string operator()(const DateTime &t) const {
            // Six int32 fields of at most 11 characters, five separators and the terminator come
            // to 72 bytes, so even absurd values from the server fit.
            char buf[80];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
            return buf;
        }
    };
    return std::visit(Visitor{null_text}, v);
}

// ---- Transport -------------------------------------------------------------

namespace {

// Network order, high byte first: 0x01 0x2C gives 300.
constexpr std::uint16_t be16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
constexpr std::uint32_t be32(const std::uint8_t *p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Shared by the poll path and the socket timeout path, so that callers see the same error
// whichever way the wait was bounded.
Error timed_out() {
    return client_error(ErrorKind::Timeout, "HYT00", "no answer from the server in time");
}

// Waits until fd is ready for events; Timeout error when io passes.
Status wait_ready(int fd, short events, std::chrono::milliseconds io) {
    // Zero means no limit: the wait is skipped and the read or write that follows does the
    // blocking.
    if (io.count() <= 0) {
        return {};
    }
    pollfd p{fd, events, 0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int r = ::poll(&p, 1, static_cast<int>(io.count()));
        if (r > 0) {
            return {};
        }
        if (r == 0) {
            return timed_out();
        }
        // A signal only interrupts the wait, so it is started again with the full time. The
        // attempt limit keeps a steady stream of signals from extending it for ever.
        if (errno != EINTR) {
            return io_error("poll failed");
        }
    }
    return io_error("poll interrupted too often");
}

// room is both the buffer size and the upper limit for the inflated data: content that would need
// more fails in uncompress and becomes a protocol error, so a small packet cannot expand without
// bound.
Result<std::vector<std::uint8_t>> inflate_block(std::span<const std::uint8_t> payload,
                                                std::size_t room) {
    std::vector<std::uint8_t> out(room);
    std::size_t len = room;
    int rc = fastzlib::uncompress(out.data(), &len, payload.data(), payload.size());
    if (rc != Z_OK) {
        return protocol_error("compressed packet does not inflate (zlib " + std::to_string(rc) +
                              ")");
    }
    // uncompress leaves the real length in len; without this cut the block would end in zero bytes
    // that were never sent.
    out.resize(len);
    return out;
}

// An empty result stands for failure, which is unambiguous because zlib output has a header and
// trailer even for empty input.
std::vector<std::uint8_t> deflate_block(std::span<const std::uint8_t> block) {
    // compressBound is the worst case for this input size, and data that does not compress can
    // grow, so a buffer of the input's size might be too small.
    std::vector<std::uint8_t> out(::compressBound(block.size()));
    std::size_t len = out.size();
    if (fastzlib::compress(out.data(), &len, block.data(), block.size(), 1) != Z_OK) {
        return {};
    }
    out.resize(len);
    return out;
}

}  // namespace

namespace {

// Gives a blocking socket t as its own receive and send timeout, so that
// each read and write is bounded in the one call; false for descriptors that
// are not sockets or do not block, which are waited for with poll.
bool set_socket_timeouts(int fd, std::chrono::milliseconds t) {
    const int flags = ::fcntl(fd, F_GETFL);
    // With O_NONBLOCK the kernel's socket timeouts have no effect, so such descriptors must go
    // through poll.
    if (flags < 0 || (flags & O_NONBLOCK)) {
        return false;
    }
    timeval tv{};
    // 1500 ms splits into 1 second and 500000 microseconds. Zero gives an all-zero timeval, which
    // the socket options take as no limit, in line with wait_ready.
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(t.count() % 1000 * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

// Takes over the descriptor, which the destructor closes, so the caller must not close it as well.
Transport::Transport(int fd, Timeouts t) : fd_(fd) {
    set_timeouts(t);
}

// The flag is worked out anew with each change, because write_all and fill use it to choose
// between poll and the socket's own timeout, and to decide what EAGAIN means.
void Transport::set_timeouts(Timeouts t) {
    t_ = t;
    socket_timeouts_ = set_socket_timeouts(fd_, t.io);
}

Transport::~Transport() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Sends everything or returns an error; after an error part of the bytes may already be out, so
// the packet cannot simply be sent again. The time limit applies to each call, not to the whole.
Status Transport::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!socket_timeouts_) {
            if (auto w = wait_ready(fd_, POLLOUT, t_.io); !w) {
                return w;
            }
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here, where SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // Descriptors such as pipes refuse send, so the same bytes go through write instead.
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        }
        if (n < 0) {
            // On a blocking socket EAGAIN means that the send timeout has run out. Without socket
            // timeouts it means not ready yet, and the loop goes back to waiting.
            if (errno == EAGAIN && socket_timeouts_) {
                return timed_out();
            }
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return io_error(std::string("cannot send to the server: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Makes at least n unread bytes available from pos_ on; it may take in more, which later calls use
// before reading again. Bytes received before an error stay in the buffer.
Status Transport::fill(std::size_t n) {
    if (in_.size() - pos_ >= n) {
        return {};
    }
    // Drop what has been consumed before reading more, so the buffer holds
    // at most one packet and the bytes that came with it.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos_));
    // The erase moved the unread bytes to the front, so the position must follow at once, even if
    // the read below fails.
    pos_ = 0;
    while (in_.size() < n) {
        if (!socket_timeouts_) {
            if (auto w = wait_ready(fd_, POLLIN, t_.io); !w) {
                return w;
            }
        }
        std::array<std::uint8_t, 65536> buf;
        ssize_t r = ::read(fd_, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EAGAIN && socket_timeouts_) {
                return timed_out();
            }
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return io_error(std::string("cannot read from the server: ") + std::strerror(errno));
        }
        // End of stream is an error here, since fewer than n bytes have arrived and no more will
        // follow.
        if (r == 0) {
            return io_error("the server closed the connection");
        }
        in_.insert(in_.end(), buf.begin(), buf.begin() + r);
    }
    return {};
}

// Leaves the bytes unread, so the next read sees them again. The span points into the input buffer
// and is valid only until the next peek or read, which may move or reallocate it.
Result<std::span<const std::uint8_t>> Transport::peek(std::size_t n) {
    if (auto f = fill(n); !f) {
        return f.error();
    }
    return std::span<const std::uint8_t>(in_.data() + pos_, n);
}

// Copies the bytes out, so the result outlives later reads. The position moves only after fill has
// succeeded, so a failed call consumes nothing.
Result<std::vector<std::uint8_t>> Transport::read_exact(std::size_t n) {
    if (auto f = fill(n); !f) {
        return f.error();
    }
    std::vector<std::uint8_t> out(in_.begin() + pos_, in_.begin() + pos_ + n);
    pos_ += n;
    return out;
}

// Writes the header of size, id and type followed by the payload. The size is that of the payload
// as sent, so after compression it differs from the block's. The block limit is checked on the
// plain size, because that is what the receiver has to hold.
Status Transport::send_packet(std::span<const std::uint8_t> block, std::uint16_t id,
                              bool compress) {
    if (block.size() > wire::kMaxBlock) {
        return client_error(ErrorKind::Usage, "HY000", "packet block too big");
    }
    std::vector<std::uint8_t> payload;
    char type = '0';
    // Small blocks stay plain even with compression on; the type byte tells the receiver packet by
    // packet which form it has.
    if (compress && block.size() >= wire::kCompressMin) {
        payload = deflate_block(block);
        if (payload.empty() || payload.size() > wire::kMaxPayload) {
            return client_error(ErrorKind::Usage, "HY000", "cannot compress packet");
        }
        type = '1';
    } else {
        payload.assign(block.begin(), block.end());
    }
    std::vector<std::uint8_t> pkt;
    pkt.reserve(wire::kHeader + payload.size());
    // High byte first: a payload of 300 bytes gives 0x01 0x2C. The cast keeps the low eight bits
    // of each part.
    pkt.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    pkt.push_back(static_cast<std::uint8_t>(payload.size()));
    pkt.push_back(static_cast<std::uint8_t>(id >> 8));
    pkt.push_back(static_cast<std::uint8_t>(id));
    pkt.push_back(static_cast<std::uint8_t>(type));
    pkt.insert(pkt.end(), payload.begin(), payload.end());
    // Header and payload go out from one buffer, so they are not split into two small writes.
    return write_all(pkt);
}

// Reads a fixed header, then exactly the payload it announces. Payload keeps the bytes as
// received, while content holds the plain block that Stream reads.
Result<Packet> Transport::recv_packet() {
    auto head = read_exact(wire::kHeader);
    if (!head) {
        return head.error();
    }
    const auto &h = *head;
    // The size is read as signed, so 0x8000 and above turn negative and are refused before the
    // cast to size_t could make them huge.
    auto size = static_cast<std::int16_t>(be16(h.data()));
    if (size < 0 || static_cast<std::size_t>(size) > wire::kMaxPayload) {
        return protocol_error("received packet too big");
    }
    Packet p;
    p.id = be16(h.data() + 2);
    p.type = static_cast<char>(h[4]);
    auto body = read_exact(static_cast<std::size_t>(size));
    if (!body) {
        return body.error();
    }
    p.payload = std::move(*body);
    // Only '1' marks a compressed payload; any other type byte is taken as plain.
    if (p.type == '1') {
        auto content = inflate_block(p.payload, wire::kMaxBlock);
        if (!content) {
            return content.error();
        }
        p.content = std::move(*content);
    } else {
        if (p.payload.size() > wire::kMaxBlock) {
            return protocol_error("received packet too big");
        }
        p.content = p.payload;
    }
    return p;
}

// ---- Broker framing --------------------------------------------------------

std::vector<std::uint8_t> broker_frame(std::span<const std::uint8_t> content, bool compress) {
    // This framing differs from session packets: the length takes four bytes and no id follows, so
    // 300 payload bytes start with 00 00 01 2C and then the type. The two kinds of header must not
    // be mixed.
    std::vector<std::uint8_t> payload =
        compress ? deflate_block(content)
                 : std::vector<std::uint8_t>(content.begin(), content.end());
    std::vector<std::uint8_t> out(wire::kHeader);
    auto n = static_cast<std::uint32_t>(payload.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    out[4] = compress ? '1' : '0';
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Expects exactly one whole packet: bytes missing or left over are an error, as the announced
// length must equal what follows the header.
Result<std::vector<std::uint8_t>> broker_unframe(std::span<const std::uint8_t> packet) {
    // This has to come first, for the subtraction below would wrap around on a shorter packet and
    // be32 would read past its end.
    if (packet.size() < wire::kHeader) {
        return protocol_error("broker packet too short");
    }
    std::uint32_t n = be32(packet.data());
    if (n != packet.size() - wire::kHeader) {
        return protocol_error("broker packet length does not match");
    }
    auto payload = packet.subspan(wire::kHeader);
    // Both forms share one content limit: inflate_block enforces it through its buffer size, the
    // plain form through the check below.
    if (packet[4] == '1') {
        return inflate_block(payload, wire::kBrokerMaxContent);
    }
    if (payload.size() > wire::kBrokerMaxContent) {
        return protocol_error("broker packet too big");
    }
    return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

// ---- Stream ----------------------------------------------------------------

Status Stream::send_block() {
    if (out_.empty()) {
        return {};
    }
    // The put functions ignore this result, so a failure in the middle of a message is remembered
    // in send_error_ and comes out of flush.
    auto sent = t_.send_packet(out_, next_id, compress);
    // The block is dropped even when sending failed, so that later puts have room and the buffer
    // stays within kMaxBlock.
    out_.clear();
    ++next_id;
    // The first error is kept, being the cause; later ones merely follow from it.
    if (!sent && !send_error_) {
        send_error_ = sent.error();
    }
    return sent;
}

void Stream::make_room(std::size_t n) {
    // A value of n > 1 bytes never fills the block's last byte, as the agent's
    // own writer does; its reader refuses values split over two packets.
    std::size_t limit = n == 1 ? wire::kMaxBlock : wire::kMaxBlock - 1;
    // With kMaxBlock - 1 bytes waiting, a char still fits and fills the block, while an int2 sends
    // the block first and starts a new one.
    if (out_.size() + n > limit) {
        (void)send_block();
    }
}

void Stream::put_char(char c) {
    make_room(1);
    out_.push_back(static_cast<std::uint8_t>(c));
}

void Stream::put_int2(std::int16_t v) {
    make_room(2);
    // The shifts work on the unsigned form: -2 becomes 0xFFFE and goes out as FF FE.
    auto u = static_cast<std::uint16_t>(v);
    out_.push_back(static_cast<std::uint8_t>(u >> 8));
    out_.push_back(static_cast<std::uint8_t>(u));
}

void Stream::put_int4(std::int32_t v) {
    make_room(4);
    auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out_.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

void Stream::put_double(double v) {
    make_room(8);
    // Sends the bit pattern high byte first, so the value arrives exactly, without rounding
    // through text.
    auto u = std::bit_cast<std::uint64_t>(v);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out_.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

// Unlike the numbers, raw bytes may run over several packets, so a block is filled to its last
// byte before the next begins.
void Stream::put_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (out_.size() >= wire::kMaxBlock) {
            (void)send_block();
        }
        // The check above leaves at least one free byte, so take is never zero and the loop moves
        // on. A block filled exactly here waits for the next put or flush.
        std::size_t take = std::min(bytes.size(), wire::kMaxBlock - out_.size());
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
    }
}

void Stream::put_bytes(std::string_view bytes) {
    put_bytes(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}

void Stream::put_string(std::string_view s) {
    put_bytes(s);
    // The length is given because a view made from the bare literal would stop at the zero and add
    // nothing.
    put_bytes(std::string_view("\0", 1));
}

// The limit comes from the length byte, which get_svarchar reads as signed: 128 would arrive as
// -128. A string that is too long is refused before anything is written.
Status Stream::put_svarchar(std::string_view s) {
    if (s.size() > 127) {
        return client_error(ErrorKind::Usage, "HY000", "svarchar longer than 127");
    }
    put_char(static_cast<char>(s.size()));
    put_bytes(s);
    return {};
}

// Ends a message: sends what is waiting and reports the first failure since the last flush.
// Callers of the put functions must check this result, as it is where their send errors appear.
Status Stream::flush() {
    auto sent = send_block();
    // A failure of the send just above is recorded there too. Resetting it keeps an old error from
    // being reported again by the next flush.
    if (send_error_) {
        Error e = *send_error_;
        send_error_.reset();
        return e;
    }
    return sent;
}

// Returns at once while unread bytes remain; otherwise it reads packets until one has content.
// Replacing in_ is harmless only because all its bytes are used up by then.
Status Stream::ensure_input() {
    // Empty packets carry nothing; a peer that sends only those is broken.
    for (int empty = 0; in_pos_ >= in_.size(); ++empty) {
        if (empty > 1000) {
            return protocol_error("too many empty packets");
        }
        auto p = t_.recv_packet();
        if (!p) {
            return p.error();
        }
        in_ = std::move(p->content);
        in_pos_ = 0;
        last_id_ = p->id;
    }
    return {};
}

void Stream::consume(std::size_t n) {
    // Copying has to come before the position moves, since it starts at in_pos_. The caller must
    // not ask for more than is unread.
    if (record_raw) {
        raw_.insert(raw_.end(), in_.begin() + in_pos_, in_.begin() + in_pos_ + n);
    }
    in_pos_ += n;
}

template <typename T>
Result<T> Stream::get_fixed() {
    std::array<std::uint8_t, sizeof(T)> b;
    // Gathers the bytes piece by piece, so a number split over two packets is still read
    // correctly, although this client does not send such splits.
    for (std::size_t have = 0; have < b.size();) {
        if (!input_left()) {
            if (auto e = ensure_input(); !e) {
                return e.error();
            }
        }
        std::size_t take = std::min(b.size() - have, in_.size() - in_pos_);
        std::memcpy(b.data() + have, in_.data() + in_pos_, take);
        consume(take);
        have += take;
    }
    // Building the value unsigned avoids sign extension on the way; the last cast restores the
    // sign. FF FE becomes 0xFFFE and then -2.
    std::make_unsigned_t<T> u = 0;
    for (std::uint8_t byte : b) {
        u = static_cast<decltype(u)>(u << 8 | byte);
    }
    return static_cast<T>(u);
}

// Reads exactly n bytes over as many packets as it takes; zero bytes in between are kept as data.
Result<std::string> Stream::get_bytes(std::size_t n) {
    std::string out;
    // n comes from the server, so at most 1 MiB is reserved ahead; a larger string grows as its
    // bytes really arrive.
    out.reserve(std::min<std::size_t>(n, 1 << 20));
    while (out.size() < n) {
        if (!input_left()) {
            if (auto e = ensure_input(); !e) {
                return e.error();
            }
        }
        std::size_t take = std::min(n - out.size(), in_.size() - in_pos_);
        out.append(reinterpret_cast<const char *>(in_.data() + in_pos_), take);
        consume(take);
    }
    return out;
}

Result<std::int8_t> Stream::get_char() {
    return get_fixed<std::int8_t>();
}
Result<std::int16_t> Stream::get_int2() {
    return get_fixed<std::int16_t>();
}
Result<std::int32_t> Stream::get_int4() {
    return get_fixed<std::int32_t>();
}

Result<double> Stream::get_double() {
    // Read as an integer first, because the byte order has to be put right before the bits can be
    // taken as a double.
    auto u = get_fixed<std::uint64_t>();
    if (!u) {
        return u.error();
    }
    return std::bit_cast<double>(*u);
}

// max counts the terminator: with max 4096 the longest text is 4095 bytes. The terminator is
// consumed but not returned.
Result<std::string> Stream::get_string(std::size_t max) {
    std::string out;
    while (out.size() < max) {
        if (!input_left()) {
            if (auto e = ensure_input(); !e) {
                return e.error();
            }
        }
        const std::uint8_t *begin = in_.data() + in_pos_;
        std::size_t avail = in_.size() - in_pos_;
        const void *zero = std::memchr(begin, 0, avail);
        // With a terminator in sight take includes it, hence the + 1; without one the whole rest
        // of the packet belongs to the string, and the search goes on in the next packet.
        std::size_t take = zero ? static_cast<const std::uint8_t *>(zero) - begin + 1 : avail;
        if (out.size() + take > max) {
            break;
        }
        // begin remains valid after this, since consume moves the position and leaves in_ itself
        // alone.
        consume(take);
        if (zero) {
            out.append(reinterpret_cast<const char *>(begin), take - 1);
            return out;
        }
        out.append(reinterpret_cast<const char *>(begin), take);
    }
    return protocol_error("string without terminator within " + std::to_string(max) + " bytes");
}

Result<std::string> Stream::get_svarchar() {
    auto n = get_char();
    if (!n) {
        return n.error();
    }
    // A length byte of 0x80 or more reads as negative and would become a huge size_t in the cast
    // below.
    if (*n < 0) {
        return protocol_error("negative svarchar length");
    }
    return get_bytes(static_cast<std::size_t>(*n));
}

// Swapping hands over the recorded bytes and leaves the recorder empty, so each call returns what
// was consumed since the one before.
std::vector<std::uint8_t> Stream::take_raw() {
    std::vector<std::uint8_t> out;
    out.swap(raw_);
    return out;
}

// ---- Client messages -------------------------------------------------------

void put_command(Stream &s, const Command &c) {
    // The fields carry no names or tags, so their order and widths are the format. Nothing is sent
    // for certain until the stream is flushed.
    s.put_char('S');
    s.put_int2(c.stmt_no);
    s.put_string(c.cursor);
    s.put_int2(c.code);
    s.put_string(c.sql);
    s.put_int2(c.int_a);
    s.put_int2(c.int_b);
}

void put_sql_text(Stream &s, std::string_view sql) {
    s.put_string(sql);
}

namespace {

// Supplies a type when the caller gave none. A null has no type of its own and goes as varchar.
std::int16_t derived_sql_type(const Value &v) {
    struct Visitor {
        std::int16_t operator()(const Null &) const { return sqltype::kVarchar; }
        std::int16_t operator()(const std::string &) const { return sqltype::kVarchar; }
        std::int16_t operator()(std::int32_t) const { return sqltype::kInteger; }
        std::int16_t operator()(double) const { return sqltype::kDouble; }
        std::int16_t operator()(const DateTime &) const { return sqltype::kTimestamp; }
    };
    return std::visit(Visitor{}, v);
}

// Writes a null mark alone, or a blank, a kind byte and the value. read_value decodes this same
// layout, so the two have to change together.
void put_param_value(Stream &s, const Value &v) {
    struct Visitor {
        Stream &s;
        void operator()(const Null &) const { s.put_char('N'); }
        void operator()(const std::string &t) const {
            s.put_char(' ');
            s.put_char(0);  // kind: text
            s.put_char(0);  // read and ignored by the agent
            // The length travels ahead of the text, so the text needs no terminator and may
            // contain zero bytes.
            s.put_int4(static_cast<std::int32_t>(t.size()));
            s.put_bytes(t);
        }
        void operator()(std::int32_t i) const {
            s.put_char(' ');
            s.put_char(1);
            s.put_int4(i);
        }
        void operator()(double d) const {
            s.put_char(' ');
            s.put_char(2);
            s.put_double(d);
        }
        void operator()(const DateTime &t) const {
            s.put_char(' ');
            s.put_char(3);
            // The order of this list is the order on the wire, and read_value fills DateTime by
            // the same positions.
            for (std::int32_t f :
                 {t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction}) {
                s.put_int4(f);
            }
        }
    };
    std::visit(Visitor{s}, v);
}

}  // namespace

void put_params(Stream &s, std::span<const Param> params) {
    s.put_char('?');
    s.put_int2(static_cast<std::int16_t>(params.size()));
    for (const auto &p : params) {
        s.put_char('P');
        s.put_int2(p.io);
        // A type of 0 means unset, and the type then follows from the value held.
        s.put_int2(p.sql_type ? p.sql_type : derived_sql_type(p.value));
        put_param_value(s, p.value);
    }
}

// A count followed by terminated strings; an empty argument still takes up one byte, its
// terminator.
void put_args(Stream &s, std::span<const std::string> args) {
    s.put_int2(static_cast<std::int16_t>(args.size()));
    for (const auto &a : args) {
        s.put_string(a);
    }
}

// ---- Replies ---------------------------------------------------------------

namespace {

constexpr std::size_t kMessageText = 4096;   // error and warning texts
constexpr std::int32_t kMaxColumns = 32767;  // statement columns are int16
constexpr std::int32_t kMaxInfoItems = 4096;
constexpr std::int32_t kMaxTextValue = 64 << 20;

// Each reader below returns the decoded value or the first error; TRY keeps
// them flat.
#define ZOQ_TRY(var, expr)      \
    auto var##_r = (expr);      \
    if (!var##_r)               \
        return var##_r.error(); \
    auto var = std::move(*var##_r)

// Reads one value across packet borders and reports what is wrong with it. It is the thorough path
// behind decode_values, and both must agree on the format.
Result<Value> read_value(Stream &s) {
    ZOQ_TRY(flag, s.get_char());
    if (flag == 'N') {
        return Value{Null{}};
    }
    ZOQ_TRY(kind, s.get_char());
    switch (kind) {
        case 0: {
            // The byte carries nothing of use but must be read, or the length after it would be
            // shifted by one.
            ZOQ_TRY(ignored, s.get_char());
            (void)ignored;
            ZOQ_TRY(n, s.get_int4());
            // The length is checked before it is cast and used, so a damaged packet cannot ask for
            // gigabytes.
            if (n < 0 || n > kMaxTextValue) {
                return protocol_error("bad text value length " + std::to_string(n));
            }
            ZOQ_TRY(text, s.get_bytes(static_cast<std::size_t>(n)));
            return Value{std::move(text)};
        }
        case 1: {
            ZOQ_TRY(i, s.get_int4());
            return Value{i};
        }
        case 2: {
            ZOQ_TRY(d, s.get_double());
            return Value{d};
        }
        case 3: {
            std::array<std::int32_t, 7> f{};
            for (auto &x : f) {
                ZOQ_TRY(v, s.get_int4());
                x = v;
            }
            return Value{DateTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}};
        }
        default:
            return protocol_error("unknown value kind " + std::to_string(kind));
    }
}

Result<Column> read_column(Stream &s) {
    Column c;
    // The reads follow the wire order strictly: even fields of little interest have to be consumed
    // for the next one to start at the right byte.
    ZOQ_TRY(name, s.get_svarchar());
    ZOQ_TRY(type, s.get_int2());
    ZOQ_TRY(type_name, s.get_svarchar());
    ZOQ_TRY(f1, s.get_char());
    ZOQ_TRY(f2, s.get_char());
    ZOQ_TRY(buflen, s.get_int4());
    ZOQ_TRY(money, s.get_char());
    ZOQ_TRY(nullable, s.get_char());
    ZOQ_TRY(size, s.get_int4());
    ZOQ_TRY(digits, s.get_int2());
    ZOQ_TRY(searchable, s.get_char());
    ZOQ_TRY(uns, s.get_char());
    ZOQ_TRY(last, s.get_char());
    c.name = std::move(name);
    c.sql_type = type;
    c.type_name = std::move(type_name);
    c.flag1 = f1;
    c.flag2 = f2;
    c.buffer_length = buflen;
    c.money = money != 0;
    c.nullable = nullable == 'N';
    c.column_size = size;
    c.decimal_digits = digits;
    c.searchable = searchable;
    c.is_unsigned = uns;
    c.last_code = last;
    return c;
}

Result<Message> read_diagnostic(Stream &s, bool warning) {
    ZOQ_TRY(code, s.get_int4());
    ZOQ_TRY(source, s.get_char());
    // The state always takes five bytes and has no length or terminator of its own.
    ZOQ_TRY(state, s.get_bytes(5));
    ZOQ_TRY(text, s.get_string(kMessageText));
    // Cuts a shorter state at its first zero byte, so "HY" padded with three zeros has size 2.
    // With five full characters, the string's own terminator stops strlen and nothing is cut.
    state.resize(std::strlen(state.c_str()));
    return Message{
        Diagnostic{warning, code, static_cast<Source>(source), std::move(state), std::move(text)}};
}

Result<Message> read_driver_info(Stream &s) {
    ZOQ_TRY(count, s.get_int4());
    // The count is checked before the loop, which would otherwise collect items for as long as the
    // server kept sending.
    if (count < 0 || count > kMaxInfoItems) {
        return protocol_error("bad driver information count");
    }
    DriverInfo info;
    for (std::int32_t i = 0; i < count; ++i) {
        InfoItem item;
        ZOQ_TRY(id, s.get_int2());
        ZOQ_TRY(type, s.get_char());
        item.id = id;
        item.type = static_cast<char>(type);
        // The type character decides both how many bytes follow and what the item holds. An
        // unknown type ends the read, because without its length the next item cannot be found.
        if (type == '2') {
            ZOQ_TRY(v, s.get_int2());
            item.value = v;
        } else if (type == '4') {
            ZOQ_TRY(v, s.get_int4());
            item.value = v;
        } else if (type == 's') {
            ZOQ_TRY(n, s.get_int4());
            if (n < 0 || n > kMaxTextValue) {
                return protocol_error("bad driver information text length");
            }
            ZOQ_TRY(text, s.get_bytes(static_cast<std::size_t>(n)));
            item.value = std::move(text);
        } else {
            return protocol_error("unknown driver information type");
        }
        info.items.push_back(std::move(item));
    }
    ZOQ_TRY(end, s.get_char());
    // The closing letter confirms that the items were read in step; a wrong length earlier would
    // most likely show here.
    if (end != 'C') {
        return protocol_error("driver information without its end");
    }
    return Message{std::move(info)};
}

Result<Message> read_row_description(Stream &s) {
    ZOQ_TRY(d, s.get_char());
    // A row description opens with two letters; read_message has taken the 'P', and this is the
    // second.
    if (d != 'D') {
        return protocol_error("'P' not followed by 'D'");
    }
    ZOQ_TRY(n, s.get_int4());
    if (n < 0 || n > kMaxColumns) {
        return protocol_error("bad column count " + std::to_string(n));
    }
    RowDescription rd;
    for (std::int32_t i = 0; i < n; ++i) {
        ZOQ_TRY(c, read_column(s));
        rd.columns.push_back(std::move(c));
    }
    return Message{std::move(rd)};
}

// Decodes n values from the start of in when all of them are there, as
// read_value would; 0 when the row goes on in a later packet or holds
// anything unusual, which read_value then reads or reports.
std::size_t decode_values(std::span<const std::uint8_t> in, std::size_t n,
                          std::vector<Value> &out) {
    // Works on a view of the unread bytes and consumes nothing itself, so on 0 the caller can read
    // the same row again from its start. Values already added to out are left for the caller to
    // clear.
    const std::uint8_t *p = in.data();
    const std::uint8_t *const end = p + in.size();
    const auto left = [&] { return static_cast<std::size_t>(end - p); };
    const auto int4 = [&] {
        // Does no bounds check of its own; each use below first makes sure that enough bytes are
        // left.
        std::uint32_t v =
            std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        p += 4;
        return static_cast<std::int32_t>(v);
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (left() < 1) {
            return 0;
        }
        if (*p == 'N') {
            ++p;
            out.emplace_back(Null{});
            continue;
        }
        if (left() < 2) {
            return 0;
        }
        const std::uint8_t kind = p[1];
        p += 2;
        switch (kind) {
            case 0: {
                // Five bytes are the unused one and the length; the text itself is checked once
                // the length is known.
                if (left() < 5) {
                    return 0;
                }
                ++p;  // not used
                const std::int32_t len = int4();
                // The sign is tested first, as a negative length would turn into a huge size_t. A
                // text longer than the packet's rest also ends here, for read_value to piece
                // together.
                if (len < 0 || static_cast<std::size_t>(len) > left()) {
                    return 0;
                }
                out.emplace_back(std::in_place_type<std::string>, reinterpret_cast<const char *>(p),
                                 static_cast<std::size_t>(len));
                p += len;
                break;
            }
            case 1:
                if (left() < 4) {
                    return 0;
                }
                out.emplace_back(int4());
                break;
            case 2: {
                if (left() < 8) {
                    return 0;
                }
                // Two statements fix the order of the reads; inside one expression, the compiler
                // could evaluate the two int4 calls either way round. The unsigned casts stop a
                // set top bit in low from spreading into high.
                const auto high = static_cast<std::uint32_t>(int4());
                const auto low = static_cast<std::uint32_t>(int4());
                out.emplace_back(std::bit_cast<double>(std::uint64_t{high} << 32 | low));
                break;
            }
            case 3: {
                // 28 bytes are the seven int4 fields, so one check covers the whole loop.
                if (left() < 28) {
                    return 0;
                }
                DateTime d;
                for (std::int32_t *f :
                     {&d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second, &d.fraction}) {
                    *f = int4();
                }
                out.emplace_back(d);
                break;
            }
            default:
                return 0;
        }
    }
    return static_cast<std::size_t>(p - in.data());
}

// Tries the quick path over the current packet, then falls back to reading value by value. The
// message has no column count, so n must come from the row description read before.
Result<Message> read_row(Stream &s, std::size_t n) {
    Row row;
    row.values.reserve(n);
    // A result of 0 also comes up for a row of no values; the slow path then reads nothing and
    // returns an empty row.
    if (std::size_t used = decode_values(s.unread(), n, row.values)) {
        s.skip(used);
        return Message{std::move(row)};
    }
    // The quick path may have added some values before giving up; left in place, they would appear
    // twice.
    row.values.clear();
    for (std::size_t i = 0; i < n; ++i) {
        ZOQ_TRY(v, read_value(s));
        row.values.push_back(std::move(v));
    }
    return Message{std::move(row)};
}

Result<Message> read_completion(Stream &s, Completion form) {
    // The same letter 'C' ends both forms and does not say which one follows, so the caller's
    // expectation decides between a four-byte count and a one-character flag. A wrong expectation
    // puts the stream out of step.
    if (form == Completion::Count) {
        ZOQ_TRY(n, s.get_int4());
        return Message{Count{n}};
    }
    ZOQ_TRY(flag, s.get_char());
    if (flag != '0' && flag != '1') {
        return protocol_error("end of rows with unknown flag");
    }
    return Message{RowsEnd{flag == '0'}};
}

std::string unexpected(std::int8_t id) {
    char buf[64];
    // The id passes through uint8 first, since a negative int8 would print as 0xffffff80 where
    // 0x80 is meant.
    std::snprintf(buf, sizeof buf, "unexpected message 0x%02x from the server",
                  static_cast<unsigned>(static_cast<std::uint8_t>(id)));
    return buf;
}

}  // namespace

// Reads the one-byte id and hands the rest to the matching reader. After a protocol error the
// position within the stream is unknown, so no further message can be relied on.
Result<Message> read_message(Stream &s, const Expect &e) {
    ZOQ_TRY(id, s.get_char());
    // The phase has to be known first because letters are reused: 'E' is a refusal with text alone
    // during login, and later an error with code, source and state.
    if (e.phase == Phase::Login) {
        switch (id) {
            case 'A': {
                ZOQ_TRY(code, s.get_int4());
                return Message{LoginResult{code}};
            }
            case 'E': {
                ZOQ_TRY(text, s.get_string(kMessageText));
                return Message{LoginRefused{std::move(text)}};
            }
            case 'G':
                return read_driver_info(s);
            default:
                return protocol_error(unexpected(id));
        }
    }
    switch (id) {
        case 'E':
        case 'W':
            return read_diagnostic(s, id == 'W');
        case 'C':
            return read_completion(s, e.completion);
        case 'R': {
            ZOQ_TRY(kind, s.get_char());
            return Message{ResultKind{kind != 0}};
        }
        case 'P':
            return read_row_description(s);
        case 'T':
            return read_row(s, e.row_values);
        default:
            return protocol_error(unexpected(id));
    }
}

#undef ZOQ_TRY

// Reads one message and keeps its raw bytes. Clearing the recorder first makes raw_ hold this
// message alone, without bytes that something else consumed from the stream.
Result<Message> Channel::read(const Expect &e) {
    (void)stream_.take_raw();
    auto m = read_message(stream_, e);
    // Taken before the result is looked at, so after a failed read raw_ still shows the bytes
    // consumed up to the failure, provided recording is on.
    raw_ = stream_.take_raw();
    return m;
}

// ---- Connection packet -----------------------------------------------------

namespace {

// Describes one field of the packet, so that the checks and the copying in connection_packet are
// written once for all. The width includes the terminating zero, and the name serves error
// messages.
struct FieldSlot {
    std::size_t offset, width;
    const std::string LoginFields::*field;
    std::string_view name;
    bool scrambled;
};

// Each offset is the one before plus its width, except that 253 to 266 belong to no slot and stay
// zero. The positions are fixed by the receiver, so a width cannot change on its own.
constexpr std::array kSlots = {
    FieldSlot{0, 5, &LoginFields::proto, "proto", false},
    FieldSlot{5, 64, &LoginFields::requestor, "requestor", false},
    FieldSlot{69, 64, &LoginFields::database, "database", false},
    FieldSlot{133, 32, &LoginFields::user, "user", false},
    FieldSlot{165, 12, &LoginFields::password, "password", true},
    FieldSlot{177, 32, &LoginFields::role, "role", false},
    FieldSlot{209, 12, &LoginFields::role_password, "role password", true},
    FieldSlot{221, 32, &LoginFields::group, "group", false},
    FieldSlot{267, 64, &LoginFields::options, "options", false},
    FieldSlot{331, 50, &LoginFields::spare, "spare", false},
};

}  // namespace

// Lays the fields out at fixed offsets in a packet of fixed size. Any field that does not fit is
// refused rather than cut, since a shortened name or password would fail later with a less clear
// error.
Result<std::vector<std::uint8_t>> connection_packet(const LoginFields &f, const PwdKey &key) {
    // Starting from zeros supplies every field's terminator and padding, so the loop has just the
    // characters to write.
    std::vector<std::uint8_t> pkt(wire::kConnectPacketSize, 0);
    for (const auto &slot : kSlots) {
        const std::string &v = f.*slot.field;
        std::string name(slot.name);
        // Equality is refused too, to leave room for the terminator: a password slot of 12 bytes
        // takes at most 11 characters.
        if (v.size() >= slot.width) {
            return client_error(
                ErrorKind::Usage, "HY000",
                name + " is longer than " + std::to_string(slot.width - 1) + " characters");
        }
        // A zero inside the value would end the field early for a reader that stops at the
        // terminator.
        if (v.find('\0') != std::string::npos) {
            return client_error(ErrorKind::Usage, "HY000", name + " contains a zero byte");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto b = static_cast<std::uint8_t>(v[i]);
            if (slot.scrambled) {
                // XOR with the key, beginning at key[0] for each scrambled field; applying the
                // same key again gives back the character.
                b ^= key[i % key.size()];
                // A character equal to its key byte gives zero, for example 0x41 with 0x41, and
                // would look like the end of the password. The message counts positions from 1 and
                // does not show the character itself.
                if (b == 0) {
                    return client_error(ErrorKind::Usage, "HY000",
                                        name + " character " + std::to_string(i + 1) +
                                            " cannot be sent with this password key");
                }
            }
            pkt[slot.offset + i] = b;
        }
    }
    return pkt;
}

}  // namespace zoq

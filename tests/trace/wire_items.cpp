/*
 * Builds trees of typed values and turns them into big-endian bytes, either as one run or cut into
 * packets. Small constructors fill one tagged Item, and the request and reply builders nest these
 * through seq, so a whole message is itself an Item. encode walks the tree depth first into one
 * buffer. packets_of walks it through a PacketCutter, which uses the same encoder for chars and
 * numbers but splits text itself; joined together, its packets hold the same bytes that encode
 * gives.
 */
#include "tests/trace/wire_items.h"

#include <bit>
#include <string_view>
#include <utility>

namespace trace {

namespace {

Item scalar(Item::Kind kind, std::int64_t n) {
    Item i;
    i.kind = kind;
    i.n = n;
    return i;
}

Item text_item(Item::Kind kind, std::string s) {
    Item i;
    i.kind = kind;
    i.s = std::move(s);
    return i;
}

// Writes the low width bytes of v, highest first: 0x1234 with width 2 gives 0x12 at shift 8, then
// 0x34 at shift 0. Negative numbers arrive sign-extended, so int2(-1) becomes FF FF; bits above
// the width are dropped.
void put_be(Bytes &out, std::uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
    }
}

void encode_into(const Item &i, Bytes &out) {
    switch (i.kind) {
        case Item::Kind::Char:
            put_be(out, static_cast<std::uint64_t>(i.n), 1);
            break;
        case Item::Kind::Int2:
            put_be(out, static_cast<std::uint64_t>(i.n), 2);
            break;
        case Item::Kind::Int4:
            put_be(out, static_cast<std::uint64_t>(i.n), 4);
            break;
        case Item::Kind::Double:
            // The bit pattern is sent, not a converted number: 1.0 travels as 3F F0 and six zero
            // bytes.
            put_be(out, std::bit_cast<std::uint64_t>(i.d), 8);
            break;
        case Item::Kind::Bytes:
            out.insert(out.end(), i.s.begin(), i.s.end());
            break;
        case Item::Kind::String:
            out.insert(out.end(), i.s.begin(), i.s.end());
            out.push_back(0);
            break;
        case Item::Kind::Svarchar:
            out.push_back(static_cast<std::uint8_t>(i.s.size()));
            out.insert(out.end(), i.s.begin(), i.s.end());
            break;
        case Item::Kind::Seq:
            for (const auto &sub : i.seq) {
                encode_into(sub, out);
            }
            break;
    }
}

constexpr std::size_t kPacketContent = 30208;

// Cuts the encoding of items into packets as the agent's writer does.
class PacketCutter {
  public:
    // A packet that has just become full stays in current_ until a later item or finish sends it,
    // so no empty packet follows a message that ends on the limit.
    void add(const Item &i) {
        switch (i.kind) {
            case Item::Kind::Char:
                if (current_.size() >= kPacketContent) {
                    send();
                }
                encode_into(i, current_);
                break;
            case Item::Kind::Int2:
                fixed(i, 2);
                break;
            case Item::Kind::Int4:
                fixed(i, 4);
                break;
            case Item::Kind::Double:
                fixed(i, 8);
                break;
            case Item::Kind::Bytes:
                block(i.s);
                break;
            case Item::Kind::String:
                // The terminator is part of the run, so it can land alone in the next packet: with
                // 5 bytes of room, a 5-byte text fills the packet and its 0 starts a new one.
                block(i.s + std::string(1, '\0'));
                break;
            case Item::Kind::Svarchar:
                // The length byte follows the rule for chars and may take a packet's last byte,
                // with the text starting in the next packet.
                add(chr(static_cast<int>(i.s.size())));
                block(i.s);
                break;
            case Item::Kind::Seq:
                for (const auto &sub : i.seq) {
                    add(sub);
                }
                break;
        }
    }
    // Hands the packet list over by move, so a cutter serves for one message. Without any bytes
    // added the list is empty.
    std::vector<Bytes> finish() {
        if (!current_.empty()) {
            send();
        }
        return std::move(packets_);
    }

  private:
    void fixed(const Item &i, std::size_t width) {
        // Keeps a number whole and the last byte free. An int4 after 30203 bytes still fits, as
        // 30207 is not above 30207; after 30204 bytes the packet is sent first.
        if (current_.size() + width > kPacketContent - 1) {
            send();
        }
        encode_into(i, current_);
    }
    void block(std::string_view bytes) {
        if (current_.size() >= kPacketContent) {
            send();
        }
        // Room never wraps below zero because current_ never exceeds the limit. With 30200 bytes
        // held, a run of 10 puts 8 in this packet and 2 in the next; a run of exactly 8 leaves the
        // packet full but unsent.
        while (bytes.size() > kPacketContent - current_.size()) {
            const std::size_t room = kPacketContent - current_.size();
            current_.insert(current_.end(), bytes.begin(), bytes.begin() + room);
            bytes.remove_prefix(room);
            send();
        }
        current_.insert(current_.end(), bytes.begin(), bytes.end());
    }
    void send() {
        packets_.push_back(std::move(current_));
        // A moved-from vector has unspecified contents; clearing it makes it a known empty buffer
        // for the next packet.
        current_.clear();
    }
    Bytes current_;
    std::vector<Bytes> packets_;
};

// The part of a parameter message before its value.
Items param_head(int sql_type) {
    return {chr('P'), int2(1), int2(sql_type)};
}

// Appends tail to head on one level and wraps the result in a single sequence.
Item with(Items head, Items tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return seq(std::move(head));
}

}  // namespace

Item chr(int c) {
    return scalar(Item::Kind::Char, c);
}
Item int2(int n) {
    return scalar(Item::Kind::Int2, n);
}
Item int4(std::int32_t n) {
    return scalar(Item::Kind::Int4, n);
}
Item dbl(double d) {
    Item i;
    i.kind = Item::Kind::Double;
    i.d = d;
    return i;
}
Item run(std::string bytes) {
    return text_item(Item::Kind::Bytes, std::move(bytes));
}
Item str(std::string text) {
    return text_item(Item::Kind::String, std::move(text));
}
Item svar(std::string text) {
    return text_item(Item::Kind::Svarchar, std::move(text));
}
// The kind needs no assignment here, since a fresh Item is already a Seq.
Item seq(Items items) {
    Item i;
    i.seq = std::move(items);
    return i;
}

// A sequence adds no bytes of its own, so grouping items differently yields the same output.
Bytes encode(const Items &items) {
    Bytes out;
    for (const auto &i : items) {
        encode_into(i, out);
    }
    return out;
}

// One cutter takes all items, so a new item does not by itself start a new packet.
std::vector<Bytes> packets_of(const Items &items) {
    PacketCutter cutter;
    for (const auto &i : items) {
        cutter.add(i);
    }
    return cutter.finish();
}

// The arguments are not in wire order: code comes first here but travels between the cursor and
// the SQL text.
Item command(int code, int stmt_no, const std::string &cursor, const std::string &sql, int int_a,
             int int_b) {
    return seq(
        {chr('S'), int2(stmt_no), str(cursor), int2(code), str(sql), int2(int_a), int2(int_b)});
}

Item param_block(Items params) {
    // Counted before the call below, because the order in which arguments are evaluated is
    // unspecified and params could already have been moved from.
    const int count = static_cast<int>(params.size());
    return with({chr('?'), int2(count)}, std::move(params));
}

Item param_int(std::int32_t v) {
    return with(param_head(4), {chr(' '), chr(1), int4(v)});
}

Item param_double(double v) {
    return with(param_head(8), {chr(' '), chr(2), dbl(v)});
}

// The length counts bytes without a terminator, as run adds none: "abc" sends 00 00 00 03 and
// three letters. An empty text sends length 0 and so stays distinct from param_null.
Item param_text(int sql_type, const std::string &text) {
    return with(param_head(sql_type), {chr(' '), chr(0), chr(0),
                                       int4(static_cast<std::int32_t>(text.size())), run(text)});
}

// The SQL type still travels; 'N' stands in place of the blank and the value.
Item param_null(int sql_type) {
    return with(param_head(sql_type), {chr('N')});
}

Item param_timestamp(int year, int month, int day, int hour, int minute, int second, int fraction) {
    return with(param_head(11), {chr(' '), chr(3), int4(year), int4(month), int4(day), int4(hour),
                                 int4(minute), int4(second), int4(fraction)});
}

// An empty list is still a message: just the int2 count 0.
Item arg_list(const std::vector<std::string> &args) {
    Items items{int2(static_cast<int>(args.size()))};
    for (const auto &a : args) {
        items.push_back(str(a));
    }
    return seq(std::move(items));
}

Item null_value() {
    return chr('N');
}

Item text_value(const std::string &text) {
    return seq({chr(' '), chr(0), chr(0), int4(static_cast<std::int32_t>(text.size())), run(text)});
}

Item int_value(std::int32_t n) {
    return seq({chr(' '), chr(1), int4(n)});
}

Item double_value(double d) {
    return seq({chr(' '), chr(2), dbl(d)});
}

Item date_value(int year, int month, int day, int hour, int minute, int second) {
    return seq({chr(' '), chr(3), int4(year), int4(month), int4(day), int4(hour), int4(minute),
                int4(second), int4(0)});
}

// Some bytes are fixed rather than taken from arguments: two zeros after the type name and a
// closing 2.
Item column(const std::string &name, int sql_type, const std::string &type_name,
            std::int32_t buffer_length, int money, char nullable, std::int32_t column_size,
            int decimal_digits, int searchable, int is_unsigned) {
    return seq({svar(name), int2(sql_type), svar(type_name), chr(0), chr(0), int4(buffer_length),
                chr(money), chr(nullable), int4(column_size), int2(decimal_digits), chr(searchable),
                chr(is_unsigned), chr(2)});
}

Item row_count(std::int32_t n) {
    return seq({chr('C'), int4(n)});
}

Item rows_end(bool more) {
    return seq({chr('C'), chr(more ? '0' : '1')});
}

Item error_msg(std::int32_t code, int source, const std::string &sqlstate,
               const std::string &text) {
    // The explicit count is needed, as a string built from a literal of zero bytes would end at
    // the first one. A state that is given goes out unpadded and without a terminator.
    const std::string state = sqlstate.empty() ? std::string(5, '\0') : sqlstate;
    return seq({chr('E'), int4(code), chr(source), run(state), str(text)});
}

}  // namespace trace

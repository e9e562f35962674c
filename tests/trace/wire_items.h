// Typed values of the agent's protocol, written as tables that a reader can
// check by eye, and their encoding into the bytes that travel.
//
// An Item is one value (char, int2, int4, double, a run of bytes, a string
// with its terminator, an svarchar) or a sequence of items; encode() turns a
// list of items into bytes, big-endian, exactly as the agent's stream does.
// The helpers below name the recurring shapes of the client's requests and
// of the agent's replies, so each expected reply reads as a table.
#ifndef TESTS_TRACE_WIRE_ITEMS_H
#define TESTS_TRACE_WIRE_ITEMS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace trace {

struct Item {
    enum class Kind { Char, Int2, Int4, Double, Bytes, String, Svarchar, Seq };
    Kind kind = Kind::Seq;
    std::int64_t n = 0;
    double d = 0;
    std::string s;
    std::vector<Item> seq;
};

using Items = std::vector<Item>;
using Bytes = std::vector<std::uint8_t>;

// ---- Single values -----------------------------------------------------
Item chr(int c);
Item int2(int n);
Item int4(std::int32_t n);
Item dbl(double d);
Item run(std::string bytes);  // no length, no terminator
Item str(std::string text);   // text and a 0 byte
Item svar(std::string text);  // length byte, then the text
Item seq(Items items);

Bytes encode(const Items &items);

// The contents of the packets that the agent's stream sends for `items`
// written in one go and flushed: a char goes out in a new packet when the
// current one is full, a 2-, 4- or 8-byte value when it would fill the
// current packet's last byte or more, and byte runs and strings fill each
// packet to its 30208 bytes.
std::vector<Bytes> packets_of(const Items &items);

// ---- Client requests ---------------------------------------------------
Item command(int code, int stmt_no, const std::string &cursor, const std::string &sql, int int_a,
             int int_b);
Item param_block(Items params);  // '?', int2 count, the parameters
Item param_int(std::int32_t v);  // input parameter of SQL type 4
Item param_double(double v);     // input parameter of SQL type 8
Item param_text(int sql_type, const std::string &text);
Item param_null(int sql_type);
Item param_timestamp(int year, int month, int day, int hour, int minute, int second, int fraction);
Item arg_list(const std::vector<std::string> &args);

// ---- Agent replies -----------------------------------------------------
Item null_value();  // 'N'
Item text_value(const std::string &text);
Item int_value(std::int32_t n);
Item double_value(double d);
Item date_value(int year, int month, int day, int hour, int minute,
                int second);  // fraction 0
// One column description, fields in the order they travel.
Item column(const std::string &name, int sql_type, const std::string &type_name,
            std::int32_t buffer_length, int money, char nullable, std::int32_t column_size,
            int decimal_digits, int searchable, int is_unsigned);
Item row_count(std::int32_t n);  // 'C', int4 n
Item rows_end(bool more);        // 'C', '0' when more rows remain, else '1'
Item error_msg(std::int32_t code, int source, const std::string &sqlstate,
               const std::string &text);  // sqlstate "" = five zero bytes

}  // namespace trace

#endif  // TESTS_TRACE_WIRE_ITEMS_H

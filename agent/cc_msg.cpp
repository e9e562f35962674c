// Client message set: readers of the client's messages and writers of the
// agent's replies, built directly in the stream's buffers.
#include "agent/cc_msg.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "agent/rlog.h"
#include "agent/strutil.h"
#include "transport/codepage.h"
#include "transport/net.h"

namespace {

// One driver information item; the table ends with an item of type 0.
struct info_item {
    int16_t id;
    char type;  // '2' int2, '4' int4, 's' text
    // Sent as an int2 for type '2' and an int4 for type '4'. The '2' numbers in the table go up to
    // 300, well inside 16 bits.
    int32_t number;
    // Must not be null for type 's': CC_send_InfoData takes its strlen.
    const char *text;
};

// The values are fixed: nothing here is asked of Ingres.
constexpr info_item InfoP[] = {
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
    {72, '4', 15, nullptr},     {96, '4', 3, nullptr},       {0, 0, 0, nullptr},
};

// Five bytes without a terminator. It may only be sent by count, as put_diagnostic does, not
// handled as a C string.
constexpr char NO_SQLSTATE[5] = {0, 0, 0, 0, 0};

// Takes and clears the stream error: 1 when there was none.
int take_stream_ok() {
    // The outcome is taken before the clear, which resets the code it is read from.
    int ok = NET.error == STREAM_OK;
    NET_clear_error();
    return ok;
}

// 'E' or 'W' with the status fields; the text goes through a bounded copy so
// that the status itself is never translated.
void put_diagnostic(char id, int source, int code, const char *sqlstate, const char *message) {
    char text[CC_MSG_SIZE];
    // Leaves room for the terminator: a message of 5000 bytes is cut to 4095. A null message gives
    // length 0 and so an empty text.
    size_t len = message ? strnlen(message, CC_MSG_SIZE - 1) : 0;
    if (len > 0) {
        memcpy(text, message, len);
    }
    text[len] = '\0';
    trans_to_client(text, static_cast<int>(len));
    NET_put_char(id);
    // On the wire the code comes before the source, the reverse of the parameter order.
    NET_put_int4(code);
    NET_put_char(source);
    NET_put_n_char(sqlstate, 5);
    NET_put_string(text);
}

// CC_send_one_row translates only texts of these types; a text value of another type goes out with
// its bytes unchanged.
int is_character_type(int sql_type) {
    return sql_type == 1 || sql_type == 12 || sql_type == -1;
}

// Bytes of a text parameter the agent cannot hold: read and dropped in
// stream-sized pieces so that the next message starts where it should.
void skip_bytes(int32_t n) {
    char sink[1024];
    // For n = 2500 the pieces are 1024, 1024 and 452 bytes. A stream error ends the loop early,
    // since the remaining bytes can no longer be read.
    while (n > 0 && NET.error == STREAM_OK) {
        int piece = n < static_cast<int32_t>(sizeof sink) ? n : static_cast<int>(sizeof sink);
        NET_get_n_char(sink, piece);
        n -= piece;
    }
}

// Reads the kind and value of a non-null parameter into value.
// 1, or -1 for a negative length or a buffer that cannot be had.
int get_parameter_value(db_value *value) {
    value->kind = NET_get_char();
    switch (value->kind) {
        case DBV_INT:
            value->value.integer = NET_get_int4();
            return 1;
        case DBV_DOUBLE:
            value->value.dbl = NET_get_double();
            return 1;
        case DBV_DATETIME: {
            db_datetime &dt = value->value.dt;
            for (int32_t *field :
                 {&dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second, &dt.fraction}) {
                *field = NET_get_int4();
            }
            return 1;
        }
        // Kinds other than the three above are all read as text, and the kind is then set to
        // DBV_TEXT so that CC_free_parameter recognises the buffer.
        default:
            break;
    }
    value->kind = DBV_TEXT;
    // The byte must still be consumed, or the length after it would be read one byte out of step.
    // CC_send_value writes a 0 in the same place.
    NET_get_char();  // not used
    int32_t n = NET_get_int4();
    if (n < 0) {
        return -1;
    }
    // The length is the client's claim: no more than a parameter can hold is
    // taken for it before the bytes are there.
    if (n > CC_MAX_TEXT_PARAM) {
        rlog("Parameter text of %d bytes is too long\n", n);
        skip_bytes(n);
        return -1;
    }
    // The extra byte holds the terminator. With n = 0 this is a one-byte buffer for an empty
    // string, and the limit above keeps the sum from overflowing.
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (text == nullptr) {
        rlog("Cannot allocate %d bytes for a parameter\n", n);
        skip_bytes(n);
        return -1;
    }
    // The 1 returned here does not mean success: CC_get_one_parameter checks the stream afterwards
    // and turns it into 0.
    if (!NET_get_n_char(text, n)) {
        free(text);  // the stream error ends the message
        return 1;
    }
    text[n] = '\0';
    trans_to_srv(text, n);
    value->value.text = text;
    value->len = n;
    return 1;
}

}  // namespace

// ---- Readers ----------------------------------------------------------------

int CC_get_command(int16_t *command_code, int16_t *stmt_no, char *cursor_name, char *sql_text,
                   int16_t *int_a, int16_t *int_b) {
    int id = NET_get_char();
    // Only a close seen at the identifier counts as the end of the connection. One that falls
    // inside the record shows up as result 0 from take_stream_ok.
    if (NET.error == STREAM_CLOSED) {
        NET_clear_error();
        return -2;
    }
    // Nothing after a wrong identifier is read, so the stream is left in the middle of an unknown
    // message and the caller cannot simply read the next command.
    if (NET.error != STREAM_OK || id != 'S') {
        NET_clear_error();
        return -1;
    }
    *stmt_no = NET_get_int2();
    NET_get_string(cursor_name, CC_CURSOR_SIZE);
    *command_code = NET_get_int2();
    // Up to CC_SQL_SIZE bytes may be stored here and CC_CURSOR_SIZE in cursor_name, so the
    // caller's buffers must be that large, as those in rq_command are.
    NET_get_string(sql_text, CC_SQL_SIZE);
    *int_a = NET_get_int2();
    *int_b = NET_get_int2();
    return take_stream_ok();
}

int CC_get_string(char *buffer, int max) {
    NET_get_string(buffer, max);
    return take_stream_ok();
}

int CC_get_parameters_num(int16_t *count) {
    if (NET_get_char() != '?') {
        NET_clear_error();
        return -1;
    }
    *count = NET_get_int2();
    return take_stream_ok();
}

int CC_get_one_parameter(cc_param *param) {
    *param = cc_param{};
    if (NET_get_char() != 'P') {
        NET_clear_error();
        return 0;
    }
    db_value &value = param->value;
    param->io = NET_get_int2();
    value.sql_type = NET_get_int2();
    value.null_flag = static_cast<char>(NET_get_char());
    // Set before the null check because a null parameter has no kind on the wire; as text, its
    // buffer is freed like any other.
    value.kind = DBV_TEXT;
    value.len = 0;
    int result = 1;
    // A null parameter ends after its flag, so no further bytes may be read. It gets a one-byte
    // zeroed buffer, which reads as an empty string.
    if (value.null_flag == 'N') {
        value.value.text = static_cast<char *>(calloc(1, 1));
        result = value.value.text ? 1 : -1;
    } else {
        result = get_parameter_value(&value);
    }
    // A stream error outranks the result so far: a text that was too long gives -1, but 0 if the
    // stream failed while its bytes were being skipped.
    if (!take_stream_ok()) {
        CC_free_parameter(param);
        return 0;
    }
    return result;
}

void CC_free_parameter(cc_param *param) {
    // Only DBV_TEXT values own a buffer; the other kinds hold plain numbers with nothing to free.
    if (param->value.kind == DBV_TEXT) {
        param->value.value.text = static_cast<char *>(s_free(param->value.value.text));
    }
}

int CC_get_info_num(int16_t *count) {
    *count = NET_get_int2();
    return take_stream_ok();
}

int CC_get_one_info(char *buffer) {
    NET_get_string(buffer, CC_INFO_ARG_SIZE);
    // Rewrites the string in the caller's buffer, before the stream result is known, so the
    // content counts only when 1 is returned.
    backslash(buffer);
    return take_stream_ok();
}

// ---- Writers ----------------------------------------------------------------

void CC_send_auth_ok() {
    // Stays in the output buffer. At start-up CC_send_InfoData follows directly, and its flush
    // sends both messages together.
    NET_put_char('A');
    NET_put_int4(0);
}

void CC_send_auth_no_database() {
    NET_put_char('A');
    NET_put_int4(3);
    NET_flush(0);
}

// This 'E' carries just a string, without the code, source and SQLSTATE that put_diagnostic writes
// after the same identifier.
void CC_send_auth_bad() {
    NET_put_char('E');
    NET_put_string("Error auth user...");
    NET_flush(0);
}

int CC_info_item_count() {
    int n = 0;
    // The end is found by type, not by id, so an item with type 0 placed earlier would hide
    // everything after it.
    while (InfoP[n].type != 0) {
        ++n;
    }
    return n;
}

void CC_send_InfoData() {
    int n = CC_info_item_count();
    NET_put_char('G');
    // The count goes out ahead of the items, so it has to match the number the loop writes; both
    // come from the same n.
    NET_put_int4(n);
    for (int i = 0; i < n; ++i) {
        const info_item &item = InfoP[i];
        NET_put_int2(item.id);
        NET_put_char(item.type);
        if (item.type == '2') {
            NET_put_int2(item.number);
        } else if (item.type == '4') {
            NET_put_int4(item.number);
        } else {
            // The length excludes the terminator, which is not sent: "Ingres" goes as int4 6 and
            // six bytes, an empty text as int4 0 alone.
            int len = static_cast<int>(strlen(item.text));
            NET_put_int4(len);
            NET_put_n_char(item.text, len);
        }
    }
    NET_put_char('C');
    NET_flush(0);
}

void CC_send_db_status_noflush() {
    db_status status{};
    int32_t rowcount = 0;
    DB_get_status(&status, &rowcount);
    // An error replaces the 'C' message entirely. A warning comes in front of it, so the row count
    // still ends the reply.
    if (status.code != 0) {
        put_diagnostic('E', status.source, status.code, status.sqlstate, status.msg);
    } else {
        if (status.state == 'W') {
            CC_send_warning0(&status);
        }
        CC_send_ok_rowcount(rowcount);
    }
    // Done only after sending, because the status is needed until then; left in place, it could be
    // reported again by a later reply.
    DB_clear_error(0);
}

void CC_send_error_msg(int source, int code, const char *sqlstate, const char *message) {
    put_diagnostic('E', source, code, sqlstate, message);
    NET_flush(0);
}

void CC_send_warning(int source, int code, const char *sqlstate, const char *message) {
    // Not flushed, since the rest of the reply normally follows a warning, as in
    // CC_send_db_status_noflush.
    put_diagnostic('W', source, code, sqlstate, message);
}

void CC_send_error_msg0(const db_status *status) {
    CC_send_error_msg(status->source, status->code, status->sqlstate, status->msg);
}

void CC_send_warning0(const db_status *status) {
    CC_send_warning(status->source, status->code, status->sqlstate, status->msg);
}

void CC_send_agent_error(const char *message) {
    CC_send_error_msg(1, 1, NO_SQLSTATE, message);
}

void CC_send_type_result(int has_result) {
    NET_put_char('R');
    // The value goes out as a raw byte, unlike CC_send_no_more, which sends the characters '1' and
    // '0'.
    NET_put_char(has_result);
}

int CC_send_row_info(int16_t stmt_no, int n) {
    NET_put_char('P');
    NET_put_char('D');
    NET_put_int4(n);
    for (int i = 0; i < n; ++i) {
        db_field_descrip description{};
        // The count has already been written, so an error can follow a partial list: with n = 5
        // and a failure at i = 2, the client gets the header, two descriptions and then the 'E'
        // message.
        if (!DB_get_field_descrip(stmt_no, static_cast<int16_t>(i), &description)) {
            CC_send_agent_error("Cannot get description field..");
            rlog("Cannot get from DB description field=%d\n", i);
            return 0;
        }
        CC_send_field_descrip(&description);
    }
    return 1;
}

// A name the svarchar form cannot carry is cut to its longest form rather
// than dropped, which would leave the description short on the wire.
static void put_name(const char *name) {
    constexpr size_t SVARCHAR_MAX = 127;
    char cut[SVARCHAR_MAX + 1];
    // A null name becomes an empty one, and a name of 200 bytes keeps its first 127.
    size_t len = name ? strnlen(name, SVARCHAR_MAX) : 0;
    if (len > 0) {
        memcpy(cut, name, len);
    }
    cut[len] = '\0';
    NET_put_svarchar(cut);
}

// The fields have no tags on the wire, so their order and widths are the format: moving or
// resizing one shifts all that follow.
void CC_send_field_descrip(const db_field_descrip *d) {
    put_name(d->name);
    NET_put_int2(d->sql_type);
    put_name(d->type_name);
    NET_put_char(d->flag1);
    NET_put_char(d->flag2);
    NET_put_int4(d->buffer_length);
    NET_put_char(d->money);
    NET_put_char(d->nullable);
    NET_put_int4(d->col_size);
    NET_put_int2(d->decimal_digits);
    NET_put_char(d->searchable);
    NET_put_char(d->is_unsigned);
    NET_put_char(d->last_code);
}

int CC_send_one_row(int16_t stmt_no, int n) {
    // Without columns not even the 'T' is written, so no empty row appears in the reply.
    if (n <= 0) {
        return 1;
    }
    NET_put_char('T');
    for (int i = 0; i < n; ++i) {
        db_value value{};
        if (!DB_get_field_value(stmt_no, static_cast<int16_t>(i), &value)) {
            CC_send_agent_error("Cannot get value field..");
            rlog("Cannot get from DB value field=%d\n", i);
            return 0;
        }
        if (is_character_type(value.sql_type) && value.kind == DBV_TEXT && value.null_flag != 'N' &&
            value.value.text != nullptr) {
            // Replaces the length from the access layer with the distance to the terminator, so
            // bytes beyond it are neither translated nor sent.
            value.len = static_cast<int32_t>(strlen(value.value.text));
            // Works on the buffer the value points to, not on a copy as put_diagnostic does.
            trans_to_client(value.value.text, value.len);
        }
        CC_send_value(&value);
    }
    return 1;
}

namespace {

char *put_be4(char *at, int32_t v) {
    // Unsigned, so that the shifts bring in zeros for negative numbers too. 93513 is 0x00016D49
    // and is stored as 00 01 6D 49; the returned pointer lets calls be chained.
    const auto u = static_cast<uint32_t>(v);
    at[0] = static_cast<char>(u >> 24);
    at[1] = static_cast<char>(u >> 16);
    at[2] = static_cast<char>(u >> 8);
    at[3] = static_cast<char>(u);
    return at + 4;
}

// Bytes of a non-null value on the wire; 0 for one that only the
// value-by-value writer handles (a text without its buffer).
int value_size(const db_value *value) {
    switch (value->kind) {
        case DBV_INT:
            return 2 + 4;
        case DBV_DOUBLE:
            return 2 + 8;
        case DBV_DATETIME:
            return 2 + 7 * 4;
        default:
            // The 2 covers the null flag and the kind, the 5 the unused byte and the int4 length:
            // "abc" takes 2 + 5 + 3 = 10 bytes. An empty text gives 0 as well and takes the other
            // writer.
            return value->value.text && value->len > 0 ? 2 + 5 + value->len : 0;
    }
}

// The value in one piece where the stream has room for all of it.
bool put_value_at_once(const db_value *value) {
    const int size = value_size(value);
    // Reserved space must be filled completely, so value_size and the writes below have to change
    // together. When nothing is reserved, nothing has been written and CC_send_value can start
    // from the flag.
    char *at = size > 0 ? NET_reserve(size) : nullptr;
    if (!at) {
        return false;
    }
    *at++ = value->null_flag;
    *at++ = static_cast<char>(value->kind);
    switch (value->kind) {
        case DBV_INT:
            put_be4(at, value->value.integer);
            break;
        case DBV_DOUBLE: {
            uint64_t bits;
            // Copies the bit pattern instead of converting the number; the high half is then
            // written first. The double 1.0 goes out as 3F F0 followed by six zero bytes.
            memcpy(&bits, &value->value.dbl, sizeof bits);
            at = put_be4(at, static_cast<int32_t>(bits >> 32));
            put_be4(at, static_cast<int32_t>(bits));
            break;
        }
        case DBV_DATETIME: {
            const db_datetime &dt = value->value.dt;
            for (int32_t field :
                 {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.fraction}) {
                at = put_be4(at, field);
            }
            break;
        }
        default:
            *at++ = 0;
            at = put_be4(at, value->len);
            memcpy(at, value->value.text, static_cast<size_t>(value->len));
            break;
    }
    return true;
}

}  // namespace

void CC_send_value(const db_value *value) {
    // A null is this one byte, without kind or value, the same form that CC_get_one_parameter
    // accepts.
    if (value->null_flag == 'N') {
        NET_put_char('N');
        return;
    }
    if (put_value_at_once(value)) {
        return;
    }
    // Reached when the value did not fit in one piece or is an empty or missing text. The fields
    // and their order must stay the same as in put_value_at_once, as the client cannot tell which
    // path was used.
    NET_put_char(value->null_flag);
    NET_put_char(value->kind);
    switch (value->kind) {
        case DBV_INT:
            NET_put_int4(value->value.integer);
            break;
        case DBV_DOUBLE:
            NET_put_double(value->value.dbl);
            break;
        case DBV_DATETIME: {
            const db_datetime &dt = value->value.dt;
            for (int32_t field :
                 {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.fraction}) {
                NET_put_int4(field);
            }
            break;
        }
        default: {
            // A missing buffer is sent as length 0, so it looks like an empty text to the client,
            // not like a null.
            int len = value->value.text ? value->len : 0;
            NET_put_char(0);
            NET_put_int4(len);
            NET_put_n_char(value->value.text, len);
            break;
        }
    }
}

void CC_send_no_more(int flag) {
    NET_put_char('C');
    NET_put_char(flag ? '1' : '0');
}

void CC_send_ok_rowcount(int n) {
    // The same identifier as in CC_send_no_more, but followed by four bytes instead of one
    // character.
    NET_put_char('C');
    NET_put_int4(n);
}

void CC_send_row_begin() {
    NET_put_char('T');
}

void CC_send_typeinfo_str(const char *text) {
    if (text == nullptr) {
        NET_put_char('N');
        return;
    }
    db_value value{};
    value.kind = DBV_TEXT;
    // Any flag but 'N' marks the value as present; left at zero it would also pass, but the client
    // would receive that zero byte.
    value.null_flag = ' ';
    value.len = static_cast<int32_t>(strlen(text));
    value.value.text = const_cast<char *>(text);  // only read by CC_send_value
    CC_send_value(&value);
}

void CC_send_typeinfo_int(int n) {
    // This number is reserved as the mark for a missing value, so it cannot be sent as an ordinary
    // integer.
    if (n == INFO_NO_VALUE) {
        NET_put_char('N');
        return;
    }
    db_value value{};
    value.kind = DBV_INT;
    value.null_flag = ' ';
    value.value.integer = n;
    CC_send_value(&value);
}

// Catalog request handlers and the type-information request.
#include <cstdlib>

#include "agent/rq.h"
#include "transport/net.h"

// One record shared by every handler here: RQ_get_param_info fills it and arg reads from it. Each
// new request overwrites the strings, so a pointer obtained from arg is good only until the next
// argument list is read.
rq_request req;

namespace {

// Positions count from 1, so arg(1) is req.args[0]; position 0 would index before the array.
const char *arg(int position) {
    return req.args[position - 1];
}
// The client sends numbers as text. By the rules of atoi, "12" gives 12 and a text that does not
// start with a number gives 0.
int arg_number(int position) {
    return atoi(arg(position));
}

// Reads the argument list; on failure the client gets the error (flushed).
int read_arguments() {
    if (RQ_get_param_info()) {
        return 1;
    }
    CC_send_agent_error("Error into paramaters for MetaData");
    return 0;
}

// Reads the argument list, runs the access-layer operation and answers
// like an executed select: the status reply, then the first portion of rows.
template <class Operation>
void catalog_request(int16_t stmt_no, const char *cursor_name, int rows, int cols,
                     Operation operation) {
    // The error has already been sent by read_arguments, so nothing more may be added to the
    // reply.
    if (!read_arguments()) {
        return;
    }
    // The operation hands back no result here; success or failure is learned only from
    // DB_get_status, which must therefore follow it directly.
    operation();
    db_status status{};
    int32_t rowcount = 0;
    DB_get_status(&status, &rowcount);
    CC_send_db_status_noflush();
    // On an error the status is the whole answer and has to be flushed here. On code 0 it stays
    // unflushed and RQ_fetch adds the rows behind it; with rows at 0 or below, RQ_fetch adds just
    // the end marker.
    if (status.code != 0) {
        NET_flush(0);
        return;
    }
    RQ_fetch(stmt_no, cursor_name, rows, cols);
}

}  // namespace

int RQ_get_param_info() {
    req.nargs = 0;
    // A count of 0 is valid: the loop below does not run and the result is 1.
    if (!CC_get_info_num(&req.nargs)) {
        return 0;
    }
    for (int i = 0; i < req.nargs; ++i) {
        // Strings beyond the record are read and dropped so that the next
        // command starts where it should; the first one that cannot be read
        // ends the list, since nothing after it can be trusted.
        char dropped[CC_INFO_ARG_SIZE];
        // nargs keeps the count the client sent, which can exceed the number of strings stored;
        // only the first RQ_MAX_ARGS are kept.
        char *target = i < RQ_MAX_ARGS ? req.args[i] : dropped;
        if (!CC_get_one_info(target)) {
            return 0;
        }
    }
    return 1;
}

void RQ_table_perm(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    // arg is called inside the lambda because req is filled only once catalog_request has read the
    // list. Evaluated out here, it would give the strings of the previous request.
    catalog_request(stmt_no, cursor_name, rows, cols,
                    [&] { DB_table_perm(stmt_no, cursor_name, arg(1), arg(2), arg(3)); });
}

void RQ_table_list(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols,
                    [&] { DB_table_list(stmt_no, cursor_name, arg(1), arg(2), arg(3), arg(4)); });
}

void RQ_column_perm(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    // The operation uses no argument, but the list is still read, as otherwise its strings would
    // be taken for the next command.
    catalog_request(stmt_no, cursor_name, rows, cols, [&] { DB_column_perm(stmt_no); });
}

void RQ_column_list(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols,
                    [&] { DB_column_list(stmt_no, cursor_name, arg(1), arg(2), arg(3), arg(4)); });
}

void RQ_spec_column_list(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols, [&] {
        DB_spec_column_list(stmt_no, cursor_name, arg(1), arg(2), arg(3), arg_number(4),
                            arg_number(5), arg_number(6));
    });
}

void RQ_statistics(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols, [&] {
        DB_statistics(stmt_no, cursor_name, arg(1), arg(2), arg(3), arg_number(4), arg_number(5));
    });
}

void RQ_pkeys(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols, [&] { DB_pkeys(stmt_no); });
}

void RQ_fkeys(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols, [&] { DB_fkeys(stmt_no); });
}

void RQ_procedures(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols,
                    [&] { DB_procedures(stmt_no, cursor_name, arg(1), arg(2), arg(3)); });
}

void RQ_procedure_cols(int16_t stmt_no, const char *cursor_name, int rows, int cols) {
    catalog_request(stmt_no, cursor_name, rows, cols, [&] { DB_procedure_cols(stmt_no); });
}

void RQ_type_info() {
    if (!read_arguments()) {
        return;
    }
    // Zero, also the result for a text that is not a number, selects every type.
    long wanted = atol(arg(1));
    int types = 0;
    // The table has no stored length; the entry with a null type_name ends it and must stay last.
    while (InfoData[types].type_name != nullptr) {
        ++types;
    }
    CC_send_ok_rowcount(types + 2);
    for (int i = 0; i < types; ++i) {
        const InfoData_row &t = InfoData[i];
        if (wanted != 0 && t.sql_type != wanted) {
            continue;
        }
        CC_send_row_begin();
        // The values carry no names, so the order of these calls is the column order of the row;
        // moving one shifts the meaning for the client.
        CC_send_typeinfo_str(t.type_name);
        CC_send_typeinfo_int(t.sql_type);
        CC_send_typeinfo_int(t.column_size);
        CC_send_typeinfo_str(t.literal_prefix);
        CC_send_typeinfo_str(t.literal_suffix);
        CC_send_typeinfo_str(t.create_params);
        CC_send_typeinfo_int(t.nullable);
        CC_send_typeinfo_int(t.case_sensitive);
        CC_send_typeinfo_int(t.searchable);
        CC_send_typeinfo_int(t.unsigned_attribute);
        CC_send_typeinfo_int(t.money);
        CC_send_typeinfo_int(t.auto_increment);
        CC_send_typeinfo_str(t.local_type_name);
        CC_send_typeinfo_int(t.minimum_scale);
        CC_send_typeinfo_int(t.maximum_scale);
        CC_send_typeinfo_int(t.sql_data_type);
        CC_send_typeinfo_int(t.datetime_sub);
        CC_send_typeinfo_int(t.num_prec_radix);
        CC_send_typeinfo_int(t.interval_precision);
    }
    CC_send_no_more(1);
    NET_flush(0);
}

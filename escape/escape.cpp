#include "escape/escape.h"

const esc_func_row esc2func[] = {{nullptr, 0, 0}};
const esc_type_row name2datatype[] = {{nullptr, 0}};
esc_hash hash_tbl;
esc_hash hash_datatype;

int init_hash() { return 1; }

int look(esc_hash&, const char*, int, int) { return -1; }

void convert_escape(const char* src, char* dst, int32_t limit) {
  (void)src;
  if (limit >= 0) dst[0] = '\0';
}

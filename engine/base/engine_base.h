// engine_base.h: what the engine foundation offers the rest of the engine.
//
// Memory (handle heap, page tables), strings and atoms, text scanning,
// number conversions and multiply-divide, dates, the paged containers, hash
// and name tables, the random sequence, growable buffers and the
// character-set converters.
// Other subsystems include this header, not the module headers.
#pragma once

#include "status.h"
#include "host_clock.h"
#include "host_random.h"
#include "host_psl.h"
#include "handle_heap.h"
#include "strings.h"
#include "atoms.h"
#include "text_scan.h"
#include "mul_div.h"
#include "dates.h"
#include "node_heap.h"
#include "list_pool.h"
#include "id_tree.h"
#include "paged_array.h"
#include "hash_table.h"
#include "keyword_table.h"
#include "random.h"
#include "grow_buffer.h"
#include "charset.h"
#include "charset_unicode.h"
#include "charset_jp.h"
#include "charset_kr.h"
#include "charset_cn.h"
#include "charset_sbcs.h"
#include "charset_compare.h"
#include "charset_text.h"
#include "text_matcher.h"

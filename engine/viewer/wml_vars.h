// wml_vars.h: WML variables: tables, the window's variable context, the
// reference scanner and the substitution of references into text.
//
// A deck reads variables through $name, $(name) and $(name:conversion) and
// writes them through setvar, controls and timers. Values are substituted
// as text, once: a value holding "<" or "$(" never becomes markup or a
// second reference. Names and values are bounded by the limits below;
// lengths are summed in 64 bits.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/core/wap_registration.h"

enum : int32_t {
    WML_VAR_BUCKETS = 32,
    WML_VAR_NAME_MAX = 1024,             // bytes of a variable name
    WML_VAR_VALUE_MAX = 64 * 1024,       // bytes of a value
    WML_VAR_ENTRIES_MAX = 4096,          // variables in one table
    WML_SUBSTITUTED_MAX = 1024 * 1024,   // bytes of one substituted text
};

// Conversions of a reference.
enum : int32_t { WML_CONV_NOESC = 0, WML_CONV_ESCAPE = 1, WML_CONV_UNESC = 2 };

struct WmlVarEntry {
    WmlVarEntry *next;
    HandleString name;
    HandleString value;
};

// A table of variables, reference-counted (the context and frame records share it).
struct WmlVarTable {
    int32_t references;
    int32_t count;
    WmlVarEntry *buckets[WML_VAR_BUCKETS];
};

// A new empty table with one reference, or null.
WmlVarTable *WmlVarTable_New();
void WmlVarTable_AddRef(WmlVarTable *table);
// Drops one reference; the table is freed at 0.
void WmlVarTable_Release(WmlVarTable *table);
// Frees every entry (the table stays).
void WmlVarTable_Clear(WmlVarTable *table);
// Sets a variable: an existing entry gets a copy of the value, else a new
// entry is made. 1, or 0 (out of memory, an empty or too long name, a too
// long value, a full table); nothing half-made stays.
int Wml_VarTableSet(WmlVarTable *table, const char *name, int32_t name_length, const char *value,
                    int32_t value_length);
// The entry of a name, or null.
const WmlVarEntry *Wml_VarTableFind(const WmlVarTable *table, const char *name, int32_t length);

// The window's variable context. Its first words are the ones core resets
// when a non-WML document arrives.
enum : uint32_t { WML_VARS_RETURN_PENDING = 1, WML_VARS_LEFT_WITHOUT_TASK = 2 };
struct WmlVars {
    WmlVarContext core;              // state: WML_VARS_* bits; words: loop counter, last event, last task
    const int32_t *loop_limit;       // navigations in a row caused by events; -1 none
    WmlVarTable *current;
    WmlVarTable staged;              // setvar values waiting for the next card entry
};
inline int32_t &WmlVars_LoopCounter(WmlVars *v) { return v->core.words[0]; }
inline int32_t &WmlVars_LastEvent(WmlVars *v) { return v->core.words[1]; }
inline int32_t &WmlVars_LastTask(WmlVars *v) { return v->core.words[2]; }

// A new context with an empty current table, or null.
WmlVars *Wml_NewVarContext();
void Wml_FreeVarContext(WmlVars *vars);
// get: a new HandleString copy of the current value ("" when not set), 0
// out of memory. Not get: sets into the staged or the current table (1/0).
HandleString Wml_VarGet(WmlVars *vars, const char *name, int32_t length);
int Wml_VarSet(WmlVars *vars, const char *name, int32_t name_length, const char *value, int32_t value_length,
               int staged);
// Makes the table current (taking a reference, dropping the old one's).
void Wml_ReplaceVarTable(WmlVars *vars, WmlVarTable *table);
// Copies the staged values into the current table and empties the staged
// table; when a copy fails the rest is lost. 1, or 0 after a failure.
int Wml_CommitStagedVars(WmlVars *vars);

// One reference: the name at text + name_offset; the whole reference from
// offset for length bytes. A doubled dollar sign has the second "$" as its
// name (length 1).
struct WmlVarRef {
    int32_t name_offset;
    int32_t name_length;
    int32_t conversion;
    int32_t offset;
    int32_t length;
};
// Scans the text for references: their count (the first `capacity` are
// written to out when out is not null), or -1 for a malformed one. Lenient:
// a "$" that starts no reference stays literal and ends the scan.
int32_t Wml_ParseVarRef(const char *text, int32_t length, WmlVarRef *out, int32_t capacity,
                        int32_t default_conversion, int lenient);
// The conversion attributes take by default (escape for addresses and event tasks).
int32_t Wml_DefaultConversion(int32_t attribute_id);

// Charsets of a substitution: tree: the charset values are stored in;
// target: what escape converts into; document: what unesc decodes from.
struct WmlCharsets {
    CharsetId tree, target, document;
};
// The text with every reference replaced by its value from the table
// (null table: every variable empty): 0 with a new HandleString in *out,
// -6 out of memory, -8 a malformed reference or a result over the limit.
// The result's length in bytes (NUL bytes of the text included) to
// *length_out when it is not null.
int32_t Wml_SubstituteText(const WmlVarTable *table, const char *text, int32_t length, int32_t default_conversion,
                           int lenient, const WmlCharsets &charsets, HandleString *out,
                           int32_t *length_out = nullptr);

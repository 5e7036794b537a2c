// wml_vars.cpp: WML variable tables, the window's context, the reference scanner and substitution.
#include "engine/viewer/wml_vars.h"

#include "engine/base/handle_heap.h"
#include "engine/markup/wml_vocabulary.h"

namespace {

// Masking works as a remainder only while the bucket count is a power of two. With 32 buckets a
// hash of 77 would land in bucket 13.
uint32_t bucket_of(const char *name, int32_t length) { return Str_Hash(name, length) & (WML_VAR_BUCKETS - 1); }

// 1 when the string's text equals the bytes.
int same_text(HandleString s, const char *bytes, int32_t length)
{
    // Comparing lengths first spares a heap lock for most chain entries that cannot match.
    if (HStr_Length(s) != length)
        return 0;
    const char *text = (const char *)Heap_Lock(s);
    int equal = Str_Equal(text, length, bytes, length);
    Heap_Unlock(s);
    return equal;
}

// A name has at most one entry, because Wml_VarTableSet replaces the value of a name it finds, so
// the first match is the only one.
WmlVarEntry *find(const WmlVarTable *table, const char *name, int32_t length)
{
    for (WmlVarEntry *e = table->buckets[bucket_of(name, length)]; e; e = e->next)
        if (same_text(e->name, name, length))
            return e;
    return nullptr;
}

// Copes with a half-built entry, whose name or value is still 0.
void free_entry(WmlVarEntry *e)
{
    if (e->name)
        Heap_FreeHandleAndBlock(e->name);
    if (e->value)
        Heap_FreeHandleAndBlock(e->value);
    Heap_Free(e);
}

// Only ASCII letters and the underscore may start a name, and digits may follow. A byte of 128 or
// above therefore ends a name.
int name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
int name_byte(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

// Bytes escape leaves as they are.
int unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

// Accepts both cases and gives -1 for anything else: "7" is 7, "F" is 15, "g" is -1.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int valid_charset(CharsetId id) { return id >= 0 && id < CHARSET_COUNT; }

// The bytes converted between charsets into a new string (a copy when no
// conversion applies or the conversion fails). 0 out of memory.
HandleString converted(const char *bytes, int32_t length, CharsetId from, CharsetId to)
{
    if (length > 0 && valid_charset(from) && valid_charset(to) && from != to) {
        CharsetRange range = {bytes, length};
        // The first call has no output and only measures. The range is passed by address, so it is
        // set up again before the second call, which must start at the first byte.
        int32_t need = Charset_Convert(nullptr, &range, to, from);
        if (need > 0 && need <= WML_SUBSTITUTED_MAX) {
            char *raw = (char *)Heap_Alloc(need);
            if (!raw)
                return 0;
            range = {bytes, length};
            int32_t written = Charset_Convert(raw, &range, to, from);
            // A second result outside 1 to need is treated as a failed conversion, and the
            // original bytes are used.
            HandleString s = written > 0 && written <= need ? HStr_Create(raw, written) : HStr_Create(bytes, length);
            Heap_Free(raw);
            return s;
        }
    }
    return HStr_Create(bytes, length);
}

// These are the codes Wml_SubstituteText returns, so the helpers' results pass through unchanged.
enum : int32_t { OK = 0, NO_MEMORY = -6, TOO_LONG = -8 };

// Appends bytes within the limit.
int32_t append(HandleString out, StrBuf *b, const char *bytes, int32_t n)
{
    // The sum is made in 64 bits so that it cannot wrap before it is compared with the limit.
    if ((int64_t)b->length + n > WML_SUBSTITUTED_MAX)
        return TOO_LONG;
    // Nothing to append is a success and does not touch the buffer or the pointer, which may then
    // be null.
    return n <= 0 || StrBuf_AppendBytes(out, b, bytes, n) ? OK : NO_MEMORY;
}

// Appends a string's text within the limit and frees the string.
int32_t append_string(HandleString out, StrBuf *b, HandleString s)
{
    // A 0 string counts as out of memory, so the result of converted can be passed in without a
    // test of its own.
    if (!s)
        return NO_MEMORY;
    const char *t = (const char *)Heap_Lock(s);
    int32_t r = append(out, b, t, HStr_Length(s));
    Heap_Unlock(s);
    Heap_FreeHandleAndBlock(s);
    return r;
}

// The value percent-escaped: every byte but the unreserved ones as %xx.
int32_t append_escaped(HandleString out, StrBuf *b, HandleString in)
{
    // Takes ownership of the input string and frees it on every path.
    if (!in)
        return NO_MEMORY;
    int32_t n = HStr_Length(in);
    // Each byte can grow to three, and the limit is applied to that worst case before allocating.
    // "a b" reserves 9 bytes and fills 5 with "a%20b".
    int64_t worst = 3 * (int64_t)n;
    char *raw = worst > 0 && worst <= WML_SUBSTITUTED_MAX ? (char *)Heap_Alloc(worst) : nullptr;
    if (worst > WML_SUBSTITUTED_MAX) {
        Heap_FreeHandleAndBlock(in);
        return TOO_LONG;
    }
    // An empty value also has no buffer, but that is no failure: the loop does not run and an
    // empty append follows.
    if (n > 0 && !raw) {
        Heap_FreeHandleAndBlock(in);
        return NO_MEMORY;
    }
    static const char kHex[] = "0123456789abcdef";
    const unsigned char *t = (const unsigned char *)Heap_Lock(in);
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++) {
        if (unreserved(t[i])) {
            raw[m++] = (char)t[i];
        } else {
            raw[m++] = '%';
            // The high half of the byte gives the first digit and the low half the second, in
            // lower case: 0xE9 becomes "%e9".
            raw[m++] = kHex[t[i] >> 4];
            raw[m++] = kHex[t[i] & 15];
        }
    }
    Heap_Unlock(in);
    Heap_FreeHandleAndBlock(in);
    int32_t r = append(out, b, raw, m);
    if (raw)
        Heap_Free(raw);
    return r;
}

// Appends one value with its conversion.
int32_t append_value(HandleString out, StrBuf *b, const char *value, int32_t length, int32_t conversion,
                     const WmlCharsets &cs)
{
    // The value is converted to the target charset before escaping, because the escapes must spell
    // the bytes the target expects.
    if (conversion == WML_CONV_ESCAPE)
        return append_escaped(out, b, converted(value, length, cs.tree, cs.target));
    // Without a "%" there is nothing to decode, so the value goes in unchanged, just as it does
    // without a conversion.
    if (conversion != WML_CONV_UNESC || !Mem_FindByte(value, '%', length))
        return append(out, b, value, length);
    // Decoding never lengthens the text, so a buffer of the source's length is enough.
    char *raw = (char *)Heap_Alloc(length);
    if (!raw)
        return NO_MEMORY;
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        int hi, lo;
        // A "%" without two hex digits after it is copied as it stands. "a%20b" gives "a b", while
        // "5%" and "%zz" stay the same.
        if (value[i] == '%' && i + 2 < length && (hi = hex_value((unsigned char)value[i + 1])) >= 0 &&
            (lo = hex_value((unsigned char)value[i + 2])) >= 0) {
            raw[n++] = (char)(hi * 16 + lo);
            i += 2;
        } else {
            raw[n++] = value[i];
        }
    }
    HandleString decoded = converted(raw, n, cs.document, cs.tree);
    Heap_Free(raw);
    return append_string(out, b, decoded);
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------

WmlVarTable *WmlVarTable_New()
{
    WmlVarTable *t = (WmlVarTable *)Heap_Alloc(sizeof(WmlVarTable));
    if (!t)
        return nullptr;
    // Zeroing makes every bucket an empty chain and the count 0. The single reference set next is
    // the caller's.
    Mem_Set(t, 0, sizeof *t);
    t->references = 1;
    return t;
}

void WmlVarTable_AddRef(WmlVarTable *table)
{
    if (table)
        table->references++;
}

void WmlVarTable_Release(WmlVarTable *table)
{
    // Only the last release frees the entries and the table; earlier ones just lower the count.
    if (!table || --table->references > 0)
        return;
    WmlVarTable_Clear(table);
    Heap_Free(table);
}

void WmlVarTable_Clear(WmlVarTable *table)
{
    // The loop variable refers to the bucket itself, so each step writes the next entry back into
    // it. Every bucket ends up null and the table can be filled again.
    for (WmlVarEntry *&head : table->buckets) {
        while (head) {
            WmlVarEntry *next = head->next;
            free_entry(head);
            head = next;
        }
    }
    table->count = 0;
}

int Wml_VarTableSet(WmlVarTable *table, const char *name, int32_t name_length, const char *value,
                    int32_t value_length)
{
    // Names and values over their limits are refused, not cut short. An empty value is allowed, an
    // empty name is not.
    if (!table || !name || name_length <= 0 || name_length > WML_VAR_NAME_MAX || value_length < 0 ||
        value_length > WML_VAR_VALUE_MAX)
        return 0;
    WmlVarEntry *e = find(table, name, name_length);
    if (e) {
        // The new value is made before the old one is freed, so a lack of memory leaves the
        // variable with its old value.
        HandleString copy = HStr_Create(value, value_length);
        if (!copy)
            return 0;
        Heap_FreeHandleAndBlock(e->value);
        e->value = copy;
        return 1;
    }
    // The limit applies to new names only. Variables already in a full table can still be changed.
    if (table->count >= WML_VAR_ENTRIES_MAX)
        return 0;
    e = (WmlVarEntry *)Heap_Alloc(sizeof(WmlVarEntry));
    if (!e)
        return 0;
    e->next = nullptr;
    e->name = HStr_Create(name, name_length);
    e->value = e->name ? HStr_Create(value, value_length) : 0;
    // Also covers a failed name, since the value is not attempted then. The entry is not linked in
    // yet, so freeing it is enough.
    if (!e->value) {
        free_entry(e);
        return 0;
    }
    // The entry becomes the new head of its chain; the reference lets the bucket be updated in
    // place.
    WmlVarEntry *&head = table->buckets[bucket_of(name, name_length)];
    e->next = head;
    head = e;
    table->count++;
    return 1;
}

const WmlVarEntry *Wml_VarTableFind(const WmlVarTable *table, const char *name, int32_t length)
{
    return table && name && length > 0 ? find(table, name, length) : nullptr;
}

// ---- The context ----------------------------------------------------------------------

WmlVars *Wml_NewVarContext()
{
    WmlVars *v = (WmlVars *)Heap_Alloc(sizeof(WmlVars));
    if (!v)
        return nullptr;
    Mem_Set(v, 0, sizeof *v);
    static const int32_t kNoLimit = -1;
    // The limit is a pointer, so it can later be aimed at a value kept elsewhere. Until then it
    // points to -1, which Wml_Go reads as no limit, and it is never freed here.
    v->loop_limit = &kNoLimit;
    v->current = WmlVarTable_New();
    if (!v->current) {
        Heap_Free(v);
        return nullptr;
    }
    return v;
}

void Wml_FreeVarContext(WmlVars *vars)
{
    if (!vars)
        return;
    // The current table may be shared, so only this reference is dropped. The staged table is part
    // of the context and has no life of its own, so its entries are cleared directly.
    WmlVarTable_Release(vars->current);
    WmlVarTable_Clear(&vars->staged);
    Heap_Free(vars);
}

HandleString Wml_VarGet(WmlVars *vars, const char *name, int32_t length)
{
    const WmlVarEntry *e = vars ? Wml_VarTableFind(vars->current, name, length) : nullptr;
    // An unknown variable reads as an empty string, not as 0. The caller owns the result in both
    // cases.
    return e ? HStr_Duplicate(e->value) : HStr_Create("", 0);
}

int Wml_VarSet(WmlVars *vars, const char *name, int32_t name_length, const char *value, int32_t value_length,
               int staged)
{
    if (!vars)
        return 0;
    return Wml_VarTableSet(staged ? &vars->staged : vars->current, name, name_length, value, value_length);
}

void Wml_ReplaceVarTable(WmlVars *vars, WmlVarTable *table)
{
    if (!vars || !table || table == vars->current)
        return;
    // The context takes its own reference, and the caller keeps the one it had. The new table is
    // held before the old one is released.
    WmlVarTable_AddRef(table);
    WmlVarTable_Release(vars->current);
    vars->current = table;
}

int Wml_CommitStagedVars(WmlVars *vars)
{
    int ok = 1;
    for (WmlVarEntry *head : vars->staged.buckets) {
        // The first failure stops the copying. Variables copied before it stay in the current
        // table.
        for (WmlVarEntry *e = head; ok && e; e = e->next) {
            const char *name = (const char *)Heap_Lock(e->name);
            const char *value = (const char *)Heap_Lock(e->value);
            // Copies: the table may move blocks while the locked texts are read.
            HandleString n = HStr_Create(name, HStr_Length(e->name));
            HandleString v = HStr_Create(value, HStr_Length(e->value));
            Heap_Unlock(e->value);
            Heap_Unlock(e->name);
            if (n && v) {
                const char *nt = (const char *)Heap_Lock(n);
                const char *vt = (const char *)Heap_Lock(v);
                ok = Wml_VarTableSet(vars->current, nt, HStr_Length(n), vt, HStr_Length(v));
                Heap_Unlock(v);
                Heap_Unlock(n);
            } else {
                ok = 0;
            }
            if (n)
                Heap_FreeHandleAndBlock(n);
            if (v)
                Heap_FreeHandleAndBlock(v);
        }
    }
    // The staged values are dropped after a failure too, so they cannot turn up in a later commit.
    WmlVarTable_Clear(&vars->staged);
    return ok;
}

// ---- References -------------------------------------------------------------------------

int32_t Wml_ParseVarRef(const char *text, int32_t length, WmlVarRef *out, int32_t capacity,
                        int32_t default_conversion, int lenient)
{
    int32_t count = 0;
    int32_t i = 0;
    while (i < length) {
        const void *found = Mem_FindByte(text + i, '$', length - i);
        if (!found)
            return count;
        int32_t start = (int32_t)((const char *)found - text);
        // A "$" as the last byte is malformed. Strict parsing fails; lenient parsing ends the scan
        // here with the references found so far, so the rest stays literal.
        if (start + 1 >= length)
            return lenient ? count : -1;
        unsigned char next = (unsigned char)text[start + 1];
        // Filled in first as a doubled dollar: the name is the second "$" and the whole is 2 bytes
        // long. Wml_SubstituteText recognizes the pair by exactly these values.
        WmlVarRef ref = {start + 1, 1, default_conversion, start, 2};
        if (next == '$') {
            // a doubled dollar sign: one literal "$"
        } else {
            int paren = next == '(';
            // Steps over the parenthesis when there is one, so that p stands on the first byte of
            // the name.
            int32_t p = start + 1 + paren;
            if (p >= length || !name_start((unsigned char)text[p]))
                return lenient ? count : -1;
            ref.name_offset = p;
            while (p < length && name_byte((unsigned char)text[p]))
                p++;
            ref.name_length = p - ref.name_offset;
            if (p < length && text[p] == ':') {
                static const char *const kWords[] = {"escape", "noesc", "unesc"};
                static const int32_t kConversions[] = {WML_CONV_ESCAPE, WML_CONV_NOESC, WML_CONV_UNESC};
                int word = -1;
                if (p + 1 < length) {
                    // The first letter after the colon alone chooses the conversion, in either
                    // case.
                    unsigned char c = lower((unsigned char)text[p + 1]);
                    word = c == 'e' ? 0 : c == 'n' ? 1 : c == 'u' ? 2 : -1;
                }
                if (word >= 0) {
                    ref.conversion = kConversions[word];
                    p += 2;
                    while (p < length) {
                        unsigned char c = lower((unsigned char)text[p]);
                        // Any further letters are consumed as long as they occur in the chosen
                        // word, so "$(v:e)", "$(v:esc)" and "$(v:escape)" mean the same.
                        if (c < 'a' || c > 'z' || !Mem_FindByte(kWords[word], c, Str_Length(kWords[word])))
                            break;
                        p++;
                    }
                } else {
                    // The colon becomes part of the reference and the default conversion stays.
                    // Inside parentheses the next byte must then be ")".
                    p++;   // the ":" alone
                }
            }
            if (paren) {
                // An open parenthesis that is not closed fails in lenient mode as well.
                if (p >= length || text[p] != ')')
                    return -1;
                p++;
            }
            // The length covers everything from the "$" to the ")". "$(name:e)" at offset 0 has
            // its name at 2 with length 4 and a total length of 9.
            ref.length = p - start;
        }
        // Counting goes on past the capacity and without an output array, so a first call can find
        // the size needed for a second.
        if (out && count < capacity)
            out[count] = ref;
        count++;
        // The scan resumes behind the whole reference, so "$$(a)" is one literal dollar followed
        // by the plain text "(a)".
        i = start + ref.length;
    }
    return count;
}

int32_t Wml_DefaultConversion(int32_t attribute_id)
{
    switch (attribute_id) {
    // These attributes hold addresses, so values put into them are percent-escaped unless the
    // reference names another conversion.
    case WML_AT_HREF:
    case WML_AT_ONENTERBACKWARD:
    case WML_AT_ONENTERFORWARD:
    case WML_AT_ONPICK:
    case WML_AT_ONTIMER:
    case WML_AT_SRC: return WML_CONV_ESCAPE;
    default: return WML_CONV_NOESC;
    }
}

int32_t Wml_SubstituteText(const WmlVarTable *table, const char *text, int32_t length, int32_t default_conversion,
                           int lenient, const WmlCharsets &charsets, HandleString *out, int32_t *length_out)
{
    *out = 0;
    if (length < 0 || length > WML_SUBSTITUTED_MAX)
        return -8;
    // Parses twice with the same arguments: once to count and to catch malformed text before
    // anything is allocated, then again to fill an array of just that size.
    int32_t count = Wml_ParseVarRef(text, length, nullptr, 0, default_conversion, lenient);
    if (count < 0)
        return -8;
    WmlVarRef *refs = nullptr;
    if (count > 0) {
        refs = (WmlVarRef *)Heap_Alloc((int64_t)count * (int64_t)sizeof(WmlVarRef));
        if (!refs)
            return -6;
        Wml_ParseVarRef(text, length, refs, count, default_conversion, lenient);
    }
    HandleString s = HStr_Create(nullptr, 0);
    if (!s) {
        Heap_Free(refs);
        return -6;
    }
    StrBuf b;
    StrBuf_Begin(s, &b);
    int32_t r = OK;
    int32_t at = 0;
    for (int32_t k = 0; r == OK && k < count; k++) {
        const WmlVarRef &ref = refs[k];
        // Copies the literal text before the reference, then moves behind it. For "a$(x)b$$" with
        // x set to "1", the references are at 1 and 6, and the result is "a1b$".
        r = append(s, &b, text + at, ref.offset - at);
        at = ref.offset + ref.length;
        if (r != OK)
            break;
        // Both tests are needed: "$v" is also 2 bytes long, but its name does not start with a
        // dollar.
        if (ref.length == 2 && text[ref.name_offset] == '$') {
            r = append(s, &b, "$", 1);
            continue;
        }
        const WmlVarEntry *e = Wml_VarTableFind(table, text + ref.name_offset, ref.name_length);
        // A variable that is not set leaves nothing in the output, and the reference itself
        // disappears.
        if (!e)
            continue;
        // The value is copied out first: appending may move heap blocks.
        HandleString value = HStr_Duplicate(e->value);
        if (!value) {
            r = NO_MEMORY;
            break;
        }
        const char *v = (const char *)Heap_Lock(value);
        // Only the source text was parsed, so a "$" inside the value is not taken as a reference.
        r = append_value(s, &b, v, HStr_Length(value), ref.conversion, charsets);
        Heap_Unlock(value);
        Heap_FreeHandleAndBlock(value);
    }
    if (r == OK)
        r = append(s, &b, text + at, length - at);
    // The buffer is closed on failure as well, before the string it writes to is freed.
    int32_t written = StrBuf_End(s, &b);
    Heap_Free(refs);
    // On failure the partial result is freed and the output string stays 0, so the caller has
    // nothing to release.
    if (r != OK) {
        Heap_FreeHandleAndBlock(s);
        return r;
    }
    *out = s;
    if (length_out)
        *length_out = written;
    return 0;
}

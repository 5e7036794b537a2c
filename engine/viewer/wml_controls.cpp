// wml_controls.cpp: WML input and select settings and starting values (see wml_controls.h).
#include "engine/viewer/wml_controls.h"

#include "engine/markup/input_format.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_card_timing.h"
#include "engine/viewer/wml_deck.h"

namespace {

// An attribute's value range in the tree's text: 1 found.
int find(DocumentTree *tree, void *element, int32_t id, int32_t *offset, int32_t *length)
{
    *offset = -1;
    *length = 0;
    // The pointer check comes first, so an element without attributes is never searched. Only the
    // offset is tested, so an attribute with an empty value still counts as found with length 0;
    // callers that need text must test the length themselves.
    return ((ElementNode *)element)->attributes &&
           Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, offset, length) && *offset >= 0;
}

// An attribute's value copied into a string, or 0 (none or no memory).
HandleString copy(DocumentTree *tree, void *element, int32_t id)
{
    int32_t offset, length;
    if (!find(tree, element, id, &offset, &length))
        return 0;
    // The copy lets callers work on the value without holding the tree's text lock. They own the
    // handle and must free it.
    HandleString s = HStr_Create(Document_LockText(tree) + offset, length);
    Document_UnlockText(tree);
    return s;
}

int is(DocumentTree *tree, void *element, int32_t id, const char *text)
{
    int32_t offset, length;
    if (!find(tree, element, id, &offset, &length))
        return 0;
    // Compared in place under the lock; the answer is kept in a local so the lock is released
    // before returning.
    int same = Str_Equal(Document_LockText(tree) + offset, length, text, Str_Length(text));
    Document_UnlockText(tree);
    return same;
}

// An attribute that is missing and one that is not a decimal both give `otherwise`, so callers
// pass a value they can tell from a real setting, or one their range check turns into the default.
int64_t decimal(DocumentTree *tree, void *element, int32_t id, int64_t otherwise)
{
    int32_t offset, length;
    int64_t v = otherwise;
    if (find(tree, element, id, &offset, &length)) {
        if (!Wml_ParseDecimal(Document_LockText(tree) + offset, length, &v))
            v = otherwise;
        Document_UnlockText(tree);
    }
    return v;
}

int blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Selects by 1-based indices in the text. The number selected.
int32_t by_indices(const char *text, int32_t length, int multiple, int32_t count, uint8_t *selected)
{
    // With `multiple`, pieces end at ";" or a blank: "1;3 9" with 4 options selects the first and
    // third and returns 2. Without it the whole trimmed text is one piece, so "2;3" is not a
    // number and selects nothing.
    int32_t n = 0, i = 0;
    while (i < length && blank(text[i]))
        i++;
    while (length > i && blank(text[length - 1]))
        length--;
    while (i < length) {
        int32_t start = i;
        if (multiple) {
            while (i < length && text[i] != ';' && !blank(text[i]))
                i++;
        } else {
            i = length;
        }
        int64_t v = 0;
        int digits = i > start;
        for (int32_t k = start; digits && k < i; k++) {
            if (text[k] < '0' || text[k] > '9')
                digits = 0;
            else if (v <= count)
                v = v * 10 + (text[k] - '0');
        }
        // Indices are 1-based, so 0 is ignored like one above count. A repeated index counts once,
        // keeping n equal to the number of entries set.
        if (digits && v >= 1 && v <= count && !selected[v - 1]) {
            selected[v - 1] = 1;
            n++;
        }
        while (i < length && (text[i] == ';' || blank(text[i])))
            i++;
    }
    return n;
}

// Selects by option values: each piece selects the first unselected option with that value.
int32_t by_values(DocumentTree *tree, void *const *options, int32_t count, const char *text, int32_t length,
                  int multiple, uint8_t *selected)
{
    // Unlike the index form, only ";" separates pieces and blanks belong to the value: "a; b"
    // looks for "a" and " b". With two options of value "x", the text "x;x" selects both, since
    // the second piece passes over the option already taken.
    int32_t n = 0, i = 0;
    while (i < length) {
        int32_t start = i;
        if (multiple) {
            while (i < length && text[i] != ';')
                i++;
        } else {
            i = length;
        }
        // An empty piece, as between the two semicolons of "a;;b", selects nothing, even when an
        // option has an empty value.
        if (i > start) {
            for (int32_t k = 0; k < count; k++) {
                int32_t offset, vlen;
                if (selected[k] || !find(tree, options[k], WML_AT_VALUE, &offset, &vlen))
                    continue;
                int same = Str_Equal(Document_LockText(tree) + offset, vlen, text + start, i - start);
                Document_UnlockText(tree);
                if (same) {
                    selected[k] = 1;
                    n++;
                    break;
                }
            }
        }
        if (i < length)
            i++;   // the ";"
    }
    return n;
}

// A variable named by an attribute of the element, as a string ("" when not set), or 0.
HandleString variable_of(DocumentTree *tree, void *element, int32_t id, const WmlVarTable *vars)
{
    // The attribute holds the variable's name, not its value, so it takes two steps: copy the
    // name, then look it up in the table. The result is a duplicate that the caller frees, just
    // like one from copy().
    HandleString name = copy(tree, element, id);
    if (!name)
        return 0;
    const WmlVarEntry *e = Wml_VarTableFind(vars, (const char *)Heap_Lock(name), HStr_Length(name));
    Heap_Unlock(name);
    Heap_FreeHandleAndBlock(name);
    return e ? HStr_Duplicate(e->value) : 0;
}

}  // namespace

void Wml_InputSettings(DocumentTree *tree, void *input, WmlInputSettings *out)
{
    out->required = !Wml_InputMayBeEmpty(tree, input);
    out->password = is(tree, input, WML_AT_TYPE, "password");
    int64_t size = decimal(tree, input, WML_AT_SIZE, 0);
    // A size that is missing, invalid, below 1 or too large for 32 bits falls back to the default
    // rather than being clamped.
    out->size = size < 1 || size > 0x7fffffff ? WML_INPUT_DEFAULT_SIZE : (int32_t)size;
    int64_t maxlength = decimal(tree, input, WML_AT_MAXLENGTH, -1);
    // -1 means no limit; a missing, invalid or negative maxlength ends up there, while a huge one
    // is held to the 32-bit maximum.
    out->maxlength = maxlength < 0 ? -1 : maxlength > 0x7fffffff ? 0x7fffffff : (int32_t)maxlength;
    out->has_mask = 0;
    out->mask_offset = -1;
    out->mask_length = 0;
    int32_t offset, length;
    if (find(tree, input, WML_AT_FORMAT, &offset, &length)) {
        int32_t fixed = InputFormat_MaxLength(Document_LockText(tree) + offset, length);
        Document_UnlockText(tree);
        if (fixed >= 0) {   // an invalid format is dropped: no mask
            // The mask is kept as a range in the tree's text, not a copy, so it has to be read
            // through Document_LockText of the same tree.
            out->has_mask = 1;
            out->mask_offset = offset;
            out->mask_length = length;
            // A limit shorter than the format's length is raised to it: maxlength 3 with a format
            // length of 5 becomes 5. No limit stays no limit.
            if (out->maxlength >= 0 && fixed > out->maxlength)
                out->maxlength = fixed;
        }
    }
}

// An emptyok attribute decides alone when present: "true" allows empty, any other value refuses
// it, whatever the format. Without it, an input with no format may be empty.
int Wml_InputMayBeEmpty(DocumentTree *tree, void *input)
{
    int32_t offset, length;
    if (find(tree, input, WML_AT_EMPTYOK, &offset, &length))
        return is(tree, input, WML_AT_EMPTYOK, "true");
    if (!find(tree, input, WML_AT_FORMAT, &offset, &length))
        return 1;
    int32_t fixed = InputFormat_MaxLength(Document_LockText(tree) + offset, length);
    Document_UnlockText(tree);
    // A length of 0 or a negative one (an invalid format) allows empty input; from 1 up, text is
    // required.
    return fixed < 1;
}

int32_t Wml_CheckInputValue(DocumentTree *tree, void *input, const char *value, int32_t length)
{
    // Emptiness is settled before the format is looked at, so emptyok="true" lets an empty value
    // pass even when there is a mask.
    if (length <= 0)
        return Wml_InputMayBeEmpty(tree, input) ? WML_INPUT_OK : WML_INPUT_EMPTY;
    int32_t offset, mask_length;
    if (!find(tree, input, WML_AT_FORMAT, &offset, &mask_length))
        return WML_INPUT_OK;
    // The mask is copied out so that the check runs without the text lock held.
    HandleString mask = HStr_Create(Document_LockText(tree) + offset, mask_length);
    Document_UnlockText(tree);
    // Out of memory counts as a mismatch, so a value that could not be checked is not accepted.
    if (!mask)
        return WML_INPUT_MISMATCH;
    int fits = InputFormat_Check(value, length, (const char *)Heap_Lock(mask), mask_length, tree->charset);
    Heap_Unlock(mask);
    Heap_FreeHandleAndBlock(mask);
    return fits ? WML_INPUT_OK : WML_INPUT_MISMATCH;
}

// Returns 1 when the variable's value is to be used, 2 for the value attribute, 0 for neither.
// Each candidate must be non-empty and pass Wml_CheckInputValue, so a variable that does not fit
// the format gives way to the attribute.
int32_t Wml_InputStartingValue(DocumentTree *tree, void *input, const char *variable, int32_t variable_length,
                               int32_t arrival_task, uint32_t load_flags)
{
    int password = is(tree, input, WML_AT_TYPE, "password");
    // The step flags count only when no task led to the deck.
    int from_history = arrival_task == WML_TASK_NONE && (load_flags & (WML_LOAD_STEP_BACK | WML_LOAD_STEP_FORWARD));
    // Only the variable is held back from a password input; its value attribute is still tried
    // below.
    int keep_out = password && (from_history || arrival_task == WML_TASK_PREV || arrival_task == 6);
    if (!keep_out && variable_length > 0 && Wml_CheckInputValue(tree, input, variable, variable_length) == WML_INPUT_OK)
        return 1;
    HandleString a = copy(tree, input, WML_AT_VALUE);
    int32_t result = 0;
    if (a && HStr_Length(a) > 0 &&
        Wml_CheckInputValue(tree, input, (const char *)Heap_Lock(a), HStr_Length(a)) == WML_INPUT_OK)
        result = 2;
    if (a) {
        // The condition above locks the string only when its length is above 0, so the unlock has
        // to repeat that test.
        if (HStr_Length(a) > 0)
            Heap_Unlock(a);
        Heap_FreeHandleAndBlock(a);
    }
    return result;
}

// Lists the options in document order, with groups at any depth flattened. The count returned
// covers options beyond capacity too, so a caller must limit it to capacity before walking the
// array; a capacity of 0 just counts.
int32_t Wml_SelectOptions(DocumentTree *tree, void *select, void **options, int32_t capacity)
{
    int32_t n = 0;
    for (void *c = Node_FirstChild(tree, select); c; c = Node_Next(tree, c)) {
        int32_t id = Wml_NodeId(c);
        if (id == WML_OPTION || id == WML_RADIO_OPTION) {
            if (n < capacity)
                options[n] = c;
            n++;
        } else if (id == WML_OPTGROUP) {
            // A full array passes null with capacity 0, so the group is still counted. With room
            // for 2 and a group of 3 options, 2 are stored and 3 returned.
            int32_t inner = Wml_SelectOptions(tree, c, n < capacity ? options + n : nullptr,
                                              n < capacity ? capacity - n : 0);
            n += inner;
        }
    }
    return n;
}

int Wml_SelectIsMultiple(DocumentTree *tree, void *select) { return is(tree, select, WML_AT_MULTIPLE, "true"); }

int32_t Wml_SelectDefault(DocumentTree *tree, void *select, void *const *options, int32_t count,
                          const WmlVarTable *vars, uint8_t *selected)
{
    int multiple = Wml_SelectIsMultiple(tree, select);
    // The flags must start clear, because both selecting functions skip options already marked.
    for (int32_t k = 0; k < count; k++)
        selected[k] = 0;
    // Indices come before values: the iname variable, ivalue, the name variable, then value. A
    // source that is set but matches nothing does not stop the search: an index of "9" among 3
    // options moves on to the next source.
    int32_t n = 0;
    // The four sources in order; the first that selects anything wins.
    for (int rule = 0; rule < 4 && n == 0; rule++) {
        HandleString text = rule == 0   ? variable_of(tree, select, WML_AT_INAME, vars)
                            : rule == 1 ? copy(tree, select, WML_AT_IVALUE)
                            : rule == 2 ? variable_of(tree, select, WML_AT_NAME, vars)
                                        : copy(tree, select, WML_AT_VALUE);
        if (!text)
            continue;
        const char *t = (const char *)Heap_Lock(text);
        int32_t length = HStr_Length(text);
        n = rule < 2 ? by_indices(t, length, multiple, count, selected)
                     : by_values(tree, options, count, t, length, multiple, selected);
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        if (n > 0 && !multiple) {   // a single select keeps the first
            int first = 1;
            for (int32_t k = 0; k < count; k++) {
                if (selected[k] && !first)
                    selected[k] = 0;
                else if (selected[k])
                    first = 0;
            }
            n = 1;
        }
    }
    // A single select with options always ends with one selected, the first by default; a multiple
    // one may end with none and return 0.
    if (n == 0 && !multiple && count > 0) {
        selected[0] = 1;
        n = 1;
    }
    return n;
}

// Builds the two ";"-separated texts in option order. If a multiple select has options with values
// "a", none and "c" all selected, values is "a;c" and indexes is "1;2;3". On 1 the caller owns
// both strings; on 0 neither output is written.
int Wml_SelectValueTexts(DocumentTree *tree, void *select, void *const *options, int32_t count,
                         const uint8_t *selected, HandleString *values, HandleString *indexes)
{
    int multiple = Wml_SelectIsMultiple(tree, select);
    // The second string is made only if the first was, so the failure path has only v to free.
    HandleString v = HStr_Create(nullptr, 0), x = v ? HStr_Create(nullptr, 0) : 0;
    if (!v || !x) {
        if (v)
            Heap_FreeHandleAndBlock(v);
        return 0;
    }
    StrBuf vb, xb;
    StrBuf_Begin(v, &vb);
    StrBuf_Begin(x, &xb);
    int ok = 1;
    for (int32_t k = 0; ok && k < count; k++) {
        if (!selected[k])
            continue;
        int32_t offset, length;
        if (find(tree, options[k], WML_AT_VALUE, &offset, &length) && length > 0) {
            // The value copied out first: growing the string may move blocks.
            HandleString value = HStr_Create(Document_LockText(tree) + offset, length);
            Document_UnlockText(tree);
            // An empty buffer marks the first value; this works because empty values are never
            // appended.
            ok = value && (vb.length == 0 || StrBuf_AppendByte(v, &vb, ';')) &&
                 StrBuf_AppendBytes(v, &vb, (const char *)Heap_Lock(value), length);
            if (value) {
                Heap_Unlock(value);
                Heap_FreeHandleAndBlock(value);
            }
        }
        char number[16];
        int32_t n = 0;
        // The digits come out lowest first and are appended backwards below: 12 is stored as "2",
        // "1". The 64-bit i keeps k + 1 from overflowing.
        for (int64_t i = (int64_t)k + 1; i > 0; i /= 10)
            number[n++] = (char)('0' + i % 10);
        ok = ok && (xb.length == 0 || StrBuf_AppendByte(x, &xb, ';'));
        while (ok && n > 0)
            ok = StrBuf_AppendByte(x, &xb, number[--n]);
        if (!multiple)
            break;
    }
    // Both buffers are ended on failure as well, before their strings are freed.
    StrBuf_End(v, &vb);
    StrBuf_End(x, &xb);
    if (!ok) {
        Heap_FreeHandleAndBlock(v);
        Heap_FreeHandleAndBlock(x);
        return 0;
    }
    *values = v;
    *indexes = x;
    return 1;
}

int Wml_SelectIsRadio(DocumentTree *tree, void *select) { return is(tree, select, WML_AT_TYPE, "radio"); }

// Climbs through option groups only: any other element in between ends the search with null. The
// nearest select decides, and gives null unless its type is "radio".
void *Wml_RadioSelectOf(DocumentTree *tree, void *option)
{
    for (void *p = Node_Parent(tree, option); p && Node_Type(p) == NODE_ELEMENT; p = Node_Parent(tree, p)) {
        int32_t id = Wml_NodeId(p);
        if (id == WML_SELECT || id == WML_RADIO_SELECT)
            return Wml_SelectIsRadio(tree, p) ? p : nullptr;
        if (id != WML_OPTGROUP)
            return nullptr;
    }
    return nullptr;
}

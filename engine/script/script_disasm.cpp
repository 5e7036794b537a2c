// script_disasm.cpp: the text listing of code blocks (qvjs --code).
//
// The format is described above CodeBlock_Disassemble in script_code.h.
#include <cstdio>
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/script/script_code.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_stacks.h"
#include "engine/script/script_strings.h"
#include "engine/script/script_variables.h"

namespace {

// Writes a code block as text through a caller's writer callback, then the blocks nested in it,
// parent before child. CodeBlock_Disassemble sets up the shared Out state and PutBlock scans one
// block's instructions, with PutOperands choosing what follows each code name. All text ends in
// Put, which stops calling the writer once `ok` is 0, so the helpers above it need no error
// returns. `names` belongs to the block being listed and is replaced for each nested one.
struct Out {
    CodeWriter writer;
    void *context;
    int ok;
    HeapHandle names;  // the current block's name table, null when it has no slots
};

// The writer's answer becomes the new `ok`: 0 means it took no more, and later calls do nothing.
// Empty text never reaches the writer, so an empty atom or string cannot end the listing.
void Put(Out *out, const char *bytes, int32_t length)
{
    if (out->ok && length > 0)
        out->ok = out->writer(out->context, bytes, length);
}

void PutText(Out *out, const char *text) { Put(out, text, (int32_t)strlen(text)); }

// The format must hold exactly one long long conversion, and the finished text must stay below 48
// bytes: Put receives the length snprintf computed, not the length it stored. The longest number
// takes 20 characters, which leaves room for a short label.
void PutFormat(Out *out, const char *format, long long value)
{
    char buffer[48];
    int n = snprintf(buffer, sizeof buffer, format, value);
    Put(out, buffer, n);
}

void PutAtom(Out *out, Atom atom)
{
    if (!atom) {
        PutText(out, "anonymous");
        return;
    }
    // The atom stays locked until the writer has returned, because Put hands over its text without
    // a copy.
    Heap_Lock(atom);
    Put(out, Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
}

// A string constant in quotes, escaped as the token listing does.
void PutQuoted(Out *out, ScriptString s)
{
    PutText(out, "\"");
    if (s) {
        const char *bytes = static_cast<const char *>(Heap_Lock(s)) + SCRIPT_STRING_TEXT;
        int32_t length = Script_StringLength(s);
        char chunk[256];
        int32_t used = 0;
        for (int32_t i = 0; i < length && out->ok; i++) {
            unsigned char c = (unsigned char)bytes[i];
            // Flushes once fewer than 8 bytes are free, so each step has room for its longest
            // output: \xNN takes 4 characters plus the terminator snprintf writes. At 248 used
            // bytes the escape still ends inside the 256.
            if (used > (int32_t)sizeof chunk - 8) {
                Put(out, chunk, used);
                used = 0;
            }
            if (c == '\\' || c == '"') {
                chunk[used++] = '\\';
                chunk[used++] = (char)c;
            } else if (c < 0x20 || c == 0x7F) {
                // A line feed comes out as \x0A, which keeps an instruction on one line. Bytes
                // from 0x80 up pass unchanged.
                used += snprintf(chunk + used, sizeof chunk - used, "\\x%02X", c);
            } else {
                chunk[used++] = (char)c;
            }
        }
        Put(out, chunk, used);
        Heap_Unlock(s);
    }
    PutText(out, "\"");
}

void PutAtomList(Out *out, const ScriptWordList *list)
{
    PutText(out, "(");
    // A list without a pool is empty and prints as (). Id 0 ends the chain, and the list's words
    // are atom pointers.
    for (int32_t id = list->pool ? list->first : 0; id; id = Script_WordListNext(list, id)) {
        if (id != list->first)
            PutText(out, ",");
        PutAtom(out, reinterpret_cast<Atom>(Script_WordListGet(list, id)));
    }
    PutText(out, ")");
}

// The slot of an id: its ordinal, -1, or ?OFFSET for an offset that names
// no cell of this atom.
void PutSlot(Out *out, const ScriptInstr *in)
{
    if (in->op3 < 0) {
        PutFormat(out, " slot %lld", in->op3);
        return;
    }
    int32_t ordinal = -1;
    // Name tables exist only for function blocks; elsewhere a non-negative offset prints with the
    // question mark.
    if (out->names) {
        Heap_Lock(out->names);
        const ScriptVariableCell *cell =
            Script_VarCellAt(static_cast<ScriptVariableTable *>(out->names->block), in->op3);
        // The offset counts only when its cell carries the instruction's own atom and an integer.
        // With op3 40, a matching cell holding 2 prints "slot 2"; any mismatch prints "slot ?40".
        if (cell && cell->name == in->atom && cell->value.type == SCRIPT_INT)
            ordinal = cell->value.integer;
        Heap_Unlock(out->names);
    }
    if (ordinal >= 0)
        PutFormat(out, " slot %lld", ordinal);
    else
        PutFormat(out, " slot ?%lld", in->op3);
}

void PutOperands(Out *out, const ScriptInstr *in)
{
    switch (in->code) {
    case SC_INT:
        PutFormat(out, " %lld", in->op1);
        break;
    case SC_DOUBLE: {
        // Wrapped in a ScriptValue so that the constant prints through Script_ValueText, the
        // script's own number formatting.
        ScriptValue v = {};
        v.type = SCRIPT_DOUBLE;
        v.number = in->number;
        char text[SCRIPT_NUMBER_TEXT_MAX + 1];
        int32_t n = Script_ValueText(text, &v);
        PutText(out, " ");
        Put(out, text, n);
        break;
    }
    case SC_BOOLEAN:
        PutText(out, in->op1 ? " true" : " false");
        break;
    case SC_STRING:
    case SC_STRING2:
        PutText(out, " ");
        PutQuoted(out, in->string);
        break;
    case SC_OBJECT:
        PutFormat(out, " #%lld", in->op3);
        break;
    case SC_DOTID:
    case SC_VAR:
    case SC_CATCH:
        PutText(out, " ");
        PutAtom(out, in->atom);
        break;
    case SC_ID:
    case SC_LEFTID:
        PutText(out, " ");
        PutAtom(out, in->atom);
        // The cast to unsigned keeps a negative op1 at 8 hex digits: -1 prints as 0xFFFFFFFF and
        // is not widened to 16.
        PutFormat(out, " flags 0x%llX", (unsigned)in->op1);
        PutSlot(out, in);
        break;
    case SC_FUNCTION:
        PutText(out, " ");
        // Only the name appears here; the function's instructions are listed when PutBlock walks
        // the nested blocks. A missing block prints as anonymous.
        PutAtom(out, in->block ? static_cast<const CodeBlock *>(in->block->block)->name : nullptr);
        break;
    case SC_JMP:
    case SC_JT:
    case SC_JF:
    case SC_GETPROP:
        PutFormat(out, " -> %lld", in->op1);
        PutFormat(out, " leave %lld", (long long)in->op2);
        break;
    case SC_CASE:
    case SC_AND:
    case SC_OR:
    case SC_QUESTION:
    case SC_COLON:
        PutFormat(out, " -> %lld", in->op1);
        break;
    case SC_TRY:
        PutFormat(out, " catch %lld", in->op1);
        PutFormat(out, " finally %lld", (long long)in->op2);
        break;
    case SC_CALL:
    case SC_NEW:
        PutFormat(out, " args %lld", in->op1);
        if (in->op3)
            PutText(out, " ref");
        break;
    case SC_DOT:
        if (in->op3)
            PutFormat(out, " flags 0x%llX", (unsigned)in->op3);
        break;
    default:
        // Codes without a case of their own show op1 as flags, and nothing when it is 0.
        if (in->op1)
            PutFormat(out, " flags 0x%llX", (unsigned)in->op1);
        break;
    }
}

void PutBlock(Out *out, HeapHandle block)
{
    // Only function blocks resolve slots; a failed table fails the listing.
    const CodeBlock *record = static_cast<const CodeBlock *>(block->block);
    out->names = nullptr;
    if (out->ok && (record->kind == CODE_KIND_FUNCTION || record->kind == CODE_KIND_EXPRESSION)) {
        out->names = CodeBlock_NameTable(block);
        if (!out->names)
            out->ok = 0;
    }
    CodeCursor cursor;
    int32_t n = CodeBlock_BeginScan(block, &cursor);  // keeps the record locked
    // Read again now that the scan holds the lock: an address taken before the name table was
    // built need not still be good.
    const CodeBlock *b = static_cast<const CodeBlock *>(block->block);
    PutText(out, "block ");
    PutAtom(out, b->name);
    PutFormat(out, " kind %lld", b->kind);
    PutFormat(out, " flags 0x%llX", b->flags);
    PutText(out, " params ");
    PutAtomList(out, &b->parameters);
    PutText(out, " vars ");
    PutAtomList(out, &b->variables);
    PutText(out, "\n");
    for (int32_t i = 0; i < n && out->ok; i++) {
        const ScriptInstr *in = CodeBlock_Get(&cursor, i);
        PutFormat(out, "%lld ", i);
        int32_t length = 0;
        const char *name = Script_CodeName(in->code, &length);
        // A code without a name still gets a line, for example "code250" for 250, so the
        // instruction numbers stay in step with jump targets.
        if (name)
            Put(out, name, length);
        else
            PutFormat(out, "code%lld", in->code);
        PutOperands(out, in);
        PutText(out, "\n");
    }
    // Freed before the nested blocks, since each of them sets `names` for itself. This way one
    // table at most exists at a time, however deep the nesting.
    Script_VarFree(out->names);
    out->names = nullptr;
    // The parent stays locked through the recursion because the loop keeps reading b->nested;
    // CodeBlock_EndScan therefore comes last. It is also reached after a writer failure, so the
    // lock is given back either way.
    for (int32_t id = b->nested.pool ? b->nested.first : 0; id && out->ok;
         id = Script_WordListNext(&b->nested, id))
        PutBlock(out, reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id)));
    CodeBlock_EndScan(&cursor);
}

}  // namespace

// Returns 1 when the whole listing was accepted, else 0: for a null block or writer, a failed name
// table or a refusing writer. Text already written by then is not taken back.
int CodeBlock_Disassemble(HeapHandle block, CodeWriter writer, void *context)
{
    if (!block || !writer)
        return 0;
    Out out = {writer, context, 1, nullptr};
    PutBlock(&out, block);
    return out.ok;
}

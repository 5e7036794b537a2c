// asn1.cpp: the frame machine of the table-driven BER decoder.
//
// A working frame runs Enter (phase 0) or Leave (phase 1); constructed
// types push themselves (to be left later) and then their members, so the
// next frame popped is the first member. Frames live on the engine heap,
// so input nesting never grows the call stack; ASN1_MAX_DEPTH bounds them.
// Asserts state what the machine assumes of itself, never what the input
// holds: the position and every frame's element stay within the bytes
// open to it, and the frame stack counts what it holds.
#include "engine/tls/pki/asn1.h"

#include <cstring>

#include "engine/base/check.h"

#include "engine/base/handle_heap.h"

namespace {

// Decodes BER input by walking Asn1Templates and fills Asn1Slot records that point into the input
// instead of copying it. Asn1_Decode sets up a decoder and calls run, which keeps one working
// frame, passes it to enter or leave, and then pops the next until the stack is empty. enter
// settles which template applies and enter_kind reads the header and pushes further frames; leave
// checks the end, repeats a collection or tries the next alternative. These steps share the
// decoder's position. Elements of a collection get no slots there, so the Asn1_Iter functions
// decode them one at a time, in the order begin, next, end.
const Asn1Template &entry(uint32_t index) { return Asn1Templates[index]; }

void free_pending(Asn1Decoder *d)
{
    while (d->pending) {
        Asn1PendingOid *next = d->pending->next;
        Heap_Free(d->pending);
        d->pending = next;
    }
}

void free_frames(Asn1Decoder *d)
{
    // Frames are left here only when a run stopped on an error, as a successful run ends with the
    // stack empty. The iterator runs the same decoder again, so the depth has to return to 0
    // together with the stack.
    while (d->top) {
        Asn1Frame *next = d->top->next;
        Heap_Free(d->top);
        d->top = next;
    }
    d->depth = 0;
}

// Pushes a copy of the frame; the copy's address, or null with *result set.
Asn1Frame *push(Asn1Decoder *d, const Asn1Frame &frame, int32_t *result)
{
    assert(d->depth >= 0 && (d->depth == 0) == (d->top == nullptr));
    // The bound counts waiting members as well as open parents: a SEQUENCE with ten members takes
    // eleven places at once.
    if (d->depth >= ASN1_MAX_DEPTH) {
        *result = ASN1_BAD_CALL;
        return nullptr;
    }
    Asn1Frame *node = static_cast<Asn1Frame *>(Heap_Alloc(sizeof(Asn1Frame)));
    if (!node) {
        *result = ASN1_NO_MEMORY;
        return nullptr;
    }
    *node = frame;
    // Must follow the copy, which brings along the source frame's own next.
    node->next = d->top;
    d->top = node;
    d->depth++;
    *result = 0;
    return node;
}

// Builds the frame for one member entry: m.a is its type, m.b its flags and m.c the byte offset of
// its slot from the parent's slot. The parent must be the pushed copy, not the working frame: the
// copy stays on the stack below its members, so the pointer holds until they are done.
Asn1Frame member_frame(Asn1Frame *parent, uint32_t member_index, uint32_t extra_flags)
{
    const Asn1Template &m = entry(member_index);
    Asn1Frame f = {};
    f.parent = parent;
    f.phase = 0;
    f.flags = (m.b & (ASN1_OPTIONAL | ASN1_DEFAULT | ASN1_SKIP)) | extra_flags;
    f.type = m.a;
    // Under a value defined by an OID only one slot is reserved, so its members get none and are
    // merely checked.
    f.slot = (parent->slot && !(parent->flags & ASN1_FRAME_DEFINED))
                 ? reinterpret_cast<Asn1Slot *>(reinterpret_cast<char *>(parent->slot) + m.c)
                 : nullptr;
    // -1 marks a header not yet read. A CHOICE keeps it, having no header of its own, and limit_of
    // passes over such frames.
    f.start = -1;
    f.header = f.content = f.counter = -1;
    f.declared_by = (int32_t)member_index;
    return f;
}

// Where the bytes open to a frame end: the end of the nearest enclosing
// element of definite length, else the end of the input.
int64_t limit_of(const Asn1Decoder *d, const Asn1Frame *f)
{
    // An indefinite parent has no known end either, so the search goes on outwards. A definite
    // parent at 10 with a 2-byte header and 30 content bytes gives 42.
    for (const Asn1Frame *p = f->parent; p; p = p->parent)
        if (p->start >= 0 && !(p->flags & ASN1_FRAME_INDEFINITE)) {
            assert(p->start + p->header + (int64_t)p->content <= d->input_length);
            return p->start + p->header + p->content;
        }
    return d->input_length;
}

// From the first content byte of an indefinite constructed element to its
// closing 00 00, walking nested elements without recursion.
int32_t find_close(const uint8_t *b, int64_t pos, int64_t end, int64_t *close)
{
    // Counts the open indefinite elements, starting with the one to be closed. For 30 80 02 01 05
    // 00 00 00 00 the level rises to 2, the INTEGER is skipped, the first 00 00 brings it back to
    // 1 and the second, at offset 7, is the close.
    int64_t level = 1;
    for (;;) {
        assert(pos <= end && level >= 1);
        if (end - pos < 2)
            return ASN1_SHORT;
        if (b[pos] == 0 && b[pos + 1] == 0) {
            if (--level == 0) {
                *close = pos;
                return 0;
            }
            pos += 2;
            continue;
        }
        uint32_t tag;
        int32_t length;
        int32_t h = Asn1_ReadIdentifier(b + pos, end - pos, &tag, &length);
        if (h < 0)
            return h;
        if (length < 0) {
            level++;
            pos += h;
        } else {
            // A definite element is stepped over whole, so zeros inside its content are not taken
            // for a close.
            pos += h + (int64_t)length;
        }
    }
}

// Reads and checks the header at the position, then records it in the frame and slot. It does not
// move the position, so a mismatch can be forgiven and the same bytes tried against another
// template. For an indefinite SEQUENCE, collection or tagged type the content length stays 0 here.
int32_t read_header(Asn1Decoder *d, Asn1Frame *f, const Asn1Template &t)
{
    // Cleared before anything can fail, so an optional member that turns out absent leaves a slot
    // with its type but without ASN1_PRESENT.
    if (f->slot) {
        std::memset(f->slot, 0, sizeof(Asn1Slot));
        f->slot->type = f->type;
    }
    int64_t end = limit_of(d, f);
    int64_t available = end - d->position;
    if (available < 0)
        return ASN1_SHORT;
    // Kept apart from ASN1_SHORT because enter accepts an exhausted parent for an optional or
    // default member.
    if (available == 0)
        return ASN1_NOTHING_LEFT;
    uint32_t tag;
    int32_t length;
    const uint8_t *at = d->input + d->position;
    // Reading against the parent's remaining bytes rejects a child whose definite length runs past
    // its parent.
    int32_t h = Asn1_ReadIdentifier(at, available, &tag, &length);
    if (h < 0)
        return h;
    // The type inside an IMPLICIT tag is read with this check off, since the bytes carry the outer
    // tag in place of its own.
    if (!(f->flags & ASN1_FRAME_NO_TAG_CHECK)) {
        bool ok = true;
        switch (t.kind) {
        case ASN1_KIND_PRIMITIVE:
            ok = tag == t.a;
            break;
        case ASN1_KIND_SEQUENCE:
        case ASN1_KIND_COLLECTION:
            ok = tag == (ASN1_CONSTRUCTED | t.a);
            break;
        case ASN1_KIND_IMPLICIT:
        case ASN1_KIND_EXPLICIT:
            // A tagged type may come in either form: an IMPLICIT tag over an INTEGER is primitive,
            // over a SEQUENCE constructed.
            ok = (tag & ~ASN1_CONSTRUCTED) == t.a;
            break;
        default:
            break;
        }
        if (!ok)
            return ASN1_TAG_MISMATCH;
    }
    bool indefinite = length < 0;
    if (indefinite) {
        f->flags |= ASN1_FRAME_INDEFINITE;
        length = 0;
        int64_t content = d->position + h;
        // Primitives and ANY are consumed in one step, so their length has to be found now. For a
        // primitive the scan looks at raw bytes: in 05 00 07 00 00 it passes 05, then the pair 00
        // 07, and stops at 00 00 with length 3.
        if (t.kind == ASN1_KIND_PRIMITIVE) {
            int64_t k = content;
            for (;;) {
                if (k + 1 >= d->input_length)
                    return ASN1_UNCLOSED;
                if (d->input[k] == 0) {
                    if (d->input[k + 1] == 0)
                        break;
                    k += 2;
                } else {
                    k++;
                }
            }
            length = (int32_t)(k - content);
        } else if (t.kind == ASN1_KIND_ANY) {
            int64_t close;
            int32_t r = find_close(d->input, content, d->input_length, &close);
            if (r < 0)
                return r == ASN1_SHORT ? ASN1_UNCLOSED : r;
            length = (int32_t)(close - content);
        }
    }
    f->start = d->position;
    f->header = h;
    f->content = length;
    assert(h >= 2 && length >= 0 && f->start + h + (int64_t)length <= d->input_length);
    // The parent here is the CHOICE's copy on the stack, so leave sees the mark when that copy is
    // popped.
    if ((f->flags & ASN1_FRAME_ALTERNATIVE) && f->parent)
        f->parent->flags |= ASN1_FRAME_MATCHED;
    // A tagged type leaves the slot to its inner frame, which shares it and records the value when
    // it reads its own header.
    if (f->slot && t.kind != ASN1_KIND_IMPLICIT && t.kind != ASN1_KIND_EXPLICIT) {
        f->slot->pointer = at;
        f->slot->header = (uint32_t)h | ASN1_PRESENT | (indefinite ? ASN1_INDEFINITE : 0);
        f->slot->length = (uint32_t)length;
    }
    return 0;
}

// Needs the content length to be known already, for an indefinite element too. The closing 00 00
// is not part of it: header 2 and content 5 advance by 9 when indefinite, by 7 otherwise.
void advance_whole(Asn1Decoder *d, const Asn1Frame *f)
{
    assert(f->start == d->position);
    d->position += f->header + (int64_t)f->content + ((f->flags & ASN1_FRAME_INDEFINITE) ? 2 : 0);
    assert(d->position <= d->input_length);
}

// Records the OID last read by a member entry: an item per member entry,
// replaced by each later OID of that entry (an unknown one included), so a
// field defined by it never sees an older OID and the list stays bounded
// by the template table.
int32_t push_pending(Asn1Decoder *d, int32_t key, const Asn1OidRow *row)
{
    for (Asn1PendingOid *p = d->pending; p; p = p->next)
        if (p->key == key) {
            p->row = row;
            return 0;
        }
    // An unknown OID needs no new item, because enter treats a missing item and a null row alike,
    // as type 0.
    if (!row)
        return 0;
    Asn1PendingOid *item = static_cast<Asn1PendingOid *>(Heap_Alloc(sizeof(Asn1PendingOid)));
    if (!item)
        return ASN1_NO_MEMORY;
    item->next = d->pending;
    item->key = key;
    item->row = row;
    d->pending = item;
    return 0;
}

// Closes an indefinite element at the position: 00 00 expected.
int32_t close_indefinite(Asn1Decoder *d, Asn1Frame *f, bool fix_slot)
{
    if (d->input_length - d->position < 2)
        return ASN1_SHORT;
    if (d->input[d->position] != 0 || d->input[d->position + 1] != 0)
        return ASN1_UNCLOSED;
    assert(d->position >= f->start + f->header);   // the close follows the element's header
    // The slot got length 0 when the header was read. With start 10, a 2-byte header and the close
    // at 17, the length becomes 5 and the position moves on to 19.
    if (fix_slot && f->slot)
        f->slot->length = (uint32_t)(d->position - (f->start + f->header));
    d->position += 2;
    return 0;
}

// Starts a frame according to its template's kind. ASN1_TAG_MISMATCH and ASN1_NOTHING_LEFT come
// back before anything is pushed or the position moves, and enter relies on that when it turns
// them into success.
int32_t enter_kind(Asn1Decoder *d, Asn1Frame *f, const Asn1Template &t)
{
    int32_t r = 0;
    switch (t.kind) {
    case ASN1_KIND_ANY:
    case ASN1_KIND_DEFINED_BY:
        if ((r = read_header(d, f, entry(0))) != 0)
            return r;
        advance_whole(d, f);
        return 0;
    case ASN1_KIND_PRIMITIVE:
        if ((r = read_header(d, f, t)) != 0)
            return r;
        // Tag 6 is OBJECT IDENTIFIER. The OID is recorded under the member entry that declared it,
        // where a later DEFINED_BY looks it up; a row that defines no type counts as unknown.
        if (t.a == 6) {
            const Asn1OidRow *row = Asn1_FindOid(d->input + f->start + f->header, f->content);
            if (row && row->defined_type == 0)
                row = nullptr;
            if ((r = push_pending(d, f->declared_by, row)) != 0)
                return r;
        }
        advance_whole(d, f);
        return 0;
    case ASN1_KIND_SEQUENCE: {
        if ((r = read_header(d, f, t)) != 0)
            return r;
        f->phase = 1;
        // A skipped SEQUENCE is consumed as one piece with its members unread. If it is
        // indefinite, its close must be found first, because advance_whole needs the length.
        if (f->flags & ASN1_SKIP) {
            if (f->flags & ASN1_FRAME_INDEFINITE) {
                int64_t close;
                if ((r = find_close(d->input, f->start + f->header, d->input_length, &close)) != 0)
                    return r;
                f->content = (int32_t)(close - f->start - f->header);
                if (f->slot)
                    f->slot->length = (uint32_t)f->content;
            }
            advance_whole(d, f);
            return 0;
        }
        // Members are pushed even for empty content, so that a required
        // member missing from an empty SEQUENCE is an error.
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        uint32_t self_index = f->type;
        // Counts down so that the first member ends on top: with three members, entries type + 3,
        // type + 2 and type + 1 are pushed in that order.
        for (uint32_t k = t.c; k-- > 0;) {
            Asn1Frame m = member_frame(self, self_index + 1 + k, 0);
            if (!push(d, m, &r))
                return r;
        }
        d->position += f->header;
        return 0;
    }
    case ASN1_KIND_COLLECTION: {
        if ((r = read_header(d, f, t)) != 0)
            return r;
        f->phase = 1;
        f->counter = 0;
        d->position += f->header;
        if (f->flags & ASN1_FRAME_INDEFINITE) {
            // An empty collection is finished here without a push, so leave never runs for it. A
            // 00 where an element would start is accepted only as the first half of the close.
            if (d->input_length - d->position >= 2 && d->input[d->position] == 0) {
                if (d->input[d->position + 1] != 0)
                    return ASN1_UNCLOSED;
                return close_indefinite(d, f, true);
            }
        } else if (f->content == 0) {
            return 0;
        }
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        // One element frame is pushed at a time and leave pushes the next, so a long collection
        // needs no more stack than a short one.
        Asn1Frame m = member_frame(self, f->type + 1, 0);
        // The number of elements depends on the input while slots are laid out by the template, so
        // elements are only checked here.
        m.slot = nullptr;
        return push(d, m, &r) ? 0 : r;
    }
    case ASN1_KIND_CHOICE: {
        if (f->slot) {
            std::memset(f->slot, 0, sizeof(Asn1Slot));
            f->slot->type = f->type;
        }
        f->phase = 1;
        f->counter = 0;
        if (t.c == 0)
            return ASN1_TAG_MISMATCH;
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        // An alternative inherits optional and default so that running out of input is forgiven
        // for it as for the CHOICE. ASN1_FRAME_ALTERNATIVE forgives a wrong tag and has
        // read_header report a match.
        uint32_t inherit = (f->flags & (ASN1_OPTIONAL | ASN1_DEFAULT | ASN1_FRAME_DEFINED)) | ASN1_FRAME_ALTERNATIVE;
        Asn1Frame m = member_frame(self, f->type + 1, inherit);
        return push(d, m, &r) ? 0 : r;
    }
    case ASN1_KIND_IMPLICIT:
    case ASN1_KIND_EXPLICIT: {
        if ((r = read_header(d, f, t)) != 0)
            return r;
        if (t.b >= ASN1_TEMPLATE_COUNT)
            return ASN1_BAD_CALL;
        f->phase = 1;
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        Asn1Frame inner = {};
        inner.parent = self;
        inner.type = t.b;
        inner.flags = (t.kind == ASN1_KIND_IMPLICIT ? ASN1_FRAME_NO_TAG_CHECK : 0) | (f->flags & ASN1_FRAME_DEFINED);
        inner.slot = f->slot;
        inner.start = -1;
        inner.header = inner.content = inner.counter = -1;
        // Passed on so that an OID inside a tag is still recorded under the member that declared
        // it.
        inner.declared_by = f->declared_by;
        if (!push(d, inner, &r))
            return r;
        // After an EXPLICIT tag the inner value has its own header: in A0 03 02 01 05 the position
        // moves to 02. In 80 01 05, read as IMPLICIT, it stays at 80 and the inner frame reads the
        // same header again.
        if (t.kind == ASN1_KIND_EXPLICIT)
            d->position += f->header;
        return 0;
    }
    default:
        return ASN1_BAD_KIND;
    }
}

// Slots a decoded value of template `type` fills (a SEQUENCE or CHOICE
// its members' too; a tagged type or alias its inner type's).
uint32_t template_slots(uint32_t type)
{
    // The guard ends the walk if tagged types or aliases refer to each other in a circle.
    for (uint32_t guard = 0; type < ASN1_TEMPLATE_COUNT && guard <= ASN1_TEMPLATE_COUNT; guard++) {
        const Asn1Template &t = entry(type);
        // Here t.b is the size in bytes of the type's slots, its own first slot included.
        if (t.kind == ASN1_KIND_SEQUENCE || t.kind == ASN1_KIND_CHOICE)
            return t.b / (uint32_t)sizeof(Asn1Slot);
        if (t.kind == ASN1_KIND_IMPLICIT || t.kind == ASN1_KIND_EXPLICIT)
            type = t.b;
        else if (t.kind == ASN1_KIND_ALIAS)
            type = t.a;
        else
            return 1;
    }
    return 1;
}

// Resolves the frame's type to a concrete template, starts it, and decides which failures merely
// mean that the value is absent. The resolved type is written back to the frame because leave
// looks the template up again.
int32_t enter(Asn1Decoder *d, Asn1Frame *f)
{
    if (f->type >= ASN1_TEMPLATE_COUNT)
        return ASN1_BAD_CALL;
    const Asn1Template *t = &entry(f->type);
    if (t->kind == ASN1_KIND_DEFINED_BY) {
        uint32_t defined = 0;
        // The key is the member entry that holds the OID, so the OID must have been decoded before
        // the field it defines. With no known OID the type is 0.
        for (Asn1PendingOid *p = d->pending; p; p = p->next)
            if (p->key == (int32_t)t->a) {
                defined = p->row ? p->row->defined_type : 0;
                break;
            }
        f->type = defined;
        f->flags |= ASN1_FRAME_DEFINED;
        t = &entry(f->type);
        // A value defined by an OID has one slot: a type whose members take
        // slots of their own is kept whole, to be decoded from that slot.
        if (f->slot && template_slots(f->type) > 1)
            return enter_kind(d, f, entry(0));
    }
    for (uint32_t guard = 0; t->kind == ASN1_KIND_ALIAS; guard++) {
        if (t->a >= ASN1_TEMPLATE_COUNT || guard > ASN1_TEMPLATE_COUNT)
            return ASN1_BAD_CALL;
        f->type = t->a;
        t = &entry(f->type);
    }
    int32_t r = enter_kind(d, f, *t);
    if (r == ASN1_NOTHING_LEFT && (f->flags & (ASN1_OPTIONAL | ASN1_DEFAULT)))
        r = 0;
    // For an alternative this is not the end: the CHOICE below it on the stack is popped next, and
    // leave tries the following entry at the same position.
    if (r == ASN1_TAG_MISMATCH && (f->flags & (ASN1_FRAME_ALTERNATIVE | ASN1_OPTIONAL | ASN1_DEFAULT)))
        r = 0;
    return r;
}

// Runs when a pushed frame comes back to the top, after the frames above it are done. It either
// finishes the element or pushes the frame again with one more member.
int32_t leave(Asn1Decoder *d, Asn1Frame *f)
{
    const Asn1Template &t = entry(f->type);
    int32_t r = 0;
    switch (t.kind) {
    case ASN1_KIND_SEQUENCE:
    case ASN1_KIND_EXPLICIT:
        if (f->flags & ASN1_FRAME_INDEFINITE)
            return close_indefinite(d, f, t.kind == ASN1_KIND_SEQUENCE);
        // The members must have used up the content exactly: start 0, header 2 and content 6
        // require position 8, and bytes no member consumed are an error.
        return d->position == f->start + f->header + f->content ? 0 : ASN1_SHORT;
    case ASN1_KIND_COLLECTION: {
        f->counter++;
        if (f->flags & ASN1_FRAME_INDEFINITE) {
            if (d->input_length - d->position < 2)
                return ASN1_SHORT;
            if (d->input[d->position] == 0) {
                if (d->input[d->position + 1] != 0)
                    return ASN1_UNCLOSED;
                return close_indefinite(d, f, true);
            }
        } else {
            int64_t end = f->start + f->header + f->content;
            if (d->position == end)
                return 0;
            if (d->position > end)
                return ASN1_SHORT;
        }
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        Asn1Frame m = member_frame(self, f->type + 1, 0);
        m.slot = nullptr;
        return push(d, m, &r) ? 0 : r;
    }
    case ASN1_KIND_CHOICE: {
        if (f->flags & ASN1_FRAME_MATCHED) {
            if (f->slot) {
                // The counter still holds the index of the alternative that matched. Its slot is
                // copied over the CHOICE's own, so a caller finds the value and its resolved type
                // there.
                const Asn1Template &alt = entry(f->type + 1 + (uint32_t)f->counter);
                const Asn1Slot *chosen =
                    reinterpret_cast<const Asn1Slot *>(reinterpret_cast<const char *>(f->slot) + alt.c);
                *f->slot = *chosen;
            }
            return 0;
        }
        f->counter++;
        if ((uint32_t)f->counter >= t.c) {
            // An optional CHOICE that matches no alternative is absent.
            return (f->flags & (ASN1_OPTIONAL | ASN1_DEFAULT | ASN1_FRAME_ALTERNATIVE)) ? 0 : ASN1_TAG_MISMATCH;
        }
        Asn1Frame *self = push(d, *f, &r);
        if (!self)
            return r;
        uint32_t inherit = (f->flags & (ASN1_OPTIONAL | ASN1_DEFAULT | ASN1_FRAME_DEFINED)) | ASN1_FRAME_ALTERNATIVE;
        Asn1Frame m = member_frame(self, f->type + 1 + (uint32_t)f->counter, inherit);
        return push(d, m, &r) ? 0 : r;
    }
    // The inner frame read the same header and consumed the element, close included, so nothing
    // remains to be checked.
    case ASN1_KIND_IMPLICIT:
        return 0;
    default:
        return ASN1_BAD_CALL;
    }
}

int32_t run(Asn1Decoder *d, uint32_t type, Asn1Slot *out)
{
    // The upper bound lets offsets and lengths within the input fit the 32-bit fields of frames
    // and slots.
    if (type >= ASN1_TEMPLATE_COUNT || !d->input || d->input_length < 1 || d->input_length > INT32_MAX)
        return ASN1_BAD_CALL;
    d->position = 0;
    Asn1Frame w = {};
    w.type = type;
    w.slot = out;
    w.start = -1;
    w.header = w.content = w.counter = w.declared_by = -1;
    for (;;) {
        int32_t r = w.phase == 0 ? enter(d, &w) : w.phase == 1 ? leave(d, &w) : ASN1_BAD_CALL;
        if (r != 0)
            return r;
        Asn1Frame *node = d->top;
        // The working frame is not on the stack, so an empty stack after a step means the
        // outermost value is complete.
        if (!node)
            break;
        d->top = node->next;
        d->depth--;
        w = *node;
        Heap_Free(node);
    }
    // The iterator decodes one element with its siblings still behind it; a plain decode must
    // reach the end of the input.
    if (d->flags & ASN1_DECODER_PARTIAL)
        return 0;
    return d->position == d->input_length ? 0 : ASN1_SHORT;
}

}  // namespace

const Asn1OidRow *Asn1_FindOid(const uint8_t *content, int32_t length)
{
    if (!content || length < 1)
        return nullptr;
    return reinterpret_cast<const Asn1OidRow *>(KeywordTable_Find(
        &Asn1OidTable, Asn1OidPool, Asn1OidRows, Asn1OidBuckets, reinterpret_cast<const char *>(content), length));
}

// Reads one tag and length and returns the header's size, or a negative code. Content length -1
// means indefinite; a definite one is checked to fit the bytes given. For 30 82 01 0A the number
// is 16, two length bytes give 266 and the result is 4.
int32_t Asn1_ReadIdentifier(const uint8_t *bytes, int64_t length, uint32_t *tag, int32_t *content_length)
{
    if (!bytes || length < 1)
        return ASN1_SHORT;
    uint8_t first = bytes[0];
    uint32_t number = first & 0x1F;
    int64_t i = 1;
    if (number == 31) {
        number = 0;
        // Tag numbers from 31 up come in groups of 7 bits, the high bit marking that more follow:
        // 81 01 gives 129. Four groups are the most accepted.
        for (int k = 0;; k++) {
            if (i >= length)
                return ASN1_SHORT;
            if (k == 4)
                return ASN1_LONG_TAG;
            uint8_t b = bytes[i++];
            number = (number << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
    }
    if (i >= length)
        return ASN1_SHORT;
    uint8_t l = bytes[i++];
    int32_t content;
    if (l == 0x80) {
        content = -1;
    } else if (l < 0x80) {
        content = l;
    } else {
        int n = l & 0x7F;
        if (n > 4 || n > length - i)
            return ASN1_BAD_LENGTH;
        uint64_t v = 0;
        for (int k = 0; k < n; k++)
            v = (v << 8) | bytes[i++];
        // Refused because the length is returned as an int32_t, where negative means indefinite.
        if (v >= 0x80000000u)
            return ASN1_BAD_LENGTH;
        content = (int32_t)v;
    }
    if (content >= 0 && content > length - i)
        return ASN1_SHORT;
    assert(i >= 2 && i <= length && (content < 0 || i + content <= length));
    if (tag)
        *tag = ((uint32_t)(first >> 6) << ASN1_CLASS_SHIFT) | ((first & 0x20) ? ASN1_CONSTRUCTED : 0) |
               (number & ASN1_TAG_NUMBER_MASK);
    if (content_length)
        *content_length = content;
    return (int32_t)i;
}

// The slots point into the input, which must outlive them. out needs room for the slots of the
// whole type; with a null out the input is only checked. Frames and recorded OIDs are released on
// failure as well.
int32_t Asn1_Decode(uint32_t type, const uint8_t *input, int64_t length, Asn1Slot *out)
{
    Asn1Decoder d = {};
    d.input = input;
    d.input_length = length;
    int32_t r = run(&d, type, out);
    free_frames(&d);
    free_pending(&d);
    return r;
}

int Asn1_IterBegin(Asn1Decoder *decoder, const Asn1Slot *collection)
{
    std::memset(decoder, 0, sizeof(*decoder));
    if (!collection || !Asn1_Present(collection) || collection->type >= ASN1_TEMPLATE_COUNT ||
        entry(collection->type).kind != ASN1_KIND_COLLECTION)
        return 0;
    decoder->flags = ASN1_DECODER_PARTIAL;
    // The entry after a collection's template is its one member, whose type the elements have.
    decoder->element_type = entry(collection->type + 1).a;
    decoder->next_element = Asn1_Content(collection);
    decoder->remaining = collection->length;
    return 1;
}

// Decodes the next element as an input of its own: with 20 bytes remaining and a 7-byte element,
// 13 remain. After a failure nothing advances, so another call meets the same element.
int32_t Asn1_IterNext(Asn1Decoder *decoder, Asn1Slot *out)
{
    if (decoder->remaining <= 0 || !decoder->next_element)
        return ASN1_NO_ELEMENT;
    decoder->flags |= ASN1_DECODER_PARTIAL;
    decoder->input = decoder->next_element;
    decoder->input_length = decoder->remaining;
    int32_t r = run(decoder, decoder->element_type, out);
    free_frames(decoder);
    free_pending(decoder);
    if (r != 0)
        return r == ASN1_NO_MEMORY ? ASN1_NO_MEMORY : ASN1_BAD_CALL;
    // An element that consumed nothing would be returned again and again, so it counts as an
    // error.
    if (decoder->position <= 0 || decoder->position > decoder->remaining)
        return ASN1_BAD_CALL;
    decoder->next_element += decoder->position;
    decoder->remaining -= decoder->position;
    return 0;
}

void Asn1_IterEnd(Asn1Decoder *decoder)
{
    free_frames(decoder);
    free_pending(decoder);
    decoder->remaining = 0;
}

int32_t Asn1_OidId(const Asn1Slot *slot)
{
    if (!slot || !Asn1_Present(slot))
        return -1;
    const Asn1OidRow *row = Asn1_FindOid(Asn1_Content(slot), (int32_t)slot->length);
    return row ? row->key.id : -1;
}

// Checks the table properties that the machine uses without testing them during a decode. Returns
// 1 when they hold.
int Asn1_CheckTables()
{
    if (entry(ASN1_TEMPLATE_COUNT).kind != ASN1_KIND_END)
        return 0;
    for (uint32_t i = 0; i < ASN1_TEMPLATE_COUNT; i++) {
        const Asn1Template &t = entry(i);
        switch (t.kind) {
        case ASN1_KIND_SEQUENCE:
        case ASN1_KIND_CHOICE:
        case ASN1_KIND_COLLECTION: {
            uint32_t count = t.kind == ASN1_KIND_COLLECTION ? 1 : t.c;
            for (uint32_t k = 0; k < count; k++) {
                const Asn1Template &m = entry(i + 1 + k);
                // Members must directly follow their owner, as frames find them by index. A count
                // running past the table meets the END entry, which is no member, and fails.
                if (m.kind != ASN1_KIND_MEMBER || m.a >= ASN1_TEMPLATE_COUNT || entry(m.a).kind == ASN1_KIND_MEMBER)
                    return 0;
                if (t.kind != ASN1_KIND_COLLECTION) {
                    uint32_t size = entry(m.a).kind == ASN1_KIND_SEQUENCE || entry(m.a).kind == ASN1_KIND_CHOICE
                                        ? entry(m.a).b : (uint32_t)sizeof(Asn1Slot);
                    // Offset 0 is the owner's own slot. In a type of three slots, a one-slot
                    // member may sit at slot 1 or 2, but not at 3.
                    if (m.c < sizeof(Asn1Slot) || m.c % sizeof(Asn1Slot) != 0 || m.c + size > t.b)
                        return 0;
                }
            }
            // Steps over the members just checked; one met outside its owner falls to the default
            // case and fails.
            i += count;
            break;
        }
        case ASN1_KIND_IMPLICIT:
        case ASN1_KIND_EXPLICIT:
            if (t.b >= ASN1_TEMPLATE_COUNT || (t.a & 0xC0000000u) != 0x80000000u)
                return 0;
            break;
        case ASN1_KIND_ALIAS:
            if (t.a >= ASN1_TEMPLATE_COUNT)
                return 0;
            break;
        case ASN1_KIND_DEFINED_BY:
            // OIDs are recorded under member entries, so a reference to another kind of entry
            // would never find one.
            if (t.a >= ASN1_TEMPLATE_COUNT || entry(t.a).kind != ASN1_KIND_MEMBER)
                return 0;
            break;
        case ASN1_KIND_ANY:
        case ASN1_KIND_PRIMITIVE:
            break;
        default:
            return 0;
        }
    }
    uint8_t seen[OID_COUNT] = {};
    for (int32_t r = 0; r < Asn1OidRowCount; r++) {
        const Asn1OidRow &row = Asn1OidRows[r];
        if (row.key.id >= OID_COUNT || seen[row.key.id]++ || row.defined_type >= ASN1_TEMPLATE_COUNT)
            return 0;
        const uint8_t *key = reinterpret_cast<const uint8_t *>(Asn1OidPool + row.key.name_offset);
        // Looking each key up again shows that the hash buckets lead to this very row, which also
        // catches two rows with the same key.
        if (Asn1_FindOid(key, row.key.length) != &row)
            return 0;
    }
    return 1;
}

// asn1.h: a table-driven BER decoder for the structures of PKCS #7, #8,
// #12 and X.509.
//
// One static table of templates (asn1_templates.h) describes the types; the
// decoder walks an encoded value against a type with an explicit stack of
// heap frames (no recursion: nesting costs heap, never call stack), checks
// every tag and length, and fills caller-provided slots that point back into
// the input. Nothing is copied. Object identifiers are looked up in the
// static OID table, which also gives the type of each ANY DEFINED BY field.
//
// Usage:
//     Asn1Slot out[ASN1_SLOTS(ASN1_PFX)] = {};
//     if (Asn1_Decode(ASN1_PFX, bytes, length, out) != 0) refuse;
//     out[1] ... the members at their slot offsets (Asn1_MemberSlot)
#pragma once

#include <cstdint>

#include "engine/tls/pki/asn1_templates.h"

// Slot header word.
enum : uint32_t {
    ASN1_HEADER_LENGTH_MASK = 0xFF,
    ASN1_PRESENT = 0x10000,
    ASN1_INDEFINITE = 0x20000,
};

// Tag words: class in bits 30-31, constructed in bit 29, number in 0-27.
enum : uint32_t {
    ASN1_CLASS_SHIFT = 30,
    ASN1_CLASS_UNIVERSAL = 0,
    ASN1_CLASS_APPLICATION = 1,
    ASN1_CLASS_CONTEXT = 2,
    ASN1_CLASS_PRIVATE = 3,
    ASN1_CONSTRUCTED = 0x20000000,
    ASN1_TAG_NUMBER_MASK = 0x0FFFFFFF,
};

// Results.
enum : int32_t {
    ASN1_BAD_CALL = -1,        // bad type, null input; a malformed element while iterating
    ASN1_NO_ELEMENT = -5,      // iteration: nothing left
    ASN1_NO_MEMORY = -6,
    ASN1_BAD_KIND = -101,
    ASN1_SHORT = -103,         // input too short, past its container, or left over
    ASN1_TAG_MISMATCH = -106,
    ASN1_LONG_TAG = -107,      // tag number beyond 4 bytes
    ASN1_BAD_LENGTH = -109,    // more than 4 length octets, or 2^31 and above
    ASN1_UNCLOSED = -111,      // indefinite form not closed by 00 00
    ASN1_NOTHING_LEFT = -112,  // no bytes where an element was expected
};

// Frames beyond this nesting depth end the decode with ASN1_BAD_CALL.
enum : int32_t { ASN1_MAX_DEPTH = 256 };

struct Asn1Slot {
    uint32_t type;         // template index the element was decoded with
    uint32_t header;       // header length, ASN1_PRESENT, ASN1_INDEFINITE
    const uint8_t *pointer;// the element's identifier octet in the input
    uint32_t length;       // content length (indefinite: up to the 00 00)
};

// Frame flags beyond the member flags.
constexpr uint32_t ASN1_FRAME_DEFINED = 0x100;
constexpr uint32_t ASN1_FRAME_ALTERNATIVE = 0x200;
constexpr uint32_t ASN1_FRAME_NO_TAG_CHECK = 0x400;
constexpr uint32_t ASN1_FRAME_MATCHED = 0x800;
constexpr uint32_t ASN1_FRAME_INDEFINITE = 0x1000;

struct Asn1Frame {
    Asn1Frame *next;       // the frame below on the stack
    Asn1Frame *parent;
    uint32_t phase;        // 0 enter, 1 leave
    uint32_t flags;
    uint32_t type;
    Asn1Slot *slot;        // or null
    int64_t start;         // offset of the identifier, -1 unknown
    int32_t header;
    int32_t content;
    int32_t counter;
    int32_t declared_by;   // member entry index, -1 for the top
};

struct Asn1PendingOid {
    Asn1PendingOid *next;
    int32_t key;           // member entry that held the OID
    const struct Asn1OidRow *row;
};

enum : uint32_t { ASN1_DECODER_PARTIAL = 1 };

struct Asn1Decoder {
    uint32_t flags;        // ASN1_DECODER_PARTIAL: input need not be used up
    Asn1Frame *top;
    int32_t depth;
    Asn1PendingOid *pending;
    const uint8_t *input;
    int64_t input_length;
    int64_t position;
    // Iteration.
    uint32_t element_type;
    const uint8_t *next_element;
    int64_t remaining;
};

// Decodes one complete value of that type that uses up the input exactly.
// 0 or a negative result; frames and pending items are always freed.
int32_t Asn1_Decode(uint32_t type, const uint8_t *input, int64_t length, Asn1Slot *out);

// Prepares an iteration over a decoded SEQUENCE OF or SET OF: its slot and
// its template index. 1, or 0 when the slot is absent or not a collection.
int Asn1_IterBegin(Asn1Decoder *decoder, const Asn1Slot *collection);
// Decodes the next element into out and steps past it: 0, ASN1_NO_ELEMENT,
// ASN1_NO_MEMORY, or ASN1_BAD_CALL for a malformed element.
int32_t Asn1_IterNext(Asn1Decoder *decoder, Asn1Slot *out);
void Asn1_IterEnd(Asn1Decoder *decoder);

// The OID table identifier of an OBJECT IDENTIFIER slot, or -1.
int32_t Asn1_OidId(const Asn1Slot *slot);
// Reads one identifier and length: the header length or a negative result.
// An indefinite length gives content length -1.
int32_t Asn1_ReadIdentifier(const uint8_t *bytes, int64_t length, uint32_t *tag, int32_t *content_length);

// The bytes of a present slot: whole element (header included) or content.
inline int64_t Asn1_TotalSize(const Asn1Slot *s)
{
    return (int64_t)(s->header & ASN1_HEADER_LENGTH_MASK) + s->length + ((s->header & ASN1_INDEFINITE) ? 2 : 0);
}
inline const uint8_t *Asn1_Content(const Asn1Slot *s) { return s->pointer + (s->header & ASN1_HEADER_LENGTH_MASK); }
inline bool Asn1_Present(const Asn1Slot *s) { return (s->header & ASN1_PRESENT) != 0; }

// Checks the template and OID tables (every reference in range, every
// member's offset inside its parent, every OID row found by its key);
// 1 when sound.
int Asn1_CheckTables();

// asn1_test.cpp: the template-driven BER decoder: the tables' own check,
// identifiers and lengths, the edge cases as a table, offsets and lengths
// against openssl asn1parse on PKCS #12 files made by openssl and on BER
// with indefinite lengths written by Python, iteration, deep nesting, and
// inputs cut or damaged under ASan.
#include <map>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/asn1.h"

#include "pkcs12_fixtures.h"
#include "support/test_host.h"

using namespace crypto_oracle;
using namespace pkcs12_fixtures;

namespace {

// The pointer borrows the string's buffer. Decoded slots point into that same buffer, so the
// string must outlive them and stay unmodified while they are in use.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

class Asn1 : public EngineTest {};

// The element's offset is not stored here; it is the key of the map that asn1parse() returns.
// header counts the tag and length octets together, as openssl's hl= does.
struct ParsedLine {
    int depth, header;
    long length;  // -1 for inf
    std::string kind;
};

// openssl asn1parse -i of DER bytes (optionally inside the element at
// strparse), by offset relative to that element.
std::map<long, ParsedLine> asn1parse(const std::string &der, long strparse = -1)
{
    // With -strparse, openssl parses the content of the element at that offset and counts from its
    // first content byte. A caller must therefore use that content, not the element's own tag, as
    // the base when comparing.
    std::string args = "openssl asn1parse -i -inform DER";
    if (strparse >= 0)
        args += " -strparse " + std::to_string(strparse);
    std::map<long, ParsedLine> out;
    for (const std::string &l : lines(run(args, der))) {
        // "    OFFSET:d=D  hl=H l=L  cons: ..." (L may be "inf")
        long offset = 0;
        // The length is read as text because it may be "inf". The widths 15 and 7 leave room for
        // the terminator in the 16- and 8-byte buffers, and %d and %s skip the blanks openssl pads
        // numbers with. %n does not count as a conversion, so a full match returns 5, and lines
        // that describe no element return less and are skipped.
        int depth = 0, header = 0, used = 0;
        char length[16] = {}, kind[8] = {};
        if (std::sscanf(l.c_str(), " %ld:d=%d hl=%d l=%15s %7[a-z]:%n", &offset, &depth, &header, length, kind,
                        &used) < 5)
            continue;
        out[offset] = {depth, header, std::string(length) == "inf" ? -1 : std::atol(length), kind};
    }
    return out;
}

// Every present slot lies where asn1parse found an element, with the
// same header and content lengths; returns how many slots were compared.
int compare_slots(const std::vector<Asn1Slot> &slots, const uint8_t *base, const std::map<long, ParsedLine> &parsed)
{
    // The count lets callers demand a minimum. Without it, a decoder that left every slot absent
    // would pass, since absent slots are skipped.
    int compared = 0;
    for (const Asn1Slot &s : slots) {
        if (!Asn1_Present(&s))
            continue;
        // base must be the start of the same bytes that openssl parsed, otherwise each offset is
        // shifted and no lookup can be relied on.
        long offset = (long)(s.pointer - base);
        auto it = parsed.find(offset);
        EXPECT_NE(it, parsed.end()) << "no element at " << offset;
        // EXPECT_NE records the failure but does not stop, so this check keeps the end iterator
        // from being dereferenced below.
        if (it == parsed.end())
            continue;
        // The header word also carries flags such as ASN1_INDEFINITE; the mask leaves just the
        // number of tag and length octets.
        EXPECT_EQ(it->second.header, (int)(s.header & ASN1_HEADER_LENGTH_MASK)) << "at " << offset;
        if (s.header & ASN1_INDEFINITE)
            EXPECT_EQ(-1, it->second.length) << "at " << offset;
        else
            EXPECT_EQ(it->second.length, (long)s.length) << "at " << offset;
        compared++;
    }
    return compared;
}

TEST_F(Asn1, TablesAreSound)
{
    EXPECT_EQ(1, Asn1_CheckTables());
    // The end marker sits at index ASN1_TEMPLATE_COUNT, one past the counted templates, so the
    // array has to hold one entry more than the count.
    EXPECT_EQ(ASN1_KIND_END, Asn1Templates[ASN1_TEMPLATE_COUNT].kind);
    // A few layouts the readers rely on.
    EXPECT_EQ(ASN1_KIND_SEQUENCE, Asn1Templates[asn1(ASN1_PFX)].kind);
    EXPECT_EQ(3u, Asn1Templates[asn1(ASN1_PFX)].c);
    EXPECT_EQ(17u, Asn1Templates[asn1(ASN1_ATTRIBUTES)].a);
    EXPECT_EQ(Asn1SlotCount(ASN1_PFX) * sizeof(Asn1Slot), Asn1Templates[asn1(ASN1_PFX)].b);
}

// Each case gives the content octets of an OID and the identifier expected from the lookup, with
// -1 for an OID the table lacks.
TEST_F(Asn1, OidTable)
{
    struct Case {
        const char *hex;
        int32_t id;
    } cases[] = {
        {"2a864886f70d010101", OID_RSA_ENCRYPTION},  {"2a864886f70d010105", OID_SHA1_WITH_RSA},
        {"2b0e03021a", OID_SHA1},                    {"550403", OID_COMMON_NAME},
        {"0992268993f22c640119", OID_DOMAIN_COMPONENT}, {"2a864886f70d010c0106", OID_PBE_SHA1_RC2_40},
        {"2a864886f70d010c0a0103", OID_CERT_BAG},    {"2a864886f70d010706", OID_ENCRYPTED_DATA},
        {"2a864886f70d01050d", OID_PBES2},           {"608648016503040102", OID_AES128_CBC},
        {"60864801650304012a", OID_AES256_CBC},      {"2a864886f70d0307", OID_DES_EDE3_CBC},
        {"2a864886f70d0209", OID_HMAC_SHA256},       {"608648016503040201", OID_SHA256},
        {"2b0601050507010b", OID_SUBJECT_INFO_ACCESS}, {"2a03", -1},
        {"2a864886f70d01010b", -1},  // sha256WithRSAEncryption: not in the table
    };
    for (const Case &c : cases) {
        std::string content = unhex(c.hex);
        // One length octet is enough because each content here is far below 128 bytes. For
        // example, 2b0e03021a becomes 06 05 2b 0e 03 02 1a.
        std::string der = std::string("\x06", 1) + (char)content.size() + content;
        Asn1Slot slot[1] = {};
        // An unknown OID still decodes with 0; it is the lookup on the next line that answers -1.
        ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_OID), u8(der), (int64_t)der.size(), slot)) << c.hex;
        EXPECT_EQ(c.id, Asn1_OidId(slot)) << c.hex;
    }
}

TEST_F(Asn1, ReadIdentifier)
{
    struct Case {
        const char *hex;
        // A positive result is the number of tag and length octets; failures are the ASN1_ error
        // codes. For df810100, df means private class with a long tag, 81 01 gives 1 * 128 + 1 =
        // 129, and 00 is the length, so the result is 4.
        int32_t result;
        // The class stays in the top two bits of the tag word: 0x40000000 application, 0x80000000
        // context-specific, 0xC0000000 private. The constructed flag is separate, and the tag
        // number has 28 bits, four groups of seven.
        uint32_t tag;
        // -1 stands for the indefinite form (length octet 80). Longer encodings than needed are
        // accepted: 82 00 01 reads as 1, with a header of 4 octets.
        int32_t length;
    } cases[] = {
        {"", ASN1_SHORT, 0, 0},
        {"30", ASN1_SHORT, 0, 0},
        {"3000", 2, ASN1_CONSTRUCTED | 16, 0},
        {"020101", 2, 2, 1},
        {"0201", ASN1_SHORT, 0, 0},                   // content past the end
        {"3080", 2, ASN1_CONSTRUCTED | 16, -1},
        {"a003020100", 2, 0x80000000u | ASN1_CONSTRUCTED, 3},
        {"4101ff", 2, 0x40000000u | 1, 1},
        {"df8101", ASN1_SHORT, 0, 0},                 // private, long tag 129, no length
        {"df810100", 4, 0xC0000000u | 129, 0},
        {"3f810100", 4, ASN1_CONSTRUCTED | 129, 0},
        {"1f8181818101", ASN1_LONG_TAG, 0, 0},        // a fifth tag byte
        {"1f818181", ASN1_SHORT, 0, 0},
        {"1fffffff7f00", 6, 0x0FFFFFFF, 0},          // four bytes: 28 bits
        {"1f8fffffff7f00", ASN1_LONG_TAG, 0, 0},
        {"04850100000000", ASN1_BAD_LENGTH, 0, 0},    // 0x85: five length octets
        {"0484", ASN1_BAD_LENGTH, 0, 0},              // four octets announced, none there
        {"048480000000", ASN1_BAD_LENGTH, 0, 0},      // 2^31
        {"04847fffffff", ASN1_SHORT, 0, 0},           // below 2^31, past the end
        {"048100", 3, 4, 0},
        {"04820001ff", 4, 4, 1},
    };
    for (const Case &c : cases) {
        std::string b = unhex(c.hex);
        // Neither starting value appears among the expected results, so a call that reports
        // success without writing its outputs is caught.
        uint32_t tag = 0xdead;
        int32_t length = 0x1234;
        int32_t r = Asn1_ReadIdentifier(u8(b), (int64_t)b.size(), &tag, &length);
        EXPECT_EQ(c.result, r) << c.hex;
        // The zeros in the failing rows are fillers. Nothing is asserted about the outputs after
        // an error.
        if (r > 0 && c.result > 0) {
            EXPECT_EQ(c.tag, tag) << c.hex;
            EXPECT_EQ(c.length, length) << c.hex;
        }
    }
}

// A value defined by its OID has one slot, whatever type the OID names:
// an attribute whose OID names a CHOICE of strings, and an extension-like
// SEQUENCE after it, decoded as every type into exactly the slots that type
// fills (a read or write past them shows under the address sanitizer).
TEST_F(Asn1, ValuesDefinedByAnOidStayInTheirSlot)
{
    // The input opens with a SEQUENCE of 11 bytes: the OID 55 04 03 (5 bytes) and a UTF8String
    // "Test" (6 bytes), which is the shape of a common name attribute.
    const std::string input = unhex("300b0603550403" "0c0454657374" "11300f0603551d130101ff130101ff");
    for (uint32_t k = 0; k < ASN1_NAME_COUNT; k++) {
        // A new heap block of exactly the type's slot count is made each time, so even one slot
        // too many lands outside the allocation. The decode result is ignored because most types
        // do not fit this input; just the memory accesses matter.
        std::vector<Asn1Slot> slots(Asn1SlotCount((Asn1Name)k));
        (void)Asn1_Decode(asn1((Asn1Name)k), reinterpret_cast<const uint8_t *>(input.data()),
                          (int64_t)input.size(), slots.data());
    }
}

TEST_F(Asn1, EdgeCases)
{
    // Both strings are complete OID elements, 11 and 5 bytes long. The lengths in the rows follow
    // from that: 300d holds 11 + 2 for a NULL, 3008 holds 5 + 3 for an INTEGER, and 3019 holds 15
    // + 10 = 25 for two whole algorithm identifiers.
    const std::string sha1rsa = "06092a864886f70d010105";
    const std::string unknown = "06032a0304";
    struct Case {
        const char *what;
        Asn1Name type;
        std::string hex;
        int32_t result;
        // Slot indexes come from Asn1MemberSlot because a member of a structured type occupies
        // several slots, so a member's number is not its slot. For a nested member the two offsets
        // are added, as the ASN1_PBES2_PARAMS row does.
        int slot;           // a slot to look at, or -1
        // For a member defined by an OID this shows which type was chosen: the known algorithm
        // selects NULL, an unknown one falls back to ANY. An absent member still carries its type
        // word.
        uint32_t slot_type; // its expected type word
        bool present;
    } cases[] = {
        {"known algorithm: parameters as NULL", ASN1_ALGORITHM_IDENTIFIER, "300d" + sha1rsa + "0500", 0,
         (int)Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1), asn1(ASN1_NULL), true},
        {"unknown algorithm: parameters as ANY", ASN1_ALGORITHM_IDENTIFIER, "3008" + unknown + "020105", 0,
         (int)Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1), asn1(ASN1_ANY), true},
        {"an unknown OID after a known one of the same member", ASN1_PBES2_PARAMS,
         "3019" "300d" + sha1rsa + "0500" "3008" + unknown + "020105", 0,
         (int)(Asn1MemberSlot(ASN1_PBES2_PARAMS, 1) + Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1)), asn1(ASN1_ANY),
         true},
        {"known algorithm with the wrong parameters", ASN1_ALGORITHM_IDENTIFIER, "300e" + sha1rsa + "020101",
         ASN1_SHORT, -1, 0, false},
        {"absent optional at the end", ASN1_ALGORITHM_IDENTIFIER, "300b" + sha1rsa, 0,
         (int)Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1), asn1(ASN1_NULL), false},
        {"absent default replaced by the next member", ASN1_EXTENSION, "3009060355041d040201ff", 0,
         (int)Asn1MemberSlot(ASN1_EXTENSION, 1), asn1(ASN1_BOOLEAN), false},
        {"the member after the absent one", ASN1_EXTENSION, "3009060355041d040201ff", 0,
         (int)Asn1MemberSlot(ASN1_EXTENSION, 2), asn1(ASN1_OCTET_STRING), true},
        {"one member too many", ASN1_PBE_PARAMETER, "3010" "04080102030405060708" "020101" "02010a", ASN1_SHORT, -1, 0, false},
        {"a required member missing", ASN1_PBE_PARAMETER, "300a04080102030405060708", ASN1_NOTHING_LEFT, -1, 0, false},
        {"empty SEQUENCE with required members", ASN1_PBE_PARAMETER, "3000", ASN1_NOTHING_LEFT, -1, 0, false},
        {"wrong tag", ASN1_PBE_PARAMETER, "310d" "04080102030405060708" "020101", ASN1_TAG_MISMATCH, -1, 0, false},
        {"length octet 0x85", ASN1_INTEGER, "02850000000001", ASN1_BAD_LENGTH, -1, 0, false},
        {"five-byte tag", ASN1_ANY, "1f818181810100", ASN1_LONG_TAG, -1, 0, false},
        {"bytes left over", ASN1_INTEGER, "02010500", ASN1_SHORT, -1, 0, false},
        {"member past its SEQUENCE", ASN1_PBE_PARAMETER, "300c" "04080102030405060708" "02050a0b0c0d0e", ASN1_SHORT, -1, 0, false},
        {"indefinite SEQUENCE", ASN1_PBE_PARAMETER, "308004080102030405060708020107" "0000", 0, 0,
         asn1(ASN1_PBE_PARAMETER), true},
        {"indefinite SEQUENCE not closed", ASN1_PBE_PARAMETER, "308004080102030405060708020107" "0001",
         ASN1_UNCLOSED, -1, 0, false},
        {"indefinite SEQUENCE cut", ASN1_PBE_PARAMETER, "308004080102030405060708020107" "00", ASN1_SHORT, -1, 0,
         false},
        {"indefinite ANY with nested indefinite content", ASN1_ANY, "3080308002010100000201020000", 0, 0,
         asn1(ASN1_ANY), true},
        {"indefinite ANY unclosed", ASN1_ANY, "30803080020101000002010200", ASN1_UNCLOSED, -1, 0, false},
        {"empty SET OF indefinite", ASN1_ATTRIBUTES, "31800000", 0, 0, asn1(ASN1_ATTRIBUTES), true},
        {"SET OF indefinite, 00 and a byte", ASN1_ATTRIBUTES, "31800001", ASN1_UNCLOSED, -1, 0, false},
        {"CHOICE: second alternative", ASN1_TIME, "180f32303330303130313030303030305a", 0, 0,
         asn1(ASN1_GENERALIZED_TIME), true},
        {"CHOICE: no alternative", ASN1_TIME, "020101", ASN1_TAG_MISMATCH, -1, 0, false},
        {"nothing where a member was expected", ASN1_TIME, "", ASN1_BAD_CALL, -1, 0, false},
        {"unknown PKCS #7 content as ANY", ASN1_CONTENT_INFO, "3009" "06032a0304" "a0020500", 0,
         (int)Asn1MemberSlot(ASN1_CONTENT_INFO, 1), asn1(ASN1_ANY), true},
        {"data content", ASN1_CONTENT_INFO, "3011" "06092a864886f70d010701" "a004" "0402abcd", 0,
         (int)Asn1MemberSlot(ASN1_CONTENT_INFO, 1), asn1(ASN1_OCTET_STRING), true},
        {"data content of the wrong type", ASN1_CONTENT_INFO, "3010" "06092a864886f70d010701" "a003" "020101",
         ASN1_TAG_MISMATCH, -1, 0, false},
    };
    for (const Case &c : cases) {
        std::string der = unhex(c.hex);
        std::vector<Asn1Slot> slots(Asn1SlotCount(c.type));
        // The empty row passes a null pointer, which yields ASN1_BAD_CALL. That differs from
        // Asn1_ReadIdentifier above, where an empty string's non-null pointer with size 0 yields
        // ASN1_SHORT.
        int32_t r = Asn1_Decode(asn1(c.type), der.empty() ? nullptr : u8(der), (int64_t)der.size(), slots.data());
        EXPECT_EQ(c.result, r) << c.what;
        if (c.slot >= 0 && r == 0) {
            const Asn1Slot &s = slots[(size_t)c.slot];
            EXPECT_EQ(c.slot_type, s.type) << c.what;
            EXPECT_EQ(c.present, Asn1_Present(&s)) << c.what;
            // Absence shows in the pointer and length, not in the type, so a reader has to test
            // presence before using the content.
            if (!c.present) {
                EXPECT_EQ(nullptr, s.pointer) << c.what;
                EXPECT_EQ(0u, s.length) << c.what;
            }
        }
    }
}

TEST_F(Asn1, IndefiniteFormsReportTheirSize)
{
    // An indefinite SEQUENCE: bit 17, total size = header + content + 2.
    std::string der = unhex("308004080102030405060708020107" "0000");
    Asn1Slot slots[ASN1_SLOTS(ASN1_PBE_PARAMETER)] = {};
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_PBE_PARAMETER), u8(der), (int64_t)der.size(), slots));
    EXPECT_TRUE(slots[0].header & ASN1_INDEFINITE);
    EXPECT_EQ(2u, slots[0].header & ASN1_HEADER_LENGTH_MASK);
    // The content is 10 bytes of OCTET STRING and 3 of INTEGER. With the 2-byte header and the 2
    // closing zeros the total is 17, the size of the input.
    EXPECT_EQ(13u, slots[0].length);
    EXPECT_EQ((int64_t)der.size(), Asn1_TotalSize(&slots[0]));
    // An indefinite primitive: content up to the first 00 00.
    std::string octets = unhex("0480" "01000203" "0000");
    // The content is 01 00 02 03: a single 00 followed by another value does not end it, just two
    // zeros in a row do. The total is 2 + 4 + 2 = 8.
    Asn1Slot one[1] = {};
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_OCTET_STRING), u8(octets), (int64_t)octets.size(), one));
    EXPECT_EQ(4u, one[0].length);
    EXPECT_EQ((int64_t)octets.size(), Asn1_TotalSize(one));
}

TEST_F(Asn1, DeepNestingEndsWithAnErrorOnTheHeap)
{
    // 100,000 nested SEQUENCEs, definite and indefinite, never closed at
    // the innermost level: the decoder walks them without recursion.
    const int depth = 100000;
    std::string indefinite;
    for (int k = 0; k < depth; k++)
        indefinite += "\x30\x80";
    // The exact code depends on where each type gives up, so the test asks just for a negative
    // result.
    for (Asn1Name type : {ASN1_ANY, ASN1_CERTIFICATE, ASN1_PFX, ASN1_SAFE_CONTENTS, ASN1_GENERAL_NAMES})
        EXPECT_LT(Asn1_Decode(asn1(type), u8(indefinite), (int64_t)indefinite.size(), std::vector<Asn1Slot>(Asn1SlotCount(type)).data()), 0);
    // Closed properly, the ANY skip reaches the end.
    std::string closed = indefinite + std::string((size_t)depth * 2, '\0');
    // Each level needs its own pair of zeros, 200,000 bytes in all. The ANY takes one slot however
    // deep its content goes, and its total size must cover all 400,000 bytes.
    Asn1Slot any[1] = {};
    EXPECT_EQ(0, Asn1_Decode(asn1(ASN1_ANY), u8(closed), (int64_t)closed.size(), any));
    EXPECT_EQ((int64_t)closed.size(), Asn1_TotalSize(any));
}

// SafeContents nest through safeContentsBag, so input decides the depth:
// the frames are bounded by ASN1_MAX_DEPTH, not by the call stack.
std::string nested_safes(int levels, bool indefinite)
{
    const std::string oid = unhex("060b2a864886f70d010c0a0106");
    std::string inner = unhex("3000");
    if (indefinite) {
        std::string open, close;
        for (int k = 0; k < levels; k++) {
            // One level opens three elements: the SafeContents, a SafeBag, and the [0] wrapper
            // that follows the bag's OID. Hence the three pairs of zeros in close. Collecting both
            // halves separately keeps the work linear, which the 100,000-level case needs.
            open += unhex("3080" "3080") + oid + unhex("a080");
            close += unhex("0000" "0000" "0000");
        }
        return open + inner + close;
    }
    // Builds one element with the shortest definite length. A body of 300 bytes (0x012c) gets the
    // length octets 82 01 2c.
    auto tlv = [](uint8_t tag, const std::string &body) {
        std::string h(1, (char)tag);
        size_t n = body.size();
        if (n < 128)
            return h + (char)n + body;
        std::string b;
        // The low byte comes out first, so each one is inserted at the front to give big-endian
        // order.
        for (; n > 0; n >>= 8)
            b.insert(b.begin(), (char)(n & 255));
        return h + (char)(0x80 | b.size()) + b + body;
    };
    // Definite lengths have to be built from the inside out, since each header depends on the size
    // of what it encloses. Every level copies the whole body again, so this form suits modest
    // depths.
    for (int k = 0; k < levels; k++)
        inner = tlv(0x30, tlv(0x30, oid + tlv(0xa0, inner)));
    return inner;
}

TEST_F(Asn1, NestedSafesAreBoundedByTheFrameLimit)
{
    struct Case {
        int levels;
        bool indefinite;
        // The rows fix both sides of the limit: 40 levels must decode, while ASN1_MAX_DEPTH levels
        // must not. Lowering the constant to 40 or less would make the rows contradict each other.
        int32_t result;
    } cases[] = {
        {1, false, 0},         {10, false, 0},          {10, true, 0},
        {40, false, 0},        {ASN1_MAX_DEPTH, false, ASN1_BAD_CALL},
        {ASN1_MAX_DEPTH, true, ASN1_BAD_CALL},           {100000, true, ASN1_BAD_CALL},
    };
    for (const Case &c : cases) {
        std::string der = nested_safes(c.levels, c.indefinite);
        // A SafeContents fills one slot at any depth; its bags are reached by iterating, not
        // through the caller's array.
        Asn1Slot slot[1] = {};
        EXPECT_EQ(c.result, Asn1_Decode(asn1(ASN1_SAFE_CONTENTS), u8(der), (int64_t)der.size(), slot))
            << c.levels << (c.indefinite ? " indefinite" : "");
    }
}

TEST_F(Asn1, SetOfTwoCertificatesIterates)
{
    Chain chain;
    ASSERT_TRUE(chain.make());
    std::string ca = run("openssl x509 -outform DER -in " + chain.path("ca.pem"));
    std::string root = run("openssl x509 -outform DER -in " + chain.path("root.pem"));
    chain.remove();
    ASSERT_GT(ca.size(), 100u);
    std::string body = ca + root;
    // The SET header below has exactly two length octets (82 hi lo), so a larger body would be
    // encoded with a truncated length.
    ASSERT_LT(body.size(), 65536u);
    std::string set = std::string("\x31\x82", 2) + (char)(body.size() >> 8) + (char)(body.size() & 255) + body;
    Asn1Slot slot[1] = {};
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_CERTIFICATE_SET), u8(set), (int64_t)set.size(), slot));
    Asn1Decoder d;
    // Asn1_IterBegin returns 1 on success, whereas Asn1_Decode and Asn1_IterNext return 0.
    ASSERT_EQ(1, Asn1_IterBegin(&d, slot));
    // Sized for one element of the set. Each Asn1_IterNext refills it, so a certificate's slots
    // have to be read before the next step.
    std::vector<Asn1Slot> cert(Asn1SlotCount(ASN1_EXTENDED_CERTIFICATE_OR_CERTIFICATE));
    ASSERT_EQ(0, Asn1_IterNext(&d, cert.data()));
    // The elements begin right after the 4-byte header 31 82 hi lo, and the second one starts
    // where the first one's total size ends.
    EXPECT_EQ(u8(set) + 4, cert[0].pointer);
    EXPECT_EQ((int64_t)ca.size(), Asn1_TotalSize(&cert[0]));
    ASSERT_EQ(0, Asn1_IterNext(&d, cert.data()));
    EXPECT_EQ(u8(set) + 4 + ca.size(), cert[0].pointer);
    EXPECT_EQ((int64_t)root.size(), Asn1_TotalSize(&cert[0]));
    // Running out of elements has its own code, which lets a caller tell a clean end from a
    // malformed element.
    EXPECT_EQ(ASN1_NO_ELEMENT, Asn1_IterNext(&d, cert.data()));
    Asn1_IterEnd(&d);
    // A damaged second element is malformed (-1).
    std::string bad = set;
    // This turns the second certificate's SEQUENCE tag into a SET tag. The lengths still add up,
    // so just a check of the element's type can notice it.
    bad[4 + ca.size()] = 0x31;
    // Decoding as ANY skips over the content without looking at the certificates. Changing the
    // type word afterwards makes the iterator treat the slot as a certificate set, so the damage
    // is met by Asn1_IterNext and not by the decode.
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_ANY), u8(bad), (int64_t)bad.size(), slot));
    slot[0].type = asn1(ASN1_CERTIFICATE_SET);
    ASSERT_EQ(1, Asn1_IterBegin(&d, slot));
    EXPECT_EQ(0, Asn1_IterNext(&d, cert.data()));
    EXPECT_EQ(ASN1_BAD_CALL, Asn1_IterNext(&d, cert.data()));
    Asn1_IterEnd(&d);
}

// The PFX, its AuthenticatedSafe and the SafeContents inside, against
// openssl asn1parse at the same offsets.
void compare_pfx(const std::string &p12, const char *what)
{
    SCOPED_TRACE(what);
    std::vector<Asn1Slot> pfx(Asn1SlotCount(ASN1_PFX));
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_PFX), u8(p12), (int64_t)p12.size(), pfx.data()));
    // Five slots are present in any of these files: the PFX, its version, the ContentInfo, its OID
    // and its content. Member 2, the MAC data, adds at least five more when it is there.
    EXPECT_GE(compare_slots(pfx, u8(p12), asn1parse(p12)), Asn1_Present(&pfx[Asn1MemberSlot(ASN1_PFX, 2)]) ? 10 : 5);
    // The authSafe's OCTET STRING.
    const uint32_t auth = Asn1MemberSlot(ASN1_PFX, 1);
    // The ContentInfo is nested in the PFX's slots, so its member offset is added to the slot
    // where the ContentInfo starts.
    const Asn1Slot &content = pfx[auth + Asn1MemberSlot(ASN1_CONTENT_INFO, 1)];
    ASSERT_TRUE(Asn1_Present(&content));
    ASSERT_EQ(asn1(ASN1_OCTET_STRING), content.type);
    long at = (long)(content.pointer - u8(p12));
    // Skips the header octets to keep just the content. inner then starts at offset 0 of what
    // openssl prints for -strparse at this element.
    std::string inner = p12.substr((size_t)at + (content.header & 255), content.length);
    Asn1Slot safe[1] = {};
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_AUTHENTICATED_SAFE), u8(inner), (int64_t)inner.size(), safe));
    std::map<long, ParsedLine> parsed = asn1parse(p12, at);
    EXPECT_EQ(1, compare_slots({safe[0]}, u8(inner), parsed));
    Asn1Decoder d;
    ASSERT_EQ(1, Asn1_IterBegin(&d, safe));
    std::vector<Asn1Slot> info(Asn1SlotCount(ASN1_CONTENT_INFO));
    int infos = 0;
    // Just ASN1_NO_ELEMENT ends the loop normally; any other nonzero result fails the assertion
    // inside it.
    for (int32_t r; (r = Asn1_IterNext(&d, info.data())) != ASN1_NO_ELEMENT; infos++) {
        ASSERT_EQ(0, r);
        EXPECT_GE(compare_slots(info, u8(inner), parsed), 2);
        int32_t type = Asn1_OidId(&info[Asn1MemberSlot(ASN1_CONTENT_INFO, 0)]);
        EXPECT_TRUE(type == OID_DATA || type == OID_ENCRYPTED_DATA) << type;
        const Asn1Slot &c = info[Asn1MemberSlot(ASN1_CONTENT_INFO, 1)];
        // The two kinds need different bases. Plain data is an OCTET STRING whose content is the
        // SafeContents, while encrypted data is itself a SEQUENCE, so there decoding starts at the
        // element's own tag and takes its total size.
        if (type == OID_DATA) {
            // SafeContents in place: its bags with their attributes.
            const uint8_t *bytes = Asn1_Content(&c);
            Asn1Slot bags[1] = {};
            ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_SAFE_CONTENTS), bytes, c.length, bags));
            std::map<long, ParsedLine> nested = asn1parse(inner, (long)(c.pointer - u8(inner)));
            Asn1Decoder b;
            ASSERT_EQ(1, Asn1_IterBegin(&b, bags));
            std::vector<Asn1Slot> bag(Asn1SlotCount(ASN1_SAFE_BAG));
            int n = 0;
            for (; Asn1_IterNext(&b, bag.data()) == 0; n++)
                EXPECT_GE(compare_slots(bag, bytes, nested), 3);
            Asn1_IterEnd(&b);
            EXPECT_GE(n, 1);
        } else {
            std::vector<Asn1Slot> enc(Asn1SlotCount(ASN1_ENCRYPTED_DATA));
            ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_ENCRYPTED_DATA), c.pointer, Asn1_TotalSize(&c), enc.data()));
            // The EncryptedData was already listed in parsed, counted from the start of inner, so
            // its entries are shifted to count from its own tag. If it begins at 40, an element
            // listed at 44 becomes 4.
            std::map<long, ParsedLine> nested;
            for (auto &e : parsed)
                if (e.first >= c.pointer - u8(inner))
                    nested[e.first - (c.pointer - u8(inner))] = e.second;
            EXPECT_GE(compare_slots(enc, c.pointer, nested), 6);
        }
    }
    Asn1_IterEnd(&d);
    // openssl writes two ContentInfos for each of these forms, one for the certificates and one
    // for the key.
    EXPECT_EQ(2, infos);
}

TEST_F(Asn1, OffsetsMatchOpensslOnPkcs12Files)
{
    Chain chain;
    ASSERT_TRUE(chain.make());
    // The forms vary the encryption algorithms, and with them the parameters that have to be
    // decoded. The last leaves out the MAC, so the PFX's optional third member is absent and
    // compare_pfx() settles for five slots.
    struct Form {
        const char *what, *options;
    } forms[] = {
        {"default", ""},
        {"legacy", "-legacy"},
        {"rc4 key, 3des certificates", "-legacy -keypbe PBE-SHA1-RC4-128 -certpbe PBE-SHA1-3DES"},
        {"single des", "-legacy -descert"},
        {"no mac", "-nomac"},
    };
    for (const Form &f : forms) {
        std::string p12 = chain.export_p12("form.p12", f.options, "pass");
        ASSERT_FALSE(p12.empty()) << f.what;
        compare_pfx(p12, f.what);
    }
    chain.remove();
}

TEST_F(Asn1, OffsetsMatchOpensslOnIndefiniteBer)
{
    // A ContentInfo of type data whose SEQUENCE, [0] wrapper and
    // AuthenticatedSafe use the indefinite form, with one definite
    // ContentInfo inside holding an (empty) SafeContents.
    const char *script = R"(
import sys
def tlv(tag, body): 
    n = len(body)
    if n < 128: return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b + body
def indef(tag, body): return bytes([tag, 0x80]) + body + b'\0\0'
data_oid = tlv(6, bytes.fromhex('2a864886f70d010701'))
safe = tlv(0x30, b'')
inner_ci = tlv(0x30, data_oid + tlv(0xa0, tlv(4, safe)))
auth = indef(0x30, inner_ci + inner_ci)
outer = indef(0x30, data_oid + indef(0xa0, tlv(4, auth)))
sys.stdout.write(outer.hex())
)";
    // The script prints hex, which keeps the BER bytes clear of any text handling on the way
    // through the pipe.
    std::string ber = unhex(python(script));
    ASSERT_GT(ber.size(), 20u);
    std::vector<Asn1Slot> info(Asn1SlotCount(ASN1_CONTENT_INFO));
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_CONTENT_INFO), u8(ber), (int64_t)ber.size(), info.data()));
    EXPECT_TRUE(info[0].header & ASN1_INDEFINITE);
    EXPECT_EQ((int64_t)ber.size(), Asn1_TotalSize(&info[0]));
    // Exactly three: the ContentInfo, its OID and the OCTET STRING. The [0] wrapper has no slot of
    // its own.
    EXPECT_EQ(3, compare_slots(info, u8(ber), asn1parse(ber)));
    const Asn1Slot &octets = info[Asn1MemberSlot(ASN1_CONTENT_INFO, 1)];
    Asn1Slot safe[1] = {};
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_AUTHENTICATED_SAFE), Asn1_Content(&octets), octets.length, safe));
    EXPECT_TRUE(safe[0].header & ASN1_INDEFINITE);
    // openssl gets a copy of the OCTET STRING's content, so its offset 0 matches the base pointer
    // given to compare_slots().
    std::string inner(reinterpret_cast<const char *>(Asn1_Content(&octets)), octets.length);
    EXPECT_EQ(1, compare_slots({safe[0]}, Asn1_Content(&octets), asn1parse(inner)));
    Asn1Decoder d;
    ASSERT_EQ(1, Asn1_IterBegin(&d, safe));
    int n = 0;
    // info is reused as the element buffer, which overwrites the slot that octets refers to, so
    // octets must not be read from here on. The iteration is unaffected because safe points into
    // ber.
    while (Asn1_IterNext(&d, info.data()) == 0)
        n++;
    Asn1_IterEnd(&d);
    EXPECT_EQ(2, n);
}

TEST_F(Asn1, CutAndFlippedInputsFailCleanly)
{
    Chain chain;
    ASSERT_TRUE(chain.make());
    std::string p12 = chain.export_p12("cut.p12", "", "pass");
    chain.remove();
    ASSERT_FALSE(p12.empty());
    std::vector<Asn1Slot> pfx(Asn1SlotCount(ASN1_PFX));
    // Every proper prefix has to fail, since the outer SEQUENCE announces more bytes than the cut
    // leaves. The slots in pfx are reused because just the result is looked at.
    for (size_t n = 1; n < p12.size(); n++) {
        // A copy of exactly n bytes, so ASan sees any read past it.
        std::vector<uint8_t> cut(p12.begin(), p12.begin() + (long)n);
        EXPECT_NE(0, Asn1_Decode(asn1(ASN1_PFX), cut.data(), (int64_t)n, pfx.data())) << n;
    }
    std::mt19937 rng(92);
    for (int k = 0; k < 400; k++) {
        std::vector<uint8_t> flipped(p12.begin(), p12.end());
        // The XOR value lies between 1 and 255, never 0, so each round really changes one byte.
        // The fixed seed makes a failing round repeatable.
        flipped[rng() % flipped.size()] ^= (uint8_t)(1 + rng() % 255);
        int32_t r = Asn1_Decode(asn1(ASN1_PFX), flipped.data(), (int64_t)flipped.size(), pfx.data());
        // Zero is allowed because a change inside content the decoder does not interpret, such as
        // ciphertext or a salt, leaves the structure valid.
        EXPECT_LE(r, 0);
    }
}

}  // namespace

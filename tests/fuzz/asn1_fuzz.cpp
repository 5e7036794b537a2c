// asn1_fuzz.cpp: the BER decoder over arbitrary bytes against every type of
// the template table, with iteration over every decoded collection.
//
// Input: one byte choosing the type (modulo the number of types), then the
// encoded value.
#include <algorithm>
#include <vector>

#include "engine/tls/pki/asn1.h"
#include "fuzz_host.h"

namespace {

void check_slots(const std::vector<Asn1Slot> &slots, const uint8_t *data, size_t size)
{
    for (const Asn1Slot &s : slots) {
        if (!Asn1_Present(&s))
            continue;
        FUZZ_CHECK(s.type < ASN1_TEMPLATE_COUNT);
        FUZZ_CHECK(s.pointer >= data && s.pointer + Asn1_TotalSize(&s) <= data + size);
    }
}

size_t max_slots()
{
    size_t most = 1;
    for (uint32_t k = 0; k < ASN1_NAME_COUNT; k++)
        most = std::max<size_t>(most, Asn1SlotCount((Asn1Name)k));
    return most;
}

void decode(Asn1Name name, const uint8_t *data, size_t size)
{
    std::vector<Asn1Slot> slots(Asn1SlotCount(name));
    if (Asn1_Decode(asn1(name), data, (int64_t)size, slots.data()) != 0)
        return;
    FUZZ_CHECK(Asn1_Present(&slots[0]));
    check_slots(slots, data, size);
    for (const Asn1Slot &s : slots) {
        Asn1Decoder d;
        if (!Asn1_Present(&s) || !Asn1_IterBegin(&d, &s))
            continue;
        std::vector<Asn1Slot> out(max_slots());
        int32_t r;
        int n = 0;
        // Elements of a decoded collection decode again.
        while ((r = Asn1_IterNext(&d, out.data())) == 0 && n++ < 1000) {
            FUZZ_CHECK(out[0].pointer >= data && out[0].pointer + Asn1_TotalSize(&out[0]) <= data + size);
            FUZZ_CHECK(out[0].type < ASN1_TEMPLATE_COUNT);
        }
        Asn1_IterEnd(&d);
        FUZZ_CHECK(r == 0 || r == ASN1_NO_ELEMENT || r == ASN1_NO_MEMORY);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    if (size < 2 || size > (1u << 20))
        return 0;
    Asn1Name name = (Asn1Name)(data[0] % ASN1_NAME_COUNT);
    FuzzHost_Run([&] {
        // An exact copy, so that a read past the end shows.
        std::vector<uint8_t> input(data + 1, data + size);
        decode(name, input.data(), input.size());
        uint32_t tag;
        int32_t length;
        int32_t h = Asn1_ReadIdentifier(input.data(), (int64_t)input.size(), &tag, &length);
        FUZZ_CHECK(h < 0 || (h >= 2 && (length < 0 || h + (int64_t)length <= (int64_t)input.size())));
    });
    return 0;
}

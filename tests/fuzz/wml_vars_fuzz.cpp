// wml_vars_fuzz.cpp: WML variable references and substitution.
//
// Input: a flags byte (bit 0 lenient, bits 1-2 default conversion), then
// NUL-separated name=value pairs up to an empty pair, then the text. The
// scanner's references must lie inside the text, in order and without
// overlap; substitution must agree with the scanner on malformed texts,
// and a text without "$" must come back unchanged.
#include <cstring>

#include "engine/viewer/wml_vars.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        int lenient = flags & 1;
        int32_t conversion = (flags >> 1) % 3;
        WmlVarTable *table = WmlVarTable_New();
        FUZZ_CHECK(table);
        for (int i = 0; i < 64; i++) {
            std::string pair = in.Until(0);
            if (pair.empty())
                break;
            size_t eq = pair.find('=');
            std::string name = pair.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
            int ok = Wml_VarTableSet(table, name.data(), (int32_t)name.size(), value.data(), (int32_t)value.size());
            if (ok) {
                const WmlVarEntry *e = Wml_VarTableFind(table, name.data(), (int32_t)name.size());
                FUZZ_CHECK(e && HStr_Length(e->value) == (int32_t)value.size());
            }
        }
        std::string text = in.Rest();
        const int32_t length = (int32_t)text.size();
        int32_t count = Wml_ParseVarRef(text.data(), length, nullptr, 0, conversion, lenient);
        if (count > 0) {
            WmlVarRef *refs = new WmlVarRef[count];
            FUZZ_CHECK(Wml_ParseVarRef(text.data(), length, refs, count, conversion, lenient) == count);
            int32_t end = 0;
            for (int32_t k = 0; k < count; k++) {
                const WmlVarRef &r = refs[k];
                FUZZ_CHECK(r.offset >= end && r.length >= 2 && r.offset + r.length <= length);
                FUZZ_CHECK(r.name_offset > r.offset && r.name_offset + r.name_length <= r.offset + r.length);
                FUZZ_CHECK(r.conversion >= WML_CONV_NOESC && r.conversion <= WML_CONV_UNESC);
                end = r.offset + r.length;
            }
            delete[] refs;
        }
        WmlCharsets charsets = {CHARSET_UTF8, (CharsetId)(flags & 8 ? CHARSET_UTF8 : CHARSET_NONE), CHARSET_UTF8};
        HandleString out = 0;
        int32_t written = -1;
        int32_t r = Wml_SubstituteText(table, text.data(), length, conversion, lenient, charsets, &out, &written);
        if (count < 0)
            FUZZ_CHECK(r == -8 && !out);
        if (r == 0) {
            FUZZ_CHECK(out && written >= 0 && written <= WML_SUBSTITUTED_MAX);
            if (!std::memchr(text.data(), '$', text.size())) {
                FUZZ_CHECK(written == length);
                int same = std::memcmp(Heap_Lock(out), text.data(), text.size()) == 0;
                Heap_Unlock(out);
                FUZZ_CHECK(same);
            }
            Heap_FreeHandleAndBlock(out);
        }
        WmlVarTable_Release(table);
    });
    return 0;
}

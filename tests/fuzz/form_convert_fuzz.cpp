// form_convert_fuzz.cpp: a form value converted for a submission between
// each pair of the 39 charsets.
//
// Input: source and target charset bytes, an option byte (bit 0: keep the
// no-break-space byte), then the text. The conversion must give a string
// or nothing, and leave no heap block behind (the host checks after each
// input).
#include <cstring>

#include "engine/viewer/form_submit.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        CharsetId source = (CharsetId)in.Below(CHARSET_COUNT);
        CharsetId target = (CharsetId)in.Below(CHARSET_COUNT);
        uint32_t options = (in.Below(2) != 0) ? FORM_CONVERT_KEEP_NBSP : 0;
        std::string text = in.Rest();
        HandleString value = HStr_Create(text.data(), (int32_t)text.size());
        if (!value)
            return;
        HandleString out = FormControl_ConvertText(value, source, target, options);
        if (out) {
            FUZZ_CHECK(HStr_Length(out) >= 0 && HStr_Length(out) <= FORM_CONVERTED_LIMIT);
            // A text ends at its first NUL; in one Western charset it is copied whole.
            if (source == target && Charset_FamilyOf(source) == FAMILY_WESTERN)
                FUZZ_CHECK(HStr_Length(out) == (int32_t)strnlen(text.c_str(), text.size()));
            Heap_FreeHandleAndBlock(out);
        }
        Heap_FreeHandleAndBlock(value);
    });
    return 0;
}

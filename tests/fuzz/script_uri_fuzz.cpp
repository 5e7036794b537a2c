// script_uri_fuzz.cpp: escape, unescape, encodeURI(Component) and
// decodeURI(Component) over random bytes in UTF-8, Shift_JIS and EUC-JP
// realms.
//
// Input: one charset byte, then the text. Every worker answers a string or
// a status; the encoders write only ASCII (kept bytes and %XX escapes); in
// UTF-8 a text the component encoder accepts decodes back to itself, and
// its escape unescapes back to itself.
#include <cstring>
#include <string>

#include "engine/script/script_globals.h"
#include "engine/script/script_strings.h"
#include "fuzz_host.h"

namespace {

const CharsetId kCharsets[] = {CHARSET_UTF8, CHARSET_SHIFT_JIS, CHARSET_EUC_JP};

std::string Take(ScriptString s)
{
    std::string text(Script_StringBytes(s), (size_t)Script_StringLength(s));
    Script_ReleaseString(s, -1);
    return text;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only kept bytes and upper-case %XX escapes.
void CheckEncoded(const std::string &out, UriByteTest keep)
{
    for (size_t i = 0; i < out.size(); i++) {
        uint8_t c = (uint8_t)out[i];
        if (c == '%') {
            FUZZ_CHECK(i + 2 < out.size() && IsHex(out[i + 1]) && IsHex(out[i + 2]));
            i += 2;
        } else {
            FUZZ_CHECK(keep(c));
        }
    }
}

// escape's output: ASCII, its escapes %XX or %uXXXX.
void CheckEscaped(const std::string &out)
{
    for (size_t i = 0; i < out.size(); i++) {
        uint8_t c = (uint8_t)out[i];
        FUZZ_CHECK(c < 0x80);
        if (c == '%') {
            size_t digits = i + 1 < out.size() && out[i + 1] == 'u' ? 4 : 2;
            size_t first = i + 1 + (digits == 4);
            FUZZ_CHECK(first + digits <= out.size());
            for (size_t k = 0; k < digits; k++)
                FUZZ_CHECK(IsHex(out[first + k]));
            i = first + digits - 1;
        } else {
            FUZZ_CHECK(Uri_KeepForEscape(c));
        }
    }
}

int32_t Decode(const std::string &text, CharsetId charset, UriByteTest reserved, std::string *out)
{
    ScriptString s = nullptr;
    int32_t status = Uri_Decode(text.data(), (int32_t)text.size(), charset, reserved, &s);
    FUZZ_CHECK(status == URI_DONE || status == URI_MALFORMED || status == URI_NO_MEMORY);
    FUZZ_CHECK((status == URI_DONE) == (s != nullptr));
    if (s)
        *out = Take(s);
    return status;
}

void Run(FuzzInput &in)
{
    CharsetId charset = kCharsets[in.Below(3)];
    std::string text = in.Rest();
    const char *bytes = text.data();
    int32_t length = (int32_t)text.size();

    ScriptString escaped = Uri_Escape(bytes, length, charset);
    FUZZ_CHECK(escaped);
    std::string escape_text = Take(escaped);
    CheckEscaped(escape_text);
    ScriptString unescaped = Uri_Unescape(bytes, length, charset);
    FUZZ_CHECK(unescaped);
    Take(unescaped);

    std::string component;
    for (UriByteTest keep : {Uri_KeepForUri, Uri_KeepForComponent}) {
        ScriptString s = nullptr;
        int32_t status = Uri_Encode(bytes, length, charset, keep, &s);
        FUZZ_CHECK(status == URI_DONE || status == URI_MALFORMED);
        FUZZ_CHECK((status == URI_DONE) == (s != nullptr));
        if (s) {
            std::string out = Take(s);
            CheckEncoded(out, keep);
            if (keep == Uri_KeepForComponent)
                component = out;
        } else {
            component.clear();
        }
    }
    std::string decoded;
    Decode(text, charset, Uri_IsReserved, &decoded);
    Decode(text, charset, Uri_ReservesNothing, &decoded);
    // In UTF-8 a text the encoder took whole comes back from the decoder and
    // from unescape(escape()).
    if (charset == CHARSET_UTF8 && (!component.empty() || text.empty())) {
        FUZZ_CHECK(Decode(component, charset, Uri_ReservesNothing, &decoded) == URI_DONE);
        FUZZ_CHECK(decoded == text);
        ScriptString back = Uri_Unescape(escape_text.data(), (int32_t)escape_text.size(), charset);
        FUZZ_CHECK(back);
        FUZZ_CHECK(Take(back) == text);
    }
    // A few bytes of the text read as one escaped sequence.
    if (length > 0) {
        const char *end = nullptr;
        int32_t rest = -1;
        uint8_t out[URI_UTF8_MAX];
        int32_t n = Uri_DecodeUtf8Escape(bytes, length, &end, &rest, out);
        FUZZ_CHECK(n == -1 || (n >= 1 && n <= URI_UTF8_MAX && end + rest == bytes + length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        Run(in);
    });
    return 0;
}

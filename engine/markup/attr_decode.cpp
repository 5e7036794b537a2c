// attr_decode.cpp: attribute values decoded and resolved as URLs.
#include "engine/markup/attr_decode.h"

int Url_ResolveInCharset(Atom base, const char *text, int32_t length, CharsetId text_charset,
                         CharsetId charset, const SchemeRegistry *registry, Atom *out_url,
                         CharsetId *out_charset)
{
    if (charset < 0)
        charset = CHARSET_US_ASCII;
    else if (Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    return Url_ResolveText(base, text, length, text_charset, charset, registry, out_url,
                           out_charset);
}

// url_fuzz.cpp: URL parsing, resolution with internationalised hosts,
// derived URLs, comparison, display forms and mailto:.
//
// Input: a flags byte, a charset byte, then the base URL, a NUL, the
// reference, a NUL and a query text. Every URL the library makes must be
// free of controls and spaces, which could otherwise reach a request line.
#include <cstring>

#include "engine/base/id_tree.h"
#include "engine/net/idn.h"
#include "engine/net/url.h"
#include "fuzz_host.h"

namespace {

// Accepts 0 as "no URL". The byte is taken as unsigned because a signed char of 0x80 or more would
// be negative and count as a control, and looping to Atom_Length also catches an embedded NUL.
void check_url(Atom url)
{
    if (!url)
        return;
    const char *text = Atom_Text(url);
    for (int32_t i = 0; i < Atom_Length(url); i++) {
        uint8_t b = (uint8_t)text[i];
        if (b <= ' ' || b == 0x7f)
            FuzzHost_Fail("a URL holds a control byte or a space");
    }
}

// Gives back one reference and ignores 0, so callers can pass a result without testing it.
void drop(Atom url)
{
    if (url)
        Atom_AddRef(url, -1);
}

// Runs the operations that start from a finished URL. The caller keeps its reference to url; each
// result made here is released here.
void derived_urls(const SchemeRegistry *registry, Atom url, const std::string &query, uint8_t flags)
{
    Atom out = 0;
    if (Url_StripFragment(url, registry, &out) == 0) {
        check_url(out);
        drop(out);
    }
    // Cleared before each call, so an atom already dropped can't be taken for a new result.
    out = 0;
    if (Url_StripQuery(url, registry, &out) == 0) {
        check_url(out);
        drop(out);
    }
    out = 0;
    if (Url_GetOrigin(url, registry, &out) == 0) {
        check_url(out);
        drop(out);
    }
    Atom joined = Url_Join(registry, url, query.data(), (int32_t)query.size(), flags & 1);
    check_url(joined);
    drop(joined);
    HandleString normal = 0;
    if (Url_Normalize(registry, url, CHARSET_UTF8, (flags & 2) ? query.data() : nullptr,
                      (int32_t)query.size(), CHARSET_UTF8, CHARSET_UTF8, &normal) == 0)
        Heap_FreeHandleAndBlock(normal);
    Heap_Lock(url);
    // Copied while the block is locked, so the text stays valid after the unlock.
    std::string text(Atom_Text(url), (size_t)Atom_Length(url));
    Heap_Unlock(url);
    Heap_FreeHandleAndBlock(Url_ToDisplayForm(text.data(), (int32_t)text.size(), CHARSET_UTF8));
    (void)Url_Compare(registry, url, query.data(), (int32_t)query.size(), URL_CMP_ALL);
    (void)Url_SameOrigin(url, query.data(), (int32_t)query.size());
}

}  // namespace

// The same reference text serves as URL reference, host name and mailto address, so one input
// reaches all these parsers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        CharsetId charset = (CharsetId)in.Below(CHARSET_COUNT);
        std::string base = in.Until(0), ref = in.Until(0), query = in.Rest();

        IdTree tree;
        if (IdTree_Init(&tree) != 1)
            return;
        SchemeRegistry registry{&tree, IdTree_NewNode(&tree, 20), 7,
                                (uint32_t)(SCHEMES_IDN_TO_ASCII | ((flags >> 2) & SCHEMES_UTF8_URLS)),
                                80, 443, (flags & 0x10) ? CHARSET_SHIFT_JIS : -2};
        Atom base_url = 0;
        // An empty or failing base leaves base_url at 0, and the reference is then resolved
        // without a base.
        if (!base.empty() &&
            Url_ResolveText(0, base.data(), (int32_t)base.size(), CHARSET_UTF8, CHARSET_UTF8,
                            &registry, &base_url, nullptr) != 0)
            base_url = 0;
        check_url(base_url);
        Atom url = 0;
        if (Url_ResolveText(base_url, ref.data(), (int32_t)ref.size(), charset, charset, &registry,
                            &url, nullptr) == 0) {
            check_url(url);
            derived_urls(&registry, url, query, flags);
            drop(url);
        }
        url = 0;
        // Without bit 5 the mode is spread over ten bits by the multiplication: flags 0x41 gives
        // 65 * 37 = 2405, masked to 357, with (65 >> 3) & 0x3f = 8 as the next argument.
        if (Url_Build(&registry, base_url, ref.data(), (int32_t)ref.size(), charset, CHARSET_UTF8,
                      (flags & 0x20) ? URL_MODE_RESOLVE : 0x3ff & (flags * 37u),
                      (flags >> 3) & 0x3f, &url, nullptr, nullptr) == 0)
            drop(url);
        // Dropped only here because both the resolving and the building above use it.
        drop(base_url);

        HandleString host = 0;
        if (Idn_HostToAscii(ref.data(), (int32_t)ref.size(), charset, &host) == 0)
            Heap_FreeHandleAndBlock(host);
        host = 0;
        if (Idn_HostToUnicode(ref.data(), (int32_t)ref.size(), charset, &host) == 0)
            Heap_FreeHandleAndBlock(host);

        MailtoParams mailto{};
        // The low eight flag bits are always set; only the scheme requirement varies with the
        // input.
        mailto.flags = 0xff | ((flags & 0x40) ? MAILTO_REQUIRE_SCHEME : 0);
        if (Url_ParseMailto(&mailto, ref.data(), (int32_t)ref.size()))
            Mailto_FreeParams(&mailto);

        // The order matters: the nodes go while the tree still has its pages, and the page table
        // goes last because freeing the pages needs it.
        IdTree_FreeSubtree(&tree, registry.root);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
    });
    return 0;
}

// crawler_links.cpp: which links of a crawled page the crawler may follow.
#include "engine/core/crawler_links.h"

#include "engine/base/strings.h"
#include "engine/net/url.h"

namespace {

// Only the text is folded to lower case, so the prefix has to be given in lower case. The length
// test comes before each read, because the text is bounded by its length, and a text shorter than
// the prefix fails there.
bool starts_with_no_case(const char *text, int32_t length, const char *prefix)
{
    int32_t i = 0;
    for (; prefix[i]; i++) {
        if (i >= length)
            return false;
        int c = (unsigned char)text[i];
        if (c >= 'A' && c <= 'Z')
            c += 32;
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The directory of a path: up to and including its last "/".
UrlRange directory_of(const UrlParts &parts)
{
    // Scans back from the end: "/a/b.html" gives "/a/", and a path without a slash gives an empty
    // range. The result shares the path's text.
    UrlRange path = parts.part[URL_PATH];
    int32_t n = path.length;
    while (n > 0 && path.text[n - 1] != '/')
        n--;
    return UrlRange{path.text, n};
}

bool is_prefix(const UrlRange &a, const UrlRange &b)
{
    // An empty range is a prefix of everything, and testing for it first keeps the compare off an
    // empty range's pointer.
    return a.length <= b.length && (a.length == 0 || Mem_Compare(a.text, b.text, a.length) == 0);
}

}  // namespace

int Crawler_IsCrawlable(Atom link, Atom page)
{
    if (!link || link == page)
        return 0;
    const char *text = Atom_Text(link);
    int32_t n = Atom_Length(link);
    return starts_with_no_case(text, n, "http:") || starts_with_no_case(text, n, "https:");
}

int Crawler_LinkFilter(const SchemeRegistry *registry, uint32_t flags, Atom start, Atom page, Atom link)
{
    if (!start || !page || !link)
        return CRAWL_LINK_REFUSED;
    UrlParts s, p, l;
    int32_t start_id = -1, page_id = -1, link_id = -1;
    Url_ParseWithScheme(registry, Atom_Text(start), Atom_Length(start), &s, &start_id, nullptr, nullptr, nullptr);
    Url_ParseWithScheme(registry, Atom_Text(page), Atom_Length(page), &p, &page_id, nullptr, nullptr, nullptr);
    Url_ParseWithScheme(registry, Atom_Text(link), Atom_Length(link), &l, &link_id, nullptr, nullptr, nullptr);
    if (link_id != SCHEME_HTTP && link_id != SCHEME_HTTPS)
        return CRAWL_LINK_REFUSED;
    const UrlRange &sh = s.part[URL_HOST], &lh = l.part[URL_HOST];
    // The site is measured against the start URL, not the page, and both scheme and host must
    // match: from an http start, an https link to the same host is another site.
    bool same_site = link_id == start_id && sh.length == lh.length &&
                     (sh.length == 0 || Mem_Compare(sh.text, lh.text, sh.length) == 0);
    // Links to another site are settled here, so the two directory flags never affect them.
    if (!same_site)
        return (flags & CRAWL_SAME_SITE) ? CRAWL_LINK_REFUSED : CRAWL_LINK_ALLOWED;
    UrlRange page_dir = directory_of(p), link_dir = directory_of(l);
    // The same directory, or the page deeper than the link: an upper one.
    if (is_prefix(link_dir, page_dir))
        return (flags & CRAWL_NO_UPPER) ? CRAWL_LINK_REFUSED : CRAWL_LINK_ALLOWED;
    // From page directory "/a/b/", a link in "/a/" is a prefix and counts as upper, while
    // "/a/b/c/" and "/x/" end up here. With both directory flags set, every link within the site
    // is refused.
    return (flags & CRAWL_NO_DEEPER) ? CRAWL_LINK_REFUSED : CRAWL_LINK_ALLOWED;
}

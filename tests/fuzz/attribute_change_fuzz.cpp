// attribute_change_fuzz.cpp: attributes set and removed on a laid-out
// page as a script would, with names from the change table's rows and
// values the page picks.
//
// Input: a page made of up to 16 pieces picked by the first bytes (links
// with targets, a map with its areas, images and an image input that use
// it, a table with a border, an inline frame, a script, form controls,
// elements with handlers, lists, fonts, a linked sheet), then changes of
// three bytes: an element among those laid out, an attribute (bit 7
// set: removed) and a value (below the list's size one of kValues, else
// up to 16 bytes of the input up to a NUL). After each change the engine
// runs until no event is queued and no request waits, within a bounded
// number of rounds (running out is a hang). Closing the window must free
// everything (FuzzHost_Run's leak check).
#include <cstring>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"

namespace {

enum : int { MOST_PIECES = 16, MOST_CHANGES = 32, MOST_VALUE_BYTES = 16 };

const char *const kPieces[] = {
    "<a id=a href=a.html target=t>a</a>",
    "<map name=m id=mm><area shape=rect coords=0,0,9,9 href=b.html><a shape=circle coords=5,5,3>c</a></map>",
    "<img src=p.png usemap=#m width=9 height=9>",
    "<table border=1><tr><td>c</td></tr></table>",
    "<iframe src=f.html width=20 height=20></iframe>",
    "<script src=s.js></script>",
    "<form action=go method=post><input name=n size=3><input type=checkbox checked><textarea cols=3>t</textarea>"
    "<select size=2><option selected>o<option>p</select><button value=v>b</button></form>",
    "<p onclick=x()>p</p>",
    "<ol type=a><li>i<li value=4>j</ol>",
    "<font color=red size=3 face=serif>f</font><hr size=2 noshade>",
    "<link rel=stylesheet href=s.css>",
    "<input type=image src=i.png usemap=#m>",
    "<object data=o.png type=image/png usemap=#m width=4 height=4></object>",
    "<area href=x.html>",
    "text ",
};
const char *const kNames[] = {
    "href", "target", "usemap", "id", "name", "border", "onclick", "onload", "onsubmit", "onunload", "src",
    "class", "size", "value", "cols", "rows", "maxlength", "disabled", "checked", "selected", "type", "style",
    "align", "color", "face", "width", "height", "method", "enctype", "action", "accept-charset", "readonly",
    "alt", "bgcolor", "title", "marginwidth", "coords", "shape", "rel", "media", "data-x",
};
const char *const kValues[] = {
    "", "#m", "m", "mm", "#mm", "a.html", "0", "7", "99999999999", "-1", "javascript:x()", "_top", "_blank",
    "text/plain", "multipart/form-data", "post", "image", "stylesheet", "color:red", "f.html", "#", "http://[",
};

template <size_t N> const char *pick(const char *const (&table)[N], uint8_t v) { return table[v % N]; }

void change(FuzzPage *page, FuzzInput &in)
{
    PageDocument *pd = page->frame->documents.current;
    if (!pd || page->elements.empty())
        return;
    void *element = page->elements[in.Below((uint32_t)page->elements.size())];
    uint8_t attribute = in.Byte();
    uint8_t value_pick = in.Byte();
    const char *name = pick(kNames, attribute & 0x7f);
    std::string value = value_pick < sizeof kValues / sizeof kValues[0] ? kValues[value_pick] : in.Until(0);
    if (value.size() > MOST_VALUE_BYTES)
        value.resize(MOST_VALUE_BYTES);
    int32_t name_length = (int32_t)std::strlen(name);
    if (attribute & 0x80)
        (void)Element_RemoveAttribute(pd, element, nullptr, 0, name, name_length, nullptr);
    else
        (void)Element_SetAttribute(pd, element, nullptr, 0, nullptr, 0, name, name_length, value.data(),
                                   (int32_t)value.size(), nullptr);
    FuzzPage_Settle(page);
}

void run(EngineContext *ctx, FuzzInput &in)
{
    std::string html = "<!DOCTYPE html><html><body>";
    for (uint32_t n = in.Below(MOST_PIECES) + 1; n > 0; n--)
        html += pick(kPieces, in.Byte());
    html += "</body></html>";
    FuzzPage page;
    if (FuzzPage_Open(&page, ctx, html.c_str()))
        for (int i = 0; i < MOST_CHANGES && in.size >= 3; i++)
            change(&page, in);
    FuzzPage_Close(&page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        run(ctx, in);
    });
    return 0;
}

// element_page_fuzz.cpp: pages made of the elements whose handling loads,
// links, numbers and runs things (OBJECT, EMBED, PARAM, SCRIPT, META, A,
// MAP, AREA, OL, LI, LABEL, FRAMESET, FRAME, IFRAME, with IMG, APPLET and
// text between them) and of the form elements (FORM, INPUT of every type,
// BUTTON, SELECT, OPTGROUP, OPTION, TEXTAREA), each
// through a browser window as page_fuzz shows a page (fuzz_page_show.h):
// built from random pieces, made into boxes by the viewer, laid out,
// painted and unloaded, the heap's leak check clean after each input.
//
// Input: a flags byte and a chunk byte as page_fuzz's, then instructions
// of two bytes each: the first picks what comes next (an element's start
// tag with its attributes, an end tag, text, or a raw byte run from the
// input), the second its variant. Attribute values come from tables of the
// values the handling tells apart (types, URLs, shortcut keys, tab indexes,
// numbers, refresh contents), now and then with bytes of the input in
// them. The page is cut at FUZZ_PAGE_MOST_BYTES.
#include <string>

#include "fuzz_host.h"
#include "fuzz_page_show.h"

namespace {

const char *const kTypes[] = {
    "image/png", "text/html", "application/x-fuzz", "image/gif", "text/plain", "", "IMAGE/PNG; x=1", "audio/x-wav",
};
// Several tags pick from this table with their variant byte itself, so the order of the rows also
// decides which URL goes with which of their bit-chosen attributes. The entry #m matches the name
// that map and anchor tags can carry, so links and usemap can point into the same page.
const char *const kUrls[] = {
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
    "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "data:text/html,<p>in", "x.png", "#m", "#", "", "javascript:1",
    "JavaScript:%82%A0", "http://fuzz.test/page.html", "data:text/plain,a", "?a=1",
};
const char *const kClassIds[] = {"clsid:fuzz", "java:Fuzz.class", "", "clsid:"};
const char *const kKeys[] = {"a", " a ", "ab", "\xe3\x81\x82", "", "1", "#"};
// These cover both sides of the 32-bit signed limits (2147483647 fits, 2147483648 and -2147483649
// do not), together with text, nothing at all, a plus sign and leading zeros.
const char *const kNumbers[] = {"-1", "0", "1", "5", "10", "2147483647", "2147483648", "-2147483649", "x", "", "+3",
                                "007"};
const char *const kShapes[] = {"rect", "circle", "poly", "default", "", "circ", "polygon"};
// The lists are picked apart from the shape, so a rect may get the three numbers of a circle, and
// a polygon an odd count of nine.
const char *const kCoords[] = {"0,0,10,10", "5,5,3", "0,0,10,0,5,8", "", "1,2,3,4,5,6,7,8,9", "-5,-5,99999,99999",
                               "a,b", "0 0 10 10"};
// Each row is a whole attribute list with its own quoting, because it is appended straight after
// the tag name and does not pass through attribute(). Bytes of the input are therefore never mixed
// into it.
const char *const kMeta[] = {
    "http-equiv=refresh content=\"0;url=x.html\"", "http-equiv=Refresh content=\"5\"",
    "http-equiv=content-type content=\"text/html; charset=shift_jis\"", "charset=utf-8",
    "http-equiv=Content-Script-Type content=text/javascript", "name=robots content=nofollow",
    "http-equiv=refresh content=\"99999999999\"", "http-equiv=set-cookie content=a=b",
};
const char *const kScriptTypes[] = {"text/javascript", "", "text/x-fuzz", "JavaScript", "text/javascript1.5"};
const char *const kListTypes[] = {"1", "a", "A", "i", "I", "disc", "square", ""};
// Frame elements: track lists, yes-no values and colours.
const char *const kLengths[] = {"*", "50%,*", "100,2*,*", "", "0", "*,*,*,*,*,*,*,*,*,*,*,*", "-5,x", "99999%"};
const char *const kYesNo[] = {"yes", "no", "NO", "0", "1", "auto", "", "-1"};
const char *const kColours[] = {"red", "#00ff00", "none", "", "#12", "transparent"};
const char *const kTexts[] = {"x", "word ", "<!-- c -->", "&amp;", "\xe3\x81\x82", " ", "if(a<b)x();", "</"};

// Form elements: the values their handlers tell apart.
const char *const kInputTypes[] = {"text", "password", "checkbox", "radio",  "submit", "reset", "file",
                                   "hidden", "image", "button", " CheckBox ", "RADIO", "x-unknown", ""};
const char *const kMethods[] = {"get", "POST", "put", ""};
const char *const kEnctypes[] = {"multipart/form-data", "text/plain", "application/x-www-form-urlencoded", "x/y"};
const char *const kCharsets[] = {"UTF-8 Shift_JIS", "euc-jp,utf-8", "x-none", "", "ISO-8859-1"};
const char *const kWraps[] = {"off", "soft", "virtual", "HARD", "physical", "x"};
const char *const kFormats[] = {"-wap-input-format: 'NNN'", "-wap-input-format: '*N'", "-wap-input-required: true",
                                "display: block", "float: left", "position: absolute", "display: none",
                                "-wap-accesskey: '1'"};

// The reference to an array lets the compiler deduce N, so a table needs no separate count and a
// row can be added freely. The remainder keeps every byte in range. With 12 rows, bytes 0 to 255
// give the first four rows 22 chances each and the others 21.
template <size_t N> const char *pick(const char *const (&table)[N], uint8_t v) { return table[v % N]; }

// An attribute, its value quoted; now and then the value is a few bytes of
// the input instead.
void attribute(std::string &out, FuzzInput &in, const char *name, const char *value)
{
    out += ' ';
    out += name;
    out += "=\"";
    // This draw comes after the caller's own byte for the table, which is spent even when the
    // table's value is then replaced. Changing the order of the draws would give saved inputs a
    // different page.
    if (in.Below(16) == 0) {
        for (uint32_t n = in.Below(8); n > 0; n--) {
            char c = (char)in.Byte();
            // A double quote would end the value early and turn the rest into markup, so it
            // becomes an apostrophe. Other bytes, a NUL or an angle bracket among them, go in as
            // they are.
            out += c == '"' ? '\'' : c;
        }
    } else {
        out += value;
    }
    out += '"';
}

// Most elements read v as a set of bits, one for each optional attribute, and an attribute that is
// switched on draws further bytes for its value. The length of an instruction in the input thus
// depends on its variant.
void start_tag(std::string &out, FuzzInput &in, uint8_t what, uint8_t v)
{
    switch (what) {
    case 0:
        out += "<object";
        if (v & 1)
            attribute(out, in, "type", pick(kTypes, in.Byte()));
        if (v & 2)
            attribute(out, in, "data", pick(kUrls, in.Byte()));
        if (v & 4)
            attribute(out, in, "classid", pick(kClassIds, in.Byte()));
        if (v & 8)
            attribute(out, in, "usemap", "#m");
        if (v & 16)
            attribute(out, in, "width", pick(kNumbers, in.Byte()));
        break;
    case 1:
        out += "<embed";
        // The whole of v picks the URL while its high bits also switch on attributes. For example,
        // v = 16 gives row 16 % 12 = 4, #m, and a type as well.
        attribute(out, in, "src", pick(kUrls, v));
        if (v & 16)
            attribute(out, in, "type", pick(kTypes, in.Byte()));
        if (v & 32)
            attribute(out, in, "hidden", (v & 64) ? "TRUE" : "false");
        // With bit 32 also set, the tag carries hidden twice, first with a value and then bare.
        if (v & 128)
            out += " hidden";
        break;
    case 2:
        out += "<param";
        if (v & 1)
            attribute(out, in, "name", (v & 2) ? "DATA" : "p");
        if (v & 4)
            attribute(out, in, "value", pick(kUrls, in.Byte()));
        break;
    case 3:
        // No end tag follows, so the pieces after this one are script text until an end tag for
        // script is drawn, as op 37 does (37 / 17 = 2, 37 % 17 = 3).
        out += "<script";
        if (v & 1)
            attribute(out, in, "type", pick(kScriptTypes, in.Byte()));
        if (v & 2)
            attribute(out, in, "src", pick(kUrls, in.Byte()));
        if (v & 4)
            out += " defer";
        if (v & 8)
            attribute(out, in, "language", "JavaScript1.2");
        break;
    case 4:
        out += "<meta ";
        out += pick(kMeta, v);
        break;
    case 5:
        out += "<a";
        if (v & 1)
            attribute(out, in, "href", pick(kUrls, in.Byte()));
        if (v & 2)
            attribute(out, in, "accesskey", pick(kKeys, in.Byte()));
        if (v & 4)
            attribute(out, in, "tabindex", pick(kNumbers, in.Byte()));
        if (v & 8)
            attribute(out, in, "name", "m");
        if (v & 16) {
            attribute(out, in, "shape", pick(kShapes, in.Byte()));
            attribute(out, in, "coords", pick(kCoords, in.Byte()));
        }
        // Together with bit 2 this gives the link a key from both its attribute and its style.
        if (v & 32)
            attribute(out, in, "style", "-wap-accesskey: 1");
        break;
    case 6:
        out += "<map";
        // The usemap attributes ask for #m, so a map named n is one they do not reach.
        attribute(out, in, "name", (v & 1) ? "m" : "n");
        break;
    case 7:
        out += "<area";
        attribute(out, in, "shape", pick(kShapes, v));
        attribute(out, in, "coords", pick(kCoords, in.Byte()));
        if (v & 8)
            attribute(out, in, "href", pick(kUrls, in.Byte()));
        if (v & 16)
            out += " nohref";
        if (v & 32)
            attribute(out, in, "accesskey", pick(kKeys, in.Byte()));
        break;
    case 8:
        out += "<ol";
        if (v & 1)
            attribute(out, in, "start", pick(kNumbers, in.Byte()));
        if (v & 2)
            attribute(out, in, "type", pick(kListTypes, in.Byte()));
        break;
    case 9:
        out += "<li";
        if (v & 1)
            attribute(out, in, "value", pick(kNumbers, in.Byte()));
        if (v & 2)
            attribute(out, in, "type", pick(kListTypes, in.Byte()));
        break;
    case 10:
        out += "<label";
        // The id i is the one the input of the default case carries; none is an id that no tag
        // here writes.
        if (v & 1)
            attribute(out, in, "for", (v & 2) ? "i" : "none");
        break;
    case 11:
        out += "<img";
        attribute(out, in, "src", pick(kUrls, v));
        if (v & 16)
            attribute(out, in, "usemap", "#m");
        if (v & 32)
            out += " ismap";
        if (v & 64) {
            attribute(out, in, "width", pick(kNumbers, in.Byte()));
            attribute(out, in, "height", pick(kNumbers, in.Byte()));
        }
        if (v & 128)
            attribute(out, in, "alt", pick(kTexts, in.Byte()));
        break;
    case 12:
        out += "<applet";
        attribute(out, in, "code", (v & 1) ? "Fuzz.class" : "");
        break;
    case 14:
        out += "<frameset";
        // Bit 0 picks the direction and bits 1 to 3 one of the eight lists, which leaves bits 4 to
        // 7 for the attributes below. With v = 35 the tag gets rows="50%,*" (17 % 8 = 1) and a
        // frameborder.
        attribute(out, in, (v & 1) ? "rows" : "cols", pick(kLengths, v >> 1));
        if (v & 16)
            attribute(out, in, "border", pick(kNumbers, in.Byte()));
        if (v & 32)
            attribute(out, in, "frameborder", pick(kYesNo, in.Byte()));
        if (v & 64)
            attribute(out, in, "bordercolor", pick(kColours, in.Byte()));
        if (v & 128)
            attribute(out, in, "onload", "x()");
        break;
    case 15:
    case 16:
        out += what == 15 ? "<frame" : "<iframe";
        attribute(out, in, "src", pick(kUrls, v));
        if (v & 16)
            attribute(out, in, "name", pick(kKeys, in.Byte()));
        if (v & 32)
            attribute(out, in, "scrolling", pick(kYesNo, in.Byte()));
        if (v & 64) {
            attribute(out, in, "marginwidth", pick(kNumbers, in.Byte()));
            attribute(out, in, "marginheight", pick(kNumbers, in.Byte()));
        }
        if (v & 128) {
            attribute(out, in, "frameborder", pick(kYesNo, in.Byte()));
            attribute(out, in, "bordercolor", pick(kColours, in.Byte()));
            out += " noresize";
        }
        break;
    default:
        // Index 13 lands here. Its end tag is always the one for ul, so after an input it is a
        // stray one. Repeated inputs share the same id.
        out += (v & 1) ? "<ul" : "<input id=i";
        break;
    }
    out += '>';
}

// The start tag of a form element (what: 0 form to 6 button).
void form_tag(std::string &out, FuzzInput &in, uint8_t what, uint8_t v)
{
    // The order must match the cases below and kFormNames, which supplies the end tags by the same
    // index.
    static const char *const kFormTags[] = {"<form", "<input", "<select", "<option", "<optgroup", "<textarea", "<button"};
    out += kFormTags[what % 7];
    switch (what % 7) {
    case 0:
        if (v & 1)
            attribute(out, in, "method", pick(kMethods, in.Byte()));
        if (v & 2)
            attribute(out, in, "enctype", pick(kEnctypes, in.Byte()));
        if (v & 4)
            attribute(out, in, "accept-charset", pick(kCharsets, in.Byte()));
        if (v & 8)
            attribute(out, in, "action", pick(kUrls, in.Byte()));
        if (v & 16)
            attribute(out, in, "target", "_blank");
        break;
    case 1:
        // The type comes from all of v, so it is tied to the bits tested later. For example, 129
        // gives radio (129 % 14 = 3) with name G, and 137 gives RADIO (137 % 14 = 11) with name g.
        attribute(out, in, "type", pick(kInputTypes, v));
        if (v & 16)
            attribute(out, in, "value", pick(kTexts, in.Byte()));
        if (v & 32)
            attribute(out, in, "size", pick(kNumbers, in.Byte()));
        if (v & 64)
            out += " checked";
        break;
    case 2:
        if (v & 1)
            out += " multiple";
        if (v & 2)
            attribute(out, in, "size", pick(kNumbers, in.Byte()));
        break;
    case 3:
        if (v & 1)
            attribute(out, in, "value", pick(kTexts, in.Byte()));
        // With bit 1 also set, value appears twice, the second time without text.
        if (v & 2)
            out += " value";
        if (v & 4)
            out += " selected";
        break;
    case 4:
        if (v & 1)
            attribute(out, in, "label", pick(kTexts, in.Byte()));
        break;
    case 5:
        if (v & 1)
            attribute(out, in, "rows", pick(kNumbers, in.Byte()));
        if (v & 2)
            attribute(out, in, "cols", pick(kNumbers, in.Byte()));
        if (v & 4)
            attribute(out, in, "wrap", pick(kWraps, in.Byte()));
        break;
    default:
        // Buttons share the input types, so they also get ones such as checkbox or file that are
        // not button types.
        attribute(out, in, "type", pick(kInputTypes, v));
        break;
    }
    // Shared by every control: name (radios of one group differ in case),
    // disabled, readonly, the style words that place the box or give a format.
    if (v & 128)
        attribute(out, in, "name", (v & 8) ? "g" : "G");
    // Both bits are needed, and bit 8 also picks the name g, so a disabled control that has a name
    // is never called G. On an input, bit 16 has already added a value.
    if ((v & 0x18) == 0x18)
        out += " disabled readonly";
    // On an input these two bits also add a size and checked, so a styled input has both.
    if ((v & 0x60) == 0x60)
        attribute(out, in, "style", pick(kFormats, in.Byte()));
    out += '>';
}
const char *const kFormNames[] = {"form", "input", "select", "option", "optgroup", "textarea", "button"};

// The position of a name is the case number in start_tag, so an end tag and a start tag drawn with
// the same index belong together. A new name needs its case at the same index.
const char *const kNames[] = {"object", "embed", "param",  "script",   "meta",  "a",     "map",   "area", "ol",
                              "li",     "label", "img",    "applet",   "ul",
                              "frameset", "frame", "iframe"};
// This count divides the operation byte in make_page, so adding a name shifts the meaning of
// almost every saved input.
constexpr uint8_t kElements = sizeof kNames / sizeof *kNames;

std::string make_page(FuzzInput &in)
{
    std::string page;
    if (in.Below(2))
        page += "<html><head>";
    // Each pass takes at least two bytes, so the loop ends with the input. Start and end tags are
    // drawn independently, and nothing balances or closes what is left open.
    while (in.size >= 2 && page.size() < FUZZ_PAGE_MOST_BYTES) {
        uint8_t op = in.Byte(), v = in.Byte();
        uint8_t what = op % kElements;
        // The quotient picks the kind of piece and the remainder the element. For example, op 40
        // gives kind 2 and index 6, the end tag of map; op 60 gives kind 3 and index 9, which
        // form_tag takes as 9 % 7 = 2, a select. Kinds 0 and 1 both make start tags, so these come
        // up more often than form tags.
        switch (op / kElements % 6) {
        case 0:
        case 1:
            start_tag(page, in, what, v);
            break;
        case 2:
            page += "</";
            page += kNames[what];
            page += '>';
            break;
        case 3:
            form_tag(page, in, what % 7, v);
            break;
        case 4:
            page += "</";
            page += kFormNames[what % 7];
            page += '>';
            break;
        default:
            // Odd variants take a ready text by bits 1 to 3, so 7 gives &amp;. Even ones use the
            // high four bits as a length, so 82 copies five bytes and anything below 16 adds
            // nothing.
            if (v & 1) {
                page += pick(kTexts, v >> 1);
            } else {
                // A raw run of the input: broken markup between the elements.
                for (uint32_t n = v >> 4; n > 0 && in.size; n--)
                    page += (char)in.Byte();
            }
            break;
        }
    }
    // The loop tests the size only before a piece, so the last one can run past the limit. The cut
    // may fall inside a tag or a multibyte character.
    if (page.size() > FUZZ_PAGE_MOST_BYTES)
        page.resize(FUZZ_PAGE_MOST_BYTES);
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    // The context is fetched before the run starts, so whatever this call sets up falls outside
    // the run.
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        // The remainder plus one keeps the chunk between 1 and 64, never zero: byte 63 gives 64
        // and byte 64 gives 1 again.
        size_t chunk = 1 + in.Byte() % 64;
        std::string page = make_page(in);
        FuzzPage_Show(ctx, page, chunk, flags);
    });
    return 0;
}

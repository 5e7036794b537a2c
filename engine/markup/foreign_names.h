// foreign_names.h: SVG and MathML inside HTML: their namespaces and names.
//
// HTML syntax writes the elements of SVG and MathML in the same lower-case
// tags as its own. The builder puts them in their namespaces and gives their
// names back the case those vocabularies use (clippath becomes clipPath,
// viewbox viewBox), puts the xlink:, xml: and xmlns attributes in their
// namespaces, and ends foreign content at the HTML tags listed here; inside
// the integration points (SVG foreignObject, desc and title, MathML's text
// elements and an annotation-xml that holds HTML) HTML resumes. The lists
// are those of the HTML standard's tree construction, as html5lib 1.1 has them.
#pragma once

#include <cstdint>

// The namespaces an element can be in, for the builder.
enum : int32_t {
    FOREIGN_HTML = 0,     // XHTML's namespace, or none
    FOREIGN_SVG = 1,
    FOREIGN_MATHML = 2,
    FOREIGN_OTHER = 3,    // any other namespace
};

extern const char kXhtmlNamespace[];
extern const char kSvgNamespace[];
extern const char kMathMlNamespace[];
extern const char kXlinkNamespace[];
extern const char kXmlNamespace[];
extern const char kXmlnsNamespace[];

// A namespace URI's kind: FOREIGN_HTML for XHTML's and for an empty URI.
int32_t Foreign_SpaceOf(const char *uri, int32_t length);
// The URI of FOREIGN_SVG or FOREIGN_MATHML, else null.
const char *Foreign_SpaceUri(int32_t space);

// An attribute of a foreign element as it is stored: its local name in the
// namespace's case, and its namespace and prefix (null: none).
struct ForeignAttributeName {
    const char *local;
    int32_t local_length;
    const char *uri;       // static text, null without namespace
    const char *prefix;    // static text, null without prefix
};

// The SVG name of a lower-case tag (clipPath for clippath); the tag itself
// when SVG writes it in lower case. *name and *length are replaced.
void Foreign_SvgElementName(const char **name, int32_t *length);
// The stored form of a lower-case attribute name of an element of the
// space: SVG's and MathML's mixed-case names, and the xlink:, xml: and
// xmlns attributes in their namespaces. Points into name or static text.
ForeignAttributeName Foreign_AttributeName(int32_t space, const char *name, int32_t length);

// 1 when an HTML start tag of this name (any case) ends foreign content: the
// breakout tags, and font with a color, face or size attribute (attribute
// text as the scanner gives it).
int Foreign_EndsForeignContent(const char *name, int32_t length, const char *attributes, int32_t attributes_length);
// 1 for an element after which HTML tags are HTML again: SVG foreignObject,
// desc and title (local names as stored).
int Foreign_IsSvgHtmlPoint(const char *local, int32_t length);
// 1 for MathML's text elements mi, mo, mn, ms and mtext.
int Foreign_IsMathTextPoint(const char *local, int32_t length);
// 1 for a start tag that stays MathML inside a text element: mglyph, malignmark.
int Foreign_StaysMath(const char *name, int32_t length);

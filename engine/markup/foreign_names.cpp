// foreign_names.cpp: the name tables of SVG and MathML inside HTML.
//
// Small tables searched in order: they are consulted only for tags inside
// foreign content and for the attributes of foreign elements.
#include "engine/markup/foreign_names.h"

#include "engine/base/strings.h"
#include "engine/markup/attr_values.h"

const char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";
const char kSvgNamespace[] = "http://www.w3.org/2000/svg";
const char kMathMlNamespace[] = "http://www.w3.org/1998/Math/MathML";
const char kXlinkNamespace[] = "http://www.w3.org/1999/xlink";
const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

namespace {

struct Spelling {
    const char *lower, *written;
};

const Spelling kSvgElements[] = {
    {"altglyph", "altGlyph"}, {"altglyphdef", "altGlyphDef"}, {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"}, {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"}, {"clippath", "clipPath"}, {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"}, {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"}, {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"}, {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"}, {"feflood", "feFlood"},
    {"fefunca", "feFuncA"}, {"fefuncb", "feFuncB"}, {"fefuncg", "feFuncG"}, {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"}, {"feimage", "feImage"}, {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"}, {"femorphology", "feMorphology"}, {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"}, {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"}, {"fetile", "feTile"}, {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"}, {"glyphref", "glyphRef"}, {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"}, {"textpath", "textPath"},
};

const Spelling kSvgAttributes[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"}, {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"}, {"contentscripttype", "contentScriptType"},
    {"contentstyletype", "contentStyleType"}, {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"},
    {"externalresourcesrequired", "externalResourcesRequired"}, {"filterres", "filterRes"},
    {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"}, {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"}, {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"}, {"keypoints", "keyPoints"}, {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"}, {"lengthadjust", "lengthAdjust"}, {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"}, {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"}, {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"}, {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"}, {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"}, {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"}, {"refx", "refX"},
    {"refy", "refY"}, {"repeatcount", "repeatCount"}, {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"}, {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"}, {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"}, {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"}, {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"}, {"targetx", "targetX"}, {"targety", "targetY"},
    {"textlength", "textLength"}, {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"}, {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// Attributes that take a namespace on any foreign element.
struct NamespacedAttribute {
    const char *written;   // as the tag writes it
    const char *prefix;    // null: none
    const char *local;
    const char *uri;
};
const NamespacedAttribute kNamespaced[] = {
    {"xlink:actuate", "xlink", "actuate", kXlinkNamespace}, {"xlink:arcrole", "xlink", "arcrole", kXlinkNamespace},
    {"xlink:href", "xlink", "href", kXlinkNamespace},       {"xlink:role", "xlink", "role", kXlinkNamespace},
    {"xlink:show", "xlink", "show", kXlinkNamespace},       {"xlink:title", "xlink", "title", kXlinkNamespace},
    {"xlink:type", "xlink", "type", kXlinkNamespace},       {"xml:base", "xml", "base", kXmlNamespace},
    {"xml:lang", "xml", "lang", kXmlNamespace},
    {"xml:space", "xml", "space", kXmlNamespace},           {"xmlns", nullptr, "xmlns", kXmlnsNamespace},
    {"xmlns:xlink", "xmlns", "xlink", kXmlnsNamespace},
};

// HTML start tags that end foreign content.
const char *const kBreakout[] = {
    "b",  "big", "blockquote", "body", "br", "center", "code", "dd",   "div",  "dl",   "dt",     "em",  "embed",
    "h1", "h2",  "h3",         "h4",   "h5", "h6",     "head", "hr",   "i",    "img",  "li",     "listing",
    "menu", "meta", "nobr",    "ol",   "p",  "pre",    "ruby", "s",    "small", "span", "strong", "strike",
    "sub",  "sup",  "table",   "tt",   "u",  "ul",     "var",
};

int is(const char *text, int32_t length, const char *name) { return Str_Equal(text, length, name, Str_Length(name)); }

template <size_t N>
const Spelling *spelling(const Spelling (&table)[N], const char *name, int32_t length)
{
    for (const Spelling &s : table)
        if (is(name, length, s.lower))
            return &s;
    return nullptr;
}

}  // namespace

int32_t Foreign_SpaceOf(const char *uri, int32_t length)
{
    if (!uri || length <= 0 || is(uri, length, kXhtmlNamespace))
        return FOREIGN_HTML;
    if (is(uri, length, kSvgNamespace))
        return FOREIGN_SVG;
    if (is(uri, length, kMathMlNamespace))
        return FOREIGN_MATHML;
    return FOREIGN_OTHER;
}

const char *Foreign_SpaceUri(int32_t space)
{
    return space == FOREIGN_SVG ? kSvgNamespace : space == FOREIGN_MATHML ? kMathMlNamespace : nullptr;
}

void Foreign_SvgElementName(const char **name, int32_t *length)
{
    if (const Spelling *s = spelling(kSvgElements, *name, *length)) {
        *name = s->written;
        *length = Str_Length(s->written);
    }
}

ForeignAttributeName Foreign_AttributeName(int32_t space, const char *name, int32_t length)
{
    if (space == FOREIGN_SVG)
        if (const Spelling *s = spelling(kSvgAttributes, name, length))
            return {s->written, Str_Length(s->written), nullptr, nullptr};
    if (space == FOREIGN_MATHML && is(name, length, "definitionurl"))
        return {"definitionURL", 13, nullptr, nullptr};
    for (const NamespacedAttribute &a : kNamespaced)
        if (is(name, length, a.written))
            return {a.local, Str_Length(a.local), a.uri, a.prefix};
    return {name, length, nullptr, nullptr};
}

int Foreign_EndsForeignContent(const char *name, int32_t length, const char *attributes, int32_t attributes_length)
{
    for (const char *b : kBreakout)
        if (Str_EqualNoCase(name, length, b, Str_Length(b)))
            return 1;
    if (!Str_EqualNoCase(name, length, "font", 4))
        return 0;
    AttributePairCursor cursor = {attributes, attributes ? attributes_length : 0, nullptr, 0, nullptr, 0};
    static const char *const kFontLooks[] = {"color", "face", "size"};
    while (attributes && Markup_NextAttributePair(&cursor))
        for (const char *a : kFontLooks)
            if (Str_EqualNoCase(cursor.name, cursor.name_length, a, Str_Length(a)))
                return 1;
    return 0;
}

int Foreign_IsSvgHtmlPoint(const char *local, int32_t length)
{
    return is(local, length, "foreignObject") || is(local, length, "desc") || is(local, length, "title");
}

int Foreign_IsMathTextPoint(const char *local, int32_t length)
{
    static const char *const kTextElements[] = {"mi", "mo", "mn", "ms", "mtext"};
    for (const char *name : kTextElements)
        if (is(local, length, name))
            return 1;
    return 0;
}

int Foreign_StaysMath(const char *name, int32_t length)
{
    return Str_EqualNoCase(name, length, "mglyph", 6) || Str_EqualNoCase(name, length, "malignmark", 10);
}

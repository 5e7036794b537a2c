// wbxml_vocab_stand_in.cpp: the WML code page 0 tokens the test decks use.
#include "support/wbxml_vocab_stand_in.h"

#include <cstring>


namespace {

// Answers vocabulary calls for WBXML decks from small fixed tables that cover code page 0 only.
// WbxmlStandIn_Init must run first, as it puts kOps in place and resets the selection count and
// the empty-id answer. The callbacks pass a request's page and code to the WbxmlStandIn lookup
// functions and wrap the strings they find. A code outside the tables gives null from a lookup and
// 0 from a callback. The strings are literals, so they need no freeing.
struct TagToken {
    int32_t code;
    const char *name;
};
// A start code can carry the beginning of the value as well as the name, so several codes share a
// name: 0x1B is method with "get" and 0x1C is method with "post". Where the code fixes no value
// the prefix is "", not null, because set_text measures it.
struct AttrToken {
    int32_t code;
    const char *name;
    const char *prefix;
};

// These are bare tag codes, at most 0x3F. In a WBXML stream bit 0x40 marks content and 0x80 marks
// attributes, and the lookup compares exactly, so 0x60 (p with content) matches only once it is
// reduced to 0x20.
const TagToken kTags[] = {
    {0x1B, "pre"},      {0x1C, "a"},        {0x1D, "td"},       {0x1E, "tr"},
    {0x1F, "table"},    {0x20, "p"},        {0x21, "postfield"}, {0x22, "anchor"},
    {0x24, "b"},        {0x25, "big"},      {0x26, "br"},       {0x27, "card"},
    {0x28, "do"},       {0x29, "em"},       {0x2A, "fieldset"}, {0x2B, "go"},
    {0x2C, "head"},     {0x2D, "i"},        {0x2E, "img"},      {0x2F, "input"},
    {0x30, "meta"},     {0x32, "prev"},     {0x33, "onevent"},  {0x34, "optgroup"},
    {0x35, "option"},   {0x36, "refresh"},  {0x37, "select"},   {0x38, "small"},
    {0x39, "strong"},   {0x3B, "template"}, {0x3C, "timer"},    {0x3D, "u"},
    {0x3E, "setvar"},   {0x3F, "wml"},
};

const AttrToken kAttributes[] = {
    {0x07, "align", "center"},   {0x08, "align", "left"},       {0x0C, "alt", ""},
    {0x0D, "content", ""},       {0x11, "emptyok", "true"},     {0x12, "format", ""},
    {0x15, "ivalue", ""},        {0x16, "iname", ""},           {0x18, "label", ""},
    {0x1A, "maxlength", ""},     {0x1B, "method", "get"},       {0x1C, "method", "post"},
    {0x1D, "mode", "nowrap"},    {0x20, "multiple", "true"},    {0x21, "name", ""},
    {0x23, "newcontext", "true"}, {0x24, "onpick", ""},         {0x27, "ontimer", ""},
    {0x30, "sendreferer", "true"}, {0x31, "size", ""},          {0x32, "src", ""},
    {0x36, "title", ""},         {0x38, "type", "accept"},      {0x3E, "type", "onenterforward"},
    {0x46, "type", "prev"},      {0x48, "type", "text"},        {0x4A, "href", ""},
    {0x4B, "href", "http://"},   {0x4C, "href", "https://"},    {0x4D, "value", ""},
    {0x53, "columns", ""},       {0x55, "id", ""},              {0x5A, "http-equiv", ""},
    {0x5E, "accesskey", ""},
};

// Pieces of attribute values, in TagToken because a code and a text are enough. WBXML puts value
// codes at 0x80 and above, clear of the start codes in kAttributes.
const TagToken kValues[] = {
    {0x85, ".com/"}, {0x88, ".org/"}, {0xA1, "www."},
};

// Points at the text without copying it, so the text has to outlive the request. The length leaves
// out the ending zero.
void set_text(WbxmlText *out, const char *text)
{
    *out = WbxmlText{CHARSET_NONE, text, (int32_t)std::strlen(text), 0};
}

int select_document(WbxmlVocabulary *v, const char *public_id, int32_t length)
{
    // The callback is handed only the vocabulary, so this cast needs that member to lie at the
    // very start of WbxmlStandIn.
    WbxmlStandIn *s = (WbxmlStandIn *)v;
    // Counted before any check, so refused ids are included.
    s->selected++;
    if (length == 0)
        return s->accept_empty_id;
    static const char kWml[] = "-//WAPFORUM//DTD WML 1.";
    const int32_t n = (int32_t)sizeof kWml - 1;
    // The id must be the prefix, one digit from 0 to 3 and "//EN", hence n + 5 characters: version
    // 1.1 passes and 1.4 does not. The length is tested first, which keeps the later reads inside
    // an id that need not end in a zero.
    return length == n + 5 && std::memcmp(public_id, kWml, (size_t)n) == 0 &&
           public_id[n] >= '0' && public_id[n] <= '3' && std::memcmp(public_id + n + 1, "//EN", 4) == 0;
}

int tag_name(WbxmlVocabulary *, WbxmlRequest *request)
{
    const char *name = WbxmlStandIn_TagName(request->page, request->code);
    if (name)
        set_text(&request->text[0], name);
    return name != nullptr;
}

// Fills two texts, the name in slot 0 and the prefix in slot 1. An empty prefix is still written,
// with length 0, so slot 1 holds nothing stale. For an unknown code neither slot is touched.
int attribute_start(WbxmlVocabulary *, WbxmlRequest *request)
{
    const char *prefix = nullptr;
    const char *name = WbxmlStandIn_AttributeName(request->page, request->code, &prefix);
    if (!name)
        return 0;
    set_text(&request->text[0], name);
    set_text(&request->text[1], prefix);
    return 1;
}

int attribute_value(WbxmlVocabulary *, WbxmlRequest *request)
{
    const char *piece = WbxmlStandIn_AttributeValue(request->page, request->code);
    if (piece)
        set_text(&request->text[0], piece);
    return piece != nullptr;
}

// The entries are positional and must follow the field order of WbxmlVocabularyOps.
const WbxmlVocabularyOps kOps = {select_document, tag_name, attribute_start, attribute_value,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void WbxmlStandIn_Init(WbxmlStandIn *stand_in)
{
    stand_in->vocabulary.ops = &kOps;
    stand_in->selected = 0;
    stand_in->accept_empty_id = 0;
}

const char *WbxmlStandIn_TagName(int32_t page, int32_t code)
{
    if (page != 0)
        return nullptr;
    for (const TagToken &t : kTags)
        if (t.code == code)
            return t.name;
    return nullptr;
}

// prefix is written only on a match, so a caller that reads it regardless has to set it
// beforehand, as attribute_start does.
const char *WbxmlStandIn_AttributeName(int32_t page, int32_t code, const char **prefix)
{
    if (page != 0)
        return nullptr;
    for (const AttrToken &a : kAttributes)
        if (a.code == code) {
            *prefix = a.prefix;
            return a.name;
        }
    return nullptr;
}

const char *WbxmlStandIn_AttributeValue(int32_t page, int32_t code)
{
    if (page != 0)
        return nullptr;
    for (const TagToken &v : kValues)
        if (v.code == code)
            return v.name;
    return nullptr;
}

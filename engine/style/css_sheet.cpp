// css_sheet.cpp: reading a style sheet: statements, at-rules, media lists,
// selectors and declaration blocks, with recovery from malformed text.
//
// Recovery: a ruleset is dropped whole when any of its selectors is
// invalid; an invalid selector leaves the cursor at the next "," "{" or
// "}" so that the declaration block is still consumed. Declarations that
// cannot be read are skipped to the next ";" or "}". Whatever the text,
// every statement either consumes text or passes one byte, so a parse
// always reaches the end.
#include "engine/style/css_sheet.h"
#include "engine/base/status.h"

#include "engine/core/content_registry.h"
#include "engine/style/css_context.h"
#include "engine/style/css_values.h"

namespace {

// Row ids of the at-rule table. parse_at_rule switches on them and Css_AcceptAtKeyword takes them
// as rows, so they must agree with that table.
enum : int32_t { AT_IMPORT = 0, AT_PAGE = 1, AT_MEDIA = 2, AT_FONT_FACE = 3, AT_CHARSET = 4 };
// Row ids of the pseudo table. They also serve as bit numbers in the 32-bit pseudo_mask: id 9 is
// tested as 1u << 9.
enum : int32_t { PSEUDO_FIRST_LETTER = 9, PSEUDO_FIRST_LINE = 10, PSEUDO_LANG = 6 };
// Media rules nest at most this deep; deeper blocks are skipped whole.
enum : int32_t { MAX_MEDIA_DEPTH = 16 };

// Tests for zero or less, since a cursor whose remaining count has gone negative is also at the
// end.
inline bool at_end(const CssParser *p) { return p->cursor.remaining <= 0; }
// Peeking is not neutral: Css_Skip passes comments before it looks, so the cursor may move. The
// result is 0 at the end of the text, which is why callers pair it with at_end, asked after the
// peek so that a comment running to the end is noticed.
inline uint8_t next_byte(CssParser *p) { return (uint8_t)Css_Skip(p, CSS_SKIP_PEEK, nullptr, 0, 0); }
inline void set_error(CssParser *p) { p->state |= CSS_STATE_ERROR; }

// Consumes significant items (strings, URLs, escapes and multi-byte
// characters whole) until one of stops is next (not consumed) or the text
// ends.
void skip_until(CssParser *p, const char *stops)
{
    // Stops inside comments, strings, URLs and escapes do not count, because those are passed as
    // whole items. With stops ";}" the text 'a ";" b; c' ends at the second semicolon.
    for (;;) {
        uint8_t b = next_byte(p);
        if (at_end(p))
            return;
        for (const char *s = stops; *s; s++)
            if (b == (uint8_t)*s)
                return;
        Css_ConsumeSignificant(p, 1);
    }
}

// A field of the specificity word grows by one, saturating at 255 so that
// it never spills into the field above (the cascade level at the top).
uint32_t add_specificity(uint32_t word, uint32_t unit)
{
    // The unit must be the lowest bit of an eight-bit field. With unit 0x100, 0x1ff00 / 0x100 is
    // 0x1ff, whose low byte is 0xff, so the word stays as it is; 0x1fe00 becomes 0x1ff00.
    return ((word / unit) & 0xff) == 0xff ? word : word + unit;
}

// ---- Media lists ----

// A media list up to term (";" or "{", not consumed). Returns 1 valid
// with the medium bits in *bits, 0 invalid.
int parse_media_list(CssParser *p, uint8_t term, uint32_t *bits)
{
    *bits = 0;
    Css_SkipSpace(p);
    // An empty list at the end of the text counts as valid with no bits; the caller then finds its
    // terminator missing.
    if (at_end(p))
        return 1;
    int valid = 1;
    for (;;) {
        Css_SkipSpace(p);
        // Remembered to tell an unknown word from no word at all. An unknown medium is passed over
        // and leaves the list valid, while an entry where nothing could be read, as after the
        // comma in "x, {", makes it invalid.
        CssCursor before = p->cursor;
        CssToken name;
        const KeywordRow *row = nullptr;
        if (Css_ReadIdent(p, &name))
            row = Css_FindName(CSS_TABLE_MEDIUM, name.text, name.length);
        if (p->cursor.position == before.position) {
            set_error(p);
            valid = 0;
        }
        Css_SkipSpace(p);
        uint8_t b = next_byte(p);
        // A medium counts only when a comma or the terminator follows directly. If a known name is
        // followed by more words, its bit is not added and the rest of the entry is skipped below.
        if (row && !at_end(p) && (b == ',' || b == term)) {
            *bits |= 1u << row->id;
            if (b == term)
                return valid;
            Css_AcceptChar(p, ',');
            continue;
        }
        // Resynchronises at the next entry. Running out of text here is an error, since the
        // terminator was never found.
        char stops[3] = {',', (char)term, 0};
        skip_until(p, stops);
        if (at_end(p)) {
            set_error(p);
            return 0;
        }
        if (next_byte(p) == term)
            return valid;
        Css_AcceptChar(p, ',');
    }
}

// ---- Statements ----

struct SheetContext {
    CssSheetRecord *sheet;
    int32_t depth;             // media rules around the statement
};

// Declared ahead because parse_media calls both, and parse_at_rule calls parse_media in turn. With
// apply false the text is consumed in the same way but no rule is filed.
void parse_ruleset(CssParser *p, bool apply);
void parse_at_rule(CssParser *p, SheetContext *ctx, bool apply, bool act_on_imports);

// Consumes a declaration block whose contents are not kept. Going through the normal block parser
// gives the same recovery and error bit as for a ruleset, and the declarations it built are freed
// at once.
void free_block(CssParser *p)
{
    CssDeclaration *list = nullptr;
    Css_ParseDeclarationBlock(p, &list);
    CssRuleStore_FreeDeclarations(&p->store, list);
}

// Reads the statement only to get past it: the quoted name is not stored or used. Without a
// string, or without the closing semicolon, the rest of the statement is skipped.
void parse_charset(CssParser *p)
{
    Css_SkipSpace(p);
    CssToken name;
    if (Css_ReadString(p, &name)) {
        Css_SkipSpace(p);
        if (!Css_AcceptChar(p, ';')) {
            set_error(p);
            Css_SkipStatement(p);
        }
        return;
    }
    Css_SkipStatement(p);
}

// An import's URL is loaded when the sheet's imports are acted on, the
// media list is valid and the URL is not already on the chain of sheets
// that imports this one.
void parse_import(CssParser *p, SheetContext *ctx, bool act)
{
    Css_SkipSpace(p);
    CssToken url;
    if (!Css_ReadString(p, &url) && !Css_ReadUrl(p, &url)) {
        Css_SkipStatement(p);
        return;
    }
    // Bit 0 is the medium mask when no list follows the URL. parse_media treats the same bit as
    // matching every display.
    uint32_t media = 1;
    int valid = 1;
    Css_SkipSpace(p);
    if (next_byte(p) != ';')
        valid = parse_media_list(p, ';', &media);
    // The statement is consumed to its end before deciding whether to load, so the cursor ends up
    // in the same place on the imports pass and on the ordinary pass.
    if (!Css_Skip(p, CSS_SKIP_SPACE_EAT, nullptr, ';', 0)) {
        set_error(p);
        Css_SkipStatement(p);
    }
    CssSheetRecord *sheet = ctx->sheet;
    CssOwner *owner = p->owner;
    // Only a sheet parsed for its imports loads anything; an owner without the callback has
    // nowhere to send the request.
    if (!act || !valid || !sheet || !owner || !owner->upsert_pending_node)
        return;
    Atom resolved = Css_UrlToken(p, &url);
    if (!resolved)
        return;
    // Walks from this sheet's node up through its parents. Without this stop, a sheet that imports
    // itself, directly or through others, would be requested again and again. Atoms are compared
    // by identity, not by text.
    for (CssPendingNode *node = sheet->node; node; node = node->parent)
        if (node->url == resolved)
            return;
    // The position is the URL's offset in the sheet text. A token may also lie in the parser's
    // scratch string, where a subtraction would be meaningless, so 0 is given then.
    int64_t position = url.text >= sheet->text && url.text <= sheet->text + sheet->length
                           ? url.text - sheet->text
                           : 0;
    owner->upsert_pending_node(owner, sheet->node, (int32_t)position, resolved, media, 0,
                               sheet->node_word);
}

// Parses the list, decides whether the block applies, then parses the statements inside either
// way. A block that does not apply must still be read so that its closing brace is found.
void parse_media(CssParser *p, SheetContext *ctx, bool apply)
{
    Css_SkipSpace(p);
    uint32_t bits = 0;
    int valid = 0;
    // A missing media list leaves valid at 0, so the block is read but its rules are dropped.
    if (next_byte(p) == '{' && !at_end(p))
        set_error(p);
    else
        valid = parse_media_list(p, '{', &bits);
    // The sheet gathers the media named by all its rules, including those that do not apply to the
    // present display.
    if (ctx->sheet)
        ctx->sheet->media |= bits;
    if (!Css_AcceptChar(p, '{')) {
        set_error(p);
        Css_SkipStatement(p);
        return;
    }
    // Without an owner the display is bit 0, which lets every valid list apply.
    uint32_t display = p->owner ? p->owner->media_bits : 1;
    // Bit 0 on either side matches everything. With display 2, a list of 4 fails both tests and is
    // dropped, a list of 6 shares bit 1, and a list of 1 applies through bit 0. With display 1 any
    // valid list applies.
    bool applies = apply && valid && ((bits & display) || ((bits | display) & 1));
    // Nested blocks recurse through parse_at_rule, so this limit bounds the stack that a sheet can
    // use.
    if (ctx->depth >= MAX_MEDIA_DEPTH) {
        // Too deep: the block is passed over as one statement.
        int32_t level = 1;
        // The level starts at 1 because the opening brace is already consumed. Braces inside
        // strings and URLs are not counted, as those are passed whole.
        while (level > 0) {
            uint8_t b = Css_ConsumeSignificant(p, 1);
            // A zero byte alone does not prove the end, so at_end is asked as well.
            if (!b && at_end(p)) {
                set_error(p);
                return;
            }
            level += b == '{' ? 1 : b == '}' ? -1 : 0;
        }
        return;
    }
    ctx->depth++;
    for (;;) {
        Css_SkipMarkupDelimiters(p);
        if (at_end(p)) {
            set_error(p);
            break;
        }
        if (Css_AcceptChar(p, '}'))
            break;
        const char *before = p->cursor.position;
        // Nested statements inherit the result of this list, so an inner media rule cannot apply
        // inside an outer one that does not. Imports here are consumed but not loaded.
        if (next_byte(p) == '@')
            parse_at_rule(p, ctx, applies, false);
        else
            parse_ruleset(p, applies);
        // Guarantees progress: if neither parser moved the cursor, one item is passed, since the
        // loop would otherwise repeat forever at the same place.
        if (p->cursor.position == before)
            Css_ConsumeSignificant(p, 0);
    }
    ctx->depth--;
}

// Reads the optional page name and one pseudo, then consumes the block without keeping it.
void parse_page(CssParser *p)
{
    Css_SkipSpace(p);
    CssToken name;
    Css_ReadIdent(p, &name);
    p->specificity = p->level << CSS_SPEC_LEVEL_SHIFT;
    // Css_ParseDeclaration reads this mask, so bits left by the previous ruleset would wrongly
    // restrict the properties accepted here.
    p->pseudo_mask = 0;
    if (Css_AcceptChar(p, ':')) {
        const KeywordRow *row = nullptr;
        if (Css_ReadIdent(p, &name))
            row = Css_FindName(CSS_TABLE_PSEUDO, name.text, name.length);
        // Pseudo rows begin with their KeywordRow, which makes this cast valid. Pseudos of other
        // kinds set the error bit, but the block is still consumed.
        if (row && ((const CssPseudoRow *)row)->kind == CSS_PSEUDO_KIND_PAGE)
            p->pseudo_mask |= 1u << row->id;
        else
            set_error(p);
    }
    free_block(p);
}

void parse_at_rule(CssParser *p, SheetContext *ctx, bool apply, bool act_on_imports)
{
    Css_AcceptChar(p, '@');
    CssToken name;
    const KeywordRow *row = nullptr;
    if (Css_ReadIdent(p, &name))
        row = Css_FindName(CSS_TABLE_AT_RULE, name.text, name.length);
    // An unknown or unreadable name gives -1 and falls to the default, which skips the whole
    // statement including any block.
    switch (row ? row->id : -1) {
    case AT_CHARSET:
        parse_charset(p);
        break;
    case AT_IMPORT:
        parse_import(p, ctx, act_on_imports);
        break;
    case AT_MEDIA:
        parse_media(p, ctx, apply);
        break;
    case AT_PAGE:
        parse_page(p);
        break;
    case AT_FONT_FACE:
        Css_SkipSpace(p);
        // Clears the pseudos of an earlier selector, which Css_ParseDeclaration would otherwise
        // apply to this block.
        p->pseudo_mask = 0;
        free_block(p);
        break;
    default:
        Css_SkipStatement(p);
    }
}

// Files every selector of the list with the declarations; what could not
// be filed is freed.
void file_ruleset(CssParser *p, CssSelector *list, CssDeclaration *declarations)
{
    // The last rule filed, handed to the next call to tie the rules of one ruleset together. It
    // also records whether anything was filed at all.
    CssRuleRef *previous = nullptr;
    while (list) {
        CssSelector *selector = list;
        list = list->next;
        // Detached first, because Css_FreeSelectors frees a whole list and a failed filing must
        // cost only this selector.
        selector->next = nullptr;
        // The chain starts with the rightmost compound, the one that matches the element itself,
        // so the bucket is chosen from it: for "ul li" that is li.
        CssCompound *subject = selector->chain;
        CssRuleRef *ref = Css_AddRuleToBucket(p, selector, declarations, subject->element,
                                              Css_BucketKey(subject), previous);
        if (ref)
            previous = ref;
        else
            Css_FreeSelectors(&p->store, selector);
    }
    // All filed rules share the one declaration list. It may be freed here only when no rule
    // refers to it.
    if (!previous)
        CssRuleStore_FreeDeclarations(&p->store, declarations);
}

// Reads selectors, then the block, and files them together. The block is read even after invalid
// selectors so that the next statement starts in the right place; only running out of memory (-6)
// leaves it unread.
void parse_ruleset(CssParser *p, bool apply)
{
    const char *start = p->cursor.position;
    p->state &= ~CSS_STATE_ERROR;
    CssSelector *selectors = nullptr;
    int status = Css_ParseSelectorList(p, &selectors);
    CssDeclaration *declarations = nullptr;
    if (status != -6)
        Css_ParseDeclarationBlock(p, &declarations);
    bool filed = false;
    // Needs both parts: "p {}" yields no declarations, so its selectors are freed and no rule is
    // made. In the other branch either pointer may be null.
    if (apply && selectors && declarations) {
        file_ruleset(p, selectors, declarations);
        filed = true;
    } else {
        Css_FreeSelectors(&p->store, selectors);
        CssRuleStore_FreeDeclarations(&p->store, declarations);
    }
    // A stray "}" gets this far: the selector parser stops in front of it, no block follows, and
    // nothing has moved. The loop below then consumes it.
    if (filed || p->cursor.position != start)
        return;
    // Nothing moved: pass the text up to and including the next ";", ">",
    // "}", blank or control character, or at least one byte.
    while (!at_end(p)) {
        uint8_t b = Css_ConsumeSignificant(p, 1);
        if (b == ';' || b == '>' || b == '}' || Char_Is(b, CC_SPACE_OR_CONTROL))
            break;
    }
}

// ---- Selectors ----

// The bit of a compound's element in an ancestor mask.
uint32_t element_bit(const CssCompound *c)
{
    // A compound without an element name can stand for any element, so it sets every bit.
    if (!c->element)
        return 0xffffffffu;
    // The kind tells what the element pointer refers to: an atom for XML names, a keyword row
    // otherwise. Different names can share a bit: ids 3 and 35 both give bit 3, so a set bit
    // narrows the choice but does not identify an element.
    if (c->kind == CSS_COMPOUND_XML)
        return 1u << (((const AtomRecord *)((Atom)c->element)->block)->hash % 32);
    return 1u << (((const KeywordRow *)c->element)->id % 32);
}

// The shape flags a compound gives as the subject or as another compound.
uint32_t shape_bits(uint16_t flags, bool subject)
{
    uint32_t bits = 0;
    if (flags & CSS_COMPOUND_HAS_ID)
        bits |= subject ? (uint32_t)CSS_SHAPE_SUBJECT_ID : (uint32_t)CSS_SHAPE_OTHER_ID;
    if (flags & CSS_COMPOUND_HAS_CLASS)
        bits |= subject ? (uint32_t)CSS_SHAPE_SUBJECT_CLASS : (uint32_t)CSS_SHAPE_OTHER_CLASS;
    return bits;
}

// Attribute selector after "[": 1 with the item filled, 0 invalid, -6.
int parse_attribute(CssParser *p, CssSelectorItem *item)
{
    Css_SkipSpace(p);
    CssToken name;
    if (!Css_ReadIdent(p, &name))
        return 0;
    Css_SkipSpace(p);
    static const struct { const char *op; uint32_t type; } kOps[] = {
        {"=", CSS_ITEM_ATTR_EQUALS}, {"~=", CSS_ITEM_ATTR_INCLUDES}, {"|=", CSS_ITEM_ATTR_DASH},
        {"]", CSS_ITEM_ATTR}, {"^=", CSS_ITEM_ATTR_PREFIX}, {"$=", CSS_ITEM_ATTR_SUFFIX},
        {"*=", CSS_ITEM_ATTR_SUBSTRING}};
    item->type = CSS_ITEM_NONE;
    // No literal here is the beginning of another, so the order does not matter. "]" stands among
    // the operators for the bare form "[name]", which is then complete.
    for (const auto &op : kOps)
        if (Css_AcceptLiteral(p, op.op, Str_Length(op.op))) {
            item->type = op.type;
            break;
        }
    if (item->type == CSS_ITEM_NONE)
        return 0;
    // Pooled before the value is read, because the name may lie in the scratch string, which the
    // next token overwrites.
    if (!Css_PoolToken(p, &name, &item->name))
        return ST_NO_MEMORY;
    if (item->type == CSS_ITEM_ATTR)
        return 1;
    Css_SkipSpace(p);
    CssToken value;
    if (!Css_ReadIdent(p, &value) && !Css_ReadString(p, &value))
        return 0;
    if (!Css_PoolToken(p, &value, &item->value))
        return ST_NO_MEMORY;
    return Css_Skip(p, CSS_SKIP_SPACE_EAT, nullptr, ']', 0) ? 1 : 0;
}

// Pseudo after ":": 1 with the item filled, 0 invalid, -6.
int parse_pseudo(CssParser *p, CssSelectorItem *item, bool *pseudo_element)
{
    bool doubled = Css_AcceptChar(p, ':');
    // Called only for its side effect of passing comments; the answer is not needed.
    Css_Skip(p, CSS_SKIP_MORE, nullptr, 0, 0);
    CssToken name;
    if (!Css_ReadIdent(p, &name))
        return 0;
    const CssPseudoRow *row = (const CssPseudoRow *)Css_FindName(CSS_TABLE_PSEUDO, name.text,
                                                                 name.length);
    // Pseudo-elements are accepted with one colon or two, other pseudos with one only.
    if (!row || (doubled && row->kind != CSS_PSEUDO_KIND_ELEMENT))
        return 0;
    *pseudo_element = row->kind == CSS_PSEUDO_KIND_ELEMENT;
    // Collected over all compounds of the selector and later copied into its record.
    p->pseudo_mask |= 1u << row->key.id;
    item->type = CSS_ITEM_PSEUDO;
    item->row = row->key.id;
    // Without a parenthesis the item stays a plain CSS_ITEM_PSEUDO.
    if (row->key.id == PSEUDO_LANG && Css_AcceptChar(p, '(')) {
        Css_SkipSpace(p);
        CssToken argument;
        if (!Css_ReadIdent(p, &argument))
            return 0;
        if (!Css_PoolToken(p, &argument, &item->value))
            return ST_NO_MEMORY;
        if (!Css_Skip(p, CSS_SKIP_SPACE_EAT, nullptr, ')', 0))
            return 0;
        item->type = CSS_ITEM_LANG;
    }
    return 1;
}

// One item at "#", ".", "[" or ":": 1 added, 0 invalid, -6.
int parse_item(CssParser *p, CssCompound *compound, uint8_t b, bool *after_pseudo_element,
               uint32_t *specificity)
{
    CssSelectorItem *item = CssRuleStore_NewItem(&p->store);
    if (!item)
        return ST_NO_MEMORY;
    // Items are put in front, so a compound lists them in reverse of the text.
    item->next = compound->items;
    compound->items = item;   // freed with the compound whatever happens
    Css_AcceptChar(p, b);
    int status = 1;
    bool pseudo_element = false;
    CssToken name;
    switch (b) {
    case '#':
    case '.':
        if (b == '.')
            Css_Skip(p, CSS_SKIP_MORE, nullptr, 0, 0);
        if (!Css_ReadIdent(p, &name))
            return 0;
        item->type = b == '#' ? CSS_ITEM_ID : CSS_ITEM_CLASS;
        // Gives both an atom and pooled text, folded to lower case when the scanner options ask
        // for it.
        item->atom = Css_InternToken(p, &name, &item->name);
        if (!item->atom)
            return ST_NO_MEMORY;
        compound->flags |= b == '#' ? CSS_COMPOUND_HAS_ID : CSS_COMPOUND_HAS_CLASS;
        break;
    case '[':
        status = parse_attribute(p, item);
        break;
    default:
        status = parse_pseudo(p, item, &pseudo_element);
    }
    if (status != 1)
        return status;
    // Nothing may follow a pseudo-element within a compound. The check comes after the item is
    // parsed, so that its text is consumed even though it is refused.
    if (*after_pseudo_element)
        return 0;
    *after_pseudo_element = pseudo_element;
    *specificity = add_specificity(*specificity, item->type == CSS_ITEM_ID ? CSS_SPEC_ID
                                                                           : CSS_SPEC_CLASS);
    return 1;
}

// The element name of a compound: 1 named, 0 none there, -1 refused, -6.
int parse_element(CssParser *p, CssCompound *compound)
{
    CssToken name;
    if (!Css_ReadIdent(p, &name))
        return 0;
    // XML names are taken as they stand, without a table lookup. For other names, one that is not
    // found or that the element hook vetoes gives -1, which makes the selector invalid.
    if (compound->kind == CSS_COMPOUND_XML) {
        compound->element = Css_AtomToken(p, &name);
        return compound->element ? 1 : -6;
    }
    const KeywordRow *row = Css_FindElementName(p, name.text, name.length);
    const CssConfig *config = p->config;
    if (row && config && config->element_hook &&
        !config->element_hook(p, name.text, name.length))
        row = nullptr;
    if (!row)
        return -1;
    compound->element = row;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- interface

void Css_SkipStatement(CssParser *parser)
{
    int32_t depth = 0;
    for (;;) {
        next_byte(parser);
        if (at_end(parser)) {
            set_error(parser);
            return;
        }
        uint8_t b = Css_ConsumeSignificant(parser, 1);
        if (b == ';' && depth == 0)
            return;
        if (b == '{')
            depth++;
        else if (b == '}' && depth > 0 && --depth == 0)
            return;
    }
}

// Takes an optional leading charset rule, then the leading imports, then all other statements. A
// sheet marked imports_only stops after the imports, and in any other sheet imports are consumed
// without loading. The result is 0 in every case; malformed text shows only in the error bit.
int Css_ParseSheet(CssParser *parser, CssSheetRecord *sheet)
{
    SheetContext ctx = {sheet, 0};
    bool act = sheet && sheet->imports_only;
    Css_SkipSpace(parser);
    if (Css_AcceptAtKeyword(parser, AT_CHARSET))
        parse_charset(parser);
    for (;;) {
        Css_SkipMarkupDelimiters(parser);
        if (!Css_AcceptAtKeyword(parser, AT_IMPORT))
            break;
        parse_import(parser, &ctx, act);
    }
    if (act)
        return 0;
    while (!at_end(parser)) {
        Css_SkipMarkupDelimiters(parser);
        if (at_end(parser))
            break;
        const char *before = parser->cursor.position;
        // An import met from here on is consumed but not loaded, because only those before every
        // other statement count.
        if (next_byte(parser) == '@')
            parse_at_rule(parser, &ctx, true, false);
        else
            parse_ruleset(parser, true);
        if (parser->cursor.position == before)
            Css_ConsumeSignificant(parser, 0);
    }
    return 0;
}

// Returns 0 with the list, -1 when a selector was invalid, or ST_NO_MEMORY; the list is handed out
// only on 0. Parsing goes on after an invalid selector so that the cursor reaches the block.
int Css_ParseSelectorList(CssParser *parser, CssSelector **out_list)
{
    *out_list = nullptr;
    CssSelector *list = nullptr;
    bool invalid = false;
    for (;;) {
        // Each selector starts afresh with only the cascade level in the top field, and
        // Css_ParseSelector adds its counts below it.
        parser->specificity = parser->level << CSS_SPEC_LEVEL_SHIFT;
        parser->pseudo_mask = 0;
        uint32_t ancestors = 0, shape = 0;
        CssCompound *chain = nullptr;
        int status = Css_ParseSelector(parser, &ancestors, 0, &chain, &shape);
        if (status == -6) {
            Css_FreeSelectors(&parser->store, list);
            return ST_NO_MEMORY;
        }
        if (status < 0) {
            invalid = true;
        } else if (chain) {
            const CssConfig *config = parser->config;
            // The hook can refuse a selector that is well formed. The rest of the list is then
            // passed over, but selectors already read stay valid.
            if (config && config->selector_hook &&
                !config->selector_hook(&parser->store, parser->level, chain)) {
                Css_FreeCompounds(&parser->store, chain);
                skip_until(parser, "{}");
                break;
            }
            CssSelector *selector = CssRuleStore_NewSelector(&parser->store);
            if (!selector) {
                Css_FreeCompounds(&parser->store, chain);
                Css_FreeSelectors(&parser->store, list);
                return ST_NO_MEMORY;
            }
            selector->specificity = parser->specificity;
            selector->pseudo_mask = parser->pseudo_mask;
            selector->ancestor_mask = ancestors;
            selector->shape = shape;
            selector->chain = chain;
            // Put in front, so the list runs backwards: "h1, p" gives p, then h1.
            selector->next = list;
            list = selector;
        }
        if (!Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ',', 0))
            break;
    }
    if (invalid) {
        Css_FreeSelectors(&parser->store, list);
        return -1;
    }
    *out_list = list;
    return 0;
}

// Builds the chain from right to left: for "ul > li" it is li, then ul, and ul carries the child
// combinator. Returns 0 with the chain, which the caller then owns; on failure the chain is freed
// here and *out_chain stays null.
int Css_ParseSelector(CssParser *parser, uint32_t *ancestor_mask, uint32_t start_mask,
                      CssCompound **out_chain, uint32_t *shape)
{
    *ancestor_mask = start_mask;
    *out_chain = nullptr;
    *shape = 0;
    CssRuleStore *store = &parser->store;
    CssCompound *chain = nullptr;
    uint8_t kind = (parser->state & CSS_STATE_XML_NAMES) ? CSS_COMPOUND_XML : CSS_COMPOUND_HTML;
    int status = 0;
    Css_SkipSpace(parser);
    for (;;) {
        CssCompound *compound = CssRuleStore_NewCompound(store);
        if (!compound) {
            status = -6;
            break;
        }
        compound->kind = kind;
        compound->next = chain;
        chain = compound;   // freed with the chain on failure
        const char *start = parser->cursor.position;
        bool any = Css_AcceptChar(parser, '*');
        if (!any) {
            int named = parse_element(parser, compound);
            if (named < 0) {
                status = named;
                break;
            }
            if (named)
                parser->specificity = add_specificity(parser->specificity, CSS_SPEC_ELEMENT);
        }
        bool after_pseudo_element = false;
        bool item_failed = false;
        for (;;) {
            uint8_t b = next_byte(parser);
            if (at_end(parser) || !(b == '#' || b == '.' || b == '[' || b == ':'))
                break;
            int item = parse_item(parser, compound, b, &after_pseudo_element,
                                  &parser->specificity);
            if (item == -6) {
                status = -6;
                break;
            }
            // A bad item does not end the loop at once: the items after it are still consumed, and
            // the selector is rejected afterwards.
            if (!item) {
                item_failed = true;
                if (parser->cursor.position == start)
                    break;
            }
        }
        if (status == -6)
            break;
        // A compound needs a name, "*" or at least one item. This also rejects a combinator with
        // nothing after it, as in "a > {".
        if (item_failed || (!compound->element && !any && !compound->items) || at_end(parser)) {
            status = -1;
            break;
        }
        // The combinator towards the next compound, or the selector's end.
        const char *before_space = parser->cursor.position;
        Css_SkipSpace(parser);
        // White space is itself the descendant combinator, so its presence must be noted before
        // deciding. Before "," "{" "+" or ">" it has no meaning.
        bool spaced = parser->cursor.position != before_space;
        uint8_t b = next_byte(parser);
        if (at_end(parser)) {
            status = -1;
            break;
        }
        if (b == ',' || b == '{') {
            *shape |= shape_bits(compound->flags, true);
            *out_chain = chain;
            return 0;
        }
        uint8_t combinator;
        if (b == '+' || b == '>') {
            Css_AcceptChar(parser, b);
            Css_SkipSpace(parser);
            combinator = b == '+' ? CSS_COMBINATOR_ADJACENT : CSS_COMBINATOR_CHILD;
        } else if (spaced) {
            combinator = CSS_COMBINATOR_DESCENDANT;
        } else {
            status = -1;
            break;
        }
        compound->combinator = combinator;
        *shape |= shape_bits(compound->flags, false);
        // An adjacent compound is a sibling and not an ancestor: "h1 + p" adds nothing to the
        // mask, while "div p" adds the bit of div.
        if (combinator != CSS_COMBINATOR_ADJACENT)
            *ancestor_mask |= element_bit(compound);
    }
    Css_FreeCompounds(store, chain);
    if (status == -6)
        return ST_NO_MEMORY;
    // Invalid: leave the cursor at the next "," or "{" (a "}" ends it too).
    set_error(parser);
    skip_until(parser, ",{}");
    return -1;
}

// Returns 1 when the closing brace was consumed, 0 when the opening one is missing or the text
// ends first. Even on 0 the list may hold declarations, which belong to the caller.
int Css_ParseDeclarationBlock(CssParser *parser, CssDeclaration **list)
{
    Css_SkipSpace(parser);
    if (!Css_AcceptChar(parser, '{')) {
        set_error(parser);
        return 0;
    }
    for (;;) {
        Css_SkipSpace(parser);
        if (at_end(parser)) {
            set_error(parser);
            return 0;
        }
        if (Css_AcceptChar(parser, '}'))
            return 1;
        // Css_ParseDeclaration leaves the semicolon for this test; empty declarations such as ";;"
        // pass here too.
        if (Css_AcceptChar(parser, ';'))
            continue;
        const char *before = parser->cursor.position;
        Css_ParseDeclaration(parser, list);
        if (parser->cursor.position == before)
            Css_ConsumeSignificant(parser, 1);
    }
}

// Looks up the property, checks that it is allowed here and hands the value to a parser. Returns 1
// when something was added; otherwise it skips to the next ";" or "}", which it leaves for the
// block loop.
int Css_ParseDeclaration(CssParser *parser, CssDeclaration **list)
{
    const CssConfig *config = parser->config;
    const CssPropertyRow *row = config && config->lookup_property
                                    ? config->lookup_property(parser)
                                    : Css_LookupProperty(parser);
    // Separates a known property that has no effect here from malformed text: only the latter sets
    // the error bit.
    bool refused_quietly = false;
    int added = 0;
    if (row && Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ':', 0)) {
        uint32_t groups = parser->owner ? parser->owner->group_mask : CSS_GROUP_ALL;
        uint32_t pseudo = parser->pseudo_mask;
        // The property must belong to a media group of the owner, and under a first-line or
        // first-letter pseudo it must carry the matching flag. Without an owner the mask is
        // CSS_GROUP_ALL.
        if (!(row->media_groups & groups) ||
            ((pseudo & (1u << PSEUDO_FIRST_LINE)) && !(row->flags & CSS_PROP_FLAG_FIRST_LINE)) ||
            ((pseudo & (1u << PSEUDO_FIRST_LETTER)) && !(row->flags & CSS_PROP_FLAG_FIRST_LETTER))) {
            refused_quietly = true;
        } else {
            // The configuration may replace the value parser per property; a null entry falls back
            // to the standard one.
            CssValueParserFn parse = config && config->value_parsers
                                         ? config->value_parsers[row->key.id]
                                         : nullptr;
            added = parse ? parse(parser, row, list) : Css_ParsePropertyValue(parser, row, list);
            if (added) {
                Css_SkipSpace(parser);
                return 1;
            }
        }
    }
    if (!refused_quietly)
        set_error(parser);
    skip_until(parser, ";}");
    return 0;
}

// css_fuzz.cpp: the style-sheet parser over random text, in both modes.
//
// Input: a flags byte (bit 0: quirks mode; bit 1: an imports-only pass
// first; bit 2: the text is Shift_JIS), then the sheet. The sheet is
// parsed into a page's parser with its default style; every filed
// selector must have a chain and rule references with declarations and be
// on the key list of its name in a keyed bucket, every pooled name must
// lie in the pool, every order must be in range. The store is then
// cleared, the default style built again and the sheet parsed once more;
// freeing the parser must give back everything.
#include <string>

#include "engine/core/content_registry.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/css_values.h"
#include "fuzz_host.h"

namespace {

int imports;

int record_import(CssOwner *, CssPendingNode *parent, int32_t, Atom url, uint32_t, int32_t, intptr_t)
{
    FUZZ_CHECK(parent && url);
    imports++;
    return 0;
}

void check_pooled(CssParser *parser, CssPooledText text)
{
    FUZZ_CHECK(text.length >= 0 && (int64_t)text.offset + text.length < parser->store.pool_used + 1);
}

// Whether a selector is on a key list (or a loose list), checking on the
// way that the list runs newest first.
bool on_list(const CssSelector *list, const CssSelector *selector)
{
    for (const CssSelector *s = list; s; s = s->key_next) {
        FUZZ_CHECK(!s->key_next || s->key_next->sequence < s->sequence);
        if (s == selector)
            return true;
    }
    return false;
}

// A selector of a keyed bucket is on the key list of its key item or on
// the bucket's loose list.
void check_keyed(CssParser *parser, const CssBucket *bucket, const CssSelector *s)
{
    const CssSelectorItem *key = Css_SelectorKeyItem(bucket, s);
    const CssKeyList *list = nullptr;
    if (key) {
        const char *name = Css_PoolText(parser, key->name);
        list = CssRuleStore_FindKeyList(&parser->store, bucket, name, key->name.length,
                                        Str_HashNoCase(name, key->name.length));
    }
    FUZZ_CHECK(on_list(list ? list->selectors : nullptr, s) || on_list(bucket->loose, s));
}

void check_store(CssParser *parser)
{
    CssRuleStore *store = &parser->store;
    uint32_t position = 0;
    for (auto *bucket = (CssBucket *)GrowHash_Iterate(&store->buckets, &position, nullptr); bucket;
         bucket = (CssBucket *)GrowHash_Iterate(&store->buckets, &position, bucket)) {
        FUZZ_CHECK(CssRuleStore_FindBucket(store, bucket->element, bucket->key) == bucket);
        for (CssSelector *s = bucket->selectors; s; s = s->next) {
            FUZZ_CHECK(s->chain && s->rules);
            FUZZ_CHECK(Css_BucketKey(s->chain) == bucket->key && s->chain->element == bucket->element);
            FUZZ_CHECK(s->sequence > 0 && (!s->next || s->next->sequence < s->sequence));
            if (Css_BucketIsKeyed(bucket))
                check_keyed(parser, bucket, s);
            for (CssCompound *c = s->chain; c; c = c->next)
                for (CssSelectorItem *i = c->items; i; i = i->next) {
                    FUZZ_CHECK(i->type >= CSS_ITEM_ID && i->type <= CSS_ITEM_ATTR_SUBSTRING);
                    if (i->type != CSS_ITEM_PSEUDO && i->type != CSS_ITEM_LANG)
                        check_pooled(parser, i->name);
                }
            for (CssRuleRef *r = s->rules; r; r = r->next) {
                FUZZ_CHECK(r->declarations);
                for (CssDeclaration *d = r->declarations; d; d = d->next)
                    FUZZ_CHECK(d->property && d->order <= (int32_t)CSS_ORDER_MAX &&
                               ((d->flags & CSS_DECL_NO_VALUE) != 0) == (d->value == nullptr));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        std::string text = in.Rest();
        CssConfig config;
        CssConfig_SetDefaults(&config);
        if (!(flags & 1))
            config.options |= CSS_CONFIG_STANDARDS;
        NamespaceRegistry names;
        NamespaceRegistry_Init(&names);
        DocumentTypeRecord html = {};
        html.type = DOCTYPE_HTML;
        html.element_lookup = Html_LookupElement;
        FUZZ_CHECK(NamespaceRegistry_Register(&names, &html));
        CssOwner owner = {};
        CssParser parser;
        owner.parser = &parser;
        owner.media_bits = 1u << 7;
        owner.group_mask = Css_DisplayModeMask(owner.media_bits);
        owner.document_charset = CHARSET_UTF8;
        owner.namespaces = &names;
        owner.upsert_pending_node = record_import;
        if (!CssParser_Init(&parser, &config, &owner))
            return;
        Atom url = Atom_Intern("http://fuzz.test/a.css", 22, 0);
        CssPendingNode node = {nullptr, url};
        CharsetId charset = flags & 4 ? CHARSET_SHIFT_JIS : CHARSET_UTF8;
        for (int round = 0; round < 2 && url; round++) {
            if (round == 1)
                StyleSheetSet_Clear(&parser.store);
            if (!Css_BuildDefaultStyle(&parser))
                break;
            for (int pass = (flags & 2) ? 1 : 0; pass >= 0; pass--) {
                parser.level = CSS_LEVEL_AUTHOR;
                parser.base_url = url;
                CssParser_SetText(&parser, text.data(), (int32_t)text.size(), charset);
                CssSheetRecord sheet = {&node, url, text.data(), (int32_t)text.size(), 0, pass, 0};
                Css_ParseSheet(&parser, &sheet);
                FUZZ_CHECK(parser.cursor.remaining <= 0 || pass == 1);
            }
            check_store(&parser);
        }
        CssParser_Free(&parser);
        Atom_AddRef(url, -1);
    });
    return 0;
}

// layout_stand_in.cpp: the layout view, its services and its records for
// the style calculation tests.
#include "support/layout_stand_in.h"

#include <gtest/gtest.h>

#include "engine/style/css_values.h"

namespace {

// Answers the service calls of the style calculations with values a test sets beforehand, and logs
// or counts many of them for the test to check afterwards. The view's services_context points back
// to the LayoutStandIn, which is how the callbacks reach that shared state. LayoutStandIn_Init
// must succeed first; LayoutStandIn_Add then builds records with their boxes and declared lists,
// and LayoutStandIn_Free releases everything in dependency order. Objects live in deques that only
// grow at the end, so the pointers handed out stay valid while more are added.
LayoutStandIn *of(LayoutStyleView *view)
{
    return (LayoutStandIn *)view->services_context;
}

const char kBase[] = "http://stand.in/";

// A URL as the test wrote it: relative to the stand-in's base.
std::string url_text(const StyleEntry *url)
{
    std::string text = url && url->text ? std::string(Atom_Text(url->text), Atom_Length(url->text)) : std::string();
    return text.compare(0, sizeof kBase - 1, kBase) == 0 ? text.substr(sizeof kBase - 1) : text;
}

// The size is looked up once, when the use is made; a later change to image_sizes does not reach
// existing uses. A URL without an entry keeps -1 for both sides.
StyleImageUse *new_use(LayoutStandIn *s, const std::string &url)
{
    s->images.emplace_back();
    StyleImageUse *use = &s->images.back();
    use->url = url;
    auto size = s->image_sizes.find(url);
    if (size != s->image_sizes.end()) {
        use->width = size->second.first;
        use->height = size->second.second;
    }
    return use;
}

int set_background(LayoutStyleView *view, const StyleEntry *url, void *key, uint32_t attachment,
                   StyleImageUse **out)
{
    LayoutStandIn *s = of(view);
    *out = nullptr;
    // Reuse comes before the budget check, so repeating an image and key succeeds even at budget
    // 0. A null key or a released use never matches, and the attachment is not compared: a reused
    // binding keeps its first one.
    std::string text = url_text(url);
    // The page view finds the use it made for the same image and box.
    for (const StandInBinding &b : s->bindings)
        if (b.url == text && b.key == key && b.key && !b.use->released) {
            *out = b.use;
            return 0;
        }
    if (s->image_budget == 0)
        return -6;
    // Only a positive budget counts down, so -1 stays unlimited. With a budget of 1 the first new
    // use brings it to 0 and the next new one gets -6.
    if (s->image_budget > 0)
        s->image_budget--;
    *out = new_use(s, text);
    s->bindings.push_back(StandInBinding{(*out)->url, key, attachment, *out});
    return 0;
}

// Makes a new use on every call, even for the same URL. Its binding has a null key, so
// set_background never reuses it.
int image_for_style(LayoutStyleView *view, const StyleEntry *url, StyleImageUse **out)
{
    LayoutStandIn *s = of(view);
    *out = nullptr;
    if (s->image_budget == 0)
        return -6;
    if (s->image_budget > 0)
        s->image_budget--;
    *out = new_use(s, url_text(url));
    s->bindings.push_back(StandInBinding{(*out)->url, nullptr, 0, *out});
    return 0;
}

// Only marks the use; its storage stays in images, so a second release can still be detected and
// reported with its URL. Both releases are listed in releases.
void free_image(LayoutStyleView *view, StyleImageUse *use)
{
    EXPECT_FALSE(use->released) << "image use released twice: " << use->url;
    use->released = true;
    of(view)->releases.push_back(use);
}

uint32_t image_size(LayoutStyleView *, StyleImageUse *use, int32_t *width, int32_t *height)
{
    *width = use->width;
    *height = use->height;
    return use->flags;
}

int measure_marker(LayoutStyleView *view, int32_t, int32_t, int32_t, void *, int32_t, StyleImageUse *image,
                   int32_t *width, int32_t *ascent, int32_t *descent)
{
    LayoutStandIn *s = of(view);
    s->marker_measures++;
    *width = s->marker_width;
    *ascent = s->marker_ascent;
    *descent = s->marker_descent;
    // An image of known width replaces the preset size and sits wholly above the baseline: 20 by
    // 12 gives width 20, ascent 12, descent 0. An image of unknown size leaves the defaults 7, 9
    // and 3, yet the result is still 1.
    if (image && image->width >= 0) {
        *width = image->width;
        *ascent = image->height;
        *descent = 0;
    }
    return image != nullptr;
}

void line_extent(LayoutStyleView *view, LayoutBox *, int32_t, int32_t *left, int32_t *right)
{
    *left = of(view)->line_left;
    *right = of(view)->line_right;
}

void vertical_align(LayoutStyleView *view, LayoutBox *, LayoutBox *, ComputedRecord *)
{
    of(view)->vertical_aligns++;
}

// A box the test gave no widths answers -1 for both.
void content_widths(LayoutStyleView *view, LayoutBox *box, int32_t *minimum, int32_t *preferred)
{
    LayoutStandIn *s = of(view);
    auto it = s->content_widths.find(box);
    *minimum = it == s->content_widths.end() ? -1 : it->second.first;
    *preferred = it == s->content_widths.end() ? -1 : it->second.second;
}

void static_position(LayoutStyleView *view, LayoutBox *box, int32_t *x, int32_t *y, void **anchor)
{
    *x = of(view)->static_x;
    *y = of(view)->static_y;
    *anchor = box->parent;
}

void frame_resize(LayoutStyleView *view, LayoutBox *, int32_t width, int32_t height)
{
    of(view)->frame_sizes.emplace_back(width, height);
}

int widget_get(LayoutStyleView *, void *widget, int32_t property, int32_t words[2])
{
    StandInWidget *w = (StandInWidget *)widget;
    // Logged before the property is checked, so requests the widget does not answer show up in
    // calls too.
    w->calls.push_back({property, {}});
    if (property != WIDGET_PROPERTY_SIZE)
        return 0;
    words[0] = w->width;
    words[1] = w->height;
    return 1;
}

int widget_set(LayoutStyleView *, void *widget, int32_t property, const int32_t words[2])
{
    StandInWidget *w = (StandInWidget *)widget;
    // Keeps the words as asked, even when the widget then takes another size. With answer_width
    // 80, a request for 120 is logged as 120 while width becomes 80; height is decided separately.
    w->calls.push_back({property, {words[0], words[1]}});
    switch (property) {
    case WIDGET_PROPERTY_SIZE:
        // A widget may keep a size of its own.
        w->width = w->answer_width >= 0 ? w->answer_width : words[0];
        w->height = w->answer_height >= 0 ? w->answer_height : words[1];
        return 1;
    case WIDGET_PROPERTY_OVERFLOW:
        w->overflow = words[0];
        return 1;
    case WIDGET_PROPERTY_TEXT_ALIGN:
        w->text_align = words[0];
        return 1;
    default:
        return 0;
    }
}

void plugin_set_size(LayoutStyleView *, void *instance, int32_t width, int32_t height)
{
    ((StandInPlugin *)instance)->sizes.emplace_back(width, height);
}

void marquee_start(LayoutStyleView *view, LayoutRecord *)
{
    of(view)->marquee_starts++;
}

// The entries are positional and must follow the field order of LayoutStyleServices.
const LayoutStyleServices kServices = {
    set_background, image_for_style, free_image, image_size, measure_marker, line_extent, vertical_align,
    content_widths, static_position, frame_resize, widget_get, widget_set, plugin_set_size, marquee_start,
};

LayoutBox *new_box(LayoutStandIn *s, LayoutBox *parent, LayoutRecord *record)
{
    s->boxes.emplace_back();
    LayoutBox *box = &s->boxes.back();
    box->parent = parent;
    box->record = record;
    // Only a box with a record counts as an element; outer boxes are made without one and start
    // with no flags.
    box->flags = record ? (uint32_t)BOX_ELEMENT : 0u;
    box->width = box->height = -1;
    box->intrinsic_width = box->intrinsic_height = -1;
    box->foreground = 0;
    box->line0_color = STYLE_TRANSPARENT;
    return box;
}

}  // namespace

bool LayoutStandIn_Init(LayoutStandIn *s)
{
    CssConfig_SetDefaults(&s->config);
    s->config.options |= CSS_CONFIG_STANDARDS;
    if (!StylePageView_Init(&s->page, &s->config)) {
        CssConfig_Free(&s->config);
        return false;
    }
    s->page.parser.level = CSS_LEVEL_AUTHOR;
    s->base = Atom_Intern(kBase, (int32_t)sizeof kBase - 1, 0);
    StandInLayout_Init(&s->computation, &s->page.store);
    s->settings.view_width = 500;
    s->settings.view_height = 400;
    s->settings.marquee_delays[0] = 60;
    s->settings.marquee_delays[1] = 90;
    s->settings.marquee_delays[2] = 150;
    s->settings.percent_heights = 1;
    LayoutStyleContext_Init(&s->context);
    s->services = kServices;
    s->view.style = s->computation.view;
    // From here the view points into s itself, so a LayoutStandIn must not be copied or moved once
    // it is set up.
    s->view.settings = &s->settings;
    s->view.context = &s->context;
    s->view.services = &s->services;
    s->view.services_context = s;
    // On failure ready stays false, so LayoutStandIn_Free does nothing and the page and config
    // have to be freed here.
    if (!ComputedRecordTable_Init(&s->view.records)) {
        StylePageView_Free(&s->page);
        CssConfig_Free(&s->config);
        return false;
    }
    s->ready = true;
    return true;
}

void LayoutStandIn_Free(LayoutStandIn *s)
{
    // Makes the call harmless after a failed Init or a second time.
    if (!s->ready)
        return;
    // Computed records go back before their table is freed, and the count check below then reports
    // any that something still holds.
    for (LayoutBox &box : s->boxes)
        for (ComputedRecord *&slot : box.records)
            ComputedRecord_Release(&s->view, &slot);
    for (LayoutListMarker &marker : s->markers) {
        ComputedRecord_Release(&s->view, &marker.format);
        ComputedRecord_Release(&s->view, &marker.decoration);
    }
    EXPECT_EQ(0, s->view.records.count) << "computed records left";
    ComputedRecordTable_Free(&s->view.records);
    // The style lists and declarations live in stores owned by the page, so they must be released
    // before StylePageView_Free.
    for (LayoutRecord &r : s->records) {
        StyleRef_Release(&r.style.declared, &s->page.store);
        StyleRef_Release(&r.style.computed, &s->page.store);
    }
    for (CssDeclaration *list : s->declarations)
        CssRuleStore_FreeDeclarations(&s->page.parser.store, list);
    StylePageView_Free(&s->page);
    CssConfig_Free(&s->config);
    if (s->base)
        Atom_AddRef(s->base, -1);
    s->ready = false;
}

void LayoutStandIn_Declare(LayoutStandIn *s, LayoutRecord *record, const std::string &block)
{
    // Dropping the old list first is what makes this a replacement rather than an addition.
    StyleRef_Release(&record->style.declared, &s->page.store);
    s->texts.push_back("{" + block + "}");
    s->page.parser.base_url = s->base;
    CssParser_SetText(&s->page.parser, s->texts.back().data(), (int32_t)s->texts.back().size(), CHARSET_UTF8);
    CssDeclaration *list = nullptr;
    Css_ParseDeclarationBlock(&s->page.parser, &list);
    s->declarations.push_back(list);
    std::vector<const CssDeclaration *> ordered;
    // Inserting at the front reverses the parser's list: A, B, C is copied into the builder as C,
    // B, A.
    for (const CssDeclaration *d = list; d; d = d->next)
        ordered.insert(ordered.begin(), d);
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &s->page.store, &record->style.declared, nullptr, STYLE_ORIGIN_LEVEL2));
    // Declarations without a value are skipped, and each entry's origin follows its own important
    // flag.
    for (const CssDeclaration *d : ordered)
        if (d->value)
            Style_CopyEntry(&b, (const StyleEntry *)CssValue_Entry(d->value),
                            d->flags & CSS_DECL_IMPORTANT ? STYLE_ORIGIN_IMPORTANT : STYLE_ORIGIN_LEVEL2);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
}

// Changes the declared list only; the computed style stays as it was until the caller computes it
// again. A failed ASSERT leaves just this function, and the caller carries on.
void LayoutStandIn_SetKeyword(LayoutStandIn *s, LayoutRecord *record, int32_t id, int32_t keyword, uint8_t origin)
{
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &s->page.store, &record->style.declared, nullptr, origin));
    ASSERT_NE(nullptr, Style_Set(&b, id, STYLE_TYPE_KEYWORD, 0, keyword));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
}

LayoutRecord *LayoutStandIn_Add(LayoutStandIn *s, LayoutRecord *parent, int32_t code, const std::string &block)
{
    s->records.emplace_back();
    LayoutRecord *r = &s->records.back();
    r->style.parent = parent ? &parent->style : nullptr;
    r->code = code;
    r->box = new_box(s, parent ? parent->box : nullptr, r);
    // The range test relies on the table codes being consecutive, as does the marquee test below.
    if (code >= CODE_TABLE && code <= CODE_POSITIONED_TABLE) {
        s->tables.emplace_back();
        r->box->table = &s->tables.back();
        r->box->table->width = -1;
    } else if (code == CODE_CELL) {
        s->cells.emplace_back();
        r->box->cell = &s->cells.back();
        r->box->cell->row_height = -1;
        // Climbs from the parent to the nearest ancestor whose box has a table. For a cell in a
        // row in a table, the row has none, so the next step up supplies it; without a table
        // around it, the pointer stays null.
        for (LayoutRecord *up = parent; up && !r->box->cell->table; up = LayoutRecord_Parent(up))
            r->box->cell->table = up->box->table;
    } else if (code == CODE_CAPTION) {
        s->captions.emplace_back();
        r->box->caption = &s->captions.back();
    } else if (code >= CODE_MARQUEE && code <= CODE_MARQUEE_INLINE) {
        s->marquees.emplace_back();
        r->box->marquee = &s->marquees.back();
        LayoutStandIn_AddOuter(s, r);
    }
    // A plain text search over the block: "list-item" in lower case anywhere in it creates the
    // marker, before anything is parsed.
    if (block.find("list-item") != std::string::npos) {
        s->markers.emplace_back();
        r->box->marker = &s->markers.back();
        r->box->flags |= BOX_LIST_ITEM;
    }
    LayoutStandIn_Declare(s, r, block);
    return r;
}

LayoutBox *LayoutStandIn_AddOuter(LayoutStandIn *s, LayoutRecord *record)
{
    // The outer box sits between the record's box and its parent.
    LayoutBox *outer = new_box(s, record->box->parent, nullptr);
    // A box B under P becomes B under outer under P. A marquee already has its outer box from
    // LayoutStandIn_Add, so another call nests a second one inside it, and record->outer then
    // names the newer.
    record->box->parent = outer;
    record->outer = outer;
    return outer;
}

StandInWidget *LayoutStandIn_AddWidget(LayoutStandIn *s, LayoutRecord *record, int32_t width, int32_t height)
{
    s->widgets.emplace_back();
    StandInWidget *w = &s->widgets.back();
    w->width = width;
    w->height = height;
    // content is untyped and the widget services cast it straight to StandInWidget, while
    // plugin_set_size expects a StandInPlugin. A record therefore holds one or the other, and the
    // later call replaces the earlier content.
    record->box->content = w;
    return w;
}

StandInPlugin *LayoutStandIn_AddPlugin(LayoutStandIn *s, LayoutRecord *record)
{
    s->plugins.emplace_back();
    record->box->content = &s->plugins.back();
    return &s->plugins.back();
}

// Reads the computed list, so changes to the declared list do not show until the style is computed
// again.
StyleReader LayoutStandIn_Reader(LayoutStandIn *s, LayoutRecord *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, &s->page.store);
    return reader;
}

// fonts_test.cpp: size steps, family matching, shared font records and
// text measurement of a page view, on the recording display's box fonts.
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_view_ops.h"
#include "engine/widgets/display.h"
#include "engine/widgets/widget_system.h"
#include "support/fonts_frame.h"
#include "support/memory_sweep.h"
#include "support/recording_display.h"
#include "support/test_host.h"

namespace {

// Step -1 names the last entry and -8 the first, so the index is step + 8: step -5 is kSteps[3],
// 11 pixels. Steps below -8 are held at the first entry.
const int32_t kSteps[FONT_SIZE_STEPS] = {7, 9, 10, 11, 12, 14, 18, 24};
// Stands in the maximum field of settings that set no upper limit: the largest int32_t cannot
// lower a size.
const int32_t kNone = 0x7fffffff;

TEST(FontSizes, StepsZoomAndLimits)
{
    struct Case {
        const char *name;
        // The fields run: flags, zoom A, zoom B, minimum, maximum. Zooms are in 256ths, so 256
        // leaves a size alone and 384 is 1.5 times. A zoom without its flag is ignored: "zoom B
        // only" carries 999 for A, yet 12 x 128 / 256 gives 6.
        FontSettings frame;
        // The thousandths stay 0 when the zoomed size is whole. Step -5 at zoom 384 is 11 x 1.5 =
        // 16.5, so size is rounded to 17 and thousandths keeps 16500. The limits apply after the
        // zoom: 14 x 4 = 56 is cut to 40.
        int32_t step, size, thousandths;
    } cases[] = {
        {"no zoom", {0, 256, 256, 0, kNone}, -5, 11, 0},
        {"below the table", {0, 256, 256, 0, kNone}, -12, 7, 0},
        {"zoom A 512 on 12", {FONT_ZOOM_A, 512, 256, 0, kNone}, -4, 24, 0},
        {"zoom A 384 on 11", {FONT_ZOOM_A, 384, 256, 0, kNone}, -5, 17, 16500},
        {"zoom B only", {FONT_ZOOM_B, 999, 128, 0, kNone}, -4, 6, 0},
        {"both zooms", {FONT_ZOOM_A | FONT_ZOOM_B, 512, 384, 0, kNone}, -1, 72, 0},
        {"minimum raises 7 to 9", {0, 256, 256, 9, kNone}, -8, 9, 0},
        {"maximum lowers", {0, 256, 256, 0, 15}, -1, 15, 0},
        {"zoomed below the minimum", {FONT_ZOOM_A, 128, 256, 9, kNone}, -4, 9, 0},
        {"zoomed above the maximum", {FONT_ZOOM_A, 1024, 256, 0, 40}, -3, 40, 0},
        {"zoom 0 gives 1 pixel", {FONT_ZOOM_A, 0, 256, 0, kNone}, -4, 1, 1},
    };
    for (const Case &c : cases) {
        // No row expects -1, so an output that the call leaves unwritten fails the comparison.
        int32_t size = -1, thousandths = -1;
        Font_StepPixelSize(kSteps, &c.frame, c.step, &size, &thousandths);
        EXPECT_EQ(c.size, size) << c.name;
        EXPECT_EQ(c.thousandths, thousandths) << c.name;
    }
    int32_t size, thousandths;
    // A null frame means neither zoom nor limits: step -4 gives the plain table entry.
    Font_StepPixelSize(kSteps, nullptr, -4, &size, &thousandths);
    EXPECT_EQ(12, size);

    struct Back {
        int32_t size, step;
        const FontSettings *frame;
    };
    FontSettings doubled = {FONT_ZOOM_A, 512, 256, 0, kNone};
    // A negative size is already a step and is only held to the table, so -9 becomes -8. A
    // positive size takes the first step at least as large: 13 goes up to 14, step -3. Above the
    // largest entry the answer is 0. The frame's zoom counts first: doubled, 24 is met by entry 12
    // (step -4), and 50 exceeds 2 x 24 = 48.
    Back backs[] = {
        {-9, -8, nullptr}, {-3, -3, nullptr}, {11, -5, nullptr}, {13, -3, nullptr}, {1, -8, nullptr},
        {24, -1, nullptr}, {25, 0, nullptr}, {24, -4, &doubled}, {50, 0, &doubled},
    };
    for (const Back &b : backs)
        EXPECT_EQ(b.step, Font_SizeToStep(kSteps, b.frame, b.size)) << b.size;
    // The reverse direction passes positive sizes through, raises 0 to 1, and sends negative ones
    // through table and zoom: -4 doubled is 2 x 12.
    EXPECT_EQ(1, Font_StepToSize(kSteps, nullptr, 0));
    EXPECT_EQ(17, Font_StepToSize(kSteps, nullptr, 17));
    EXPECT_EQ(24, Font_StepToSize(kSteps, &doubled, -4));
}

// Faces of face word 5 ("Serif" sizes 8-20, then any), general entries.
const uint8_t kItalic[] = {2};
// The numbers after the name are the smallest and largest size, with 0, 0 for no limit, then the
// font class range, where a lower bound of -1 admits any class.
const FontEntry kFaces[] = {
    {5, "Serif", 8, 20, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {5, nullptr, 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {6, "Other", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
};
// Entry 0 has no name and serves as the default when no family fits. Mono takes only classes 1 to
// 2 and an attribute B listed in kItalic, so a request must satisfy both as well as the name.
const FontEntry kGeneral[] = {
    {0, nullptr, 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {0, "Sans", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {0, "Mono", 0, 0, 1, 2, nullptr, 0, kItalic, 1, nullptr, {}, nullptr},
    {0, "Serif", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
};

class FontMatch : public EngineTest {};

TEST_F(FontMatch, FamiliesStrictnessAndTheDefault)
{
    FontList general_only = {nullptr, 0, kGeneral, 4, {}};
    FontList with_faces = {kFaces, 3, kGeneral, 4, {}};
    struct Case {
        const char *name;
        const FontList *list;
        const char *families;   // null: none
        // Checked against the entry's class range and attribute list. A named family that fails
        // either is passed over, and the search goes on with the next name: class 3 skips Mono and
        // lands on Sans.
        uint8_t font_class, attribute_b;
        int32_t size;
        // Selects the entries of kFaces with the same first field. When no name fits there, the
        // choice falls back within that face word by size alone: "Sans" at 12 still gets
        // kFaces[0], while "Serif" at 30 is outside 8 to 20 and gets kFaces[1].
        uint32_t face;
        const FontEntry *want;
    } cases[] = {
        {"quoted then unquoted", &general_only, "\"Nope\", Sans", 0, 0, 12, 0, &kGeneral[1]},
        {"single quotes", &general_only, " 'Mono' ", 1, 2, 12, 0, &kGeneral[2]},
        {"class outside the range", &general_only, "Mono, Sans", 3, 2, 12, 0, &kGeneral[1]},
        {"attribute B not listed", &general_only, "Mono", 1, 1, 12, 0, &kGeneral[0]},
        {"quotes kept inside", &general_only, "'Sans\"", 0, 0, 12, 0, &kGeneral[0]},
        {"no family: the default", &general_only, nullptr, 0, 0, 12, 0, &kGeneral[0]},
        {"no name matches", &general_only, "A,B,,C", 0, 0, 12, 0, &kGeneral[0]},
        {"face entry by family and size", &with_faces, "Serif", 0, 0, 12, 5, &kFaces[0]},
        {"face size out of range", &with_faces, "Serif", 0, 0, 30, 5, &kFaces[1]},
        {"strict never reaches general entries", &with_faces, "Sans", 0, 0, 12, 5, &kFaces[0]},
        {"other face word", &with_faces, "Other", 0, 0, 12, 6, &kFaces[2]},
    };
    for (const Case &c : cases) {
        Atom families = c.families ? Atom_Intern(c.families, (int32_t)std::strlen(c.families), 0) : nullptr;
        // The description says 12 in all rows; the row that asks for 30 shows that the separate
        // size argument decides the range check.
        FontDescription d = {12, 0, 4, 0, c.attribute_b, c.font_class};
        // Compares addresses, so the very entry of the list must come back, not one with equal
        // contents.
        EXPECT_EQ(c.want, FontList_MatchFamilies(c.list, families, &d, c.size, c.face)) << c.name;
        if (families)
            Atom_AddRef(families, -1);
    }
    FontDescription d = {12, 0, 4, 0, 0, 0};
    // With the second argument 1, a list that has face entries but none for word 9 gives null
    // instead of the default.
    EXPECT_EQ(nullptr, FontList_Match(&with_faces, 1, "Sans", 4, &d, 12, 9));
    // A list without face entries is searched through its general entries even with that argument
    // set and an unmatched face word.
    EXPECT_EQ(&kGeneral[1], FontList_Match(&general_only, 1, "Sans", 4, &d, 12, 9));
    // The length bounds the name: 2 makes it "Sa", which must not match "Sans" as a prefix, so the
    // default entry is returned.
    EXPECT_EQ(&kGeneral[0], FontList_Match(&general_only, 0, "Sans", 2, &d, 12, 9));
}

// A frame on a window whose display is the recording display, with a page
// view whose heap holds only the font list.
class PageFonts : public EngineTest {
protected:
    // Must be declared before display and window, which are references into it.
    FontsFrame fonts;
    RecordingDisplay &display = fonts.display;
    BrowserWindow &window = fonts.window;
    // Borrowed from fonts, like view; both are dead once FontsFrame_Free has run.
    DocumentFrame *frame = nullptr;
    PageView *view = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        // A failure here leaves SetUp with view still null, which is what TearDown tests before
        // touching the page's fonts.
        ASSERT_TRUE(FontsFrame_Open(&fonts));
        frame = fonts.frame.get();
        view = fonts.page_view;
    }
    void TearDown() override
    {
        if (view) {
            // The release comes before the counts are compared, and before the frame that holds
            // the view is freed. The comparison holds each test of this fixture to letting go of
            // all display fonts it made.
            PageView_ReleaseFonts(view);
            EXPECT_EQ(display.fonts.made, display.fonts.released);
        }
        FontsFrame_Free(&fonts);
        EngineTest::TearDown();
    }
    // Asks the view for a record; a nonzero thousandths requests a fractional size in place of the
    // description's. The atom reference taken here is dropped again, and the record belongs to the
    // view's list until PageView_ReleaseFonts, so callers free nothing.
    FontRecord *get(const char *family, FontDescription d, int32_t thousandths = 0)
    {
        Atom a = family ? Atom_Intern(family, (int32_t)std::strlen(family), 0) : nullptr;
        FontRecord *r = PageView_GetFont(view, a, &d, thousandths, CHARSET_WINDOWS_1252);
        if (a)
            Atom_AddRef(a, -1);
        return r;
    }
};

TEST_F(PageFonts, EqualRequestsShareARecord)
{
    FontRecord *a = get("Box Sans", {12, 0, 4, 0, 0, 0});
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, get("Box Sans", {12, 0, 4, 0, 0, 0}));
    // The second request was answered from the view's list, so the display was asked for one font
    // only.
    EXPECT_EQ(1, display.fonts.made);
    EXPECT_EQ(12, BoxFont_Size(a->font));
    EXPECT_EQ(BoxFont_Ascent(12), a->metrics[FONT_ASCENT]);
    EXPECT_EQ(12 - BoxFont_Ascent(12), a->metrics[FONT_DESCENT]);
    ASSERT_NE(nullptr, a->widths);
    // A box font makes every character as wide as its size; the first and last entries show that
    // the table spans all 256 byte values.
    EXPECT_EQ(12, a->widths[0]);
    EXPECT_EQ(12, a->widths[255]);

    // Each difference gives a record of its own.
    FontRecord *others[] = {
        get("Box Mono", {12, 0, 4, 0, 0, 0}), get(nullptr, {12, 0, 4, 0, 0, 0}),
        get("Box Sans", {12, 0, 7, 0, 0, 0}), get("Box Sans", {12, 0, 4, 0, 0, 1}),
        get("Box Sans", {12, 0, 4, 0, 0, 0}, 12000),   // fractional 12.000 px is not whole 12 px
    };
    for (FontRecord *r : others) {
        ASSERT_NE(nullptr, r);
        EXPECT_NE(a, r);
    }
    // The flag tells the unit of size: thousandths of a pixel when set, whole pixels when clear.
    // That keeps 12000 and 12 apart as keys.
    EXPECT_EQ(1u, others[4]->fractional);
    EXPECT_EQ(12000, others[4]->size);
    EXPECT_EQ(others[4], get("Box Sans", {12, 0, 4, 0, 0, 0}, 12000));

    // Size 0 counts as 1; a step takes the display's table through the frame's zoom.
    FontRecord *one = get("Box Sans", {0, 0, 4, 0, 0, 0});
    EXPECT_EQ(1, one->size);
    frame->settings[WS_OPTIONS_A] = FONT_ZOOM_A;
    frame->settings[WS_ZOOM] = 384;
    // The display has its own step table: -7 is 10 here, where kSteps has 9. The product 15 is
    // whole, so the record is not fractional.
    FontRecord *step = get("Box Sans", {-7, 0, 4, 0, 0, 0});   // table 10 x 1.5
    EXPECT_EQ(0u, step->fractional);
    EXPECT_EQ(15, step->size);
    frame->settings[WS_ZOOM] = 300;
    FontRecord *fraction = get("Box Sans", {-8, 0, 4, 0, 0, 0});   // 8 x 300 / 256 = 9.375
    EXPECT_EQ(1u, fraction->fractional);
    EXPECT_EQ(9375, fraction->size);
    // The record keeps the exact 9.375 for matching and measuring, while the display font itself
    // is made at a whole size.
    EXPECT_EQ(9, BoxFont_Size(fraction->font));
    std::vector<std::string> made = display.of("create_font");
    EXPECT_EQ((size_t)display.fonts.made, made.size());
    EXPECT_NE(std::string::npos, made[0].find("\"Box Sans\"")) << made[0];
}

// Each allocation of making a font record fails once in turn: the view
// either has no record (and the display's font was let go, which TearDown
// checks) or one that measures as any other.
TEST_F(PageFonts, EachAllocationFailingGivesAWholeRecordOrNone)
{
    // The body runs again for each failing allocation, so it has to end with an empty font list. A
    // record left over would be found by the next round, which would then not go through making
    // one.
    int failures = FailEachAllocation([&] {
        FontRecord *r = get("Box Sans", {12, 0, 4, 0, 0, 0});
        int listed = 0;
        for (void *n = PageList_First(view, view->fonts); n; n = PageList_Next(view, n))
            listed++;
        // A failed request must leave no half-made record in the list, where a later equal request
        // could find it.
        EXPECT_EQ(r ? 1 : 0, listed);
        if (r) {
            EXPECT_EQ(36, PageView_MeasureText(view, r, "abc", 3, CHARSET_WINDOWS_1252, nullptr));
        }
        PageView_ReleaseFonts(view);
    });
    // More than one failure shows that the sweep really reached several allocations of the path.
    EXPECT_GT(failures, 1);
}

TEST_F(PageFonts, TextIsMeasuredByTableAndNegativeEntriesByTheDisplay)
{
    // Set before the font is made, because the width table is filled then; a character listed here
    // gets -1 instead of a width.
    display.fonts.measured = {'W'};
    FontRecord *f = get("Box Sans", {10, 0, 4, 0, 0, 0});
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(-1, f->widths['W']);
    display.log.clear();
    const char text[] = "aWb\xe9W";
    // The table gives 30 for a, b and 0xe9, and the display 10 for each W, 50 in all. The two W
    // are sent in separate calls, as they are not adjacent.
    EXPECT_EQ(50, PageView_MeasureText(view, f, text, 5, CHARSET_WINDOWS_1252, nullptr));
    EXPECT_EQ(std::vector<std::string>({"measure_text 0x1000a \"W\" 1 6", "measure_text 0x1000a \"W\" 1 6"}),
              display.log);

    // Without a table the display measures the whole run.
    display.fonts.width_tables = false;
    // Size 11 forces a new record; size 10 would return the one above, which already has its
    // table.
    FontRecord *g = get("Box Sans", {11, 0, 4, 0, 0, 0});
    ASSERT_EQ(nullptr, g->widths);
    display.log.clear();
    EXPECT_EQ(55, PageView_MeasureText(view, g, text, 5, CHARSET_WINDOWS_1252, nullptr));
    EXPECT_EQ(1u, display.log.size());
}

// A page's fonts enter the widget toolkit's font table of the window
// through the record that WidgetSystem_Init fills: a zoomed window makes
// their scaled twins from the entries, and the page's release lets go of
// both. Without the toolkit (the record empty) nothing is entered and the
// display releases the fonts itself.
TEST_F(PageFonts, FontsEnterTheWindowsTableOnceTheToolkitStarts)
{
    // PageFontTable is global, so the calls found here are put back at the end for later tests.
    PageFontTableCalls saved = PageFontTable;
    auto system = std::make_unique<WidgetSystem>();
    WidgetSystem *slot = system.get();
    WindowView table;
    std::memset((void *)&table, 0, sizeof table);
    ASSERT_EQ(1, WindowView_InitFonts(&table, &display.record, nullptr));
    window.window_view = &table;

    // With the calls emptied the page still gets its font, but the window's table stays at 0
    // elements.
    PageFontTable = PageFontTableCalls{};
    ASSERT_NE(nullptr, get("Box Sans", {12, 0, 4, 0, 0, 0}));
    EXPECT_EQ(0, table.elements.count);
    // Needed before the toolkit starts: otherwise the next equal request would share this record,
    // whose font was not entered in the table.
    PageView_ReleaseFonts(view);
    EXPECT_EQ(display.fonts.made, display.fonts.released);

    ASSERT_EQ(1, WidgetSystem_Init(system.get(), nullptr, &slot));
    FontRecord *a = get("Box Sans", {12, 0, 4, 0, 0, 0});
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, get("Box Sans", {12, 0, 4, 0, 0, 0}));
    // Two requests share one record, and the font is entered once, when the record is made.
    EXPECT_EQ(1, table.elements.count);
    EXPECT_NE(0, Display_FindFontEntry(&table, a->font));
    // 512 is twice the unscaled 256, so the twin of the 12 pixel font has 24.
    table.scale = 512;
    DisplayFont twin = Display_ZoomedFont(&table, a->font);
    EXPECT_NE(a->font, twin);
    EXPECT_EQ(24, BoxFont_Size(twin));
    int32_t released = display.fonts.released;
    PageView_ReleaseFonts(view);
    EXPECT_EQ(0, table.elements.count);
    EXPECT_EQ(released + 2, display.fonts.released);   // the twin and the font

    // The table is a local of this test, so the window must stop pointing at it before TearDown
    // frees the window.
    window.window_view = nullptr;
    WindowView_FreeFonts(&table);
    WidgetSystem_FreeClasses(system.get());
    PageFontTable = saved;
}

// UTF-8 text converted by glibc's iconv.
std::string Convert(const std::string &utf8, const char *to)
{
    // Only for stateless targets such as the two used below: iconv is not called a final time to
    // flush a shift sequence, which a stateful encoding would need.
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE((iconv_t)-1, cd);
    std::string out(utf8.size() * 4, '\0');
    // iconv advances both pointers and lowers left and room as it goes; what remains in room is
    // the unused tail that the resize cuts off.
    char *in = const_cast<char *>(utf8.data()), *o = out.data();
    size_t left = utf8.size(), room = out.size();
    EXPECT_NE((size_t)-1, iconv(cd, &in, &left, &o, &room));
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

TEST_F(PageFonts, MultiByteTextIsMeasuredByCharacters)
{
    // Katakana "so" and the kanji "hyou" have 0x5c ("\") as their Shift_JIS
    // trail byte; half-width katakana are one byte in Shift_JIS, two in EUC-JP.
    const std::string utf8 = "a\xe3\x82\xbd\xe8\xa1\xa8 \xef\xbd\xb1\xe6\x97\xa5\xe6\x9c\xac\\z";
    // Counted in characters, not bytes: the text takes 13 bytes in Shift_JIS and 14 in EUC-JP, yet
    // measures 9 x 10 = 90 in both. Taking trail bytes for characters would give 130 or 140.
    const int32_t chars = 9;
    struct Case {
        const char *iconv_name;
        CharsetId charset;
        std::vector<uint8_t> measured;   // lead bytes sent to the display
        std::vector<std::string> calls;
    } cases[] = {
        {"SHIFT_JIS", CHARSET_SHIFT_JIS, {0x83, 0x95}, {"\"\\x83\\\\\" 2", "\"\\x95\\\\\" 2"}},
        {"EUC-JP", CHARSET_EUC_JP, {0xa5, 0x8e}, {"\"\\xa5\\xbd\" 2", "\"\\x8e\\xb1\" 2"}},
    };
    for (const Case &c : cases) {
        std::string bytes = Convert(utf8, c.iconv_name);
        // Undoes the previous case's lead bytes, so that this first font has a width for every one
        // and the display is not asked.
        display.fonts.measured.clear();
        FontRecord *f = get("Box Sans", {10, 0, 4, 0, 0, (uint8_t)c.charset});
        ASSERT_NE(nullptr, f);
        display.log.clear();
        EXPECT_EQ(chars * 10, PageView_MeasureText(view, f, bytes.data(), (int32_t)bytes.size(), c.charset, nullptr))
            << c.iconv_name;
        EXPECT_TRUE(display.log.empty());

        // Takes effect only for fonts made afterwards, hence the new size 11 below. The display
        // must then receive lead and trail byte together, as a call of 2 bytes.
        display.fonts.measured.insert(c.measured.begin(), c.measured.end());
        FontRecord *m = get("Box Sans", {11, 0, 4, 0, 0, (uint8_t)c.charset});
        display.log.clear();
        EXPECT_EQ(chars * 11, PageView_MeasureText(view, m, bytes.data(), (int32_t)bytes.size(), c.charset, nullptr))
            << c.iconv_name;
        // Stops the test on a different count, since the loop indexes the log by the expected
        // calls.
        ASSERT_EQ(c.calls.size(), display.log.size()) << c.iconv_name;
        for (size_t i = 0; i < c.calls.size(); i++)
            EXPECT_NE(std::string::npos, display.log[i].find(c.calls[i])) << display.log[i];
    }
}

}  // namespace

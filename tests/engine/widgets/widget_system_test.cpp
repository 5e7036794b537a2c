// widget_system_test.cpp: the class table and looks, and widgets: their
// blocks, capture and hover, focus, properties and geometry.
#include <cstring>
#include <vector>

#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

// Builds a real widget system whose first display forwards to a recording host, plus one window
// view to own the widgets. Widget_Create is handed only that view, and reaches the class table
// through its system_slot.
class Widgets : public EngineTest {
protected:
    WidgetSystem system;
    // The owner keeps the address of this pointer, not of the system itself, so it has to live as
    // long as the owner does.
    WidgetSystem *slot = &system;
    RecordingDisplayHost host;
    WindowView owner;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, WidgetSystem_Init(&system, nullptr, &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        // Invalidation reaches the host unchanged.
        system.displays[0].invalidate_rect = host.array.invalidate_rect;
        // The wipe has to come before WindowView_InitFonts and the system_slot assignment, since
        // it would erase what they store in the view.
        std::memset(&owner, 0, sizeof owner);
        ASSERT_EQ(1, WindowView_InitFonts(&owner, &system.displays[0], nullptr));
        owner.system_slot = &slot;
    }
    void TearDown() override
    {
        // Released before the system, because the fonts were set up on the system's own display
        // record.
        WindowView_FreeFonts(&owner);
        WidgetSystem_FreeClasses(&system);
        EngineTest::TearDown();
    }
    // Each call takes a lock of its own and needs one Heap_Unlock to match, even when the pointer
    // is used only inside an expression.
    Widget *lock(WidgetHandle widget) { return (Widget *)Heap_Lock(widget); }
};

TEST_F(Widgets, ClassesInTheirOrderWithTheDefaultLook)
{
    ASSERT_EQ(13u, system.class_count);
    // Indexed by class. Section 7 is shared by classes 0 to 4 and 12, while the other seven
    // classes each have a section to themselves.
    const uint32_t sections[13] = {7, 7, 7, 7, 7, 3, 6, 2, 0, 1, 4, 5, 7};
    for (uint32_t i = 0; i < 13; i++) {
        EXPECT_EQ(i, system.classes[i]->index);
        EXPECT_EQ(sections[i], system.classes[i]->skin_section) << i;
        EXPECT_EQ(i == 12 ? 2u : 1u, system.classes[i]->style) << i;
        EXPECT_NE(nullptr, system.classes[i]->look);
        // Reads the method table as a plain array of WIDGET_METHODS pointers. This holds only
        // while the struct contains nothing but function pointers, and it lets one loop find a
        // slot left empty in any class.
        void *const *methods = (void *const *)&system.classes[i]->methods;
        for (int m = 0; m < WIDGET_METHODS; m++)
            EXPECT_NE(nullptr, methods[m]) << i << " " << m;
    }
    // The entry after the last class is null, so the table can also be walked without the count.
    EXPECT_EQ(nullptr, system.classes[13]);
    const int32_t look[14] = {0, 2, 131, 0, 0xff0000, -1, -1, 1, 1, -1, 0, -1, -1, -1};
    EXPECT_EQ(0, std::memcmp(look, system.look, sizeof look));
    EXPECT_EQ(nullptr, system.file_button_label);
}

TEST_F(Widgets, ApplyLookCopiesFlaggedValuesAndOwnsTheLabel)
{
    // Taken before the label exists. The test frees its own strings and the last ApplyLook drops
    // the system's copy, so the count must come back to this value.
    int64_t handles = HeapHandlesInUse();
    HandleString label = HStr_Create("Browse", 6);
    WidgetLook look = {};
    look.values[LOOK_FOCUS_WIDTH] = 4;
    look.set[LOOK_FOCUS_WIDTH] = 1;
    look.values[LOOK_FOCUS_COLOUR] = 0x123456;   // not flagged
    look.values[LOOK_FILE_BUTTON_LABEL] = (intptr_t)label;
    look.set[LOOK_FILE_BUTTON_LABEL] = 1;
    WidgetSystem_ApplyLook(&system, &look);
    EXPECT_EQ(4, system.look[LOOK_FOCUS_WIDTH]);
    EXPECT_EQ(0xff0000, system.look[LOOK_FOCUS_COLOUR]);
    ASSERT_NE(nullptr, system.file_button_label);
    EXPECT_NE(label, system.file_button_label);   // its own copy
    // The caller's string is freed before the system's is read, so the text below can only come
    // from separate storage and not from a shared block.
    Heap_FreeHandleAndBlock(label);
    EXPECT_STREQ("Browse", (const char *)Heap_Lock(system.file_button_label));
    Heap_Unlock(system.file_button_label);

    // A flagged but empty label means no label: the stored copy is freed and the pointer goes back
    // to null, rather than to a handle on an empty string.
    HandleString empty = HStr_Create("", 0);
    WidgetLook clear = {};
    clear.values[LOOK_FILE_BUTTON_LABEL] = (intptr_t)empty;
    clear.set[LOOK_FILE_BUTTON_LABEL] = 1;
    WidgetSystem_ApplyLook(&system, &clear);
    EXPECT_EQ(nullptr, system.file_button_label);
    Heap_FreeHandleAndBlock(empty);
    // The second look did not flag the width, so the 4 from the first one survives.
    EXPECT_EQ(4, system.look[LOOK_FOCUS_WIDTH]);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

// A create slot that answers 0 makes Widget_Create give up, after which it has to release whatever
// it had allocated for the widget.
int refuse(WidgetHandle) { return 0; }

TEST_F(Widgets, FailedCreationLeavesNothing)
{
    WidgetMethods table = {};
    table.create = refuse;
    WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &table);
    // Counted after the slots are replaced, so that only the three failed creations are measured.
    int64_t handles = HeapHandlesInUse();
    EXPECT_EQ(nullptr, Widget_Create(&owner, CLASS_BUTTON));
    // Valid classes run from 0 to 12, so 13 is the first index past the end and -1 the first below
    // the start. Both must be turned down before the table is indexed.
    EXPECT_EQ(nullptr, Widget_Create(&owner, 13));
    EXPECT_EQ(nullptr, Widget_Create(&owner, -1));
    EXPECT_EQ(handles, HeapHandlesInUse());
    // SetMethods kept every slot the table left 0.
    EXPECT_NE(nullptr, system.classes[CLASS_BUTTON]->methods.resize);
}

TEST_F(Widgets, NewWidgetHeader)
{
    WidgetHandle widget = Widget_Create(&owner, CLASS_SCROLL_BAR);
    ASSERT_NE(nullptr, widget);
    Widget *w = lock(widget);
    EXPECT_EQ(system.classes[CLASS_SCROLL_BAR], w->widget_class);
    EXPECT_EQ(&owner, w->owner);
    // An exact comparison: a new widget is neither visible nor disabled and has no paint pending.
    // Tests that need it shown set WIDGET_VISIBLE themselves.
    EXPECT_EQ(WIDGET_WITH_PARENT, w->flags);
    // The first inset row starts at a real 0, while the third starts at -1, which stands for
    // unset.
    EXPECT_EQ(0, w->insets[0][2]);
    EXPECT_EQ(-1, w->insets[2][3]);
    EXPECT_EQ(-1, w->side_styles[0]);
    // This value marks an unset colour. It has bits above the 24 of an RGB value, so black (0)
    // remains usable as a real colour.
    EXPECT_EQ(0xff000000u, w->colours[5]);
    Heap_Unlock(widget);
    EXPECT_EQ(2, Widget_ClassGroup(widget));
    // The scroll bar stand-in keeps its scroll values.
    WidgetProperty set = {{PROPERTY_SCROLL, 30, 100, 400}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &set));
    // Only the property kind is filled in, so the three scroll values compared below must have
    // come out of the widget.
    WidgetProperty get = {{PROPERTY_SCROLL}};
    EXPECT_EQ(1, Widget_GetProperty(widget, &get));
    EXPECT_EQ(0, std::memcmp(set.words, get.words, sizeof set.words));
    Widget_Destroy(widget);
}

TEST_F(Widgets, DestroyingCaptureAndHover)
{
    WidgetHandle a = Widget_Create(&owner, CLASS_BUTTON), b = Widget_Create(&owner, CLASS_BUTTON),
                 c = Widget_Create(&owner, CLASS_BUTTON);
    ASSERT_TRUE(a && b && c);
    // Destroying b, which holds the capture, hands it back to a and empties previous_capture.
    // Destroying c, which is only hovered, clears hover and must leave a's capture alone.
    owner.previous_capture = a;
    owner.capture = b;
    owner.hover = c;
    Widget_Destroy(b);
    EXPECT_EQ(a, owner.capture);
    EXPECT_EQ(nullptr, owner.previous_capture);
    Widget_Destroy(c);
    EXPECT_EQ(nullptr, owner.hover);
    EXPECT_EQ(a, owner.capture);
    Widget_Destroy(a);
}

// Slots are plain functions without a context, so the calls are gathered in globals, which the
// test clears at the start of each pass.
std::vector<WidgetHandle> focused, blurred;
int blur_answer = 0;
// Answers 5 so that the test can recognise the slot's own result coming back through Widget_Focus,
// as distinct from a plain 1 for success.
int note_focus(WidgetHandle widget) { focused.push_back(widget); return 5; }
int note_blur(WidgetHandle widget) { blurred.push_back(widget); return blur_answer; }

TEST_F(Widgets, FocusMovesBetweenControls)
{
    WidgetMethods table = {};
    table.focus = note_focus;
    table.blur = note_blur;
    WidgetClass_SetMethods(system.classes[CLASS_CHECK_BOX], &table);
    WidgetHandle view = Widget_Create(&owner, CLASS_VIEW);
    WidgetHandle first = Widget_Create(&owner, CLASS_CHECK_BOX), second = Widget_Create(&owner, CLASS_CHECK_BOX);
    ASSERT_TRUE(view && first && second);
    for (WidgetHandle control : {first, second}) {
        Widget *w = lock(control);
        // The parent and the rectangle are what the invalidation reports to the host, so both need
        // values the test can recognise.
        w->parent = view;
        w->flags |= WIDGET_VISIBLE;
        w->rect = {10, 20, 30, 40};
        Heap_Unlock(control);
    }
    // The blur slot's answer decides whether the control losing the focus is redrawn: 0 leaves the
    // host untouched, 1 invalidates that control's rectangle in its parent view.
    for (int answer : {0, 1}) {
        focused.clear();
        blurred.clear();
        host.calls.clear();
        // Written directly instead of calling Widget_Blur, because the second control still holds
        // the focus from the previous pass and its blur slot would add an entry to the list.
        owner.focused_control = nullptr;
        blur_answer = answer;
        EXPECT_EQ(5, Widget_Focus(first));
        EXPECT_EQ(0, Widget_Focus(first));   // already holds it: no slot called
        EXPECT_EQ(1u, focused.size());
        EXPECT_EQ(5, Widget_Focus(second));
        EXPECT_EQ(second, owner.focused_control);
        // One entry only: nothing held the focus when the first control took it, so the only blur
        // comes from the move to the second.
        EXPECT_EQ(std::vector<WidgetHandle>({first}), blurred);
        EXPECT_EQ(0, Widget_HasFocus(first));
        std::vector<HostCall> invalidated = host.of(HOST_SLOT(invalidate_rect));
        if (answer) {
            ASSERT_EQ(1u, invalidated.size());
            EXPECT_EQ(std::vector<intptr_t>({(intptr_t)view, 10, 20, 30, 40}), invalidated[0].words);
        } else {
            EXPECT_TRUE(invalidated.empty());
        }
    }
    // The focus is on the second control, so there is nothing to take from the first and the
    // answer is 0.
    EXPECT_EQ(0, Widget_Blur(first));
    Widget_Destroy(second);   // blurs it
    EXPECT_EQ(nullptr, owner.focused_control);
    Widget_Destroy(first);
    // Destroyed last, since both controls name it as their parent.
    Widget_Destroy(view);
}

int enables = 0;
// Counts the call, then passes it on to the default, so that the WIDGET_DISABLED flag checked
// below really changes.
void note_enable(WidgetHandle widget, int disabled)
{
    enables++;
    Widget_DefaultEnable(widget, disabled);
}

TEST_F(Widgets, PropertiesAndGeometry)
{
    WidgetMethods table = {};
    table.enable = note_enable;
    WidgetClass_SetMethods(system.classes[CLASS_TEXT_FIELD], &table);
    WidgetHandle widget = Widget_Create(&owner, CLASS_TEXT_FIELD);
    ASSERT_NE(nullptr, widget);
    WidgetProperty same = {{PROPERTY_DISABLED, 0}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &same));
    // The field was already enabled, so setting the same value succeeds without calling the enable
    // slot.
    EXPECT_EQ(0, enables);
    WidgetProperty disable = {{PROPERTY_DISABLED, 1}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &disable));
    EXPECT_EQ(1, enables);
    EXPECT_TRUE(lock(widget)->flags & WIDGET_DISABLED);
    Heap_Unlock(widget);
    WidgetProperty unknown = {{99}};
    EXPECT_EQ(0, Widget_SetProperty(widget, &unknown));
    EXPECT_EQ(0, Widget_GetProperty(widget, &unknown));

    // Insets: margins 2 all round, borders 3 on the left, spacing unset.
    Widget *w = lock(widget);
    // Rows 0, 1 and 2 are margins, borders and spacing, with four sides each and the left side at
    // index 3. A side at -1 is unset and adds nothing to the sums.
    for (auto &box : w->insets)
        for (int32_t &side : box)
            side = -1;
    for (int32_t &side : w->insets[0])
        side = 2;
    w->insets[1][3] = 3;
    Heap_Unlock(widget);
    int32_t sums[4];
    Widget_Insets(widget, sums);
    // The left side is 2 of margin plus 3 of border, which makes 5; the other three have only
    // their margin of 2.
    EXPECT_EQ(std::vector<int32_t>({2, 2, 2, 5}), std::vector<int32_t>(sums, sums + 4));
    Widget_DefaultMove(widget, 100, 50);
    WidgetProperty size = {{PROPERTY_SIZE, 20, 10}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &size));
    w = lock(widget);
    // The outer box is 20 by 10 at (100, 50). The content starts at 100 + 5 and 50 + 2, and
    // measures 20 - 5 - 2 = 13 by 10 - 2 - 2 = 6.
    EXPECT_EQ(0, std::memcmp(&w->content, (const Rect[]){{105, 52, 13, 6}}, sizeof(Rect)));
    Heap_Unlock(widget);
    // No room inside the insets: a zero size at the outer position.
    size = {{PROPERTY_SIZE, 6, 3}};
    // The insets need 7 across and 4 down, more than the 6 by 3 on offer. The content must not go
    // negative, nor be pushed outside the widget by the insets.
    EXPECT_EQ(1, Widget_SetProperty(widget, &size));
    w = lock(widget);
    EXPECT_EQ(0, std::memcmp(&w->content, (const Rect[]){{100, 50, 0, 0}}, sizeof(Rect)));
    Heap_Unlock(widget);
    Widget_DefaultMove(widget, 110, 40);
    w = lock(widget);
    EXPECT_EQ(110, w->content.x);
    EXPECT_EQ(40, w->content.y);
    Heap_Unlock(widget);
    WidgetProperty got = {{PROPERTY_PREFERRED_SIZE}};
    EXPECT_EQ(1, Widget_GetProperty(widget, &got));
    // The preferred size reported is the outer size last set, not the content size, which is zero
    // at this point.
    EXPECT_EQ(6, got.words[2]);
    EXPECT_EQ(3, got.words[3]);
    Widget_Destroy(widget);
}

TEST_F(Widgets, SkinImagesByClassSectionStateAndIndex)
{
    // The system made by SetUp is dropped first, so that the baseline count contains none of its
    // handles.
    WidgetSystem_FreeClasses(&system);
    int64_t handles = HeapHandlesInUse();   // without the system
    ASSERT_EQ(1, WidgetSystem_Init(&system, nullptr, &slot));
    WidgetClass *bar = system.classes[CLASS_SCROLL_BAR], *button = system.classes[CLASS_BUTTON];
    // A made-up address. It is stored and compared here, so nothing on this path may follow it.
    auto *frame = (ImageFrame *)0x1234;
    HeapHandle a = WidgetSystem_AddSkinImage(&system, bar, 0, 1, frame, 16, 40);
    HeapHandle b = WidgetSystem_AddSkinImage(&system, bar, 8, 1, frame, 16, 40);
    HeapHandle c = WidgetSystem_AddSkinImage(&system, button, 0, 1, frame, 60, 20);
    ASSERT_TRUE(a && b && c);
    // A lookup matches on the class's section, the state and the index. The last argument does not
    // narrow it: the same image answers for 12 and for 99.
    EXPECT_EQ(a, WidgetSystem_FindSkinImage(&system, bar, 0, 1, 12));
    EXPECT_EQ(a, WidgetSystem_FindSkinImage(&system, bar, 0, 1, 99));   // any size
    EXPECT_EQ(b, WidgetSystem_FindSkinImage(&system, bar, 8, 1, 16));
    EXPECT_EQ(c, WidgetSystem_FindSkinImage(&system, button, 0, 1, 20));
    // An index that was never added finds nothing, even though the class and state match. The next
    // line does the same for a class whose section has no images.
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, 0, 2, 16));
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, system.classes[CLASS_CHECK_BOX], 0, 1, 16));
    auto *skin = (SkinImage *)Heap_Lock(c);
    EXPECT_EQ(frame, skin->image);
    EXPECT_EQ(60, skin->width);
    EXPECT_EQ(20, skin->height);
    Heap_Unlock(c);
    WidgetSystem_FreeClasses(&system);
    EXPECT_EQ(handles, HeapHandlesInUse());   // the images went with the system
    // TearDown frees the owner's fonts and the system's classes, so a live system has to be in
    // place again.
    ASSERT_EQ(1, WidgetSystem_Init(&system, nullptr, &slot));
}

TEST_F(Widgets, TextAlignedInTheContentBox)
{
    WidgetHandle widget = Widget_Create(&owner, CLASS_BUTTON);
    ASSERT_NE(nullptr, widget);
    Widget *w = lock(widget);
    w->content = {10, 0, 100, 20};
    Heap_Unlock(widget);
    DisplayRecord *display = &system.displays[0];
    // Measuring and drawing go straight to the recording host, so its calls show whether the text
    // was measured and where it was put.
    display->measure_text = host.array.measure_text;
    display->draw_text = host.array.draw_text;
    DisplayFont font = host.font(10);   // 5 pixels a byte
    struct Case {
        int32_t alignment;
        int32_t length;
        // When false, a null display is passed: no measuring takes place and the text counts as 0
        // wide, but it is still drawn.
        bool measured;
        // The box runs from 10 to 110 and four bytes measure 20. Right-aligned text gets 110 - 20,
        // plus 6 for the gap between the box's 10 and the given x of 4, so 96. Centred text gets
        // 10 + (100 - 20) / 2 = 50. The last row keeps the given 4.
        int32_t x;
    } cases[] = {
        {116, 4, true, 10 + 100 - 20 + (10 - 4)},
        {185, 40, true, 10 + 100 - 100 + (10 - 4)},   // wider than the box: m = the box
        {25, 4, true, 10 + 40},
        {182, 4, false, 10 + 50},                     // not measured: m = 0
        {7, 4, true, 4},
    };
    for (const Case &c : cases) {
        host.calls.clear();
        // The string is exactly 40 bytes long, so the longest case stays inside it.
        Widget_DrawTextAligned(widget, c.alignment, c.measured ? display : nullptr, (DisplayView)0x99,
                               (DisplayGc)0x6c, font, "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", c.length, 0,
                               4, 3, 50, 12, 0x102030, 1);
        EXPECT_EQ(c.measured ? 1u : 0u, host.of(HOST_SLOT(measure_text)).size());
        std::vector<HostCall> drawn = host.of(HOST_SLOT(draw_text));
        ASSERT_EQ(1u, drawn.size()) << c.alignment;
        EXPECT_EQ(c.x, drawn[0].words[6]) << c.alignment;
        // Alignment works across only: the given y arrives unchanged in every case.
        EXPECT_EQ(3, drawn[0].words[7]);
        EXPECT_EQ(0x102030, drawn[0].words[10]);
    }
    Widget_Destroy(widget);
}

std::vector<std::vector<int32_t>> skin_records;
// Keeps a copy of the record and writes a marker into the first colour. Finding the marker in
// system.colours afterwards shows which array the callback was given.
void note_skin(WidgetHandle, uint32_t *colours, const int32_t *record)
{
    skin_records.emplace_back(record, record + SKIN_DRAW_WORDS);
    colours[0] = 0xabcdef;
}
// Writes its context pointer as the colour, which proves both that the hook ran and that it was
// given the registered context.
void hook(WidgetHandle, uint32_t *colours, const int32_t *, void *context)
{
    colours[0] = (uint32_t)(uintptr_t)context;
}

TEST_F(Widgets, SkinnedDrawingRecord)
{
    WidgetHandle widget = Widget_Create(&owner, CLASS_CHECK_BOX);
    ASSERT_NE(nullptr, widget);
    lock(widget)->colours[1] = 0x111111;
    Heap_Unlock(widget);
    HeapHandle nine = WidgetSystem_AddSkinImage(&system, system.classes[CLASS_CHECK_BOX], 2, 0, nullptr, 8, 8);
    auto *skin = (SkinImage *)Heap_Lock(nine);
    skin->mode = 1;
    skin->colour = 0x445566;
    Heap_Unlock(nine);
    skin_records.clear();
    // In the record, word 1 is the state passed as third argument, the widget's colours follow
    // from word 3, which puts colours[1] in word 4, and word 9 is the image's colour. That last
    // word is filled only in this first call; the next two leave it unset.
    Widget_DrawSkinned(widget, 2, 2, nine, note_skin);
    Widget_DrawSkinned(widget, 1, 2, nine, note_skin);      // plain: no colour
    Widget_DrawSkinned(widget, 2, 8, nullptr, note_skin);   // no image: no colour
    const int32_t unset = (int32_t)0xff000000;
    ASSERT_EQ(3u, skin_records.size());
    EXPECT_EQ(std::vector<int32_t>({0, 2, 2, unset, 0x111111, unset, unset, unset, unset, 0x445566}),
              skin_records[0]);
    EXPECT_EQ(unset, skin_records[1][9]);
    EXPECT_EQ(8, skin_records[2][1]);
    EXPECT_EQ(unset, skin_records[2][9]);
    EXPECT_EQ(0xabcdefu, system.colours[0]);
    // The host's hook wins over the fallback.
    system.draw_hook = hook;
    system.draw_hook_context = (void *)0x777;
    Widget_DrawSkinned(widget, 2, 0, nullptr, note_skin);
    // Still three records: with a hook installed, the fallback passed in the call is not run at
    // all.
    EXPECT_EQ(3u, skin_records.size());
    EXPECT_EQ(0x777u, system.colours[0]);
    Widget_Destroy(widget);
}

int configured = 0;
int described = 0;
int NoteConfigure(WidgetHandle, const ControlDescription *description)
{
    // One more than the word received, so that a word of 0 would still differ from the slot never
    // having been called.
    configured = (int)description->words[28] + 1;
    return 7;
}
void NoteDescribe(WidgetHandle, ControlDescription *description) { description->words[5] = ++described; }

TEST_F(Widgets, ConfigurationAndPlaces)
{
    WidgetMethods table = {};
    table.configure = NoteConfigure;
    table.describe = NoteDescribe;
    WidgetClass_SetMethods(system.classes[CLASS_TEXT_FIELD], &table);
    WidgetHandle view = Widget_Create(&owner, CLASS_VIEW);
    WidgetHandle field = Widget_Create(&owner, CLASS_TEXT_FIELD);
    ASSERT_TRUE(view && field);
    ControlDescription description = {};
    // Word 13 becomes the disabled flag and word 29 the native state. NoteConfigure touches
    // neither, so Widget_Configure itself must store them in the widget.
    description.words[13] = 1;
    description.words[28] = 4;
    description.words[29] = 0x55;
    EXPECT_EQ(7, Widget_Configure(field, &description));
    EXPECT_EQ(5, configured);
    Widget *w = lock(field);
    EXPECT_TRUE(w->flags & WIDGET_DISABLED);
    EXPECT_EQ(0x55u, w->native_state);
    w->parent = view;
    w->rect = {10, 20, 30, 40};
    for (int32_t &side : w->insets[0])
        side = 3;
    w->insets[1][0] = 7;   // borders are not part of the content rectangle
    Heap_Unlock(field);
    ControlDescription out = {};
    Widget_DescribeForNative(field, &out);
    EXPECT_EQ((intptr_t)view, out.words[3]);
    EXPECT_EQ(1, out.words[13]);
    EXPECT_EQ(0x55, out.words[29]);
    // The class's describe slot wrote this word, so the slot runs in addition to the common fields
    // and does not replace them.
    EXPECT_EQ(1, out.words[5]);

    w = lock(view);
    w->rect = {100, 200, 300, 300};
    Heap_Unlock(view);
    Rect content;
    Widget_ContentRect(field, &content);
    // Margins of 3 on each side turn {10, 20, 30, 40} into 10 + 3, 20 + 3, 30 - 6 and 40 - 6. Had
    // the border of 7 counted, as it does in Widget_Insets, the result would differ.
    EXPECT_EQ(0, std::memcmp(&content, (const Rect[]){{13, 23, 24, 34}}, sizeof content));
    int32_t x = 0, y = 0;
    Widget_ParentPosition(field, &x, &y);
    // The field's place plus its view's: 100 + 10 and 200 + 20.
    EXPECT_EQ(110, x);
    EXPECT_EQ(220, y);
    Widget_ToLocal(field, 115, 225, &x, &y);
    EXPECT_EQ(5, x);   // (115, 225) less the field's place and its view's
    EXPECT_EQ(5, y);
    // A root view (one with a host context) does not add its place.
    lock(view)->user_data = 0x5000;
    Heap_Unlock(view);
    Widget_ParentPosition(field, &x, &y);
    EXPECT_EQ(10, x);
    EXPECT_EQ(20, y);
    // Containment: the point moved by the view's place, edges excluded; hidden never.
    lock(view)->rect = {0, 0, 300, 300};
    Heap_Unlock(view);
    // The point lies on the field's top left corner, so only the missing WIDGET_VISIBLE flag makes
    // this 0.
    EXPECT_EQ(0, Widget_ContainsPoint(view, field, 10, 20));
    lock(field)->flags |= WIDGET_VISIBLE;
    Heap_Unlock(field);
    struct Point {
        int32_t x, y;
        // The field covers x from 10 to 39 and y from 20 to 59. The left and top edges belong to
        // it, while 10 + 30 = 40 and 20 + 40 = 60 are already outside.
        int inside;
    } points[] = {{10, 20, 1}, {39, 59, 1}, {40, 20, 0}, {10, 60, 0}, {9, 20, 0}};
    for (const Point &p : points)
        EXPECT_EQ(p.inside, Widget_ContainsPoint(view, field, p.x, p.y)) << p.x << "," << p.y;

    // Native editing: bit 0 of the state word, for the classes that edit.
    EXPECT_EQ(0, Widget_IsActive(field));
    *(uint32_t *)(lock(field) + 1) = 1;
    Heap_Unlock(field);
    EXPECT_EQ(1, Widget_IsActive(field));
    // A check box's first word (its shape) is not an editing state.
    WidgetHandle box = Widget_Create(&owner, CLASS_CHECK_BOX);
    *(uint32_t *)(lock(box) + 1) = 1;
    Heap_Unlock(box);
    EXPECT_EQ(0, Widget_IsActive(box));
    Widget_Destroy(box);
    Widget_Destroy(field);
    Widget_Destroy(view);
}

int painted = 0;
// Checks the position on every call, so a paint that should not have happened shows up in the
// count and one at the wrong place fails here.
void NotePaint(WidgetHandle, DisplayGc, WidgetHandle, int32_t x, int32_t y)
{
    painted++;
    EXPECT_EQ(5, x);
    EXPECT_EQ(6, y);
}

TEST_F(Widgets, PaintBookkeeping)
{
    WidgetMethods table = {};
    table.paint = NotePaint;
    WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &table);
    WidgetHandle button = Widget_Create(&owner, CLASS_BUTTON);
    ASSERT_NE(nullptr, button);
    Widget_PaintNow(nullptr, nullptr, button);   // hidden
    Widget *w = lock(button);
    w->flags |= WIDGET_VISIBLE;
    // A zero width alone makes the widget empty, even with a height of 10.
    w->rect = {5, 6, 0, 10};
    Heap_Unlock(button);
    Widget_PaintNow(nullptr, nullptr, button);   // empty
    lock(button)->rect.width = 10;
    Heap_Unlock(button);
    Widget_PaintNow(nullptr, nullptr, button);
    EXPECT_EQ(1, painted);

    // Areas add up; an empty one changes nothing; none clears.
    Rect a = {0, 0, 10, 10}, b = {20, 5, 10, 10}, nothing = {50, 50, 0, 0};
    Widget_AddDirtyRect(button, &a);
    Widget_AddDirtyRect(button, &b);
    Widget_AddDirtyRect(button, &nothing);
    // The union reaches from (0, 0) to the far corner of b at (30, 15). The empty area at (50, 50)
    // would have stretched it had its position counted.
    EXPECT_EQ(0, std::memcmp(&lock(button)->pending, (const Rect[]){{0, 0, 30, 15}}, sizeof(Rect)));
    Heap_Unlock(button);
    // Setting keeps the area; clearing drops it with the flag.
    EXPECT_EQ(1, Widget_SetPaintPending(button, 1));
    EXPECT_EQ(30, lock(button)->pending.width);
    EXPECT_TRUE(lock(button)->flags & WIDGET_PAINT_PENDING);
    // Two unlocks, one for each of the lock calls in the two checks above.
    Heap_Unlock(button);
    Heap_Unlock(button);
    EXPECT_EQ(0, Widget_SetPaintPending(button, 0));
    EXPECT_EQ(0, lock(button)->pending.width);
    EXPECT_FALSE(lock(button)->flags & WIDGET_PAINT_PENDING);
    Heap_Unlock(button);
    Heap_Unlock(button);
    Widget_AddDirtyRect(button, &a);
    // A null area is not the same as an empty one: it discards everything gathered so far.
    Widget_AddDirtyRect(button, nullptr);
    EXPECT_EQ(0, lock(button)->pending.width);
    Heap_Unlock(button);
    Widget_Destroy(button);
}

std::vector<PageTarget> targets;
// Answers whether an event came along, so the 1 expected below shows that the forwarding slot
// passed on both the event and this result.
int ToPage(WidgetHandle, const PageTarget *target, void *event)
{
    targets.push_back(*target);
    return event != nullptr;
}

TEST_F(Widgets, PointerEventsPassToThePageTarget)
{
    WidgetMethods table = {};
    // The table starts zeroed, so a slot that is still null afterwards is one this call does not
    // forward.
    WidgetClass_ForwardPointerEvents(&table);
    for (int kind = 0; kind < 14; kind++) {
        bool forwarded = kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 6 || kind == 9 ||
                         kind == 10 || kind == 11;
        EXPECT_EQ(forwarded, table.event[kind] != nullptr) << kind;
    }
    // The control's own slot wins over the forwarding one (a class whose
    // pen-down slot is still the default).
    table.event[4] = nullptr;
    // SetMethods skips null entries, so event slot 4 keeps the class default while the other
    // forwarding slots are installed.
    WidgetClass_SetMethods(system.classes[CLASS_SPRITE], &table);
    WidgetHandle field = Widget_Create(&owner, CLASS_SPRITE);
    Widget *w = lock(field);
    w->page_target.kind = PAGE_TARGET_ELEMENT;
    w->page_target.control = (void *)0x99;
    Heap_Unlock(field);
    // The slots are called directly from a copy of the table. The same pen-move event goes to
    // slots 2 and 4, so the slot chosen decides whether it is forwarded, not the kind word inside
    // the event.
    WidgetMethods methods = system.classes[CLASS_SPRITE]->methods;
    WidgetEvent event{{WIDGET_EVENT_PEN_MOVE, (intptr_t)field}};
    system.page_target_handler = ToPage;
    EXPECT_EQ(1, methods.event[2](field, &event));
    EXPECT_EQ(0, methods.event[4](field, &event));   // the default: not forwarded
    // Only the forwarded call reached the handler, and it brought the target stored in the
    // widget's own header.
    ASSERT_EQ(1u, targets.size());
    EXPECT_EQ(PAGE_TARGET_ELEMENT, targets[0].kind);
    EXPECT_EQ((void *)0x99, targets[0].control);
    Widget_Destroy(field);
}

}  // namespace

// widget_system_test.cpp: the class table and looks, and widgets: their
// blocks, capture and hover, focus, properties and geometry.
#include <cstring>
#include <vector>

#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

class Widgets : public EngineTest {
protected:
    WidgetSystem system;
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
        std::memset(&owner, 0, sizeof owner);
        ASSERT_EQ(1, WindowView_InitFonts(&owner, &system.displays[0], nullptr));
        owner.system_slot = &slot;
    }
    void TearDown() override
    {
        WindowView_FreeFonts(&owner);
        WidgetSystem_FreeClasses(&system);
        EngineTest::TearDown();
    }
    Widget *lock(WidgetHandle widget) { return (Widget *)Heap_Lock(widget); }
};

TEST_F(Widgets, ClassesInTheirOrderWithTheDefaultLook)
{
    ASSERT_EQ(13u, system.class_count);
    const uint32_t sections[13] = {7, 7, 7, 7, 7, 3, 6, 2, 0, 1, 4, 5, 7};
    for (uint32_t i = 0; i < 13; i++) {
        EXPECT_EQ(i, system.classes[i]->index);
        EXPECT_EQ(sections[i], system.classes[i]->skin_section) << i;
        EXPECT_EQ(i == 12 ? 2u : 1u, system.classes[i]->style) << i;
        EXPECT_NE(nullptr, system.classes[i]->look);
        void *const *methods = (void *const *)&system.classes[i]->methods;
        for (int m = 0; m < WIDGET_METHODS; m++)
            EXPECT_NE(nullptr, methods[m]) << i << " " << m;
    }
    EXPECT_EQ(nullptr, system.classes[13]);
    const int32_t look[14] = {0, 2, 131, 0, 0xff0000, -1, -1, 1, 1, -1, 0, -1, -1, -1};
    EXPECT_EQ(0, std::memcmp(look, system.look, sizeof look));
    EXPECT_EQ(nullptr, system.file_button_label);
}

TEST_F(Widgets, ApplyLookCopiesFlaggedValuesAndOwnsTheLabel)
{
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
    Heap_FreeHandleAndBlock(label);
    EXPECT_STREQ("Browse", (const char *)Heap_Lock(system.file_button_label));
    Heap_Unlock(system.file_button_label);

    HandleString empty = HStr_Create("", 0);
    WidgetLook clear = {};
    clear.values[LOOK_FILE_BUTTON_LABEL] = (intptr_t)empty;
    clear.set[LOOK_FILE_BUTTON_LABEL] = 1;
    WidgetSystem_ApplyLook(&system, &clear);
    EXPECT_EQ(nullptr, system.file_button_label);
    Heap_FreeHandleAndBlock(empty);
    EXPECT_EQ(4, system.look[LOOK_FOCUS_WIDTH]);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

int refuse(WidgetHandle) { return 0; }

TEST_F(Widgets, FailedCreationLeavesNothing)
{
    WidgetMethods table = {};
    table.create = refuse;
    WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &table);
    int64_t handles = HeapHandlesInUse();
    EXPECT_EQ(nullptr, Widget_Create(&owner, CLASS_BUTTON));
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
    EXPECT_EQ(WIDGET_WITH_PARENT, w->flags);
    EXPECT_EQ(0, w->insets[0][2]);
    EXPECT_EQ(-1, w->insets[2][3]);
    EXPECT_EQ(-1, w->side_styles[0]);
    EXPECT_EQ(0xff000000u, w->colours[5]);
    Heap_Unlock(widget);
    EXPECT_EQ(2, Widget_ClassGroup(widget));
    // The scroll bar stand-in keeps its scroll values.
    WidgetProperty set = {{PROPERTY_SCROLL, 30, 100, 400}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &set));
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

std::vector<WidgetHandle> focused, blurred;
int blur_answer = 0;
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
        w->parent = view;
        w->flags |= WIDGET_VISIBLE;
        w->rect = {10, 20, 30, 40};
        Heap_Unlock(control);
    }
    for (int answer : {0, 1}) {
        focused.clear();
        blurred.clear();
        host.calls.clear();
        owner.focused_control = nullptr;
        blur_answer = answer;
        EXPECT_EQ(5, Widget_Focus(first));
        EXPECT_EQ(0, Widget_Focus(first));   // already holds it: no slot called
        EXPECT_EQ(1u, focused.size());
        EXPECT_EQ(5, Widget_Focus(second));
        EXPECT_EQ(second, owner.focused_control);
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
    EXPECT_EQ(0, Widget_Blur(first));
    Widget_Destroy(second);   // blurs it
    EXPECT_EQ(nullptr, owner.focused_control);
    Widget_Destroy(first);
    Widget_Destroy(view);
}

int enables = 0;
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
    for (int32_t &side : w->insets[0])
        side = 2;
    w->insets[1][3] = 3;
    Heap_Unlock(widget);
    int32_t sums[4];
    Widget_Insets(widget, sums);
    EXPECT_EQ(std::vector<int32_t>({2, 2, 2, 5}), std::vector<int32_t>(sums, sums + 4));
    Widget_DefaultMove(widget, 100, 50);
    WidgetProperty size = {{PROPERTY_SIZE, 20, 10}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &size));
    w = lock(widget);
    EXPECT_EQ(0, std::memcmp(&w->content, (const Rect[]){{105, 52, 13, 6}}, sizeof(Rect)));
    Heap_Unlock(widget);
    // No room inside the insets: a zero size at the outer position.
    size = {{PROPERTY_SIZE, 6, 3}};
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
    EXPECT_EQ(6, got.words[2]);
    EXPECT_EQ(3, got.words[3]);
    Widget_Destroy(widget);
}

}  // namespace

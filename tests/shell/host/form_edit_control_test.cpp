// form_edit_control_test.cpp: native edit controls over text fields, on the
// offscreen platform. A real engine host shows a page in a CPane; text
// fields of the toolkit are made in the window's root view (or come from
// the page's own inputs) and are edited through the widget system's UI
// slots, as a tap on the field starts the edit in the program.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBlock>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_pane_fixture.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_pump.h"
#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/file_select.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/view.h"
#include "qt_wait.h"
#include "resources/resources.h"
#include "shell/host/form_edit_control.h"
#include "shell/host/input_panel.h"
#include "shell/host/virtual_pointer.h"

namespace {

struct FieldSpec {
    int32_t kind = CONTROL_TEXT;
    std::string text;
    int32_t max_length = -1;
    bool read_only = false;
    Rect rect = {20, 40, 120, 24};
};

class FormEdit : public EnginePaneFixture {
protected:
    void SetUp() override
    {
        EnginePaneFixture::SetUp();
        ASSERT_TRUE(LoadPage("<html><body style='margin:0;background:white'><div style='height:2000px'></div>"
                             "</body></html>"));
        root = (WidgetHandle)window->top_frame->view_context;
        ASSERT_NE(nullptr, root);
        pane->setFocus();
        ASSERT_TRUE(RunUntil([&] { return pane->hasFocus(); }));
    }
    void TearDown() override
    {
        FieldEdit_SetCreateHook(nullptr);
        FieldEdit_SetFileDialog(nullptr);
        FieldEdit_SetMenuRunner(nullptr);
        pane->Scroller().EndFieldEdit(0);
        for (WidgetHandle w : made)
            Widget_Destroy(w);
        for (HandleString s : strings)
            Heap_FreeHandleAndBlock(s);
        EnginePaneFixture::TearDown();
    }
    HandleString Text(const std::string &bytes)
    {
        strings.push_back(HStr_Create(bytes.data(), (int32_t)bytes.size()));
        return strings.back();
    }
    // A shown field of the root view, configured, placed and sized.
    WidgetHandle Make(const FieldSpec &s, int32_t widget_class = CLASS_TEXT_FIELD)
    {
        WidgetHandle widget = Widget_Create(window->window_view, widget_class);
        EXPECT_NE(nullptr, widget);
        if (!widget)
            return nullptr;
        made.push_back(widget);
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = s.kind;
        d.words[DESCRIBE_VALUE] = (intptr_t)Text(s.text);
        d.words[DESCRIBE_CHARSET] = CHARSET_UTF8;
        d.words[DESCRIBE_PARENT] = (intptr_t)root;
        d.words[DESCRIBE_MAX_LENGTH] = s.max_length;
        d.words[DESCRIBE_READ_ONLY] = s.read_only;
        d.words[DESCRIBE_SIZE] = 10;
        d.words[DESCRIBE_COLUMNS] = 10;
        d.words[DESCRIBE_ROWS] = 3;
        EXPECT_EQ(1, Widget_Configure(widget, &d));
        auto *w = (Widget *)Heap_Lock(widget);
        w->parent = root;
        const WidgetMethods methods = w->widget_class->methods;
        Heap_Unlock(widget);
        methods.show(widget, 1);
        methods.move(widget, s.rect.x, s.rect.y);
        WidgetProperty size = {{PROPERTY_SIZE, s.rect.width, s.rect.height}};
        EXPECT_EQ(1, Widget_SetProperty(widget, &size));
        return widget;
    }
    // The field's activation, as a tap on it runs it: the host's slot 0.
    bool Activate(WidgetHandle field)
    {
        Widget_Methods(field).activate(field);
        return Widget_IsActive(field) != 0;
    }
    static std::string FieldText(WidgetHandle field)
    {
        ControlDescription d = {};
        Widget_DescribeForNative(field, &d);
        auto text = (HandleString)d.words[DESCRIBE_VALUE];
        if (!text)
            return "";
        std::string out((const char *)Heap_Lock(text), (size_t)HStr_Length(text));
        Heap_Unlock(text);
        return out;
    }
    static QLineEdit *Line(WidgetHandle field)
    {
        CFormEditControl *c = FieldEdit_Find(field);
        return c ? qobject_cast<QLineEdit *>(c->Widget()) : nullptr;
    }
    static QPlainTextEdit *Area(WidgetHandle field)
    {
        CFormEditControl *c = FieldEdit_Find(field);
        return c ? qobject_cast<QPlainTextEdit *>(c->Widget()) : nullptr;
    }
    static void Press(QWidget *w, Qt::Key key, bool repeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(w, &press);
    }

    WidgetHandle root = nullptr;
    std::vector<WidgetHandle> made;
    std::vector<HandleString> strings;
};

// ---- Text conversions (pure)

TEST(FieldEditText, ConversionsTable)
{
    struct Case {
        const char *engine;
        bool text_area;
        const char16_t *shown;
    } to_edit[] = {
        {"a\nb", true, u"a\r\nb"}, {"a\n", true, u"a\r\n"}, {"a\nb", false, u"a\nb"},
        {"", true, u""},           {"\n\n", true, u"\r\n\r\n"},
        {"x\xF0\x9F\x98\x80y", false, u"x\U0001F600y"},
    };
    for (const Case &c : to_edit) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(QString::fromUtf16(c.shown),
                  FieldTextToEdit(c.engine, (int32_t)std::strlen(c.engine), c.text_area));
    }
    struct Back {
        const char16_t *edit;
        const char *engine;
    } to_engine[] = {
        {u"a\r\nb", "a\nb"}, {u"a\rb", "a\rb"},       {u"a\nb", "a\nb"},
        {u"\r\r\n", "\r\n"}, {u"a\r\n\r\n", "a\n\n"}, {u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
    };
    for (const Back &c : to_engine)
        EXPECT_EQ(QByteArray(c.engine), EditTextToEngine(QString::fromUtf16(c.edit)));
}

// ---- Keys

// Each key in the control either ends the edit with its code (the text
// goes back, the control goes) or stays with the control.
TEST_F(FormEdit, KeyTable)
{
    enum Caret { SELECT_ALL, AT_START, AT_ONE, AT_END, FIRST_LINE, LAST_LINE };
    struct Case {
        const char *name;
        int32_t kind;
        const char *text;
        Caret caret;
        Qt::Key key;
        bool repeat;
        int32_t ends_with;   // 0: the edit goes on
    } cases[] = {
        {"enter ends a text field", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Return, false, FIELD_END_ENTER},
        {"enter ends a password", CONTROL_PASSWORD, "abc", AT_ONE, Qt::Key_Enter, false, FIELD_END_ENTER},
        {"enter makes a line in a text area", CONTROL_TEXT_AREA, "ab", AT_END, Qt::Key_Return, false, 0},
        {"escape ends a text field", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Escape, false, FIELD_END_ESCAPE},
        {"escape ends a text area", CONTROL_TEXT_AREA, "a\nb", AT_ONE, Qt::Key_Escape, false, FIELD_END_ESCAPE},
        {"left at 0", CONTROL_TEXT, "abc", AT_START, Qt::Key_Left, false, FIELD_END_LEFT},
        {"left at 1 moves", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Left, false, 0},
        {"held left never ends", CONTROL_TEXT, "abc", AT_START, Qt::Key_Left, true, 0},
        {"left with a selection", CONTROL_TEXT, "abc", SELECT_ALL, Qt::Key_Left, false, 0},
        {"right at the end", CONTROL_TEXT, "abc", AT_END, Qt::Key_Right, false, FIELD_END_RIGHT},
        {"right before the end", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Right, false, 0},
        {"left in a text area", CONTROL_TEXT_AREA, "abc", AT_START, Qt::Key_Left, false, 0},
        {"up in a one-line field", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Up, false, FIELD_END_UP},
        {"down in a one-line field", CONTROL_TEXT, "abc", AT_ONE, Qt::Key_Down, false, FIELD_END_DOWN},
        {"up on the first line", CONTROL_TEXT_AREA, "a\nb", FIRST_LINE, Qt::Key_Up, false, FIELD_END_UP},
        {"up on the last line", CONTROL_TEXT_AREA, "a\nb", LAST_LINE, Qt::Key_Up, false, 0},
        {"down on the last line", CONTROL_TEXT_AREA, "a\nb", LAST_LINE, Qt::Key_Down, false, FIELD_END_DOWN},
        {"down on the first line", CONTROL_TEXT_AREA, "a\nb", FIRST_LINE, Qt::Key_Down, false, 0},
        {"up with a selection", CONTROL_TEXT_AREA, "a\nb", SELECT_ALL, Qt::Key_Up, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FieldSpec spec;
        spec.kind = c.kind;
        spec.text = c.text;
        spec.rect.height = c.kind == CONTROL_TEXT_AREA ? 80 : 24;
        WidgetHandle field = Make(spec);
        ASSERT_TRUE(Activate(field));
        CFormEditControl *control = FieldEdit_Find(field);
        ASSERT_NE(nullptr, control);
        QWidget *w = control->Widget();
        if (QLineEdit *line = Line(field)) {
            int at[] = {0, 0, 1, (int)line->text().size(), 0, 0};
            if (c.caret != SELECT_ALL)
                line->setCursorPosition(at[c.caret]);
        } else if (QPlainTextEdit *area = Area(field)) {
            QTextCursor cursor = area->textCursor();
            int length = area->toPlainText().size();
            int at[] = {0, 0, 1, length, 0, length};
            if (c.caret != SELECT_ALL) {
                cursor.setPosition(at[c.caret]);
                area->setTextCursor(cursor);
            }
        }
        Press(w, c.key, c.repeat);
        if (c.ends_with) {
            EXPECT_EQ(nullptr, FieldEdit_Find(field));
            EXPECT_EQ(nullptr, pane->Scroller().EditField());
            EXPECT_EQ(c.ends_with, pane->Scroller().LastEndKey());
            EXPECT_FALSE(Widget_IsActive(field));
            EXPECT_EQ(c.text, FieldText(field));
        } else {
            EXPECT_EQ(control, FieldEdit_Find(field));
            EXPECT_EQ(field, pane->Scroller().EditField());
            pane->Scroller().EndFieldEdit(0);
            EXPECT_EQ(nullptr, FieldEdit_Find(field));
        }
        EXPECT_FALSE(FieldEdit_RegistryExists());
    }
    // Enter in the text area made a line: the text went back with LF.
    FieldSpec area;
    area.kind = CONTROL_TEXT_AREA;
    area.text = "ab";
    WidgetHandle field = Make(area);
    ASSERT_TRUE(Activate(field));
    QPlainTextEdit *edit = Area(field);
    ASSERT_NE(nullptr, edit);
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "c");
    EXPECT_EQ(QStringLiteral("ab\r\nc"), FieldEdit_Find(field)->Text());
    Press(edit, Qt::Key_Escape);
    EXPECT_EQ("ab\nc", FieldText(field));
}

// Keys the control leaves (a modifier alone) do not reach the pane behind
// it, whose keys take the focus; Escape ends the edit even where the window
// has Escape as a shortcut.
TEST_F(FormEdit, KeysStayWithTheControl)
{
    int shortcut_fired = 0;
    QShortcut escape(QKeySequence(Qt::Key_Escape), pane);
    escape.setContext(Qt::WindowShortcut);
    QObject::connect(&escape, &QShortcut::activated, [&] { shortcut_fired++; });
    FieldSpec spec;
    spec.text = "";
    WidgetHandle field = Make(spec);
    ASSERT_TRUE(Activate(field));
    QWidget *w = FieldEdit_Find(field)->Widget();
    ASSERT_TRUE(w->hasFocus());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Shift, Qt::ShiftModifier}, {Qt::Key_Control, Qt::ControlModifier},
                {Qt::Key_F5, Qt::NoModifier}};
    for (const Case &c : keys) {
        SCOPED_TRACE(c.key);
        QTest::keyClick(w, c.key, c.modifiers);
        EXPECT_TRUE(w->hasFocus());
        EXPECT_EQ(field, pane->Scroller().EditField());
    }
    QTest::keyClick(w, 'A', Qt::ShiftModifier);
    QTest::keyClick(w, 'b');
    EXPECT_TRUE(w->hasFocus());
    EXPECT_EQ(QStringLiteral("Ab"), FieldEdit_Find(field)->Text());
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(0, shortcut_fired);
    EXPECT_EQ(nullptr, FieldEdit_Find(field));
    EXPECT_EQ(FIELD_END_ESCAPE, pane->Scroller().LastEndKey());
    EXPECT_EQ("Ab", FieldText(field));
}

// ---- Text in and out

TEST_F(FormEdit, TextShownAndWrittenBack)
{
    // Two lines show as two; a trailing LF shows a trailing line break.
    struct Case {
        const char *text;
        int blocks;
    } areas[] = {{"a\nb", 2}, {"a\n", 2}, {"one line", 1}, {"", 1}, {"\n\n\n", 4}};
    for (const Case &c : areas) {
        SCOPED_TRACE(c.text);
        FieldSpec spec;
        spec.kind = CONTROL_TEXT_AREA;
        spec.text = c.text;
        WidgetHandle field = Make(spec);
        ASSERT_TRUE(Activate(field));
        QPlainTextEdit *area = Area(field);
        ASSERT_NE(nullptr, area);
        EXPECT_EQ(c.blocks, area->blockCount());
        EXPECT_EQ(QString::fromUtf8(c.text), area->toPlainText());
        // The whole text is selected at the start.
        EXPECT_EQ(QString::fromUtf8(c.text), area->textCursor().selectedText().replace(QChar(0x2029), QChar('\n')));
        pane->Scroller().EndFieldEdit(0);
        EXPECT_EQ(c.text, FieldText(field));
    }
    // UTF-8 with astral characters goes through the control unchanged;
    // typed text replaces the selected text and is cut to the maximum
    // length by the field.
    struct Typed {
        int32_t kind;
        const char *text;
        int32_t max_length;
        const char *typed;   // null: nothing typed
        const char *back;
    } typed[] = {
        {CONTROL_TEXT, "x\xF0\x9F\x98\x80y \xE4\xB8\xAD", -1, nullptr, "x\xF0\x9F\x98\x80y \xE4\xB8\xAD"},
        {CONTROL_TEXT_AREA, "\xF0\x9D\x84\x9E\n\xC3\xA9", -1, nullptr, "\xF0\x9D\x84\x9E\n\xC3\xA9"},
        {CONTROL_TEXT, "old", -1, "new text", "new text"},
        {CONTROL_TEXT, "old", 3, "abcdef", "abc"},
        {CONTROL_TEXT_AREA, "old", 4, "abcdef", "abcd"},
        {CONTROL_PASSWORD, "secret", -1, "other", "other"},
    };
    for (const Typed &c : typed) {
        SCOPED_TRACE(c.text);
        FieldSpec spec;
        spec.kind = c.kind;
        spec.text = c.text;
        spec.max_length = c.max_length;
        WidgetHandle field = Make(spec);
        ASSERT_TRUE(Activate(field));
        QWidget *w = FieldEdit_Find(field)->Widget();
        if (c.typed)
            QTest::keyClicks(w, c.typed);
        pane->Scroller().EndFieldEdit(0);
        EXPECT_EQ(c.back, FieldText(field));
    }
}

// The password control hides its text; a read-only field's control cannot
// be changed; the text area is a plain text edit.
TEST_F(FormEdit, ControlKindsTable)
{
    struct Case {
        int32_t kind;
        bool read_only;
        bool line;
        QLineEdit::EchoMode echo;
    } cases[] = {
        {CONTROL_TEXT, false, true, QLineEdit::Normal},
        {CONTROL_PASSWORD, false, true, QLineEdit::Password},
        {CONTROL_TEXT, true, true, QLineEdit::Normal},
        {CONTROL_TEXT_AREA, false, false, QLineEdit::Normal},
        {CONTROL_TEXT_AREA, true, false, QLineEdit::Normal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.read_only);
        FieldSpec spec;
        spec.kind = c.kind;
        spec.text = "abc";
        spec.read_only = c.read_only;
        WidgetHandle field = Make(spec);
        // The toolkit starts no edit in a read-only field; the host's start
        // still makes a read-only control.
        ASSERT_TRUE(StartFieldEdit(&pane->Scroller(), field));
        CFormEditControl *control = FieldEdit_Find(field);
        ASSERT_NE(nullptr, control);
        EXPECT_EQ(pane, control->Widget()->parentWidget());
        if (c.line) {
            QLineEdit *line = Line(field);
            ASSERT_NE(nullptr, line);
            EXPECT_EQ(c.echo, line->echoMode());
            EXPECT_EQ(c.read_only, line->isReadOnly());
        } else {
            QPlainTextEdit *area = Area(field);
            ASSERT_NE(nullptr, area);
            EXPECT_EQ(c.read_only, area->isReadOnly());
        }
        EXPECT_TRUE(control->Widget()->hasFocus());
        QTest::keyClicks(control->Widget(), "z");
        EndFieldEdit(&pane->Scroller(), field);
        EXPECT_EQ(c.read_only ? "abc" : "z", FieldText(field));
    }
}

// The control's focus shows the input panel, when the user allows it.
std::vector<uint32_t> panel_writes;
const InputPanelOps RecordingPanel = {
    [] { return true; },
    [](uint32_t *flags, int32_t *height) {
        *flags = panel_writes.empty() ? 0 : panel_writes.back();
        *height = 0;
        return true;
    },
    [](uint32_t flags) { panel_writes.push_back(flags); },
};

TEST_F(FormEdit, FocusShowsTheInputPanel)
{
    InputPanel_SetOps(&RecordingPanel);
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        panel_writes.clear();
        InputPanel_SetAllowed(allowed);
        FieldSpec spec;
        WidgetHandle field = Make(spec);
        ASSERT_TRUE(Activate(field));
        EXPECT_TRUE(FieldEdit_Find(field)->Widget()->hasFocus());
        EXPECT_EQ(allowed ? 1u : 0u, panel_writes.size());
        EXPECT_EQ(allowed, !panel_writes.empty() && (panel_writes.back() & INPUT_PANEL_SHOWN));
        pane->Scroller().EndFieldEdit(0);
        pane->setFocus();
        ASSERT_TRUE(RunUntil([&] { return pane->hasFocus(); }));
    }
    InputPanel_SetAllowed(false);
    InputPanel_SetOps(nullptr);
}

// ---- The clipboard menu

TEST_F(FormEdit, ClipboardMenuTable)
{
    enum Setup { WHOLE, NONE };
    struct Case {
        const char *name;
        int32_t kind;
        bool read_only;
        const char *clipboard;   // null: emptied
        Setup selection;
        int command;
        bool enabled;
        const char *after;   // the control's text after the command
        const char *clipboard_after;
    } cases[] = {
        {"password paste replaces all", CONTROL_PASSWORD, false, "pasted", NONE, CMD_CLIP_PASTE, true, "pasted",
         "pasted"},
        {"password paste of nothing", CONTROL_PASSWORD, false, nullptr, NONE, CMD_CLIP_PASTE, false, "secret", ""},
        {"password paste of empty text", CONTROL_PASSWORD, false, "", NONE, CMD_CLIP_PASTE, true, "secret", ""},
        {"password cut disabled", CONTROL_PASSWORD, false, "before", WHOLE, CMD_CLIP_CUT, false, "secret",
         "before"},
        {"password copy disabled", CONTROL_PASSWORD, false, "before", WHOLE, CMD_CLIP_COPY, false, "secret",
         "before"},
        {"text paste inserts at the caret", CONTROL_TEXT, false, "XY", NONE, CMD_CLIP_PASTE, true, "XYsecret",
         "XY"},
        {"text copy", CONTROL_TEXT, false, "before", WHOLE, CMD_CLIP_COPY, true, "secret", "secret"},
        {"text cut", CONTROL_TEXT, false, "before", WHOLE, CMD_CLIP_CUT, true, "", "secret"},
        {"copy needs a selection", CONTROL_TEXT, false, "before", NONE, CMD_CLIP_COPY, false, "secret", "before"},
        {"read-only copy", CONTROL_TEXT, true, "before", WHOLE, CMD_CLIP_COPY, true, "secret", "secret"},
        {"clear", CONTROL_TEXT, false, "before", NONE, CMD_CLIP_CLEAR, true, "", "before"},
        {"text area paste", CONTROL_TEXT_AREA, false, "p", NONE, CMD_CLIP_PASTE, true, "psecret", "p"},
        {"text area copy", CONTROL_TEXT_AREA, false, "before", WHOLE, CMD_CLIP_COPY, true, "secret", "secret"},
    };
    QClipboard *clipboard = QApplication::clipboard();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FieldSpec spec;
        spec.kind = c.kind;
        spec.text = "secret";
        spec.read_only = c.read_only;
        WidgetHandle field = Make(spec);
        ASSERT_TRUE(StartFieldEdit(&pane->Scroller(), field));
        CFormEditControl *control = FieldEdit_Find(field);
        ASSERT_NE(nullptr, control);
        if (c.clipboard)
            clipboard->setText(QString::fromUtf8(c.clipboard));
        else
            clipboard->clear();
        if (c.selection == NONE) {
            if (QLineEdit *line = Line(field))
                line->setCursorPosition(0);
            else if (QPlainTextEdit *area = Area(field))
                area->moveCursor(QTextCursor::Start);
        }
        EXPECT_EQ(c.enabled, control->MenuItemEnabled(c.command));
        // The menu runs the command the user picks, only an enabled one.
        FieldEdit_SetMenuRunner([&](CFormEditControl *, QPoint) { return c.command; });
        control->ShowMenu(QPoint(1, 1));
        EXPECT_EQ(QString::fromUtf8(c.after), control->Text());
        EXPECT_EQ(QString::fromUtf8(c.clipboard_after), clipboard->text());
        EndFieldEdit(&pane->Scroller(), field);
    }
    // The menu holds the five commands of menu 330.
    std::vector<int> commands;
    for (const ResourceMenuItem &item : Resources_Menu(330))
        if (item.command)
            commands.push_back(item.command);
    EXPECT_EQ((std::vector<int>{CMD_CLIP_CLEAR, CMD_CLIP_SELECT_ALL, CMD_CLIP_CUT, CMD_CLIP_COPY, CMD_CLIP_PASTE}),
              commands);
}

// The right button opens the menu over the control.
TEST_F(FormEdit, RightButtonOpensTheMenu)
{
    FieldSpec spec;
    WidgetHandle field = Make(spec);
    ASSERT_TRUE(Activate(field));
    QWidget *w = FieldEdit_Find(field)->Widget();
    int opened = 0;
    FieldEdit_SetMenuRunner([&](CFormEditControl *control, QPoint) {
        EXPECT_EQ(field, control->Field());
        opened++;
        return 0;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w, &event);
    EXPECT_EQ(1, opened);
    // A held press opens it too.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(RunUntil([&] { return opened == 2; }));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

// ---- Starts and ends

TEST_F(FormEdit, StartsAndEnds)
{
    FieldSpec spec;
    spec.text = "kept";
    WidgetHandle field = Make(spec);
    CPaneScroller &s = pane->Scroller();
    ASSERT_TRUE(Activate(field));
    CFormEditControl *first = FieldEdit_Find(field);
    ASSERT_NE(nullptr, first);
    // A second start makes no second control; the edit goes on.
    EXPECT_FALSE(StartFieldEdit(&s, field));
    EXPECT_EQ(1, FieldEdit_Count());
    EXPECT_EQ(first, FieldEdit_Find(field));
    EXPECT_EQ(field, s.EditField());
    Widget_Methods(field).deactivate(field);
    EXPECT_EQ("kept", FieldText(field));
    EXPECT_EQ(nullptr, s.EditField());
    // No controller: nothing starts or ends.
    EXPECT_FALSE(StartFieldEdit(nullptr, field));
    EXPECT_FALSE(EndFieldEdit(nullptr, field));
    // A control that cannot be made: the start fails, nothing is
    // registered, the controller's edit is ended and the field keeps its
    // text (it is not emptied by the end that follows).
    FieldEdit_SetCreateHook([](CFormEditControl *) { return false; });
    EXPECT_FALSE(Activate(field));
    EXPECT_FALSE(FieldEdit_RegistryExists());
    EXPECT_EQ(nullptr, FieldEdit_Find(field));
    EXPECT_EQ(nullptr, s.EditField());
    EXPECT_EQ(FIELD_END_PLAIN, s.LastEndKey());
    Widget_Methods(field).deactivate(field);
    EXPECT_EQ("kept", FieldText(field));
    FieldEdit_SetCreateHook(nullptr);
    // Once made again, the control edits as usual.
    ASSERT_TRUE(Activate(field));
    QTest::keyClicks(FieldEdit_Find(field)->Widget(), "new");
    Widget_Methods(field).deactivate(field);
    EXPECT_EQ("new", FieldText(field));
    EXPECT_FALSE(FieldEdit_RegistryExists());
    // The pane has the focus back.
    EXPECT_TRUE(RunUntil([&] { return pane->hasFocus(); }));
}

// ---- Placement

// The control lies over the field and follows the canvas as it scrolls,
// masked to what shows of the field; wholly out of sight it has an empty
// region and does not show.
TEST_F(FormEdit, PlacementFollowsScrollingAndClips)
{
    // A canvas taller than the view: the canvas itself scrolls.
    pane->SetVirtualCanvas(320, 1200);
    pane->UpdateCanvasSize();
    FieldSpec spec;
    spec.rect = {30, 100, 120, 24};
    WidgetHandle field = Make(spec);
    ASSERT_TRUE(Activate(field));
    CFormEditControl *control = FieldEdit_Find(field);
    ASSERT_NE(nullptr, control);
    EXPECT_FALSE(PlaceFieldEdit(nullptr));
    CPaneScroller &s = pane->Scroller();
    QRect view = s.ViewRect();
    ASSERT_GT(view.height(), 130);
    struct Case {
        int scroll_y;
        QRect region;   // empty: none shows
    } cases[] = {
        {0, QRect(0, 0, 120, 24)},
        {10, QRect(0, 0, 120, 24)},
        {110, QRect(0, 10, 120, 14)},   // 10 rows lie above the view
        {200, QRect()},
        {0, QRect(0, 0, 120, 24)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scroll_y);
        (void)s.ScrollBy(0, c.scroll_y - s.ScrollY(), false);
        ASSERT_EQ(c.scroll_y, s.ScrollY()) << "the canvas did not scroll";
        pane->PlaceEditControls();
        EXPECT_EQ(QRect(30 + view.left() - s.ScrollX(), 100 + view.top() - c.scroll_y, 120, 24),
                  control->Widget()->geometry());
        EXPECT_EQ(c.region, control->Region());
        EXPECT_TRUE(control->Shown());
        EXPECT_EQ(!c.region.isEmpty(), control->Widget()->isVisible());
        if (!c.region.isEmpty() && c.region != QRect(0, 0, 120, 24))
            EXPECT_EQ(QRegion(c.region), control->Widget()->mask());
    }
    // The root view's bounds less 2 pixels: a field at the page's left
    // edge loses 2 columns.
    s.EndFieldEdit(0);
    spec.rect = {0, 60, 50, 20};
    WidgetHandle edge = Make(spec);
    ASSERT_TRUE(Activate(edge));
    EXPECT_EQ(QRect(2, 0, 48, 20), FieldEdit_Find(edge)->Region());
    // The zoom-out view ends the edit.
    field = edge;
    s.Flags() |= SCROLL_CANVAS_LARGER;
    s.EnterZoomOut();
    ASSERT_TRUE(s.ZoomedOut());
    EXPECT_EQ(nullptr, FieldEdit_Find(field));
    s.LeaveZoomOut(QPoint(-1, -1));
}

// ---- File names and the file dialog

TEST_F(FormEdit, FileNameForDisplayTable)
{
    struct Case {
        const char *path;   // null: none
        const char *name;   // null: none
    } cases[] = {
        {nullptr, nullptr},
        {"/home/user/My Documents/report.txt", "report.txt"},
        {"C:\\docs\\letter.doc", "letter.doc"},
        {"a/b\\c", "c"},
        {"bare.txt", ""},
        {"/dir/", ""},
        {"/dir/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        HandleString path = c.path ? HStr_Create(c.path, (int32_t)std::strlen(c.path)) : nullptr;
        HandleString name = FileNameForDisplay(nullptr, path);
        if (!c.name) {
            EXPECT_EQ(nullptr, name);
        } else {
            ASSERT_NE(nullptr, name);
            EXPECT_EQ(std::string(c.name), std::string((const char *)Heap_Lock(name), (size_t)HStr_Length(name)));
            Heap_Unlock(name);
            Heap_FreeHandleAndBlock(name);
        }
        if (path)
            Heap_FreeHandleAndBlock(path);
    }
}

TEST_F(FormEdit, FileChoiceSetsTextAndValue)
{
    FieldSpec spec;
    spec.kind = CONTROL_FILE;
    spec.text = "";
    WidgetHandle select = Make(spec, CLASS_FILE_SELECT);
    ASSERT_NE(nullptr, select);
    auto value = [&] {
        FileSelectData d;
        auto *w = (Widget *)Heap_Lock(select);
        d = *(FileSelectData *)(w + 1);
        Heap_Unlock(select);
        auto text = [](HandleString s) {
            if (!s)
                return std::string();
            std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
            Heap_Unlock(s);
            return out;
        };
        return text(d.path) + "|" + text(d.shown);
    };
    QString folder;
    FieldEdit_SetFileDialog([&](QWidget *owner, const QString &start) {
        EXPECT_EQ(pane, owner);
        EXPECT_TRUE(host->Pump()->state & PUMP_LAYOUT_ONLY) << "requests run during the dialog";
        folder = start;
        return QStringLiteral("/tmp/chosen/file.txt");
    });
    Widget_Methods(select).activate(select);
    EXPECT_TRUE(folder.endsWith(QStringLiteral("My Documents")));
    EXPECT_EQ("/tmp/chosen/file.txt|file.txt", value());
    EXPECT_EQ(nullptr, pane->Scroller().EditField());
    EXPECT_FALSE(host->Pump()->state & PUMP_LAYOUT_ONLY);
    // A cancel leaves both.
    FieldEdit_SetFileDialog([](QWidget *, const QString &) { return QString(); });
    Widget_Methods(select).activate(select);
    EXPECT_EQ("/tmp/chosen/file.txt|file.txt", value());
    EXPECT_EQ(nullptr, pane->Scroller().EditField());
}

// ---- The window display record's control entries

// The engine reaches a field's control through the window's display record:
// a value query on the field being edited answers what is typed in its
// native control; showing or moving the field places the control over it
// again; releasing the field ends the edit and removes the control.
TEST_F(FormEdit, DisplayRecordReachesTheControl)
{
    DisplayRecord *d = window->display_record;
    ASSERT_NE(nullptr, d);
    // The answer to a query through the record; the text query's words
    // past the text and its charset are the toolkit's own.
    auto ask = [&](WidgetHandle field, intptr_t code, std::string *text) {
        ControlMessage m = {}, own = {};
        m.words[0] = own.words[0] = code;
        int answer = d->get_control_property(field, &m);
        if (answer && code == PROPERTY_TEXT) {
            auto got = (HandleString)m.words[1];
            EXPECT_NE(nullptr, got);
            EXPECT_EQ(CHARSET_UTF8, m.words[2]);
            text->assign((const char *)Heap_Lock(got), (size_t)HStr_Length(got));
            Heap_Unlock(got);
            Heap_FreeHandleAndBlock(got);
            EXPECT_EQ(1, Display_DefaultGetControlProperty(field, &own));
            Heap_FreeHandleAndBlock((HandleString)own.words[1]);
            for (int i = 3; i < CONTROL_MESSAGE_WORDS; i++)
                EXPECT_EQ(own.words[i], m.words[i]) << "word " << i;
        }
        return answer;
    };
    FieldSpec spec;
    spec.text = "old";
    spec.rect = {30, 50, 100, 22};
    WidgetHandle field = Make(spec);
    WidgetHandle other = Make(FieldSpec{CONTROL_TEXT, "other", -1, false, {30, 90, 100, 22}});
    // The field's text flag is set: the query's answer keeps it.
    WidgetProperty flagged = {{PROPERTY_TEXT, (intptr_t)Text("old"), CHARSET_UTF8, 1}};
    ASSERT_EQ(1, Widget_SetProperty(field, &flagged));
    ASSERT_TRUE(Activate(field));
    QLineEdit *line = Line(field);
    ASSERT_NE(nullptr, line);
    line->setText(QString::fromUtf8("typed \xF0\x9F\x98\x80"));

    struct Query {
        WidgetHandle *field;
        intptr_t code;
        int answer;
        const char *text;   // null: the text is not read
    } queries[] = {
        {&field, PROPERTY_TEXT, 1, "typed \xF0\x9F\x98\x80"},   // the control's text, not the field's
        {&other, PROPERTY_TEXT, 1, "other"},                    // not edited: the field's own
        {&field, PROPERTY_MAX_LENGTH, 0, nullptr},              // other queries: the toolkit's answer
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.code);
        std::string text;
        EXPECT_EQ(q.answer, ask(*q.field, q.code, &text));
        if (q.text)
            EXPECT_EQ(q.text, text);
    }
    // The field's own text is unchanged until the edit ends.
    EXPECT_EQ("old", FieldText(field));

    CPaneScroller &s = pane->Scroller();
    QRect view = s.ViewRect();
    auto painted = [&](int x, int y) {
        return QRect(x + view.left() - s.ScrollX(), y + view.top() - s.ScrollY(), 100, 22);
    };
    ASSERT_EQ(painted(30, 50), line->geometry());
    struct Move {
        const char *how;
        int x, y;
    } moves[] = {{"move", 60, 70}, {"show", 40, 120}, {"move", 30, 50}};
    for (const Move &m : moves) {
        SCOPED_TRACE(m.how);
        if (std::string(m.how) == "move") {
            d->move_control(root, field, nullptr, m.x, m.y);
        } else {
            // Moved behind the record's back, then shown: the show places it.
            Widget_Methods(field).move(field, m.x, m.y);
            ASSERT_NE(painted(m.x, m.y), line->geometry());
            d->set_control_visible(root, nullptr, field, CONTROL_TEXT, 1);
        }
        EXPECT_EQ(painted(m.x, m.y), line->geometry());
        EXPECT_TRUE(line->isVisible());
    }

    // Releasing the edited field ends the edit: no control is left.
    made.erase(std::find(made.begin(), made.end(), field));
    d->release_control(root, field, CONTROL_TEXT);
    EXPECT_EQ(nullptr, FieldEdit_Find(field));
    EXPECT_FALSE(FieldEdit_RegistryExists());
    EXPECT_EQ(nullptr, s.EditField());
}

// ---- A page's own fields

// The bounding box of the pixels of one colour in the pane as it paints
// (the edit controls hidden), or an empty rectangle.
QRect painted_box(CPane *pane, QRgb colour)
{
    QImage image = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

// A page's input, however CSS places it, gets its edit control exactly over
// the field as the page paints it: the pixels of the input's border give
// the painted rectangle.
class PageFieldEdit : public FormEdit {
protected:
    // The page's inputs are made by the element layer itself.
    bool WithStandIns() override { return false; }
};

TEST_F(PageFieldEdit, ControlSitsWhereTheFieldIsPainted)
{
    struct Case {
        const char *name;
        const char *style;   // of the input
        const char *before;  // markup around it
        const char *after;
    } cases[] = {
        {"static", "", "", ""},
        {"relative", "position:relative;left:40px;top:30px", "", ""},
        {"relative negative", "position:relative;left:-6px;top:-4px", "<div style='padding:20px 30px'>", "</div>"},
        {"in a relative box", "position:relative;left:12px;top:9px",
         "<div style='position:relative;left:25px;top:35px'>", "</div>"},
    };
    QRect last;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = std::string("<html><body style='margin:0;background:#fff'>") + c.before +
                           "<input type=text value=x style='border:2px solid #000;background:#fff;color:#fff;"
                           "width:100px;height:20px;" + c.style + "'>" + c.after + "</body></html>";
        ASSERT_TRUE(LoadPage(page));
        // Each case places the input elsewhere: wait for the new page's paint
        // and for its field to be placed under the painted box.
        QRect box;
        WidgetHandle field = nullptr;
        ASSERT_TRUE(RunUntil([&] {
            box = painted_box(pane, qRgb(0, 0, 0));
            if (box.isEmpty() || box == last)
                return false;
            root = (WidgetHandle)window->top_frame->view_context;
            CPaneScroller &s = pane->Scroller();
            QPoint centre = box.center() - s.ViewRect().topLeft() + QPoint(s.ScrollX(), s.ScrollY());
            field = Widget_HitTest(root, centre.x(), centre.y());
            return field && field != root;
        }));
        last = box;
        ASSERT_TRUE(Activate(field));
        CFormEditControl *control = FieldEdit_Find(field);
        ASSERT_NE(nullptr, control);
        // The page draws the input's 2-pixel border around the field.
        EXPECT_EQ(box.adjusted(2, 2, -2, -2), control->Widget()->geometry());
        Widget_Methods(field).deactivate(field);
        EXPECT_EQ(nullptr, FieldEdit_Find(field));
    }
}

}  // namespace

namespace {

// The field's editing state reaches its page's scroller: the field is the
// suspend word while it is edited (the pointer hidden, keys to the page),
// and the end clears it, however the edit ends.
TEST_F(FormEdit, EditingSuspendsThePointer)
{
    CPaneScroller &s = pane->Scroller();
    s.LoadingStarted();
    s.LoadingEnded();
    s.SetPointerMode(true);
    CVirtualPointer *p = VirtualPointer_Get();
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    ASSERT_TRUE(p->isVisible());
    WidgetHandle field = Make(FieldSpec{});
    const std::pair<const char *, std::function<void()>> ends[] = {
        {"the field's own end", [&] { Widget_Methods(field).deactivate(field); }},
        {"the scroller's end with Return", [&] { s.EndFieldEdit(KEY_RETURN); }},
        {"the zoom-out view", [&] {
             s.Flags() |= SCROLL_CANVAS_LARGER;
             s.EnterZoomOut();
             s.LeaveZoomOut(QPoint(-1, -1));
         }},
    };
    for (const auto &[name, end] : ends) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Activate(field));
        EXPECT_EQ((uintptr_t)field, s.SuspendWord());
        EXPECT_TRUE(s.PointerFlags() & POINTER_HIDDEN);
        EXPECT_FALSE(p->isVisible());
        EXPECT_TRUE(s.PageTakesInput());
        end();
        EXPECT_EQ(nullptr, s.EditField());
        EXPECT_EQ(0u, s.SuspendWord());
        EXPECT_TRUE(s.PointerFlags() & POINTER_MODE);
        EXPECT_TRUE(p->isVisible());
    }
    // A start that fails leaves nothing suspended.
    FieldEdit_SetCreateHook([](CFormEditControl *) { return false; });
    EXPECT_FALSE(Activate(field));
    EXPECT_EQ(0u, s.SuspendWord());
    EXPECT_TRUE(p->isVisible());
    s.SetPointerMode(false);
    ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
}

}  // namespace

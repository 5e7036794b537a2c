// form_edit_control.h: native edit controls laid over the text fields of a
// page.
//
// The engine draws its form fields itself, but text is typed into a real
// edit control: when a text field, password field or text area becomes
// active, a QLineEdit (echo mode Password for a password field) or a
// QPlainTextEdit (a text area) is made as a child of the page's CPane,
// filled with the field's text and laid exactly over the field; it follows
// the page as it scrolls, masked to the part of the field that shows. When
// the edit ends the text goes back into the field and the control goes.
// File-select fields ask a QFileDialog instead.
//
// The engine keeps text with LF line ends; a text area shows them as line
// breaks, and a CR LF pair typed or pasted comes back as one LF.
//
// The controller of a field is the CPaneScroller of the pane that shows it
// (the pane is the host context of the field's root view): it says whether
// editing may begin, ends it with an end code, and says whether the
// controls are shown at all (not in the zoom-out view).
//
// The edit registry maps each field to its one control; it exists while a
// control does. User-interface thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/widgets/widget_system.h"
#include "shell/host/field_slots.h"

class CPane;
class CPaneScroller;
class QWidget;

// The end codes a key in the control ends the edit with (0: a plain end).
enum : int32_t {
    FIELD_END_PLAIN = 0,
    FIELD_END_ENTER = 0x1000A,
    FIELD_END_ESCAPE = 0x1001B,
    FIELD_END_LEFT = 0x10025,
    FIELD_END_UP = 0x10026,
    FIELD_END_RIGHT = 0x10027,
    FIELD_END_DOWN = 0x10028,
};

// How long the pen is held on the control before its clipboard menu opens.
enum : int { FIELD_MENU_HOLD_MS = 600 };

// One native edit control over one field.
class CFormEditControl {
public:
    CFormEditControl(CPaneScroller *controller, WidgetHandle field);
    ~CFormEditControl();
    CFormEditControl(const CFormEditControl &) = delete;
    CFormEditControl &operator=(const CFormEditControl &) = delete;

    // Makes the Qt control, a hidden child of `parent`, styled from the
    // description; false when it could not be made.
    bool Create(QWidget *parent);
    QWidget *Widget() const { return widget_; }
    WidgetHandle Field() const { return field_; }
    CPaneScroller *Controller() const { return controller_; }
    const ControlDescription &Description() const { return description_; }
    int32_t Kind() const { return (int32_t)description_.words[DESCRIBE_TYPE]; }
    bool IsPassword() const;
    bool IsTextArea() const;

    // The control's text (UTF-16, CR LF line ends in a text area).
    QString Text() const;
    // Sets the text and selects all of it.
    void SetText(const QString &text);
    bool Shown() const { return shown_; }
    QRect Placed() const { return placed_; }
    QRect Region() const { return region_; }

    // Places, clips and shows or hides the control (see PlaceFieldEdit).
    void Place();

    // Ends the edit through the controller with the key's code.
    void EndWithKey(int32_t code);
    // The clipboard menu at a screen point; whether each of its commands is
    // enabled now, and running one.
    void ShowMenu(QPoint screen);
    bool MenuItemEnabled(int command) const;
    void RunMenuCommand(int command);

    // What the control's event filter does with a key press; true when the
    // key ended the edit (and is not passed on).
    bool KeyPress(int key, bool repeat);

private:
    class Filter;
    friend class Filter;

    CPaneScroller *controller_;
    WidgetHandle field_;
    ControlDescription description_ = {};
    QPointer<QWidget> widget_;
    Filter *filter_ = nullptr;
    QRect placed_, region_;
    QString text_;
    bool shown_ = false;
};

// ---- The operations behind the UI slots

// Slot 0: makes and places the field's control; false (nothing
// registered, the controller's edit ended) when it cannot.
bool StartFieldEdit(CPaneScroller *controller, WidgetHandle field);
// Slot 1: writes the text back and removes the control; false without a
// controller.
bool EndFieldEdit(CPaneScroller *controller, WidgetHandle field);
// Slot 2: the file dialog of a file-select field; whether the field is
// still the controller's current field afterwards.
bool ChooseFileForField(CPaneScroller *controller, WidgetHandle field);
// Slot 4: the file name part of a path (after the last "/" or "\"), empty
// without one; null for a null path. A new string the caller frees.
HandleString FileNameForDisplay(WidgetHandle field, HandleString path);

// Places the field's control; false when it has none.
bool PlaceFieldEdit(WidgetHandle field);
// Places every control of the controller's pane.
void PlaceFieldEdits(CPaneScroller *controller);
// The text of the field's control, for the engine (LF line ends); false
// when the field has no control.
bool ReadFieldEditText(WidgetHandle field, QString *text);

// The field's control, or null.
CFormEditControl *FieldEdit_Find(WidgetHandle field);
// The number of registered controls, and whether the registry exists.
int FieldEdit_Count();
bool FieldEdit_RegistryExists();

// The text conversions: the field's UTF-8 text as the control shows it
// (a text area's LF becomes CR LF), and the control's text for the engine
// (every CR LF pair becomes LF; a lone CR or LF stays).
QString FieldTextToEdit(const char *utf8, int32_t length, bool text_area);
QByteArray EditTextToEngine(const QString &text);

// The controller (the pane's scroller) of a field, or null.
CPaneScroller *FieldEdit_ControllerOf(WidgetHandle field);

// The editor the field slots forward to; FormEdits_Install makes the slots
// find it for every field shown in a pane. The host holds the engine's
// requests (its layout goes on) while a file dialog is up.
class CFormEdits : public CFieldEditor {
public:
    int StartFieldEdit(WidgetHandle widget) override;
    int EndFieldEdit(WidgetHandle widget) override;
    int ChooseFileForField(WidgetHandle widget) override;
    WidgetHandle CurrentEditWidget(WidgetHandle widget) override;
    void DropEdit(WidgetHandle widget) override;
    HandleString FileNameForDisplay(WidgetHandle widget, HandleString path) override;
    int EditingState(WidgetHandle widget) override;

private:
    // The panes whose scrollers hold a field as their suspend word.
    std::vector<QPointer<QWidget>> suspended_;
};
class CBrowserHostBase;
void FormEdits_Install(CBrowserHostBase *host);

// Test seams: the control maker (null: the real one) may fail a creation;
// the file dialog (null: a QFileDialog) answers the chosen path or an empty
// one for a cancel, given the owner and the folder it starts in.
void FieldEdit_SetCreateHook(std::function<bool(CFormEditControl *)> hook);
void FieldEdit_SetFileDialog(std::function<QString(QWidget *owner, const QString &folder)> dialog);
// The menu runner (null: a QMenu at the point): answers the chosen command
// or 0, given the control.
void FieldEdit_SetMenuRunner(std::function<int(CFormEditControl *, QPoint)> runner);

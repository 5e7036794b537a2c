// form_edit_control.cpp: native edit controls over a page's text fields.
#include "shell/host/form_edit_control.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/base/handle_heap.h"
#include "engine/core/layout_view.h"
#include "engine/widgets/file_select.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/view.h"
#include "port/folders.h"
#include "resources/resources.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/input_panel.h"
#include "shell/host/page_pane.h"

namespace {

using Registry = std::map<WidgetHandle, std::unique_ptr<CFormEditControl>>;
// Lays native Qt edit controls over the engine's text fields, one per field, and keeps them in a
// map that is created on demand and deleted when it empties. StartFieldEdit claims the field with
// the pane's scroller, then creates, fills, places and focuses the control; EndFieldEdit copies
// the text back, removes the control and releases the scroller. In between, an event filter turns
// keys, presses and focus into edit ends, menus and caret tracking, and Place follows the page as
// it scrolls. CFormEdits offers these operations to the widget system's slots, and file-select
// fields go through a dialog instead of a control.
Registry *registry;

// Borrowed; when null, the file dialog runs without holding any requests.
CBrowserHostBase *requests_host;
// Runs before a control is made; answering false makes Create fail.
std::function<bool(CFormEditControl *)> create_hook;
// Takes the place of QFileDialog when set; an empty path means no choice.
std::function<QString(QWidget *, const QString &)> file_dialog;
// Takes the place of the popup menu when set and answers the chosen command, 0 for none.
std::function<int(CFormEditControl *, QPoint)> menu_runner;

// A new engine string of the bytes; an empty one when the copy fails
// (then null only when even that fails).
HandleString engine_string(const QByteArray &bytes)
{
    HandleString s = HStr_Create(bytes.constData(), (int32_t)bytes.size());
    return s ? s : HStr_Create("", 0);
}

QRect to_qrect(const Rect &r) { return QRect(r.x, r.y, r.width, r.height); }

// The root view of the view a widget shows in (the view itself when it is
// the root), or null when its parent is no view.
WidgetHandle root_view_of(WidgetHandle field)
{
    WidgetHandle parent = Widget_Header(field).parent;
    // The class check has to come first: the ViewData read below lies directly behind the Widget
    // record only when the widget is a view.
    if (!parent || Widget_Header(parent).widget_class->index != CLASS_VIEW)
        return nullptr;
    auto *w = (Widget *)Heap_Lock(parent);
    WidgetHandle root = ((ViewData *)(w + 1))->root;
    Heap_Unlock(parent);
    return root ? root : parent;
}

// Copies the data out so that the caller can use it after the unlock. The handle must be a view's,
// which is not checked here.
ViewData view_data(WidgetHandle view)
{
    auto *w = (Widget *)Heap_Lock(view);
    ViewData d = *(ViewData *)(w + 1);
    Heap_Unlock(view);
    return d;
}

// Erasing destroys the control, so pointers from FieldEdit_Find are dead afterwards.
void forget(WidgetHandle field)
{
    if (!registry)
        return;
    registry->erase(field);
    if (registry->empty()) {
        delete registry;
        registry = nullptr;
    }
}

}  // namespace

// ---- The control's events

// Keys, focus and the pen on the Qt control (and a text area's viewport).
class CFormEditControl::Filter : public QObject {
public:
    // The parent is the Qt control, so the filter lives until that control's delayed deletion and
    // can outlast the CFormEditControl it points to.
    Filter(CFormEditControl *control, QObject *parent) : QObject(parent), control_(control)
    {
        // The timer turns a long press into a menu at the point where the press began.
        hold_.setSingleShot(true);
        QObject::connect(&hold_, &QTimer::timeout, this, [this] {
            if (control_)
                control_->ShowMenu(hold_point_);
        });
    }
    // After this, late events pass through untouched and a queued caret check finds no control.
    void Forget() { control_ = nullptr, hold_.stop(); }

protected:
    // True stops the event here; false lets Qt deliver it to the control as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!control_)
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // The keys that end the edit are the control's, not a window
            // shortcut's.
            int key = static_cast<QKeyEvent *>(event)->key();
            if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter)
                return false;
            // Accepting the override makes Qt send the key on as an ordinary KeyPress, where the
            // edit is ended.
            event->accept();
            return true;
        }
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            // This call may end the edit and destroy the control, so control_ is not used after
            // it.
            if (control_->KeyPress(key->key(), key->isAutoRepeat()))
                return true;
            // Every other key is the control's alone: one it leaves (a
            // modifier, say) must not go on to the pane behind it, whose
            // keys take the focus back.
            watched->event(event);
            event->accept();
            return true;
        }
        case QEvent::KeyRelease:
            // Calling event() directly hands the key to the control without coming through this
            // filter again. The caret check is queued with the filter as its context, so Qt drops
            // it if the filter is deleted first.
            watched->event(event);
            event->accept();
            // The control moved its caret; the page keeps it in view.
            QMetaObject::invokeMethod(this, [this] { KeepCaretInView(); }, Qt::QueuedConnection);
            return true;
        case QEvent::FocusIn:
            ShowInputPanel(1);
            return false;
        // Consumed, so that Qt's own edit menu does not open as well.
        case QEvent::ContextMenu:
            control_->ShowMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // The press still goes on to the control, which sets its caret while the timer runs.
            if (mouse->button() == Qt::LeftButton) {
                hold_point_ = mouse->globalPosition().toPoint();
                hold_.start(FIELD_MENU_HOLD_MS);
            }
            return false;
        }
        case QEvent::MouseMove:
            // A press that travels is a selection, not a hold. The distance is the sum of both
            // axes: with a limit of 10, moving 6 across and 5 down makes 11 and stops the timer.
            if (hold_.isActive() &&
                (static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - hold_point_).manhattanLength() >
                    QApplication::startDragDistance())
                hold_.stop();
            return false;
        case QEvent::MouseButtonRelease:
            hold_.stop();
            return false;
        default:
            return false;
        }
    }

private:
    void KeepCaretInView()
    {
        // Runs later from the event queue, when the edit may already be over.
        if (!control_ || !control_->Widget())
            return;
        QWidget *w = control_->Widget();
        // Asked through the input method query, which line edits and text areas both answer. The
        // caret's lower left is passed on: a field at 40, 300 with a caret at left 12, bottom 18
        // gives 52, 318.
        QRect caret = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // Control coordinates to the canvas: the control lies at the
        // field's place.
        int32_t x = 0, y = 0;
        Widget_ParentPosition(control_->Field(), &x, &y);
        control_->Controller()->KeepCaretInView(QPoint(x + caret.left(), y + caret.bottom()));
    }

    CFormEditControl *control_;
    QTimer hold_;
    QPoint hold_point_;
};

// ---- CFormEditControl

CFormEditControl::CFormEditControl(CPaneScroller *controller, WidgetHandle field)
    : controller_(controller), field_(field)
{
    // A snapshot: Create takes the flags, length limit and font from it, and StartFieldEdit the
    // initial value, so later changes to the field are not seen.
    Widget_DescribeForNative(field, &description_);
}

CFormEditControl::~CFormEditControl()
{
    // The filter belongs to the Qt control, which outlives this object until its delayed deletion,
    // so the back pointer is cut first.
    if (filter_)
        filter_->Forget();
    if (widget_) {
        // The control may be ending from inside its own key handler: it
        // goes out of sight now and is deleted once that handler is done.
        widget_->hide();
        widget_->deleteLater();
    }
}

bool CFormEditControl::IsPassword() const { return Kind() == CONTROL_PASSWORD; }
bool CFormEditControl::IsTextArea() const { return Kind() == CONTROL_TEXT_AREA; }

// Leaves the control hidden and without size; Place shows it once its position is known. On false
// widget_ stays null, and the other methods then do nothing or answer empty.
bool CFormEditControl::Create(QWidget *parent)
{
    if (create_hook && !create_hook(this))
        return false;
    if (!parent)
        return false;
    bool read_only = description_.words[DESCRIBE_READ_ONLY] != 0;
    int32_t max_length = (int32_t)description_.words[DESCRIBE_MAX_LENGTH];
    QWidget *w;
    if (IsTextArea()) {
        auto *area = new QPlainTextEdit(parent);
        area->setReadOnly(read_only);
        // Tab leaves the text area instead of writing a tab character into it.
        area->setTabChangesFocus(true);
        w = area;
    } else {
        auto *line = new QLineEdit(parent);
        line->setEchoMode(IsPassword() ? QLineEdit::Password : QLineEdit::Normal);
        line->setReadOnly(read_only);
        // 0 or less: no limit beyond the control's own.
        if (max_length > 0)
            line->setMaxLength(max_length);
        w = line;
    }
    // Hidden and empty so that it does not flash in the pane's corner before Place runs.
    w->hide();
    w->setGeometry(0, 0, 0, 0);
    w->setEnabled(description_.words[DESCRIBE_DISABLED] == 0);
    // The font word is a HostFont pointer. setFont takes its own copy of the QFont, so the control
    // does not depend on the record afterwards.
    if (auto font = (HostFont *)description_.words[DESCRIBE_FONT])
        w->setFont(font->font);
    // With this policy a menu request arrives as a ContextMenu event, which the filter catches.
    w->setContextMenuPolicy(Qt::DefaultContextMenu);
    filter_ = new Filter(this, w);
    w->installEventFilter(filter_);
    // A text area receives keys on itself but the mouse on its viewport, so both need the filter.
    if (auto *area = qobject_cast<QPlainTextEdit *>(w))
        area->viewport()->installEventFilter(filter_);
    widget_ = w;
    return true;
}

// Line breaks come out as CR LF, so "a" and "b" on two lines read "a\r\nb". Without a Qt control
// both casts give null and the text is empty.
QString CFormEditControl::Text() const
{
    if (auto *line = qobject_cast<QLineEdit *>(widget_.data()))
        return line->text();
    if (auto *area = qobject_cast<QPlainTextEdit *>(widget_.data()))
        return area->toPlainText().replace(QChar('\n'), QStringLiteral("\r\n"));
    return QString();
}

// text_ keeps the text as it was given, CR LF included. Everything is selected, so typing replaces
// the old content.
void CFormEditControl::SetText(const QString &text)
{
    text_ = text;
    if (auto *line = qobject_cast<QLineEdit *>(widget_.data())) {
        line->setText(text);
        line->selectAll();
    } else if (auto *area = qobject_cast<QPlainTextEdit *>(widget_.data())) {
        // The control keeps LF; a CR LF pair is one line break.
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        area->setPlainText(plain);
        area->selectAll();
    }
}

// Can be called repeatedly, as after a scroll: geometry and mask are touched only when they
// change.
void CFormEditControl::Place()
{
    if (!widget_)
        return;
    bool edits_shown = controller_->FieldEditsShown();
    // Turned off before the geometry work and on again only after it, so the control does not
    // appear at an old place.
    if (!edits_shown && shown_)
        shown_ = false;
    // Where the field is on the page, moved by the canvas's scroll into
    // the pane.
    int32_t fx = 0, fy = 0;
    Widget_ParentPosition(field_, &fx, &fy);
    Rect size = Widget_Header(field_).rect;
    QRect view = controller_->ViewRect();
    // A field at 500 down the canvas, with the canvas scrolled by 450 and a view starting at 20 in
    // the pane, lands at 70.
    QRect place(fx - controller_->ScrollX() + view.left(), fy - controller_->ScrollY() + view.top(), size.width,
                size.height);
    if (place != placed_) {
        placed_ = place;
        widget_->setGeometry(place);
    }
    widget_->raise();
    // The part of the field that shows: inside the root view's visible
    // rectangle, its bounds less 2 pixels, and the canvas's view.
    QRect visible(controller_->ScrollX(), controller_->ScrollY(), view.width(), view.height());
    if (WidgetHandle root = root_view_of(field_)) {
        visible &= to_qrect(view_data(root).visible);
        visible &= to_qrect(Widget_Header(root).rect).adjusted(2, 2, -2, -2);
    }
    // The mask is relative to the control: a field 30 high at y 500 that shows only from y 510 on
    // gets a region starting at 10 and 20 high.
    QRect field(fx, fy, size.width, size.height);
    QRect region;
    if (visible.contains(field))
        region = QRect(0, 0, size.width, size.height);
    else if (QRect seen = visible & field; !seen.isEmpty())
        region = seen.translated(-fx, -fy);
    if (region != region_) {
        region_ = region;
        if (!region.isEmpty())
            widget_->setMask(QRegion(region));
    }
    if (edits_shown && !shown_)
        shown_ = true;
    // An empty region shows nothing (an empty mask would show it whole).
    widget_->setVisible(shown_ && !region_.isEmpty());
}

// True means the key is used up, and the control may already be destroyed; false leaves the key to
// the Qt control.
bool CFormEditControl::KeyPress(int key, bool repeat)
{
    auto *line = qobject_cast<QLineEdit *>(widget_.data());
    auto *area = qobject_cast<QPlainTextEdit *>(widget_.data());
    bool selection = line ? line->hasSelectedText() : area && area->textCursor().hasSelection();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // In a text area Enter is a line break and does not end the edit.
        if (IsTextArea())
            return false;
        EndWithKey(FIELD_END_ENTER);
        return true;
    case Qt::Key_Escape:
        EndWithKey(FIELD_END_ESCAPE);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // With a selection the arrow first acts on that selection inside the control.
        if (selection)
            return false;
        bool up = key == Qt::Key_Up;
        if (area) {
            // Another line that way (wrapped lines count): the key moves
            // the caret there.
            QTextCursor probe = area->textCursor();
            // textCursor() returns a copy, so this tries the move without shifting the real caret.
            // When it fails there is no line that way, and the key leaves the field.
            if (probe.movePosition(up ? QTextCursor::Up : QTextCursor::Down))
                return false;
        }
        EndWithKey(up ? FIELD_END_UP : FIELD_END_DOWN);
        return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Repeats are left to the control, so holding an arrow down stops at the end of the text;
        // leaving the field takes a fresh press.
        if (IsTextArea() || repeat || selection || !line)
            return false;
        if (key == Qt::Key_Left && line->cursorPosition() == 0) {
            EndWithKey(FIELD_END_LEFT);
            return true;
        }
        // With "abc", Right at position 2 moves to 3; pressed again at 3 it ends the edit.
        if (key == Qt::Key_Right && line->cursorPosition() == line->text().size()) {
            EndWithKey(FIELD_END_RIGHT);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void CFormEditControl::EndWithKey(int32_t code)
{
    // The controller's end runs the field's own, which removes this control.
    if (controller_->EditField() == field_)
        controller_->EndFieldEdit(code);
}

// Used twice by ShowMenu: to grey out items, and again on the chosen command before it runs.
bool CFormEditControl::MenuItemEnabled(int command) const
{
    auto *line = qobject_cast<QLineEdit *>(widget_.data());
    auto *area = qobject_cast<QPlainTextEdit *>(widget_.data());
    switch (command) {
    case CMD_CLIP_CLEAR:
    case CMD_CLIP_SELECT_ALL:
        return true;
    case CMD_CLIP_CUT:
    case CMD_CLIP_COPY:
        // A password never reaches the clipboard, as the control's own
        // shortcuts keep it.
        if (IsPassword())
            return false;
        return line ? line->hasSelectedText() : area && area->textCursor().hasSelection();
    case CMD_CLIP_PASTE: {
        const QMimeData *data = QApplication::clipboard()->mimeData();
        // The clipboard may offer no data at all, hence the null check.
        return data && data->hasText();
    }
    default:
        return false;
    }
}

// Does not ask MenuItemEnabled; ShowMenu does that first. The password tests are repeated here so
// that cut and copy hold back even when called directly.
void CFormEditControl::RunMenuCommand(int command)
{
    auto *line = qobject_cast<QLineEdit *>(widget_.data());
    auto *area = qobject_cast<QPlainTextEdit *>(widget_.data());
    if (!line && !area)
        return;
    switch (command) {
    // Goes through SetText so that text_ is emptied along with the control.
    case CMD_CLIP_CLEAR: SetText(QString()); break;
    case CMD_CLIP_SELECT_ALL: line ? line->selectAll() : area->selectAll(); break;
    case CMD_CLIP_CUT:
        if (!IsPassword())
            line ? line->cut() : area->cut();
        break;
    case CMD_CLIP_COPY:
        if (!IsPassword())
            line ? line->copy() : area->copy();
        break;
    case CMD_CLIP_PASTE:
        if (IsPassword()) {
            // The pasted text replaces the whole password.
            QString text = QApplication::clipboard()->text();
            if (!text.isEmpty() && line)
                line->setText(text);
        } else {
            line ? line->paste() : area->paste();
        }
        break;
    default: break;
    }
}

void CFormEditControl::ShowMenu(QPoint screen)
{
    if (!widget_)
        return;
    int chosen = 0;
    // The runner replaces only the display of the menu; its answer passes the same check below as
    // a real choice.
    if (menu_runner) {
        chosen = menu_runner(this, screen);
    } else {
        std::vector<ResourceMenuItem> items = Resources_Menu(330);
        if (items.empty())
            return;
        QMenu menu(widget_);
        for (const ResourceMenuItem &item : items) {
            // Command 0 stands for a separator, which is why 0 can also mean that nothing was
            // chosen.
            if (item.command == 0) {
                menu.addSeparator();
                continue;
            }
            QAction *action = menu.addAction(item.text);
            action->setData(item.command);
            action->setEnabled(MenuItemEnabled(item.command));
        }
        QPointer<QWidget> alive(widget_);
        QAction *action = menu.exec(screen);
        if (!alive)
            return;
        // Closing the menu without a choice gives a null action.
        chosen = action ? action->data().toInt() : 0;
    }
    // Checked again because a runner's answer has passed no greyed items and the clipboard can
    // change while the menu is open.
    if (chosen && MenuItemEnabled(chosen))
        RunMenuCommand(chosen);
}

// ---- Text conversions

QString FieldTextToEdit(const char *utf8, int32_t length, bool text_area)
{
    // The length counts UTF-8 bytes. In a text area "a\nb" becomes "a\r\nb", the form text_ keeps;
    // SetText reduces it to LF again for the Qt control.
    if (!utf8 || length <= 0)
        return QString();
    QString text = QString::fromUtf8(utf8, length);
    if (text_area)
        text.replace(QChar('\n'), QStringLiteral("\r\n"));
    return text;
}

QByteArray EditTextToEngine(const QString &text)
{
    QString plain = text;
    // Undoes the widening done for text areas, so text that was not edited goes back with the line
    // breaks it came with.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return plain.toUtf8();
}

// ---- The registry and the operations

CFormEditControl *FieldEdit_Find(WidgetHandle field)
{
    // The pointer is borrowed from the registry and is valid until the field's edit ends.
    if (!registry)
        return nullptr;
    auto at = registry->find(field);
    return at == registry->end() ? nullptr : at->second.get();
}

int FieldEdit_Count() { return registry ? (int)registry->size() : 0; }
bool FieldEdit_RegistryExists() { return registry != nullptr; }

CPaneScroller *FieldEdit_ControllerOf(WidgetHandle field)
{
    // Goes from the field to its root view, from there to the display stored as user data, and to
    // the pane behind it. Each link may be missing, and null then means that the field cannot be
    // edited natively.
    WidgetHandle root = field ? root_view_of(field) : nullptr;
    if (!root)
        return nullptr;
    // The stored pointer is read as the base class first; only from there can dynamic_cast tell
    // whether the display is a CPane.
    auto *display = (CHostDisplayBase *)Widget_Header(root).user_data;
    auto *pane = display ? dynamic_cast<CPane *>(display) : nullptr;
    return pane ? &pane->Scroller() : nullptr;
}

bool PlaceFieldEdit(WidgetHandle field)
{
    CFormEditControl *control = FieldEdit_Find(field);
    if (!control)
        return false;
    control->Place();
    return true;
}

void PlaceFieldEdits(CPaneScroller *controller)
{
    if (!registry)
        return;
    // The registry spans all panes, so controls of other scrollers are passed over.
    for (auto &entry : *registry)
        if (entry.second->Controller() == controller)
            entry.second->Place();
}

bool ReadFieldEditText(WidgetHandle field, QString *text)
{
    // On false the caller's text is left as it was.
    CFormEditControl *control = FieldEdit_Find(field);
    if (!control)
        return false;
    *text = control->Text();
    return true;
}

// True only when a new control was made. Once BeginFieldEdit has succeeded, each failing path
// gives the claim back with EndFieldEdit, or the scroller would go on holding a field without a
// control.
bool StartFieldEdit(CPaneScroller *controller, WidgetHandle field)
{
    if (!controller || !field || !controller->BeginFieldEdit(field, false))
        return false;
    // Created before it is known whether the control can be made, so the failure path below has to
    // delete it again if it is still empty.
    if (!registry)
        registry = new Registry;
    if (FieldEdit_Find(field)) {
        // A second start makes no second control.
        PlaceFieldEdit(field);
        controller->EndFieldEdit(FIELD_END_PLAIN);
        return false;
    }
    auto control = std::make_unique<CFormEditControl>(controller, field);
    QWidget *pane = controller->Pane();
    if (!control->Create(pane)) {
        // Nothing is registered: the field keeps the text the engine has.
        control.reset();
        if (registry->empty()) {
            delete registry;
            registry = nullptr;
        }
        controller->EndFieldEdit(FIELD_END_PLAIN);
        return false;
    }
    // Kept because the move into the map on the next line empties the unique_ptr.
    CFormEditControl *made = control.get();
    (*registry)[field] = std::move(control);
    HandleString value = (HandleString)made->Description().words[DESCRIBE_VALUE];
    int32_t length = value ? HStr_Length(value) : 0;
    if (value && length > 0) {
        // Locked only while the bytes are converted; the QString holds its own copy by the time of
        // the unlock.
        made->SetText(FieldTextToEdit((const char *)Heap_Lock(value), length, made->IsTextArea()));
        Heap_Unlock(value);
    } else {
        made->SetText(QString());
    }
    // Must come before the focus change: a control that is still hidden cannot take the focus
    // right away.
    made->Place();
    // Focus passes on only if the pane had it, so an edit that starts does not pull it from
    // another window part.
    if (pane && pane->hasFocus() && made->Widget())
        made->Widget()->setFocus(Qt::OtherFocusReason);
    return true;
}

// The text is read while the control still exists, and the scroller is released last. Without a
// control for the field the steps above that are skipped, and the answer is still true.
bool EndFieldEdit(CPaneScroller *controller, WidgetHandle field)
{
    if (!controller)
        return false;
    QString text;
    if (ReadFieldEditText(field, &text)) {
        // An empty text, or a failed conversion, writes an empty string.
        if (HandleString written = engine_string(EditTextToEngine(text))) {
            (void)TextField_SetText(field, written);
            Widget_Invalidate(field);
            Heap_FreeHandleAndBlock(written);
        }
    }
    if (CFormEditControl *control = FieldEdit_Find(field)) {
        QWidget *w = control->Widget();
        // Asked before forget, because the control is hidden there and loses its focus.
        bool had_focus = w && w->hasFocus();
        forget(field);
        // Keys go back to the page, but only if the control had them.
        if (had_focus && controller->Pane())
            controller->Pane()->setFocus(Qt::OtherFocusReason);
    }
    controller->EndFieldEdit(FIELD_END_PLAIN);
    return true;
}

bool ChooseFileForField(CPaneScroller *controller, WidgetHandle field)
{
    if (!controller || !field || !controller->BeginFieldEdit(field, true))
        return false;
    QWidget *owner = controller->Pane();
    QString folder = Port_DocumentsFolder();
    // The dialog's event loop runs the engine's layout only, not its
    // requests, until the choice is made.
    if (requests_host)
        requests_host->HoldRequests();
    QString path = file_dialog ? file_dialog(owner, folder)
                               : QFileDialog::getOpenFileName(owner, QString(), folder, QStringLiteral("(*.*) (*)"));
    if (requests_host)
        requests_host->ReleaseRequests();
    // The dialog ran an event loop in which the edit may have ended or passed to another field.
    // The chosen path is then dropped and the scroller left alone.
    if (controller->EditField() == field) {
        // An empty path means the dialog was cancelled; the field keeps its value and only the
        // edit ends.
        if (!path.isEmpty()) {
            HandleString value = engine_string(path.toUtf8());
            HandleString name = value ? FileNameForDisplay(field, value) : nullptr;
            // The field shows just the file name, while its value below is the full path.
            if (name && HStr_Length(name) > 0)
                (void)FileSelect_SetText(field, name);
            if (value)
                (void)FileSelect_SetValue(field, value);
            if (name)
                Heap_FreeHandleAndBlock(name);
            if (value)
                Heap_FreeHandleAndBlock(value);
        }
        controller->EndFieldEdit(FIELD_END_PLAIN);
    }
    return controller->EditField() == field;
}

// Gives the part behind the last separator of either kind: "docs/a.txt" becomes "a.txt". A path
// without a separator, or ending in one, gives an empty string. The result is a new string that
// the caller frees.
HandleString FileNameForDisplay(WidgetHandle, HandleString path)
{
    if (!path)
        return nullptr;
    int32_t length = HStr_Length(path);
    QString text = QString::fromUtf8((const char *)Heap_Lock(path), length > 0 ? length : 0);
    Heap_Unlock(path);
    text.replace(QChar('/'), QChar('\\'));
    int slash = text.lastIndexOf(QChar('\\'));
    QString name = slash < 0 ? QString() : text.mid(slash + 1);
    return engine_string(name.toUtf8());
}

// ---- The slots' editor

int CFormEdits::StartFieldEdit(WidgetHandle widget)
{
    // The leading :: is needed, since the member of the same name hides the free function. A
    // widget without a pane arrives there as a null scroller and is refused.
    return ::StartFieldEdit(FieldEdit_ControllerOf(widget), widget);
}

int CFormEdits::EndFieldEdit(WidgetHandle widget) { return ::EndFieldEdit(FieldEdit_ControllerOf(widget), widget); }

int CFormEdits::ChooseFileForField(WidgetHandle widget)
{
    return ::ChooseFileForField(FieldEdit_ControllerOf(widget), widget);
}

// Answers the field its pane is editing, which may be another one than the widget asked about.
WidgetHandle CFormEdits::CurrentEditWidget(WidgetHandle widget)
{
    CPaneScroller *controller = FieldEdit_ControllerOf(widget);
    return controller ? controller->EditField() : nullptr;
}

void CFormEdits::DropEdit(WidgetHandle widget)
{
    if (CPaneScroller *controller = FieldEdit_ControllerOf(widget))
        controller->EndFieldEdit(FIELD_END_PLAIN);
}

HandleString CFormEdits::FileNameForDisplay(WidgetHandle widget, HandleString path)
{
    return ::FileNameForDisplay(widget, path);
}

// A field's start suspends its pane's pointer with the field as the word;
// the end (null, the field unknown) resumes every pane whose edit is over.
int CFormEdits::EditingState(WidgetHandle widget)
{
    if (widget) {
        CPaneScroller *controller = FieldEdit_ControllerOf(widget);
        if (!controller)
            return 0;
        controller->SetSuspendWord((uintptr_t)widget);
        // The pane may be destroyed before its edit is reported over; the guarded pointer then
        // turns null and the entry is simply dropped below.
        QPointer<QWidget> pane(controller->Pane());
        // Each pane is listed once, however many of its fields start editing.
        if (std::find(suspended_.begin(), suspended_.end(), pane) == suspended_.end())
            suspended_.push_back(pane);
        return 1;
    }
    int resumed = 0;
    for (auto it = suspended_.begin(); it != suspended_.end();) {
        auto *pane = dynamic_cast<CPane *>(it->data());
        // Another field of this pane is still being edited, so its pointer stays suspended and the
        // entry is kept.
        if (pane && pane->Scroller().EditField()) {
            ++it;
            continue;
        }
        if (pane) {
            pane->Scroller().SetSuspendWord(0);
            resumed = 1;
        }
        // erase returns the following entry, so the iterator is advanced by hand only for panes
        // that stay.
        it = suspended_.erase(it);
    }
    return resumed;
}

namespace {
// One editor serves all panes, as the end of an edit comes without a field and needs the whole
// list of suspended panes.
CFormEdits form_edits;
// Answering null for a widget outside a pane makes the slots fall back to doing nothing.
CFieldEditor *find_form_edits(WidgetHandle widget) { return FieldEdit_ControllerOf(widget) ? &form_edits : nullptr; }
}  // namespace

// The host is kept, not owned, and is used by each later file dialog, so it must live as long as
// dialogs can open.
void FormEdits_Install(CBrowserHostBase *host)
{
    requests_host = host;
    FieldSlots_SetFinder(find_form_edits);
}

// Setting an empty function here, or in the two setters below, brings the built-in behaviour back.
void FieldEdit_SetCreateHook(std::function<bool(CFormEditControl *)> hook) { create_hook = std::move(hook); }
void FieldEdit_SetFileDialog(std::function<QString(QWidget *, const QString &)> dialog)
{
    file_dialog = std::move(dialog);
}
void FieldEdit_SetMenuRunner(std::function<int(CFormEditControl *, QPoint)> runner) { menu_runner = std::move(runner); }

// combo_boxes.cpp: completion, commit, keys and the clipboard menu of the bar boxes.
#include "shell/app/combo_boxes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

#include "port/messages.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/mru_lists.h"
#include "shell/host/input_panel.h"

namespace {

// Runs the editable boxes of the bars, whose lists are filled from a history store, and a plain
// box that remembers its selection. Events enter through eventFilter, which turns keys into
// virtual-key codes; PreTranslateKey sets state_ before the edit acts on the key, and the edit's
// change signal then leads to OnEditChange, where the state decides whether matches are offered.
// Enter goes to Commit, which updates the history. The address box overrides these handlers: a
// picked item is noted first and taken over when the list closes, and a commit also opens the
// address. Handlers that change the list themselves hold busy_ meanwhile, and must clear it on
// each way out.
enum : int { VK_CANCEL = 0x03, VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B,
             VK_DOWN = 0x28, VK_DELETE = 0x2E };

// Keys typed while the list is open belong to the edit, as in a box whose
// list never takes the focus.
bool EditKey(const QKeyEvent *key)
{
    // Tab has to be listed because its text is not printable; the arrows, Home and End give no
    // text at all.
    switch (key->key()) {
    case Qt::Key_Backspace: case Qt::Key_Delete: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Home:
    case Qt::Key_End: case Qt::Key_Tab:
        return true;
    default:
        return !key->text().isEmpty() && key->text().at(0).isPrint();
    }
}

// The virtual-key code of the keys the boxes tell apart; 0 for the others.
int VkOf(const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Cancel: return VK_CANCEL;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Down: return VK_DOWN;
    default: return 0;
    }
}

}  // namespace

QString Url_WithDefaultScheme(const QString &text)
{
    return text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text;
}

// ---- CMRUComboBox

CMRUComboBox::CMRUComboBox(QWidget *parent, int id, CMainFrame *frame) : QComboBox(parent), frame_(frame), id_(id)
{
    setObjectName(QString::number(id));
    setEditable(true);
    // The list mirrors the history's matches, so Qt must neither insert typed text on Enter nor
    // run its own completer beside this one.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->setMaxLength(1024);
    // Three objects share one filter: the edit, the list's view and the box itself. eventFilter
    // tells them apart by the watched object.
    lineEdit()->installEventFilter(this);
    view()->installEventFilter(this);
    installEventFilter(this);
    // textEdited reports changes made by the user and not those made by setText, so SetText does
    // not lead back here.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { OnEditChange(); });
    connect(this, &QComboBox::highlighted, this, [this] { OnSelChange(); });
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] { OnSelEndOk(); });
}

void CMRUComboBox::AddToHistory(const QString &text)
{
    if (history_)
        history_->Add(text);
}

void CMRUComboBox::ClearList()
{
    // Removing the current item can alter the edit's text, so text and selection are saved here
    // and put back at the end.
    QString text = currentText();
    int start, end;
    GetEditSel(&start, &end);
    QSignalBlocker block(this);
    // Goes from the last item down so the remaining indexes stay valid.
    for (int i = count() - 1; i >= 0; i--) {
        setItemData(i, QVariant());
        removeItem(i);
    }
    SetText(text);
    SetEditSel(start, end);
}

// Appends to what is there; callers run ClearList first.
void CMRUComboBox::SetItems(const QStringList &texts)
{
    QString text = currentText();
    int start, end;
    GetEditSel(&start, &end);
    {
        QSignalBlocker block(this);
        for (int i = 0; i < texts.size(); i++)
            addItem(texts[i], i);
        // Qt makes the first item added to an empty box current, which would put it in the edit.
        // Clearing the index undoes that but empties the edit, hence the SetText below.
        setCurrentIndex(-1);
    }
    SetText(text);
    SetEditSel(start, end);
}

bool CMRUComboBox::FillList(const QString &text)
{
    if (!history_ || state_ != TYPING)
        return false;
    // Filters before clearing, so a text without matches leaves the old items in place.
    if (history_->Filter(text, text.isEmpty()) == 0)
        return false;
    ClearList();
    SetItems(history_->Matches());
    return true;
}

void CMRUComboBox::OnEditChange()
{
    if (!history_)
        return;
    // Held until the end, so the OnCloseUp caused by closing the list returns at once and leaves
    // the caret alone.
    busy_ = true;
    QString text = currentText();
    int start, end;
    GetEditSel(&start, &end);
    ShowDropDown(false);
    if (FillList(text)) {
        ShowDropDown(true);
        // Remembers the caret so that a later close selects what follows the typed part. With "ab"
        // typed and "abcde" taken, the start is 2 and OnCloseUp selects "cde".
        saved_start_ = end;
        saved_end_ = -1;
    } else {
        SetText(text);
    }
    SetEditSel(start, end);
    busy_ = false;
}

void CMRUComboBox::OnDropDown()
{
    if (!history_)
        return;
    // Opening the list makes it available again after a deletion, commit or cancel; FillList would
    // refuse in those states.
    state_ = TYPING;
    FillList(currentText());
}

void CMRUComboBox::OnCloseUp()
{
    if (busy_)
        return;
    saved_end_ = currentText().size();
    SetEditSel(saved_start_, saved_end_);
}

void CMRUComboBox::OnSelChange()
{
    if (!busy_)
        saved_end_ = currentText().size();
}

void CMRUComboBox::OnSelEndOk()
{
    // The COMMITTED test keeps a second notification for the same choice from updating the history
    // twice.
    if (!history_ || busy_ || state_ == COMMITTED)
        return;
    int sel = currentIndex();
    bool matches = history_->MatchCount() > 0;
    if (sel > 0 && matches) {
        bool ok = false;
        // The item's data is its index among the history's matches, as SetItems stored it, which
        // is what MoveToFront is given.
        int match = itemData(sel).toInt(&ok);
        if (!ok || !history_->MoveToFront(match))
            sel = -1;   // an item the history no longer knows: take the text
    }
    // No item stands behind the text, so the text itself goes into the history; an empty one is
    // not stored.
    if (sel < 0 || !matches) {
        QString text = currentText();
        if (!text.isEmpty())
            history_->Add(text);
    }
    ShowDropDown(false);
    state_ = COMMITTED;
}

void CMRUComboBox::OnBoxSetFocus()
{
    if (input_panel_)
        ShowInputPanel(1);
}

void CMRUComboBox::OnBoxKillFocus()
{
    if (input_panel_)
        ShowInputPanel(0);
}

void CMRUComboBox::ShowDropDown(bool show)
{
    if (show == DroppedDown())
        return;
    if (show) {
        showPopup();
    } else {
        // Tells hidePopup to run OnCloseUp immediately. Put off to the event loop, it would run
        // after the caller had cleared busy_ and be taken for a close by the user.
        closing_by_code_ = true;
        hidePopup();
        closing_by_code_ = false;
    }
}

bool CMRUComboBox::DroppedDown() const { return view()->isVisible(); }

// The list is filled before Qt opens it, since QComboBox shows no popup for an empty box.
void CMRUComboBox::showPopup()
{
    OnDropDown();
    QComboBox::showPopup();
}

void CMRUComboBox::hidePopup()
{
    // Must be read before the base call hides the view; hiding a list that is not open sends no
    // close notification.
    bool was_open = DroppedDown();
    QComboBox::hidePopup();
    if (!was_open)
        return;
    if (closing_by_code_) {
        OnCloseUp();
        return;
    }
    // A list closed by the user: the item chosen (if any) is handled
    // first, then the close.
    QTimer::singleShot(0, this, [this] { OnCloseUp(); });
}

void CMRUComboBox::GetEditSel(int *start, int *end) const
{
    QLineEdit *edit = lineEdit();
    if (!edit) {
        *start = *end = -1;
        return;
    }
    if (edit->hasSelectedText()) {
        *start = edit->selectionStart();
        *end = edit->selectionEnd();
    } else {
        *start = *end = edit->cursorPosition();
    }
}

void CMRUComboBox::SetEditSel(int start, int end)
{
    QLineEdit *edit = lineEdit();
    if (!edit)
        return;
    int length = edit->text().size();
    if (start < 0) {
        // No start: the caret goes to the end.
        edit->setCursorPosition(length);
        return;
    }
    // Clamps to the text as it is now, which may be shorter than when the positions were saved.
    // For a text of 5, (2, -1) selects 2 to 5 and (8, 9) puts the caret at 5.
    start = std::min(start, length);
    end = end < 0 ? length : std::min(end, length);
    if (end > start)
        edit->setSelection(start, end - start);
    else
        edit->setCursorPosition(start);
}

void CMRUComboBox::SetText(const QString &text)
{
    if (lineEdit()) {
        QSignalBlocker block(lineEdit());
        lineEdit()->setText(text);
    }
}

// Runs ahead of the edit, so the text change that follows a Backspace already finds DELETING and
// offers no list. Any other key, including those VkOf maps to 0, returns the box to TYPING.
bool CMRUComboBox::PreTranslateKey(int vk)
{
    switch (vk) {
    case VK_ESCAPE:
    case VK_CANCEL: state_ = CANCELLED; return false;
    case VK_BACK:
    case VK_DELETE: state_ = DELETING; return false;
    // Swallowed, so Tab does not move the focus out of the box.
    case VK_TAB: return true;
    case VK_RETURN:
        // Commit can leave the box COMMITTED; the reset after it lets the next typing offer
        // matches again.
        Commit();
        state_ = TYPING;
        // Enter starts what the box is for: a search with the search
        // text, find next with the find text (once the key is handled).
        if (id_ == ID_SEARCH_TEXT && frame_)
            PostMessage(frame_, WM_COMMAND, CMD_SEARCH, 0);
        else if (id_ == ID_FIND_BOX && frame_)
            QMetaObject::invokeMethod(frame_, [frame = frame_] { frame->FindNextFromBox(); }, Qt::QueuedConnection);
        return true;
    case VK_DOWN: ShowDropDown(true); return true;
    default: state_ = TYPING; return false;
    }
}

bool CMRUComboBox::eventFilter(QObject *watched, QEvent *event)
{
    // The line edit's focus proxy is the box: on a real screen the box gets
    // the focus and the keys and hands them to the edit directly, past its
    // filters; events sent to the edit itself come here as the edit's.
    const bool edit = watched == lineEdit() || watched == this;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == view()) {
            // Typing goes on in the edit while the list is open.
            if (EditKey(key)) {
                // The event passes this filter a second time with the edit as its target, so
                // PreTranslateKey still sets the state. Returning true keeps the list from also
                // using the key.
                QCoreApplication::sendEvent(lineEdit(), event);
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter commits the highlighted item, as typed in the edit.
                int row = view()->currentIndex().row();
                if (row >= 0 && row < count()) {
                    // Makes the highlighted row current without signals, so the choice is handled
                    // once, by the commit below.
                    QSignalBlocker block(this);
                    setCurrentIndex(row);
                    SetText(itemText(row));
                }
                return PreTranslateKey(VK_RETURN);
            }
            if (key->key() == Qt::Key_Escape)
                state_ = CANCELLED;
            // Other keys, Escape and the up and down arrows among them, stay with the list.
            return false;
        }
        if (!edit)
            return false;
        return PreTranslateKey(VkOf(key));
    }
    case QEvent::KeyRelease:
        // The press of Enter was swallowed, so its release is withheld as well.
        return edit && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
    case QEvent::ContextMenu:
        if (watched != lineEdit())
            return false;
        // Replaces the edit's own context menu, which is why the event is swallowed.
        ShowClipboardMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    case QEvent::InputMethod:
        return edit && PreTranslateInputMethod(event);
    case QEvent::FocusIn:
        // Opening or closing a popup also moves the focus, with this reason; the box does not
        // count that as being entered.
        if (edit && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            OnBoxSetFocus();
        return false;
    case QEvent::FocusOut:
        // The list taking the focus is not the box losing it.
        if (edit && !DroppedDown() &&
            static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            OnBoxKillFocus();
        return false;
    default: return false;
    }
}

bool CMRUComboBox::ClipboardItemEnabled(int command) const
{
    switch (command) {
    case CMD_CLIP_PASTE: {
        const QMimeData *data = QApplication::clipboard()->mimeData();
        // The clipboard may have no data object at all, so the pointer is tested first.
        return data && data->hasText();
    }
    case CMD_CLIP_CUT:
    case CMD_CLIP_COPY: return lineEdit() && lineEdit()->hasSelectedText();
    default: return true;
    }
}

void CMRUComboBox::RunClipboardCommand(int command)
{
    QLineEdit *edit = lineEdit();
    if (!edit)
        return;
    switch (command) {
    case CMD_CLIP_CLEAR:
        edit->selectAll();
        edit->del();
        break;
    case CMD_CLIP_SELECT_ALL: edit->selectAll(); break;
    case CMD_CLIP_CUT: edit->cut(); break;
    case CMD_CLIP_COPY: edit->copy(); break;
    case CMD_CLIP_PASTE: edit->paste(); break;
    default: break;
    }
}

void CMRUComboBox::ShowClipboardMenu(const QPoint &global)
{
    QMenu menu(this);
    for (const ResourceMenuItem &item : Resources_Menu(330)) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(item.text);
        action->setData(item.command);
        action->setEnabled(ClipboardItemEnabled(item.command));
    }
    // exec waits for the choice and gives null when the menu is dismissed, in which case nothing
    // runs.
    if (QAction *chosen = menu.exec(global))
        RunClipboardCommand(chosen->data().toInt());
}

// ---- CBrowserURLComboBox

CBrowserURLComboBox::CBrowserURLComboBox(QWidget *parent, int id, CMainFrame *frame)
    : CMRUComboBox(parent, id, frame)
{
}

bool CBrowserURLComboBox::PreTranslateInputMethod(QEvent *event)
{
    auto *ime = static_cast<QInputMethodEvent *>(event);
    // Text still being composed: the event goes on to the edit, and the flag marks that an end is
    // due.
    if (!ime->preeditString().isEmpty()) {
        composing_ = true;
        return false;
    }
    // The event sent to the edit below comes back through eventFilter; it has to pass here
    // untouched or the edit would not receive it.
    if (!composing_ || in_ime_)
        return false;
    // The end of a composition: the edit takes the composed text, then the
    // list follows it (the edit reports no change for composed text).
    composing_ = false;
    in_ime_ = true;
    {
        // Blocks the edit's signals so OnEditChange runs once for the composed text, by the direct
        // call below.
        QSignalBlocker block(lineEdit());
        QCoreApplication::sendEvent(lineEdit(), event);
    }
    in_ime_ = false;
    OnEditChange();
    // The edit already has the event; letting it through again would enter the composed text
    // twice.
    return true;
}

void CBrowserURLComboBox::OnEditChange()
{
    // Between choosing an item and the close of the list, text changes come from the choice and
    // not from typing.
    if (chosen_)
        return;
    // Comes before the tests below, so the frame learns the address even without a history or with
    // completion off.
    if (frame_)
        frame_->SetTypedAddress(currentText());
    if (!history_)
        return;
    if (composing_) {
        // During a composition the items are refreshed but the list is not opened.
        FillList(currentText());
        return;
    }
    const CBrowserPref *pref = frame_ ? frame_->Pref() : nullptr;
    if (state_ != TYPING || !pref || !pref->UseAutoCompletion)
        return;
    busy_ = true;
    QString text = currentText();
    if (text.isEmpty()) {
        busy_ = false;
        return;
    }
    int start, end;
    GetEditSel(&start, &end);
    // An open list is refilled in place, where the base box closes and reopens it.
    bool open = DroppedDown();
    if (FillList(text)) {
        // busy_ is set, so OnDropDown returns at once and the matches just filled in are not
        // replaced by its own unfiltered list.
        if (!open)
            ShowDropDown(true);
        saved_start_ = end;
        saved_end_ = -1;
    } else {
        if (open)
            ShowDropDown(false);
        // The text handed to the frame above, fetched again because closing the list may have
        // changed the edit. frame_ cannot be null here, as pref was obtained through it.
        text = frame_->TypedAddress();
    }
    SetText(text);
    SetEditSel(start, end);
    busy_ = false;
}

void CBrowserURLComboBox::OnDropDown()
{
    if (!history_ || busy_)
        return;
    QString text = currentText();
    int start, end;
    GetEditSel(&start, &end);
    // Filters with an empty text instead of what is typed, and bypasses FillList, so the state
    // does not matter when the user opens the list.
    if (history_->Filter(QString(), true) > 0) {
        ClearList();
        SetItems(history_->Matches());
        SetText(text);
        SetEditSel(start, end);
    }
}

// Notes the choice and leaves the history alone. OnCloseUp, which follows, puts the text into the
// edit, and opening the address still takes a Commit.
void CBrowserURLComboBox::OnSelEndOk()
{
    chosen_ = true;
    chosen_index_ = currentIndex();
}

void CBrowserURLComboBox::OnCloseUp()
{
    chosen_ = false;
    // The index is checked again because the list may have been refilled since the choice.
    if (chosen_index_ >= 0 && chosen_index_ < count()) {
        QSignalBlocker block(this);
        setCurrentIndex(chosen_index_);
        QString text = itemText(chosen_index_);
        if (!text.isEmpty())
            SetText(text);
    }
    // Forgets the choice, so a later close without one keeps the edit's text.
    chosen_index_ = -1;
}

void CBrowserURLComboBox::Commit()
{
    ShowInputPanel(0);
    // Read before ShowActiveUrl; the steps below work from this copy and write it back to the
    // edit.
    QString typed = currentText();
    if (frame_)
        frame_->ShowActiveUrl();
    if (typed.isEmpty())
        return;
    QString url = Url_WithDefaultScheme(typed);
    // The history keeps the text as typed.
    SetText(typed);
    CMRUComboBox::OnSelEndOk();
    SetText(url);
    if (frame_) {
        frame_->OpenUrlInActiveTab(url);
        frame_->FocusActiveCanvas();
    }
    // The base handler left COMMITTED, in which OnEditChange would offer no list.
    state_ = TYPING;
}

// Unlike the base box, shows the panel without asking input_panel_. If a panel height is reported,
// the panel is first closed and the frame handles WM_SIZE before it is shown again.
void CBrowserURLComboBox::OnBoxSetFocus()
{
    int32_t height = 0;
    if (GetInputPanelHeight(&height)) {
        ShowInputPanel(0);
        if (frame_)
            SendMessage(frame_, WM_SIZE, 0, 0);
    }
    const CBrowserPref *pref = frame_ ? frame_->Pref() : nullptr;
    if (frame_)
        frame_->SetAddressBoxFocus(true);
    ShowInputPanel(1);
    if (pref && pref->fSoftkey && frame_)
        frame_->LeaveFullScreen();
}

void CBrowserURLComboBox::OnBoxKillFocus()
{
    ShowInputPanel(0);
    if (frame_) {
        // The flag is cleared first, so it is already off when the frame handles WM_SIZE.
        frame_->SetAddressBoxFocus(false);
        SendMessage(frame_, WM_SIZE, 0, 0);
    }
}

// ---- CAutoCruiseComboBox

CAutoCruiseComboBox::CAutoCruiseComboBox(QWidget *parent, int id) : QComboBox(parent)
{
    setObjectName(QString::number(id));
}

void CAutoCruiseComboBox::RestoreSelection()
{
    // The list may have shrunk since the index was saved. With 7 saved and 3 items the first is
    // chosen; an empty list is left without a selection.
    if (saved_ >= 0 && saved_ < count())
        setCurrentIndex(saved_);
    else if (count() > 0)
        setCurrentIndex(0);
}

void CAutoCruiseComboBox::SaveSelection() { saved_ = currentIndex(); }

void CAutoCruiseComboBox::showPopup()
{
    // Done before opening, so the list comes up with the saved item current.
    RestoreSelection();
    QComboBox::showPopup();
}

void CAutoCruiseComboBox::hidePopup()
{
    QComboBox::hidePopup();
    SaveSelection();
}

void CAutoCruiseComboBox::keyPressEvent(QKeyEvent *event)
{
    // Down opens the list here instead of stepping to the next item, as QComboBox would.
    if (event->key() == Qt::Key_Down) {
        showPopup();
        return;
    }
    QComboBox::keyPressEvent(event);
}

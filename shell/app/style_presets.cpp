// style_presets.cpp: the preset record, its storage and the row of slots.
#include "shell/app/style_presets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <iterator>
#include <vector>

#include "resources/dialogs.h"
#include "resources/resources.h"

#include "port/profile.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/page_pane.h"
#include "shell/host/window_options.h"

namespace {

const QString kName = QStringLiteral("VStyleName");

// Ties a profile entry to its member and its limit. Load(), Save() and InRange() all walk the same
// table, so a new field needs one row here to be read, stored and checked.
struct IntField {
    const char *entry;
    uint32_t CStylePreset::*field;
    uint32_t limit;   // accepted: 0 to limit - 1
};
const IntField kIntFields[] = {
    {"BrowsingMode", &CStylePreset::browsing_mode, STYLE_BROWSING_MODES},
    {"DisplayMode", &CStylePreset::display_mode, STYLE_DISPLAY_MODES},
    {"ZoomPercentage", &CStylePreset::zoom_step, STYLE_FIELD_STEPS},
    {"VirtualCanvas", &CStylePreset::virtual_canvas, STYLE_FIELD_STEPS},
    {"FontSize", &CStylePreset::text_size_step, STYLE_FIELD_STEPS},
};
struct FlagField {
    const char *entry;
    bool CStylePreset::*field;
};
const FlagField kFlagFields[] = {
    {"DisplayImage", &CStylePreset::display_images},
    {"DisplayAnimation", &CStylePreset::display_animations},
};

// These tables turn a stored step into the real value: zoom step 1 is 100 and canvas step 2 is 800
// by 800. The profile holds the step, so reordering a table changes the meaning of presets already
// saved.
constexpr int kZoomOfStep[STYLE_FIELD_STEPS] = {125, 100, 75, 50, 25};
constexpr int kTextSizeOfStep[STYLE_FIELD_STEPS] = {169, 130, 100, 77, 59};
constexpr int kCanvasOfStep[STYLE_FIELD_STEPS][2] = {{-1, -1}, {640, 640}, {800, 800}, {800, 1024}, {1024, 1024}};

// An empty result marks a free slot and with it the end of the row.
QString SlotName(int slot) { return GetProfileString(CStylePreset::Section(slot), kName); }

}  // namespace

QString CStylePreset::Section(int slot) { return QStringLiteral("VStyle%1").arg(slot); }

// Covers the integer fields only; the name and the two flags are not looked at.
bool CStylePreset::InRange() const
{
    for (const IntField &f : kIntFields)
        if (this->*f.field >= f.limit)
            return false;
    return true;
}

bool CStylePreset::Load(int slot)
{
    if (slot < 0 || slot >= STYLE_PRESET_SLOTS)
        return false;
    const QString section = Section(slot);
    // The name is the sign that a slot is used. On a free slot the call fails with name emptied
    // and the other fields untouched.
    name = GetProfileString(section, kName);
    if (name.isEmpty())
        return false;
    // A missing entry gets the default of a fresh preset. A stored value outside its range is
    // skipped instead, so the field keeps what it held before the call; the record the caller
    // starts from therefore matters.
    const CStylePreset defaults;
    for (const IntField &f : kIntFields) {
        int value = GetProfileInt(section, QString::fromLatin1(f.entry), (int)(defaults.*f.field));
        if (value >= 0 && (uint32_t)value < f.limit)
            this->*f.field = (uint32_t)value;
    }
    // A missing flag counts as on. A stored value other than 1 is off.
    for (const FlagField &f : kFlagFields)
        this->*f.field = GetProfileInt(section, QString::fromLatin1(f.entry), 1) == 1;
    return true;
}

// Returns at the first failed write, with the entries before it already stored.
bool CStylePreset::Save(int slot) const
{
    if (slot < 0 || slot >= STYLE_PRESET_SLOTS)
        return false;
    const QString section = Section(slot);
    if (!WriteProfileString(section, kName, name.isNull() ? QStringLiteral("") : name))
        return false;
    for (const IntField &f : kIntFields) {
        uint32_t value = this->*f.field;
        // A value at or past its limit is written as -1, which Load() refuses because it accepts
        // only 0 to limit - 1.
        if (!WriteProfileInt(section, QString::fromLatin1(f.entry), value < f.limit ? (int)value : -1))
            return false;
    }
    for (const FlagField &f : kFlagFields)
        if (!WriteProfileInt(section, QString::fromLatin1(f.entry), this->*f.field ? 1 : 0))
            return false;
    return true;
}

// Walks the row from slot 0 to the first free slot and saves there, returning its number. With "A"
// and "B" stored, "C" goes to slot 2, while "b" meets "B" in slot 1 and is a duplicate, since case
// does not count.
int CStylePreset::AddToFreeSlot() const
{
    // An empty name would end the row at its slot, hiding the presets after it.
    if (name.isEmpty())
        return STYLE_ADD_DUPLICATE;
    const QString upper = name.toUpper();
    for (int slot = 0; slot < STYLE_PRESET_SLOTS; slot++) {
        QString stored = SlotName(slot);
        if (stored.isEmpty())
            return Save(slot) ? slot : STYLE_ADD_WRITE_FAILED;
        if (stored.toUpper() == upper)
            return STYLE_ADD_DUPLICATE;
    }
    return STYLE_ADD_FULL;
}

// The row ends at the first slot without a name, so names[i] is the preset of slot i. Other
// methods use an index into names as a slot number.
void CStylePresetList::Load()
{
    names.clear();
    for (int slot = 0; slot < STYLE_PRESET_SLOTS; slot++) {
        QString name = SlotName(slot);
        if (name.isEmpty())
            break;
        names.push_back(name);
    }
}

// Reads the row afresh and compares with case, unlike NameTaken(). Gives -1 when the name is not
// found.
int CStylePresetList::FindByName(const QString &name)
{
    Load();
    return (int)names.indexOf(name);
}

// An empty name counts as taken, which keeps it from ending the row early. The slot given as
// except is passed over, so a preset can be saved under its own name or with only its case
// changed. Works on the names last loaded.
bool CStylePresetList::NameTaken(const QString &name, int except) const
{
    if (name.isEmpty())
        return true;
    const QString upper = name.toUpper();
    for (int i = 0; i < Count(); i++)
        if (i != except && names[i].toUpper() == upper)
            return true;
    return false;
}

bool CStylePresetList::Remove(int slot)
{
    Load();
    const int n = Count();
    if (slot < 0 || slot >= n)
        return false;
    // Every later preset is read before any slot is written, so a failed
    // read leaves the row as it was.
    std::vector<CStylePreset> later;
    for (int i = slot + 1; i < n; i++) {
        CStylePreset preset;
        if (!preset.Load(i))
            return false;
        later.push_back(preset);
    }
    // Closes the gap from the front. With four presets and slot 1 removed, the old slot 2 goes to
    // 1 and the old slot 3 to 2. If a write fails, the preset being moved is still whole in its
    // old slot.
    for (int i = slot; i < n - 1; i++)
        if (!later[i - slot].Save(i))
            return false;
    // The last slot is emptied only after the moves, so its preset has a new home first. When the
    // last preset itself is removed, this is the only write.
    if (!CStylePreset::Empty().Save(n - 1))
        return false;
    // Keeps names in step with the stored row without a second read.
    names.removeAt(slot);
    return true;
}

// Does nothing unless the tab, its frame, the host, the window and the context are all there.
void ApplyStylePreset(const CStylePreset &preset, CBrowserTab *tab, BrowserWindow *window, EngineContext *context,
                      int apply_layout)
{
    CMainFrame *frame = tab ? tab->frame : nullptr;
    CBrowserHostBase *host = frame ? frame->Host() : nullptr;
    if (!tab || !window || !context || !host)
        return;
    // An unknown browsing mode falls back to 0. The zoom, canvas and text size steps below differ:
    // out of range, they leave the tab's setting as it is.
    host->SetWindowMode(preset.browsing_mode < STYLE_BROWSING_MODES ? (int)preset.browsing_mode : 0, window);
    // Both settings are cleared first, so nothing is left of the previous style. Display mode 1
    // then turns on the flag alone, 2 turns on both, and other values leave both off.
    tab->SetDisplayMode(false);
    tab->SetDisplayFlag(false);
    if (preset.display_mode == 1) {
        tab->SetDisplayFlag(true);
    } else if (preset.display_mode == 2) {
        tab->SetDisplayMode(true);
        tab->SetDisplayFlag(true);
    }
    if (preset.zoom_step < STYLE_FIELD_STEPS)
        tab->SetZoom(kZoomOfStep[preset.zoom_step]);
    if (preset.virtual_canvas < STYLE_FIELD_STEPS && tab->pane)
        tab->pane->SetVirtualCanvas(kCanvasOfStep[preset.virtual_canvas][0], kCanvasOfStep[preset.virtual_canvas][1]);
    // Runs after the zoom and the virtual canvas were set, so the size is worked out from the new
    // values.
    if (tab->pane)
        tab->pane->UpdateCanvasSize();
    if (preset.text_size_step < STYLE_FIELD_STEPS) {
        int offset = frame->Pref() ? frame->Pref()->FontSizeOffset : 0;
        // The user's general offset is added to the step's size: with an offset of 10, step 1
        // gives 10 + 130 = 140.
        tab->SetFontScale(offset + kTextSizeOfStep[preset.text_size_step]);
    }
    // The image option works the other way round from the animation option: 0 shows images, while
    // 1 turns animations on.
    host->SetWindowOption(window, OPTION_IMAGE_DISPLAY, preset.display_images ? 0 : OPTION_B_IMAGE_DISPLAY);
    host->SetWindowOption(window, OPTION_ANIMATION, preset.display_animations ? 1 : 0);
    // Comes last, so one layout covers all the changes above.
    if (apply_layout)
        tab->ApplyLayout();
}

// ---- The dialogs

namespace {

struct ComboItems {
    int id;
    std::vector<int> strings;   // a negative entry is a literal from kCanvasTexts
};
const char *const kCanvasTexts[] = {"640x640", "800x800", "800x1024", "1024x1024"};
// The row of an item is the step that gets stored, so each list must keep the order of its value
// table. The canvas row 2 holds -2, the text "800x800", and kCanvasOfStep[2] is 800 by 800.
const ComboItems kCombos[] = {
    {IDC_STYLE_BROWSING, {45309, 45310, 45311, 45312}},
    {IDC_STYLE_DISPLAY, {45306, 45307, 45308}},
    {IDC_STYLE_ZOOM, {45355, 45250, 45251, 45252, 45253}},
    {IDC_STYLE_CANVAS, {45434, -1, -2, -3, -4}},
    {IDC_STYLE_TEXT_SIZE, {45271, 45272, 45273, 45274, 45275}},
};
// Runs parallel to kCombos: entry i is the field of combo i. A change of order in one needs the
// same in the other, or a choice is stored in the wrong field.
uint32_t CStylePreset::*const kComboFields[] = {&CStylePreset::browsing_mode, &CStylePreset::display_mode,
                                                 &CStylePreset::zoom_step, &CStylePreset::virtual_canvas,
                                                 &CStylePreset::text_size_step};

// The dialog's own message_box function is asked first, then the main frame. With neither, the
// answer is IDCANCEL, so a question such as the one before a deletion is not taken as agreed.
int ShowBox(const StyleMessageBox &box, const QString &text, int style)
{
    QString caption = Resources_String(IDS_STYLE_CAPTION);
    if (box)
        return box(text, caption, style);
    if (CMainFrame *frame = CMainFrame::Main())
        return frame->ShowMessageBox(text, caption, style);
    return IDCANCEL;
}

}  // namespace

CStyleEditDialog::CStyleEditDialog(int slot, QWidget *parent)
    : CBrowserFloatingDialog(DLG_STYLE_EDIT, parent), slot_(slot)
{
}

int CStyleEditDialog::Message(int string_id, int style)
{
    return ShowBox(message_box, Resources_String(string_id), style);
}

bool CStyleEditDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    // A negative slot_ means a new preset, which starts from the empty record.
    CStylePreset preset = CStylePreset::Empty();
    if (slot_ >= 0)
        preset.Load(slot_);
    auto *name = Kit_ItemAs<QLineEdit>(this, IDC_STYLE_NAME);
    if (name) {
        name->setReadOnly(false);
        name->setText(preset.name);
    }
    for (size_t i = 0; i < std::size(kCombos); i++) {
        auto *combo = Kit_ItemAs<QComboBox>(this, kCombos[i].id);
        if (!combo)
            continue;
        combo->clear();
        // A negative entry -k stands for kCanvasTexts[k - 1]: -1 is "640x640" and -4 is
        // "1024x1024".
        for (int string : kCombos[i].strings)
            combo->addItem(string < 0 ? QString::fromLatin1(kCanvasTexts[-string - 1]) : Resources_String(string));
        uint32_t value = preset.*kComboFields[i];
        // A value with no matching row leaves the combo without a selection. accept() skips such a
        // combo, and the field is stored with the default of a fresh preset.
        combo->setCurrentIndex(value < (uint32_t)combo->count() ? (int)value : -1);
    }
    // Animations cannot be on while images are off. OnCommand() keeps the same rule when the user
    // clicks the images box.
    if (!preset.display_images)
        preset.display_animations = false;
    if (auto *images = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_IMAGES))
        images->setChecked(preset.display_images);
    if (auto *animations = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_ANIMATIONS)) {
        animations->setEnabled(preset.display_images);
        animations->setChecked(preset.display_animations);
    }
    menu_bar_ = CDialogMenuBar::Create(this, MENU_BAR_STYLE_EDIT);
    // The template's OK and Cancel buttons are hidden only when the menu bar exists; without it
    // they stay as the way to close the dialog.
    if (menu_bar_) {
        for (int id : {DLG_ID_OK, DLG_ID_CANCEL})
            if (QWidget *button = Kit_Item(this, id))
                button->hide();
        menu_bar_->Place();
    }
    // A new preset starts at its name, an existing one at its first setting.
    if (QWidget *focus = Kit_Item(this, slot_ < 0 ? IDC_STYLE_NAME : IDC_STYLE_BROWSING))
        focus->setFocus();
    return true;
}

void CStyleEditDialog::OnCommand(int command)
{
    switch (command) {
    case DLG_ID_OK: accept(); return;
    case DLG_ID_CANCEL: reject(); return;
    case IDC_STYLE_IMAGES: {
        auto *images = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_IMAGES);
        auto *animations = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_ANIMATIONS);
        if (!images || !animations)
            return;
        if (!images->isChecked())
            animations->setChecked(false);
        // Ticking images again only frees the animations box; the tick removed above does not come
        // back.
        animations->setEnabled(images->isChecked());
        return;
    }
    default: return;
    }
}

// The dialog closes only when the preset was stored; a refused name, a
// full row or a failed write keeps the user's input open with its message.
void CStyleEditDialog::accept()
{
    // Built from a fresh record and not from the stored one, so whatever the controls do not
    // supply gets its default. A missing check box counts as off.
    CStylePreset preset;
    if (auto *name = Kit_ItemAs<QLineEdit>(this, IDC_STYLE_NAME))
        preset.name = name->text();
    for (size_t i = 0; i < std::size(kCombos); i++)
        if (auto *combo = Kit_ItemAs<QComboBox>(this, kCombos[i].id); combo && combo->currentIndex() >= 0)
            preset.*kComboFields[i] = (uint32_t)combo->currentIndex();
    auto *images = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_IMAGES);
    auto *animations = Kit_ItemAs<QCheckBox>(this, IDC_STYLE_ANIMATIONS);
    preset.display_images = images && images->isChecked();
    preset.display_animations = animations && animations->isChecked();
    if (slot_ < 0) {
        // AddToFreeSlot() checks the name itself, and a returned slot number lands in the default
        // case. An empty name is reported as a duplicate.
        switch (preset.AddToFreeSlot()) {
        case STYLE_ADD_DUPLICATE: Message(IDS_STYLE_DUPLICATE, MB_OK); return;
        case STYLE_ADD_FULL: Message(IDS_STYLE_FULL, MB_OK); return;
        case STYLE_ADD_WRITE_FAILED: Message(IDS_STYLE_NOT_SAVED, MB_OK); return;
        default: break;
        }
    } else {
        CStylePresetList list;
        list.Load();
        // The edited slot is left out of the comparison; otherwise saving without a new name would
        // be refused.
        if (list.NameTaken(preset.name, slot_)) {
            Message(IDS_STYLE_DUPLICATE, MB_OK);
            return;
        }
        if (!preset.Save(slot_)) {
            Message(IDS_STYLE_NOT_SAVED, MB_OK);
            return;
        }
    }
    done(KIT_IDOK);
}

CStyleManagerDialog::CStyleManagerDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_STYLE_MANAGER, parent) {}

QListWidget *CStyleManagerDialog::List() const { return Kit_ItemAs<QListWidget>(this, IDC_STYLE_LIST); }

bool CStyleManagerDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    menu_bar_ = CDialogMenuBar::Create(this, MENU_BAR_STYLE_MANAGER);
    if (menu_bar_) {
        for (int id : {DLG_ID_OK, DLG_ID_CANCEL})
            if (QWidget *button = Kit_Item(this, id))
                button->hide();
        menu_bar_->Place();
    }
    // The filter lets eventFilter() see the list's keys and clicks before the list does.
    if (QListWidget *list = List())
        list->installEventFilter(this);
    Refresh();
    return true;
}

void CStyleManagerDialog::Refresh()
{
    QListWidget *list = List();
    if (!list)
        return;
    list->clear();
    CStylePresetList presets;
    presets.Load();
    for (int i = 0; i < presets.Count(); i++) {
        auto *item = new QListWidgetItem(presets.names[i], list);
        // Each item carries the slot it was read from. After a move the row and the slot differ,
        // and accept() needs the slot to find the preset.
        item->setData(Qt::UserRole, i);
    }
    if (QMenu *menu = menu_bar_ ? menu_bar_->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr)
        for (QAction *action : menu->actions()) {
            // The menu's actions hold their command number as data. Here the commands depend only
            // on the number of presets; UpdateMoveCommands() narrows the two moves by the current
            // row.
            int command = action->data().toInt();
            if (command == CMD_STYLE_ADD)
                action->setEnabled(presets.Count() < STYLE_PRESET_SLOTS);
            else if (command == CMD_STYLE_EDIT || command == CMD_STYLE_DELETE || command == CMD_STYLE_MOVE_UP ||
                     command == CMD_STYLE_MOVE_DOWN)
                action->setEnabled(presets.Count() > 0);
        }
    list->setFocus();
    if (list->count() > 0 && list->currentRow() < 0)
        list->setCurrentRow(0);
    // The list shows the stored order again, so there is no move left for accept() to write.
    reordered_ = false;
}

// The first row cannot move up and the last cannot move down: with three presets and row 2
// current, 2 + 1 < 3 fails and the move down is greyed.
void CStyleManagerDialog::UpdateMoveCommands()
{
    QListWidget *list = List();
    QMenu *menu = menu_bar_ ? menu_bar_->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr;
    if (!list || !menu)
        return;
    int count = list->count(), row = list->currentRow();
    for (QAction *action : menu->actions()) {
        int command = action->data().toInt();
        if (command == CMD_STYLE_MOVE_UP)
            action->setEnabled(count > 0 && row != 0);
        else if (command == CMD_STYLE_MOVE_DOWN)
            action->setEnabled(count > 0 && row + 1 < count);
    }
}

bool CStyleManagerDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return opens the edit dialog and is swallowed here, because QDialog would otherwise press
    // its default button.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) {
        RunCommand(CMD_STYLE_EDIT);
        UpdateMoveCommands();
        return true;
    }
    bool result = CBrowserFloatingDialog::eventFilter(watched, event);
    // The filter runs before the list handles the event, so at a key press currentRow() is still
    // the old row. The update at the key release sees the new one.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
        event->type() == QEvent::MouseButtonPress)
        UpdateMoveCommands();
    return result;
}

// run_edit, when set, takes the place of the modal run and gives the result instead. The edit
// dialog inherits message_box, so its messages take the same route.
int CStyleManagerDialog::RunEdit(int slot)
{
    CStyleEditDialog dialog(slot, this);
    dialog.message_box = message_box;
    return run_edit ? run_edit(&dialog) : dialog.DoModal();
}

void CStyleManagerDialog::OnCommand(int command)
{
    switch (command) {
    case DLG_ID_OK: accept(); return;
    case DLG_ID_CANCEL: reject(); return;
    default: RunCommand(command); return;
    }
}

void CStyleManagerDialog::RunCommand(int command)
{
    QListWidget *list = List();
    if (!list)
        return;
    QListWidgetItem *current = list->currentItem();
    // The slot says which preset to edit or delete, the row where it stands in the list. They are
    // not interchangeable once a preset has been moved.
    int slot = current ? current->data(Qt::UserRole).toInt() : -1;
    int row = list->currentRow();
    switch (command) {
    case CMD_STYLE_ADD:
        if (RunEdit(-1) == KIT_IDOK)
            Refresh();
        break;
    case CMD_STYLE_EDIT:
        if (slot < 0)
            return;
        if (RunEdit(slot) == KIT_IDOK)
            Refresh();
        // Refresh() refills the list and selects the first row, so the user's row is set again.
        list->setCurrentRow(row);
        break;
    case CMD_STYLE_DELETE: {
        if (slot < 0)
            return;
        QString question =
            QStringLiteral("\"%1\"\n%2").arg(current->text(), Resources_String(IDS_STYLE_DELETE_QUESTION));
        if (ShowBox(message_box, question, MB_YESNO) == IDYES) {
            CStylePresetList presets;
            if (!presets.Remove(slot))
                ShowBox(message_box, Resources_String(IDS_STYLE_NOT_SAVED), MB_OK);
            // Refreshed after a failure too, since Remove() may have rewritten some slots before
            // it stopped.
            Refresh();
        }
        // Deleting the last of four rows gives min(3, 2) = 2, the new last row. An emptied list
        // gives -1, which is no selection.
        list->setCurrentRow(std::min(row, list->count() - 1));
        break;
    }
    case CMD_STYLE_MOVE_UP:
    case CMD_STYLE_MOVE_DOWN: {
        reordered_ = true;
        int neighbour = command == CMD_STYLE_MOVE_UP ? row - 1 : row + 1;
        if (row < 0 || neighbour < 0 || neighbour >= list->count())
            return;
        // The neighbour is moved across the current item, which itself stays in the list. For A,
        // B, C with B current, moving up takes A and puts it back at row 1, giving B, A, C; B is
        // then row 0. The stored slots do not change until accept().
        QListWidgetItem *moved = list->takeItem(neighbour);
        list->insertItem(row, moved);
        list->setCurrentRow(neighbour);
        return;
    }
    default: return;
    }
    activateWindow();
    list->setFocus();
}

// Every preset is read in the new order before any slot is written, so no
// save overwrites a slot that is still to be read.
void CStyleManagerDialog::accept()
{
    QListWidget *list = List();
    // Without a move there is nothing to store and the dialog just closes.
    if (reordered_ && list && list->count() > 0) {
        std::vector<CStylePreset> order;
        for (int i = 0; i < list->count(); i++) {
            CStylePreset preset;
            if (!preset.Load(list->item(i)->data(Qt::UserRole).toInt())) {
                ShowBox(message_box, Resources_String(IDS_STYLE_NOT_SAVED), MB_OK);
                // A failed read or write leaves the dialog open; at this point no slot has been
                // written yet.
                return;
            }
            order.push_back(preset);
        }
        // The place in the list becomes the slot. If the list shows the old slots 2, 0, 1, their
        // presets are saved to 0, 1 and 2. The number of presets is unchanged, so no slot is left
        // over to be emptied.
        for (size_t i = 0; i < order.size(); i++)
            if (!order[i].Save((int)i)) {
                ShowBox(message_box, Resources_String(IDS_STYLE_NOT_SAVED), MB_OK);
                return;
            }
    }
    done(KIT_IDOK);
}

// history_page.cpp: the history page and its visit-log tree.
#include "shell/features/history_page.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/open_item_sheets.h"
#include "shell/features/open_item_sheets_context.h"
#include "shell/features/page_capture.h"

namespace {

// Data roles kept on column 0 of the tree's items: the level, the sort key of a group, and the
// record pointer of a page. Pages get no key and groups no record, so the level is tested before
// either is read.
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;
constexpr int kRecordRole = Qt::UserRole + 3;
// A day in units of 100 ns: 24 * 60 * 60 seconds times 10,000,000.
constexpr int64_t kFiletimePerDay = 864000000000LL;

}  // namespace

// Integer division gives whole days: times 0 to 863,999,999,999 are day 0, and 864,000,000,000
// starts day 1. Negative times are caught first because the division would round a small one, such
// as -1, to day 0.
int64_t VisitLog_Day(int64_t filetime) { return filetime < 0 ? -1 : filetime / kFiletimePerDay; }

QString VisitLog_DayLabel(int64_t filetime)
{
    // The time already holds local fields: the calendar day is read off
    // directly, without a second conversion to local time.
    const int64_t day = VisitLog_Day(filetime);
    if (day < 0)
        return QString();
    // Day 0 is 1 January 1601, so day 31 gives 1 February 1601. The text follows the default
    // locale and serves display only; day groups are matched by the day number.
    const QDate date = QDate(1601, 1, 1).addDays(day);
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

// ---------------------------------------------------------------- tree

CBrowserVisitLogTree::CBrowserVisitLogTree(CHistory *page, QWidget *parent) : CQVTreeCtrl(parent), page_(page)
{
    setHeaderHidden(true);
    // CHistory toggles a group itself when an item is activated. With Qt's own double-click
    // expansion left on, one double click could open the group and close it again.
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setIconSize(QSize(16, 15));
}

// The items go while records_ is still alive, since page items hold bare pointers into it.
CBrowserVisitLogTree::~CBrowserVisitLogTree() { clear(); }

int CBrowserVisitLogTree::Level(const QTreeWidgetItem *item)
{
    // A missing item gives -1, below each real level, so callers can compare levels without a null
    // test first.
    return item ? item->data(0, kLevelRole).toInt() : -1;
}

VisitLogEntry *CBrowserVisitLogTree::RecordOf(const QTreeWidgetItem *item) const
{
    // Null for groups, the top item and no item at all, which lets callers use the result as their
    // test for a page. The pointer stays owned by records_.
    if (Level(item) != VISIT_LEVEL_PAGE)
        return nullptr;
    return static_cast<VisitLogEntry *>(item->data(0, kRecordRole).value<void *>());
}

QTreeWidgetItem *CBrowserVisitLogTree::Selected() const { return currentItem(); }

void CBrowserVisitLogTree::Fill()
{
    // Items are cleared before the records they point to are freed. The other order would leave
    // page items with dangling pointers for a moment.
    clear();
    records_.clear();
    auto *top = new QTreeWidgetItem(QStringList(Resources_String(STR_HISTORY_TOP)));
    top->setData(0, kLevelRole, VISIT_LEVEL_TOP);
    addTopLevelItem(top);
    VisitIterator iterator;
    const OpenItemContext &context = OpenItem_Context();
    // With no callback, or when it reports failure, the tree ends up with just its top item.
    if (context.startVisitLog && context.startVisitLog(&iterator)) {
        for (int taken = 0; taken < VISIT_LOG_LIMIT; taken++) {
            // Each record comes as an allocation that this loop must hand on or free; null ends
            // the walk.
            VisitLogEntry *record = CollectVisitLog(&iterator);
            if (!record)
                break;
            // AddVisit takes ownership only when it returns true, so a refused record, such as one
            // with a negative time, is freed here.
            if (!AddVisit(record))
                delete record;
        }
    }
    top->setExpanded(true);
    // Day groups stand newest first, so child 0 is the latest day with visits, and it alone is
    // opened.
    if (top->childCount())
        top->child(0)->setExpanded(true);
}

// Groups of a level stay in descending order of their key: the day groups
// by calendar day (newest first), the host groups by label.
QTreeWidgetItem *CBrowserVisitLogTree::Group(QTreeWidgetItem *parent, const QString &label, int64_t key, int level)
{
    // The new group goes to the end unless a smaller sibling is found below.
    int at = parent->childCount();
    for (int i = 0; i < parent->childCount(); i++) {
        QTreeWidgetItem *child = parent->child(i);
        // Days are matched by number and hosts by their text; the key of a host is always passed
        // as 0. A match is returned as it is, so a parent never gets two groups for the same day
        // or host.
        if (level == VISIT_LEVEL_DAY ? child->data(0, kKeyRole).toLongLong() == key : child->text(0) == label)
            return child;
    }
    for (int i = 0; i < parent->childCount(); i++) {
        QTreeWidgetItem *child = parent->child(i);
        // The new group goes before the first smaller sibling. With days 10 and 8 present, day 9
        // skips 10, stops at 8 and is inserted at index 1.
        const bool later = level == VISIT_LEVEL_DAY ? child->data(0, kKeyRole).toLongLong() < key
                                                    : child->text(0).compare(label) < 0;
        if (later) {
            at = i;
            break;
        }
    }
    auto *group = new QTreeWidgetItem(QStringList(label));
    group->setData(0, kLevelRole, level);
    group->setData(0, kKeyRole, (qlonglong)key);
    parent->insertChild(at, group);
    return group;
}

bool CBrowserVisitLogTree::AddVisit(VisitLogEntry *record)
{
    QTreeWidgetItem *top = Top();
    if (!top || !record)
        return false;
    // Refusals come before any group is made, so a rejected record cannot leave an empty day or
    // host behind.
    const int64_t day = VisitLog_Day(record->filetime);
    if (day < 0)
        return false;
    QString host = OpenItem_Site() ? GetUrlHostForDisplay(OpenItem_Site(), record->url) : record->url;
    // Addresses without a host (the machine's own files) group under words.
    if (host.isEmpty())
        host = Resources_String(STR_HISTORY_NO_HOST);
    QTreeWidgetItem *dayItem = Group(top, VisitLog_DayLabel(record->filetime), day, VISIT_LEVEL_DAY);
    QTreeWidgetItem *hostItem = Group(dayItem, host, 0, VISIT_LEVEL_HOST);
    int at = hostItem->childCount();
    // Pages run oldest first, and the new one goes before the first later visit. With times 5 and
    // 7 present, 6 lands at index 1, while another 7 goes after the first, so equal times keep
    // their order of arrival.
    for (int i = 0; i < hostItem->childCount(); i++)
        if (RecordOf(hostItem->child(i))->filetime > record->filetime) {
            at = i;
            break;
        }
    // A page without a title goes by its address.
    QString label = record->title;
    if (label.trimmed().isEmpty())
        label = OpenItem_Site() ? OpenItem_Site()->DecodeIdnUrl(record->url) : record->url;
    auto *page = new QTreeWidgetItem(QStringList(label));
    page->setData(0, kLevelRole, VISIT_LEVEL_PAGE);
    // Stored as a plain void pointer, the exact type RecordOf reads back.
    page->setData(0, kRecordRole, QVariant::fromValue<void *>(record));
    hostItem->insertChild(at, page);
    // From here the tree owns the record, and the caller must not delete it.
    records_.emplace_back(record);
    return true;
}

bool CBrowserVisitLogTree::Check() const
{
    QTreeWidgetItem *top = Top();
    if (!top || Level(top) != VISIT_LEVEL_TOP)
        return false;
    // Ownership is a linear search made for each page, so the cost of Check grows with pages times
    // records.
    auto owned = [this](const VisitLogEntry *record) {
        for (const auto &r : records_)
            if (r.get() == record)
                return true;
        return false;
    };
    for (int d = 0; d < top->childCount(); d++) {
        QTreeWidgetItem *day = top->child(d);
        // Keys must fall strictly from one day to the next, so two groups for the same day fail as
        // well as a wrong order.
        if (Level(day) != VISIT_LEVEL_DAY || day->childCount() == 0 ||
            (d > 0 && top->child(d - 1)->data(0, kKeyRole).toLongLong() <= day->data(0, kKeyRole).toLongLong()))
            return false;
        for (int h = 0; h < day->childCount(); h++) {
            QTreeWidgetItem *host = day->child(h);
            if (Level(host) != VISIT_LEVEL_HOST || host->childCount() == 0 ||
                (h > 0 && day->child(h - 1)->text(0).compare(host->text(0)) <= 0))
                return false;
            for (int p = 0; p < host->childCount(); p++) {
                const VisitLogEntry *record = RecordOf(host->child(p));
                // The record's own time must fall on the day of the group above it. Reading the
                // previous page's record needs no null test, because the pass before has already
                // checked it.
                if (!record || !owned(record) || VisitLog_Day(record->filetime) != day->data(0, kKeyRole).toLongLong() ||
                    (p > 0 && RecordOf(host->child(p - 1))->filetime > record->filetime))
                    return false;
            }
        }
    }
    return true;
}

QMenu *CBrowserVisitLogTree::BuildMenu()
{
    auto *menu = new QMenu(this);
    // The enabled state is fixed when the menu is built, so the item must be selected before this
    // call.
    const bool page = Level(Selected()) == VISIT_LEVEL_PAGE;
    for (int command : {ID_VISIT_NEW_TAB, ID_VISIT_BOOKMARK, ID_VISIT_AUTO_CRUISE, ID_VISIT_DELETE, ID_VISIT_PROPERTIES}) {
        QAction *action = menu->addAction(Resources_String(command));
        action->setData(command);
        // Delete also works on whole days and hosts, so it stays enabled for them. On the top item
        // or with no selection, Delete() returns without doing anything.
        action->setEnabled(page || command == ID_VISIT_DELETE);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    return menu;
}

void CBrowserVisitLogTree::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint at = event->globalPos();
    // A right click selects the item under the pointer first, since both BuildMenu and the
    // commands work on the selection. A click on empty space shows no menu.
    if (event->reason() == QContextMenuEvent::Mouse) {
        QTreeWidgetItem *item = itemAt(event->pos());
        if (!item)
            return;
        setCurrentItem(item);
        setFocus();
    } else if (QTreeWidgetItem *item = Selected()) {
        // Opened from the keyboard there is no useful pointer position, so the menu appears at the
        // middle of the selected item.
        at = viewport()->mapToGlobal(visualItemRect(item).center());
    } else {
        return;
    }
    std::unique_ptr<QMenu> menu(BuildMenu());
    menu->exec(at);
}

void CBrowserVisitLogTree::ToggleItem(QTreeWidgetItem *item) { item->setExpanded(!item->isExpanded()); }

void CBrowserVisitLogTree::OnCommand(int command)
{
    QTreeWidgetItem *item = Selected();
    // Null unless a page is selected, so the commands that need a record do nothing on a group.
    VisitLogEntry *record = RecordOf(item);
    switch (command) {
    case ID_VISIT_NEW_TAB:
        // The sheet closes only when the record could be opened; one with an empty address leaves
        // it up.
        if (record && page_->OpenRecord(record, true))
            page_->CloseSheet();
        break;
    case ID_VISIT_BOOKMARK:
        if (record)
            Bookmark(record);
        break;
    case ID_VISIT_AUTO_CRUISE:
        if (record && OpenItem_Context().addAutoCruise)
            OpenItem_Context().addAutoCruise(record->title, record->url);
        break;
    case ID_VISIT_DELETE: Delete(); break;
    case ID_VISIT_PROPERTIES:
        if (record)
            Properties(record);
        break;
    case ID_VISIT_MENU_KEY: {
        if (!item)
            break;
        // The chosen action calls OnCommand again from within exec, with its own command.
        std::unique_ptr<QMenu> menu(BuildMenu());
        menu->exec(viewport()->mapToGlobal(visualItemRect(item).center()));
        break;
    }
    default: return;
    }
    // These commands may have put another window in front, so the focus is brought back to the
    // tree. Opening and deleting are left out.
    if (command == ID_VISIT_BOOKMARK || command == ID_VISIT_AUTO_CRUISE || command == ID_VISIT_PROPERTIES) {
        activateWindow();
        setFocus();
    }
}

void CBrowserVisitLogTree::Bookmark(const VisitLogEntry *record)
{
    QString display = OpenItem_Site() ? OpenItem_Site()->DecodeIdnUrl(record->url) : record->url;
    OpenItem_RunBookmarkSheet(record->title, record->url, display);
}

void CBrowserVisitLogTree::Properties(const VisitLogEntry *record)
{
    QDialog dialog(this);
    dialog.setWindowTitle(Resources_String(ID_VISIT_PROPERTIES));
    auto *layout = new QVBoxLayout(&dialog);
    auto *title = new QLabel(record->title, &dialog);
    SetControlId(title, IDC_VISIT_TITLE);
    auto *url = new QLabel(record->url, &dialog);
    SetControlId(url, IDC_VISIT_URL);
    url->setWordWrap(true);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(url);
    CDialogMenuBar::Create(&dialog, SMALL_MENU_BAR);
    auto *close = new QPushButton(QStringLiteral("OK"), &dialog);
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

void CBrowserVisitLogTree::RemovePage(QTreeWidgetItem *item)
{
    // The bound callback takes precedence over the direct call on the site. Removal is by address,
    // and the record itself stays in records_ until the next Fill or the destructor, so
    // RecordCount does not drop here.
    if (VisitLogEntry *record = RecordOf(item)) {
        if (OpenItem_Context().removeVisitedUrl)
            OpenItem_Context().removeVisitedUrl(record->url);
        else if (OpenItem_Site())
            RemoveVisitedUrl(OpenItem_Site(), record->url);
    }
    delete item;
}

void CBrowserVisitLogTree::Delete()
{
    QTreeWidgetItem *item = Selected();
    const int level = Level(item);
    if (!item || level <= VISIT_LEVEL_TOP)
        return;
    // The second button is the default, so pressing Enter at once does not delete.
    if (TreeMessageBox(this, STR_HISTORY_DELETE, STR_HISTORY_TOP,
                       TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) == TREE_IDCANCEL)
        return;
    // Taken now because the item is gone by the time the empty parents are looked at.
    QTreeWidgetItem *parent = item->parent();
    if (level == VISIT_LEVEL_DAY) {
        // Deleting an item detaches it from its parent, so child 0 is a new one on each pass and
        // the loop ends when none is left. Every page goes through RemovePage so that its address
        // leaves the visit table too.
        while (item->childCount()) {
            QTreeWidgetItem *host = item->child(0);
            while (host->childCount())
                RemovePage(host->child(0));
            delete host;
        }
        delete item;
    } else if (level == VISIT_LEVEL_HOST) {
        while (item->childCount())
            RemovePage(item->child(0));
        delete item;
    } else {
        RemovePage(item);
    }
    // Groups left empty are removed upwards, as Check requires. Deleting the only page of a day's
    // only host removes the host, then the day, and stops at the top item.
    while (parent && Level(parent) > VISIT_LEVEL_TOP && parent->childCount() == 0) {
        QTreeWidgetItem *up = parent->parent();
        delete parent;
        parent = up;
    }
}

// ---------------------------------------------------------------- page

CHistory::CHistory() : MDialog(DLG_HISTORY_PAGE) {}

bool CHistory::OnInitDialog()
{
    small_screen_ = IsSmallScreen(Kit_Screen());
    tree_ = new CBrowserVisitLogTree(this, this);
    SetControlId(tree_, IDC_HISTORY_TREE);
    tree_->Fill();
    // Activating a group opens or closes it; activating a page loads it in the active tab and
    // closes the sheet.
    connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        if (CBrowserVisitLogTree::Level(item) != VISIT_LEVEL_PAGE) {
            item->setExpanded(!item->isExpanded());
            return;
        }
        if (OpenRecord(tree_->RecordOf(item), false))
            CloseSheet();
    });
    // The sheet gives the page the focus: the tree takes it.
    setFocusProxy(tree_);
    tree_->setFocus();
    // The page may already have its final size, in which case no resize would follow, so the tree
    // is laid out by hand once. small_screen_ must be set before this.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    return true;
}

bool CHistory::IsActivePage() { return OpenItem_IsActivePage(this); }

bool CHistory::OpenRecord(const VisitLogEntry *record, bool newTab)
{
    if (!record || record->url.isEmpty())
        return false;
    if (CDocumentSite *site = OpenItem_Site()) {
        if (newTab)
            OpenUrlInNewTab(site, record->url);
        else
            OpenUrlInActiveTab(site, record->url);
    }
    // Set even when there is no site to load the page; the result reports only that the record had
    // an address.
    opened_ = true;
    return true;
}

bool CHistory::OnApply()
{
    // A page already opened by a double tap or the menu is not opened again.
    if (opened_ || !PageCreated() || !IsActivePage())
        return true;
    // OK without an earlier open loads the selected page. A selected group is passed over, and the
    // sheet may still close, since each path returns true.
    QTreeWidgetItem *item = tree_->Selected();
    if (CBrowserVisitLogTree::Level(item) == VISIT_LEVEL_PAGE && item->childCount() == 0)
        OpenRecord(tree_->RecordOf(item), false);
    return true;
}

bool CHistory::OnPageCommand(int command)
{
    // The sheet's commands are translated into the tree's own, so both menus share one
    // implementation. True means the command was known, not that a page was selected.
    if (!tree_)
        return false;
    switch (command) {
    case ID_HISTORY_NEW_TAB: tree_->OnCommand(ID_VISIT_NEW_TAB); return true;
    case ID_HISTORY_BOOKMARK: tree_->OnCommand(ID_VISIT_BOOKMARK); return true;
    case ID_HISTORY_AUTO_CRUISE: tree_->OnCommand(ID_VISIT_AUTO_CRUISE); return true;
    case ID_HISTORY_PROPERTIES: tree_->OnCommand(ID_VISIT_PROPERTIES); return true;
    case ID_HISTORY_DELETE: tree_->OnCommand(ID_VISIT_DELETE); return true;
    default: return false;
    }
}

void CHistory::OnPageMenuPopup(QMenu *menu)
{
    // Without a tree or a selection the level is -1, which disables all five commands. Unlike the
    // pop-up menu, this one also disables Delete on the top item.
    const int level = tree_ ? CBrowserVisitLogTree::Level(tree_->Selected()) : -1;
    OpenItem_ForEachMenuItem(menu, [level](QAction *action) {
        switch (action->data().toInt()) {
        case ID_HISTORY_NEW_TAB:
        case ID_HISTORY_BOOKMARK:
        case ID_HISTORY_AUTO_CRUISE:
        case ID_HISTORY_PROPERTIES: action->setEnabled(level == VISIT_LEVEL_PAGE); break;
        case ID_HISTORY_DELETE: action->setEnabled(level > VISIT_LEVEL_TOP); break;
        default: break;
        }
    });
}

std::vector<KitMenuRow> CHistory::MenuTable()
{
    // The third value of each command row is the id BuildMenu uses for its text, so the two menus
    // read alike.
    return {{0, ID_HISTORY_NEW_TAB, ID_VISIT_NEW_TAB, 0},
            {0, ID_HISTORY_PROPERTIES, ID_VISIT_PROPERTIES, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR},
            {0, 0, STR_HISTORY_EDIT_MENU, KIT_MENU_POPUP},
            {1, ID_HISTORY_BOOKMARK, ID_VISIT_BOOKMARK, 0},
            {1, ID_HISTORY_AUTO_CRUISE, ID_VISIT_AUTO_CRUISE, 0},
            {1, 0, 0, KIT_MENU_SEPARATOR},
            {1, ID_HISTORY_DELETE, ID_VISIT_DELETE, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR}};
}

void CHistory::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    // A resize can arrive before OnInitDialog has made the tree.
    if (!tree_)
        return;
    const int m = small_screen_ ? 5 : 10;
    // The margin is taken off both sides: a width of 240 with margin 10 leaves 220. A page
    // narrower than both margins gives 0 instead of a negative size.
    tree_->setGeometry(m, m, std::max(0, width() - 2 * m), std::max(0, height() - 2 * m));
}

// frame_commands.cpp: the frame's road to the engine: addresses, the
// navigation commands, the search, find and auto-cruise bars, and their
// update rules.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QToolBar>

#include <algorithm>
#include <iterator>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/focus.h"
#include "engine/core/session_history.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/selection.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"
#include "shell/app/browser_pref.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/input_panel.h"
#include "shell/host/page_pane.h"

namespace {

// The display charset for each SavedArchLangset charset id: UTF-8 for all.
const int32_t kDisplayCharsets[16] = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};

// A null atom becomes an empty string. The text is copied by its length, and the atom's reference
// count is left as it was.
QString AtomString(Atom atom) { return atom ? QString::fromUtf8(Atom_Text(atom), Atom_Length(atom)) : QString(); }

}  // namespace

// Falls back to the plain bytes read as UTF-8 when idn is off or the conversion yields no handle,
// so the caller gets text to show in either case.
QString DecodeUrlForDisplay(const QByteArray &url, bool idn, int charset_id)
{
    if (idn) {
        // The range test guards the 16-entry table. An id outside it, such as the -1 passed when
        // there is no preference record, asks for charset -1, while 0 to 15 all give 32.
        int32_t charset = charset_id >= 0 && charset_id < 16 ? kDisplayCharsets[charset_id] : -1;
        // The handle belongs to this function once it is returned. The text must be copied into
        // the QString while the block is locked; only then may the block be unlocked and freed.
        if (HandleString shown = Url_ToDisplayForm(url.constData(), (int32_t)url.size(), charset)) {
            QString text = QString::fromUtf8((const char *)Heap_Lock(shown), HStr_Length(shown));
            Heap_Unlock(shown);
            Heap_FreeHandleAndBlock(shown);
            return text;
        }
    }
    return QString::fromUtf8(url);
}

EngineContext *CMainFrame::Engine() { return host_ ? host_->Engine() : nullptr; }

// Null when there is no active tab, when the tab has no window, or when the window has no top
// frame yet, so callers must test the result.
DocumentFrame *CMainFrame::ActiveTopFrame()
{
    CBrowserTab *tab = GetActiveTab();
    return tab && tab->window ? tab->window->top_frame : nullptr;
}

// ---- The address box

void CMainFrame::SetUrlBoxText(const QByteArray *url)
{
    // Without a preference record idn counts as off and the address is shown undecoded. A null url
    // empties the box.
    QString text = url ? DecodeUrlForDisplay(*url, pref_ && pref_->fUseIDN, pref_ ? pref_->SavedArchCharset : -1)
                       : QString();
    address_box_->SetText(text);
}

bool CMainFrame::ShowActiveUrl()
{
    EngineContext *ctx = Engine();
    DocumentFrame *top = ActiveTopFrame();
    // Without an engine or a top frame there is no url; the method then returns false and leaves
    // the box's text alone.
    Atom url = ctx && top ? Engine_GetWindowUrl(ctx, top) : nullptr;
    if (!url)
        return false;
    QByteArray bytes(Atom_Text(url), Atom_Length(url));
    // Gives back the reference that came with the url. This has to follow the copy into bytes,
    // since the atom's text may go away with its last reference.
    Atom_AddRef(url, -1);
    SetUrlBoxText(&bytes);
    return true;
}

void CMainFrame::ResetUrlBox()
{
    // The result is ignored on purpose of the order: with no url to show, the typed text stays,
    // but the list is closed all the same.
    ShowActiveUrl();
    address_box_->ShowDropDown(false);
}

QString CMainFrame::DecodeIdnUrl(const QString &text) const
{
    // Text without the "xn--" mark of an encoded host label skips the conversion and comes back as
    // it is. The test is case-sensitive.
    if (!text.contains(QStringLiteral("xn--")))
        return text;
    return DecodeUrlForDisplay(text.toUtf8(), pref_ && pref_->fUseIDN, pref_ ? pref_->SavedArchCharset : -1);
}

// The address box's focus flag outlives the switch: the box may have
// asked for it while it takes the focus.
bool CMainFrame::LeaveFullScreen()
{
    if (!full_screen_)
        return false;
    bool box_focus = address_box_focus_;
    // The flag is down while ToggleFullScreen runs and gets its saved value back afterwards, which
    // also overwrites whatever the switch itself did to it.
    address_box_focus_ = false;
    ToggleFullScreen();
    address_box_focus_ = box_focus;
    return true;
}

void CMainFrame::FocusActiveCanvas()
{
    if (CBrowserTab *tab = GetActiveTab())
        tab->pane->setFocus();
}

// ---- The active tab

HostLoadStatus CMainFrame::OpenUrlInActiveTab(const QString &url)
{
    // The preset value is what the caller sees if the call below does not write a status. The
    // leading :: there is needed because the plain name would find this method instead of the free
    // function.
    HostLoadStatus status = HostLoadStatus::NoWindow;
    (void)::OpenUrlInActiveTab(Documents(), url, &status);
    return status;
}

bool CMainFrame::OpenUrlInNewTab(const QString &url)
{
    // An empty url means a blank tab. The address box is cleared only after the tab has opened,
    // and the comma expression then makes the result true; a failed opening gives false and leaves
    // the box.
    if (url.isEmpty())
        return Documents()->OpenNewTab() && (Documents()->ClearAddressBox(), true);
    return ::OpenUrlInNewTab(Documents(), url);
}

void CMainFrame::StopActiveTab() { (void)::StopActiveTab(Documents()); }

bool CMainFrame::FindInActivePage(const QString &text, int flags)
{
    return ::FindInActivePage(Documents(), text, EngineFindFlags(flags)) > 0;
}

uint32_t CMainFrame::EngineFindFlags(int bar_flags)
{
    // Bit 1 of the bar's flags means forward, so its absence sets FIND_BACKWARD. The case bit is
    // passed through by mask and not translated, so the bar and the engine must use the same value
    // for it. Bar flags 3 search forward, 2 backward, both with that bit passed on.
    return ((bar_flags & 1) ? 0 : FIND_BACKWARD) | ((uint32_t)bar_flags & FIND_IGNORE_CASE);
}

bool CMainFrame::GetCurrentPageInfo(PageInfo *info)
{
    *info = PageInfo();
    // The record was reset first, so nothing of an earlier page remains in it whatever this call
    // fills in.
    return ::GetCurrentPageInfo(Documents(), &info->title, &info->url, &info->display_url);
}

void CMainFrame::SetContextTargets(const QString &link, const QString &text, const QString &image,
                                   const QString &copy_link)
{
    // These strings outlive the menu call and are read when a command arrives: link_url_ by the
    // open and save link commands, copy_link_url_ by the copy command, image_url_ by the save
    // command.
    link_url_ = link;
    link_text_ = text;
    image_url_ = image;
    copy_link_url_ = copy_link;
}

// ---- Navigation commands

void CMainFrame::SelectTab(int index)
{
    // A bad index or a missing strip is ignored, so callers may pass an index that they noted
    // before the tabs changed.
    if (!strip_ || index < 0 || index >= TabCount())
        return;
    {
        // The strip's own change signal is held back for the switch, and the address box and title
        // are updated directly below. The inner block ends the hold before those updates run.
        QSignalBlocker block(strip_);
        strip_->setCurrentIndex(index);
    }
    UpdateUrlBox(false);
    UpdateTitle();
}

void CMainFrame::OnNavigationCommand(int command)
{
    // The window may be null in the cases below, so each case that needs it tests it.
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    switch (command) {
    case CMD_GO:
    case CMD_GO_COMMAND:
        address_box_->ShowDropDown(false);
        address_box_->Commit();
        return;
    case CMD_HOME:
        ShowInputPanel(0);
        FocusActiveCanvas();
        // Without preferences there is no start page to load, but the focus change and the closing
        // of the list still happen.
        if (pref_)
            (void)NavigateActiveTab(window, pref_->StartPageURL.toUtf8());
        address_box_->ShowDropDown(false);
        return;
    case CMD_BACK:
        if (host_ && window) {
            host_->StopWindow(window);
            host_->GoHistory(window, -1);
        }
        return;
    case CMD_FORWARD:
        // As Back does: a load still going (a Back whose page has not come)
        // ends first, so that it neither refuses the move nor shows later.
        if (host_ && window) {
            host_->StopWindow(window);
            host_->GoHistory(window, 1);
        }
        // The focus goes to the page even when there was no window to move in; Back leaves the
        // focus where it is.
        FocusActiveCanvas();
        return;
    case CMD_RELOAD_STOP:
        // One button has two meanings: with reload_state_ set it reloads, otherwise it stops the
        // load. CMD_STOP and its update rule test the same flag.
        if (reload_state_) {
            if (EngineContext *ctx = Engine(); ctx && window)
                Engine_Reload(ctx, window, RELOAD_NORMAL);
        } else {
            StopActiveTab();
        }
        return;
    case CMD_RELOAD:
        if (EngineContext *ctx = Engine(); ctx && window)
            Engine_Reload(ctx, window, RELOAD_NORMAL);
        return;
    case CMD_STOP:
        if (!reload_state_)
            StopActiveTab();
        return;
    case CMD_NEW_TAB:
        address_box_->SetText(QString());
        OpenUrlInNewTab(QString());
        return;
    case CMD_CLOSE_TAB:
        StopLoadingAnimation();
        // The last tab is not closed. For the others the engine is only asked to close the window,
        // so the tab must not be taken as gone when this returns.
        if (TabCount() >= 2 && window) {
            if (EngineContext *ctx = Engine())
                Engine_RequestCloseWindow(ctx, window);
        }
        return;
    case CMD_NEXT_TAB:
    case CMD_PREVIOUS_TAB: {
        if (TabCount() < 2 || !strip_)
            return;
        int count = TabCount(), current = strip_->currentIndex();
        // Both directions wrap. With three tabs, next from 2 gives 3 % 3 = 0, and previous from 0
        // gives (0 + 3 - 1) % 3 = 2; without the added count, -1 % 3 would be -1 in C++.
        SelectTab(command == CMD_NEXT_TAB ? (current + 1) % count : (current + count - 1) % count);
        return;
    }
    case CMD_OPEN_LINK:
        OpenUrlInActiveTab(link_url_);
        return;
    case CMD_OPEN_LINK_NEW_TAB: {
        if (!link_url_.isEmpty()) {
            // Read before the new tab opens, as opening can change the current index. With
            // BackGroundNewTab set, the old tab is then selected again.
            int noted = strip_ ? strip_->currentIndex() : active_;
            OpenUrlInNewTab(link_url_);
            if (pref_ && pref_->BackGroundNewTab && noted >= 0 && noted < MAX_TABS)
                SelectTab(noted);
        }
        FocusActiveCanvas();
        return;
    }
    case CMD_SAVE_LINK: {
        if (!window)
            return;
        FocusInfo info = {};
        // The document noted for the download is the one in the focused frame, which may be an
        // inner frame; the top frame stands in when no focus is found.
        DocumentFrame *frame = BrowserWindow_GetFocusInfo(window, &info, 0, 0, 0) && info.frame
                                   ? info.frame
                                   : window->top_frame;
        QString document;
        // Without a loaded document the string stays empty, and the link is registered all the
        // same.
        if (frame && frame->document_load) {
            int32_t charset = 0;
            document = AtomString(LoadHandle_GetUrlWithFragment(frame->document_load, &charset));
        }
        features_->RegisterDownload(link_url_, document);
        return;
    }
    case CMD_SAVE_PAGE:
        // The image while its context menu's item runs it, else the page.
        ShowInputPanel(0);
        features_->SaveToFolderDialog(image_url_);
        return;
    case CMD_COPY_LINK:
        QApplication::clipboard()->setText(copy_link_url_);
        return;
    // The sheet numbers do not follow the order of the ids: 32879 is sheet 3 although it is the
    // lowest of the first four, and 32817 asks for 5.
    case 32881: features_->ShowOpenItemSheet(0); return;
    case 32883: features_->ShowOpenItemSheet(1); return;
    case 32885: features_->ShowOpenItemSheet(2); return;
    case 32879: features_->ShowOpenItemSheet(3); return;
    case 32817: features_->ShowOpenItemSheet(5); return;
    case CMD_OPEN_ITEM_LAST: features_->ShowOpenItemSheet(last_open_item_page_); return;
    case CMD_SECURITY: {
        ShowActiveUrl();
        address_box_->ShowDropDown(false);
        DocumentFrame *top = ActiveTopFrame();
        // Null without a page, a host or certificates. In that case full screen is kept and no
        // dialog opens, but the icon is still updated below.
        CertList *certs = top && host_ ? host_->GetSecurityInfo(top) : nullptr;
        if (certs) {
            LeaveFullScreen();
            features_->ShowCertificateDialog(certs);
        }
        UpdateSslIcon();
        return;
    }
    default:
        // For 33092 the index is 2. A tab id is consumed here even if that tab does not exist or
        // is already current, so it does not reach the application's callback.
        if (command >= CMD_TAB_FIRST && command < CMD_TAB_FIRST + MAX_TABS) {
            int i = command - CMD_TAB_FIRST;
            if (TabCount() > i && strip_ && strip_->currentIndex() != i)
                SelectTab(i);
            return;
        }
        if (services_.app_command)
            services_.app_command(command);
        return;
    }
}

// ---- Search, find and auto-cruise bars

void CMainFrame::FillSearchEngines(const QStringList &names)
{
    // Sorted by name; each entry keeps the engine's own index.
    std::vector<std::pair<QString, int>> entries;
    for (int i = 0; i < names.size(); i++)
        entries.emplace_back(names[i], i);
    // Names {"B", "A"} give the rows A with data 1 and B with data 0. The stable sort keeps
    // engines of equal name in the order they came in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QSignalBlocker block(engine_list_);
    engine_list_->clear();
    for (const auto &entry : entries)
        engine_list_->addItem(entry.first, entry.second);
    // This index is a row of the sorted list, as CMD_SEARCH stores it, and not the engine's own
    // index. A value outside the list leaves nothing selected.
    int index = pref_ ? pref_->InternetSearchIndex : -1;
    engine_list_->setCurrentIndex(index >= 0 && index < engine_list_->count() ? index : -1);
}

void CMainFrame::SetSearchShortcut(int slot, int engine, const QString &name)
{
    if (slot < 0 || slot >= 5)
        return;
    // A negative engine marks the slot as empty: its command is then disabled and does nothing if
    // it arrives.
    search_shortcut_engine_[slot] = engine;
    search_shortcut_name_[slot] = name;
}

void CMainFrame::RunSearch(int engine, const QString &text)
{
    last_search_engine_ = engine;
    features_->Search(engine, text);
}

void CMainFrame::Find(bool next)
{
    // The text is stored and offered to the history before the test for empty, so an empty search
    // also replaces the last find_text_.
    find_text_ = find_box_->currentText();
    find_box_->AddToHistory(find_text_);
    if (find_text_.isEmpty())
        return;
    ShowInputPanel(0);
    FocusActiveCanvas();
    // Bit 1 is the direction and bit 2 ignores case; other bits are kept. From 0, a forward search
    // without case sensitivity gives 3; a backward, case-sensitive one after it gives 0. Without
    // preferences, case is ignored.
    find_flags_ = next ? (find_flags_ | 1) : (find_flags_ & ~1);
    find_flags_ = pref_ && pref_->fCaseSensitive ? (find_flags_ & ~2) : (find_flags_ | 2);
    FindInActivePage(find_text_, find_flags_);
    if (full_screen_)
        ApplyFullScreenToFrame();
}

void CMainFrame::FindNextFromBox()
{
    Find(true);
    // Find moves the focus to the page, so the box can take it back only after the search.
    find_box_->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::FillAutoCruiseList()
{
    QSignalBlocker block(auto_cruise_);
    auto_cruise_->clear();
    // The url travels as the item's data, where OpenAutoCruiseEntry reads it; the name is only for
    // show.
    for (const AutoCruiseEntry &entry : features_->AutoCruiseEntries())
        auto_cruise_->addItem(entry.name, entry.url);
}

void CMainFrame::OpenAutoCruiseEntry(int index)
{
    // Also turns away -1, the index of a list without a selection, and any index while the list is
    // empty.
    if (index < 0 || index >= auto_cruise_->count())
        return;
    OpenUrlInActiveTab(auto_cruise_->itemData(index).toString());
    FocusActiveCanvas();
}

void CMainFrame::OnBarCommand(int command)
{
    auto relayout = [this] { LayoutPane(); };
    switch (command) {
    // Qt flips a checkable menu item before its command arrives, so the
    // item's check no longer tells whether the bar is up; the bar's own bit
    // does, and the check follows it afterwards.
    case CMD_SEARCH_BAR:
    case CMD_FIND_BAR: {
        ResetUrlBox();
        // Must be read before the bar is switched, since it is the opposite of the bar's present
        // state. The same value then sets the menu check.
        bool on = !(location_bar_ & (command == CMD_SEARCH_BAR ? LOCATION_SEARCH : LOCATION_FIND));
        if (command == CMD_SEARCH_BAR)
            ShowSearchBar(on);
        else
            ShowFindBar(on);
        relayout();
        SetMenuCheck(command, on);
        return;
    }
    case CMD_CLOSE_SEARCH_BAR:
    case CMD_CLOSE_SEARCH_BAR2:
    case CMD_CLOSE_FIND_BAR:
        // Both search bar close commands uncheck the one search bar item, which would otherwise
        // stay checked for a hidden bar.
        SetMenuCheck(command == CMD_CLOSE_FIND_BAR ? CMD_FIND_BAR : CMD_SEARCH_BAR, false);
        ShowInputPanel(0);
        if (command == CMD_CLOSE_FIND_BAR)
            ShowFindBar(false);
        else
            ShowSearchBar(false);
        relayout();
        FocusActiveCanvas();
        return;
    case CMD_SEARCH: {
        int sel = engine_list_->currentIndex();
        if (sel < 0)
            return;
        // The choice is remembered even if the search below is given up for want of text.
        if (pref_)
            pref_->InternetSearchIndex = sel;
        bool ok = false;
        // The list is sorted, so the row number is not the engine; its index comes from the item's
        // data. A row without a number there runs no search.
        int engine = engine_list_->itemData(sel).toInt(&ok);
        if (!ok)
            return;
        QString text = search_text_->currentText();
        if (text.isEmpty())
            return;
        search_text_->AddToHistory(text);
        RunSearch(engine, text);
        return;
    }
    case CMD_FIND_NEXT:
    case CMD_FIND_PREVIOUS:
        Find(command == CMD_FIND_NEXT);
        return;
    case CMD_AUTO_CRUISE_BAR: {
        if (!(location_bar_ & LOCATION_AUTO_CRUISE)) {
            ResetUrlBox();
            ShowAutoCruiseBar(true);
            SetMenuCheck(command, true);
            // Filled at each showing, so the list has the current entries and does not depend on
            // an earlier fill.
            FillAutoCruiseList();
            relayout();
        } else {
            ShowAutoCruiseBar(false);
            SetMenuCheck(command, false);
            ShowInputPanel(0);
            relayout();
            FocusActiveCanvas();
        }
        return;
    }
    case CMD_AUTO_CRUISE_NEXT:
    case CMD_AUTO_CRUISE_PREVIOUS: {
        int count = auto_cruise_->count();
        if (count == 0)
            return;
        int current = auto_cruise_->currentIndex();
        // With three entries, next goes from 2 to 0 and previous from 0 to 2. With nothing
        // selected (-1), next gives 0 and previous gives the last entry.
        int next = command == CMD_AUTO_CRUISE_NEXT ? (current + 1 >= count ? 0 : current + 1)
                                                   : (current <= 0 ? count - 1 : current - 1);
        auto_cruise_->setCurrentIndex(next);
        OpenAutoCruiseEntry(next);
        return;
    }
    case CMD_AUTO_CRUISE_RUN:
        auto_cruise_running_ = true;
        features_->RunAutoCruise(auto_cruise_mode_[0], auto_cruise_mode_[1]);
        // The flag must be down before ServicePendingTimers is called, so that the timers are
        // served with the run over.
        auto_cruise_running_ = false;
        ServicePendingTimers();
        return;
    case CMD_AUTO_CRUISE_SETTINGS:
        LeaveFullScreen();
        features_->ShowAutoCruiseSettings();
        // The settings may have changed the entries, so the list is read again once they return.
        FillAutoCruiseList();
        return;
    case CMD_OFFLINE:
        features_->SetOfflineMode(!EngineOffline());
        return;
    default:
        // The slot is the offset from 33073, and the text comes from the address box, not the
        // search box. An empty box or a slot without an engine does nothing.
        if (command >= CMD_SEARCH_SHORTCUT_FIRST && command < CMD_SEARCH_SHORTCUT_FIRST + 5) {
            int slot = command - CMD_SEARCH_SHORTCUT_FIRST;
            QString text = address_box_->currentText();
            if (!text.isEmpty() && search_shortcut_engine_[slot] >= 0)
                RunSearch(search_shortcut_engine_[slot], text);
        }
        return;
    }
}

// ---- Update rules

bool CMainFrame::CommandEnabled(int command)
{
    // Has to come before the switch, whose default would enable these items.
    if (FrameCommand_IsUnserved(command))
        return false;
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    EngineContext *ctx = Engine();
    switch (command) {
    case CMD_HOME: case CMD_RELOAD: case CMD_RELOAD_STOP: return true;
    case CMD_STOP: return !reload_state_;
    case CMD_NEW_TAB: case CMD_OPEN_LINK_NEW_TAB: return TabCount() < MAX_TABS;
    case CMD_CLOSE_TAB: case CMD_NEXT_TAB: case CMD_PREVIOUS_TAB: return TabCount() >= 2;
    case CMD_BACK: {
        if (!ctx || !window || !window->top_frame)
            return false;
        // Offset -1 is the entry before the current one and 1, used by Forward, the one after it;
        // 0 means that there is none.
        return History_EntryAt(&window->history, -1) != 0;
    }
    case CMD_FORWARD:
        return ctx && window && History_EntryAt(&window->history, 1) != 0;
    case CMD_SECURITY: {
        DocumentFrame *top = ActiveTopFrame();
        return top && host_ && host_->GetSecurityInfo(top);
    }
    case CMD_AUTO_CRUISE_PREVIOUS:
        // Stricter than the command itself, which wraps: with three entries Previous is disabled
        // at 0, and Next, by the rule below, at 2.
        return auto_cruise_->currentIndex() >= 1 && auto_cruise_->count() >= 2;
    case CMD_AUTO_CRUISE_NEXT:
        return auto_cruise_->currentIndex() < auto_cruise_->count() - 1;
    case CMD_OFFLINE: return true;
    case CMD_CUT: case CMD_COPY: case CMD_PASTE: case CMD_SELECT_ALL: return EditCommandEnabled(command);
    default:
        if (command >= CMD_SEARCH_SHORTCUT_FIRST && command < CMD_SEARCH_SHORTCUT_FIRST + 5)
            return search_shortcut_engine_[command - CMD_SEARCH_SHORTCUT_FIRST] >= 0;
        return true;
    }
}

void CMainFrame::UpdateCommandUI()
{
    CBrowserTab *tab = GetActiveTab();
    bool has_top = Engine() && tab && tab->window && tab->window->top_frame;
    auto apply = [&](QAction *action) {
        // Actions whose data holds no command number are left as they are.
        bool ok = false;
        int command = action->data().toInt(&ok);
        if (!ok || command == 0)
            return;
        // Without a page Back keeps its state; the auto-cruise items are
        // left alone while their bar is hidden.
        if (command == CMD_BACK && !has_top)
            return;
        if ((command == CMD_AUTO_CRUISE_PREVIOUS || command == CMD_AUTO_CRUISE_NEXT) &&
            !(location_bar_ & LOCATION_AUTO_CRUISE))
            return;
        action->setEnabled(CommandEnabled(command));
    };
    for (QAction *action : menu_bar_->actions())
        apply(action);
    for (QAction *action : menu_actions_)
        apply(action);
    // A band without a button bar gives null and is skipped.
    for (int band : {BAND_BAR_211, BAND_BAR_240})
        if (QToolBar *bar = ButtonBar(band))
            for (QAction *action : bar->actions())
                apply(action);
}

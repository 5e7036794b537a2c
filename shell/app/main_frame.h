// main_frame.h: the browser's one top-level window.
//
// Around the page: the rebar at the top with its four bars (address,
// search, find, auto-cruise) in nine bands, the tab strip across the top
// of the view, and the menu bar at the bottom with its six buttons. The
// frame is also where the engine host's timers and socket notices arrive
// (through its host link) and where the active tab's keys go.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QVector>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

#include "port/instance_channel.h"
#include "shell/app/combo_boxes.h"
#include "shell/app/frame_command_table.h"
#include "shell/app/frame_features.h"
#include "shell/app/frame_layout.h"
#include "shell/app/mru_lists.h"
#include "shell/app/tab_strip.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/host_frame.h"

class CBrowserHostBase;
class CBrowserPref;
class CDocumentSite;
class CDownloadAnimationWnd;
class CLoadingAnimation;
class CMainFrame;
class CPane;
class QLabel;
struct CertList;
class MessageEvent;
struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;


// One browser tab: the engine window and the page canvas that shows it.
struct CBrowserTab {
    BrowserWindow *window = nullptr;
    CPane *pane = nullptr;
    QString url;     // the address last sent to the engine
    QString title;   // the document's title, empty when none
    bool secure = false;   // the last top-level load ended secure
    bool exception = false;   // ... over a certificate that failed its check and was accepted
    int scroll_type = 2;   // the ScrollType preference modulo 4, kept in step by preference changes
    CMainFrame *frame = nullptr;   // the frame that lists the tab
    QString document_url;   // the document address seen at the last load's end; empty: none yet

    // The address of the document load of `of` (none: the window's top
    // frame), empty when there is none.
    QString GetDocumentUrl(DocumentFrame *of = nullptr) const;
    // The host's load state: a load of the window started or ended. The
    // scroller hears of both; the frame's buttons follow the page.
    void OnLoadStart();
    void OnLoadEnd();
    // Words about the page on the tab's status, along the page's bottom
    // left, kept while the tab shows that page.
    void ShowStatus(const QString &text);
    QPointer<QLabel> status;
    QString status_url;   // the document the status is about

    // Display settings of the tab's window. SetZoom and SetFontScale
    // return whether the value changed; neither reformats.
    bool display_mode = false;   // wide tables shown in bands
    // The task labels of a WML deck the page shows (at most eight; the
    // first empty one ends them), as the engine's display callbacks left them,
    // and the word each was kept with (the task's number plus one; 0 none).
    QStringList task_labels;
    QVector<intptr_t> task_records;
    bool SetZoom(int percent);
    bool SetFontScale(int percent);
    void SetDisplayMode(bool on);
    void SetDisplayFlag(bool on);
    // Lays the page out again with the window's settings.
    void Reformat();
    // The same after the canvas size changed.
    void ApplyLayout();
};


// The host link: the engine host's view of the frame (timers, socket
// notices, the search box, the active tab's window and keys). Its timers
// and socket notices go to the frame's handlers.
class FrameHostLink : public CHostFrame {
public:
    explicit FrameHostLink(CMainFrame *frame);
    QComboBox *SearchBox() override;
    BrowserWindow *ActiveEngineWindow() override;
    CPane *ActivePane() override;
    void ForwardKeyDown(int vk) override;
    void ForwardKeyUp(int vk) override;
    void ForwardChar(int character) override;
    bool SetWindowTimer(int id, uint32_t delay_ms) override;
    void KillWindowTimer(int id) override;
    bool WindowTimerActive(int id) const;
    bool SetTabLabel(CPane *pane, const QString &text) override;
    void TaskLabelsChanged(CPane *pane) override;

protected:
    bool event(QEvent *event) override;

private:
    CMainFrame *frame_;
    QTimer timers_[HOST_TIMER_COUNT];
};

// What a tap-and-hold on the page hit: a link, an image.
struct PageContextTarget {
    bool has_link = false;
    QString link_url, link_text;
    bool has_image = false;
    QString image_url;
    LoadHandle *image_load = nullptr;   // the image's load while the hit lasts (not held)
    static PageContextTarget FromHit(const struct HitRecord &hit);
};

// What the frame asks of the world around it; tests replace these.
struct FrameServices {
    // Shows a message box over `parent`: the button chosen.
    std::function<int(QWidget *parent, const QString &text, const QString &caption, int style)> message_box;
    // The auto-cruise manager's offline mode follows the auto-cruise bar.
    std::function<void(bool offline)> set_offline;
    // The soft input panel's height when it is up, else 0.
    std::function<int()> panel_height;
    // Every command the frame does not handle itself (the application's).
    std::function<void(int command)> app_command;
    // Runs a pop-up menu of the frame (unset: at the point given).
    std::function<void(QMenu *menu)> run_menu;
    // Runs a modal dialog of the frame (unset: its own DoModal).
    std::function<void(class CBrowserFloatingDialog *dialog)> run_dialog;
    // Sees each row of the frame's table as it runs, with the id it ran for.
    std::function<void(const FrameCommandRow &row, int id)> row_seen;
    // The features the frame reaches (not owned); null: the frame makes its
    // own, with make_features when set, else the frame's own features
    // (searches and saved pages; the rest recording stand-ins).
    FrameFeatures *features = nullptr;
    std::function<std::unique_ptr<FrameFeatures>(CMainFrame *frame)> make_features;
};

// Title, address and display address of the active tab's page.
struct PageInfo {
    QString title;
    QString url;
    QString display_url;
};

// The display form of an address: with `idn`, host labels in ASCII form
// ("xn--") decoded; else (or when that fails) the bytes as UTF-8.
QString DecodeUrlForDisplay(const QByteArray &url, bool idn, int charset_id);

// Message-box styles (the button set and icon of the box).
enum : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    IDOK = 1,
    IDCANCEL = 2,
    IDYES = 6,
    IDNO = 7,
};

// The start address as sent: backslashes turned into slashes, "file://"
// before a leading slash.
QString StartAddressUrl(const QString &address);

class CMainFrame : public QMainWindow {
public:
    CMainFrame(CBrowserPref *pref, const FrameScreen &screen, FrameServices services = {});
    ~CMainFrame() override;
    // The frame the process runs (null before the first and after the last).
    static CMainFrame *Main();

    FrameHostLink *HostLink() { return &link_; }
    // The host also gets the frame's document site (and loses it with null).
    void SetHost(CBrowserHostBase *host);
    const FrameScreen &Screen() const { return screen_; }

    // Tabs.
    CBrowserTab *GetActiveTab();
    int ActiveTabIndex() const { return active_; }
    int TabCount() const { return (int)tabs_.size(); }
    CBrowserTab *Tab(int i) { return i >= 0 && i < TabCount() ? tabs_[i] : nullptr; }
    void SetActiveTab(int index);
    // Opens a tab with a new engine window; null (and nothing opened) at
    // the limit of five or when the engine cannot make the window.
    CBrowserTab *OpenNewTab();
    // The same with a window of the engine's second window class (no
    // caller in the browser itself).
    CBrowserTab *CreateTab();
    void CloseTab(int index);
    CBrowserWindowTab *TabStrip() { return strip_; }
    // Shows or hides a tab's canvas and sets its window's view mode.
    void ShowTab(CBrowserTab *tab, bool show);
    // The window title from the selected caption.
    void UpdateTitle();
    // The strip shows only with two tabs or more and UseTab on.
    void UpdateTabStrip();
    void UpdateUrlBox(bool force);
    // The strip selects tab `index`; the address box and the title follow.
    void SelectTab(int index);

    // Opens the first tab, sends the start address (backslashes turned
    // into slashes, "file://" before a leading slash) and releases the pump.
    void StartBrowsing(const QString &address);
    bool BrowsingStarted() const { return browsing_started_; }
    // Loads the address in the window through the engine host: what
    // became of the load (no host: EngineStopped; no window: NoWindow).
    HostLoadStatus NavigateActiveTab(BrowserWindow *window, const QByteArray &url);

    // The address box: the display form of the address, or empty.
    void SetUrlBoxText(const QByteArray *url);
    // Shows the active tab's window's address in the box: false (the box
    // unchanged) when there is none.
    bool ShowActiveUrl();
    // Shows the active address and closes the box's list.
    void ResetUrlBox();
    QString DecodeIdnUrl(const QString &text) const;
    void SetTypedAddress(const QString &text) { typed_address_ = text; }
    QString TypedAddress() const { return typed_address_; }
    void SetAddressBoxFocus(bool on) { address_box_focus_ = on; }
    bool AddressBoxFocus() const { return address_box_focus_; }
    // Leaves full screen: false when it was off.
    bool LeaveFullScreen();
    void FocusActiveCanvas();
    CBrowserPref *Pref() const { return pref_; }
    FrameFeatures *Features() { return features_; }
    // The open-item page the reopen command shows.
    void SetLastOpenItemPage(int page) { last_open_item_page_ = page; }
    int LastOpenItemPage() const { return last_open_item_page_; }

    // The active tab's operations (shell/app/document_ops.h through the
    // frame's document site). OpenUrlInActiveTab answers what became of
    // the load.
    CDocumentSite *Documents();
    HostLoadStatus OpenUrlInActiveTab(const QString &url);
    // Opens a tab and the address in it (none: an empty tab); false when
    // no tab could be opened.
    bool OpenUrlInNewTab(const QString &url);
    void StopActiveTab();
    // Searches the active page for the text (flag 1 forward, 2 ignore case).
    bool FindInActivePage(const QString &text, int flags);
    // The find bar's flags as the engine's find takes them: the bar's bit 0
    // means "next", the engine's "backward"; bit 1 (ignore case) is the
    // same in both.
    static uint32_t EngineFindFlags(int bar_flags);
    bool GetCurrentPageInfo(PageInfo *info);

    // What the last page context menu was opened on.
    void SetContextTargets(const QString &link, const QString &text, const QString &image, const QString &copy_link);

    // Whether a command is enabled now; UpdateCommandUI applies that to the
    // menu bar's buttons and the bars' buttons.
    bool CommandEnabled(int command);
    void UpdateCommandUI();
    bool ReloadState() const { return reload_state_; }
    // The face the menu bar's button of the command shows (an image of bitmap 128).
    int ButtonFace(int command) const;

    // Bars.
    void FillAutoCruiseList();
    void FillSearchEngines(const QStringList &names);
    void SetSearchShortcut(int slot, int engine, const QString &name);
    int FindFlags() const { return find_flags_; }
    QString FindText() const { return find_text_; }
    // Return in the find box: find next, the focus staying in the box so
    // that Return again goes on to the next match.
    void FindNextFromBox();
    bool AutoCruiseRunning() const { return auto_cruise_running_; }
    // Offline browsing: the engine's saved-page mode has its offline bit.
    bool EngineOffline();
    // The auto-cruise flags: the timed start passed to the run, and the
    // run's answer whether the browser keeps running after it.
    int &AutoCruiseTimedStart() { return auto_cruise_mode_[0]; }
    int &AutoCruiseKeepRunning() { return auto_cruise_mode_[1]; }
    const std::vector<int> &PendingTimers() const { return pending_timers_; }

    // The three input histories: the application object loads them once
    // the engine runs and writes them on exit.
    CInputHistories &Histories() { return histories_; }
    CHistoryStore &AddressHistory() { return histories_.Address(); }
    CFormInputStore &FormHistory() { return histories_.FormInput(); }
    CFindStore &FindHistory() { return histories_.Find(); }

    // Messages.
    int64_t OnChannelMessage(const ChannelMessage &message);
    int OnPreferencesChanged(int flags);
    int OnClearBrowserData(int code);
    int OnShareCurrentUrl();
    int OnCopyData(const QString &command_line);
    int OnSocketNotify();
    void OnTimer(int id);

    // Loading and download indicators.
    void UpdateLoadingIndicator(int start);
    void StartLoadingAnimation();
    void StopLoadingAnimation();
    CLoadingAnimation *LoadingAnimation() { return loading_; }
    void ShowStopButton();
    void ShowReloadButton();
    void UpdateConnectButton();
    void OnConnect();
    // The download animation: started when a download starts and none
    // runs; ends when the stop flag is set.
    void StartDownloadAnimation();
    void SetDownloadStop(bool stop) { download_stop_ = stop; }
    bool DownloadStop() const { return download_stop_; }
    CDownloadAnimationWnd *DownloadAnimation();
    void OnDownloadAnimationEnded(CDownloadAnimationWnd *window);

    // Bars.
    void ShowAddressBar(bool show);
    void ShowFindBar(bool show);
    void ShowAutoCruiseBar(bool show);
    void ShowSearchBar(bool show);
    void ApplyBarVisibility();
    int LocationBar() const { return location_bar_; }
    bool MenuChecked(int command) const;
    QWidget *Band(int band) const { return bands_[band]; }
    bool BandVisible(int band) const { return band_shown_[band]; }
    CBrowserURLComboBox *AddressBox() { return address_box_; }
    CBrowserSearchTextComboBox *FindBox() { return find_box_; }
    CBrowserSearchTextComboBox *SearchText() { return search_text_; }
    QComboBox *EngineList() { return engine_list_; }
    CAutoCruiseComboBox *AutoCruiseList() { return auto_cruise_; }
    QToolBar *ButtonBar(int band) { return qobject_cast<QToolBar *>(bands_[band]); }
    QToolBar *MenuBar() { return menu_bar_; }
    // The rebar's height: its visible rows times the band height.
    int RebarHeight() const;
    // Where the boxes are (for the frame width last laid out).
    BarBoxes Boxes() const { return boxes_; }
    int FrameWidth() const { return frame_width_; }

    // Lays the page area out: the view is placed there and the active
    // tab's canvas fills it. The area, in client coordinates.
    EdgeRect LayoutPane();
    // Full screen over; the frame takes GetFullScreenRect's rectangle.
    void ToggleFullScreen();
    // Switches to `full` when it is not so yet.
    void SetFullScreen(bool full);
    bool FullScreen() const { return full_screen_; }
    bool ApplyFullScreenToFrame();
    // Applies the current full-screen state again (not while resizing).
    void RefreshFullScreenView();
    // The user's switch (32945): full screen over, remembered for the input
    // panel; a recorded soft key then opens its menu.
    void OnFullScreen();
    // A soft key (F1, F2) released on the page: in full screen with the
    // guard down, the guard goes up, full screen is left and the key's menu
    // opens; otherwise the key goes on to the page.
    void OnSoftKey(int vk);
    bool SoftKeyGuard() const { return softkey_guard_; }
    // 0 none, -1 full screen was left for a menu, else the soft key whose
    // menu is open.
    int SoftKeyWord() const { return softkey_word_; }
    bool FullScreenBeforePanel() const { return before_panel_; }
    bool LeftOnDeactivation() const { return left_on_deactivation_; }
    bool FrameActive() const { return frame_active_; }
    // A menu of the frame opens (true) or closes (false).
    void OnMenuLoop(bool enter);
    // The frame is activated or deactivated.
    void OnActivation(bool active);
    // The input panel was shown or hidden.
    void OnInputPanelChange();
    // The menu of the menu bar (both soft keys open it).
    QMenu *FrameMenu() const { return frame_menu_; }

    // Runs a command of the menus, tool bars and buttons.
    void OnCommand(int command);
    // A box's notification (its control id and code) routed as the table says.
    void OnBoxNotify(int box, int code);
    // The update query of the command: its enabled state.
    bool OnUpdateQuery(int command);
    CBrowserHostBase *Host() { return host_; }

    // Display settings of the active tab.
    // The text-size level 0 to 4 of the active tab's window.
    int TextSizeLevel();
    // The zoom of the active tab's window (100 without one).
    int ActiveZoom();
    // 0 to 2 from the tab's display mode and its window's display flag.
    int DisplayModeOf(CBrowserTab *tab);
    void ApplyDisplayMode(CBrowserTab *tab, int mode);
    void ResetDisplayToPrefs();
    // Pushes the display preferences to every tab's window; a tab's own
    // display mode is kept.
    void ApplyDisplayPrefsToTabs();
    // The display menu (text size, zoom, modes, canvas, images,
    // animation, encodings) and its checks.
    QMenu *DisplayMenu() const { return display_menu_; }
    void UpdateMainMenu();
    // The style sub-menu: the preset names, the reset and the style manager.
    void FillStylePresetMenu();
    QMenu *StyleMenu() const { return style_menu_; }
    // The tab commands and one item per tab, the current one marked.
    void FillTabMenu();
    QMenu *TabsMenu() const { return tabs_menu_; }
    // One item per search shortcut, from the first, while they are set.
    void FillSearchShortcutMenu();
    QMenu *SearchShortcutMenu() const { return shortcuts_menu_; }
    // A WML deck's tasks as a sub-menu at the end of the frame's menu;
    // any other page removes it.
    void UpdatePageTaskMenu();
    // Page task i (command 33440 + i) of the active tab: its task runs.
    void OnPageTask(int index);
    QMenu *PageTaskMenu() const { return tasks_menu_; }
    // The page context menu for what the tap hit in the tab's page.
    void ShowPageContextMenu(QPoint screen, const PageContextTarget &target, CBrowserTab *tab);
    QMenu *BuildPageContextMenu(const PageContextTarget &target, CBrowserTab *tab);
    // A tab's text in the tab lists: its caption, else "Tab" and its number.
    QString TabMenuText(int i) const;
    QString LinkUrl() const { return link_url_; }
    // Cut, copy, paste and select all on the focused box, edit control or page.
    void OnEditCommand(int command);
    bool EditCommandEnabled(int command);
    // The focused box (its edit part) or edit control; false for the page.
    bool FocusedEditTarget(QWidget **target, bool *is_box) const;
    // The action of the display menu with that command, else null.
    QAction *DisplayAction(int command) const;

    // Shows a box over the active window (else the frame): texts of 240
    // characters or more are cut to 240.
    int ShowMessageBox(const QString &text, const QString &caption, int style);
    // The question about a server certificate that failed its check: Yes,
    // No (the default: Enter and Escape refuse) and, with a chain, a
    // button that shows its certificates and comes back to the question.
    // IDYES or IDNO.
    int AskServerCertificate(const QString &text, const QString &caption, CertList *chain);

    // Shows the lock window when the frame is active, the address bar
    // hidden and the page the active tab shows came over a secure
    // connection, else hides it; true when it showed or hid a window.
    bool UpdateSslIcon();
    // Whether the page the active tab shows came over a secure connection
    // (its load carries the server's chain).
    bool ShownPageSecure();
    // The address bar's page-security button follows the active tab's
    // secure flag.
    void UpdateSecurityButton();
    class CSecureIconWindow *SecureIcon() { return ssl_icon_; }

    // Close every tab from the last to the first and stop the pump.
    void CloseAllTabs();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateFullScreenCheck();
    void PostFrameCommand(int command);
    CBrowserTab *MakeTab(bool primary);
    void RunCommand(int command);
    void RunRow(const FrameCommandRow &row, int id);
    void OnDisplayCommand(FrameHandler handler, int command);
    void MakeDisplayMenu(QMenu *parent);
    void SetZoomOf(CBrowserTab *tab, int percent);
    void OnNavigationCommand(int command);
    void OnBarCommand(int command);
    void RunSearch(int engine, const QString &text);
    void Find(bool next);
    void OpenAutoCruiseEntry(int index);
    void ToggleBar(int command, int bit, void (CMainFrame::*show)(bool));
    void ServicePendingTimers();
    void SetButtonFace(int command, int image);
    DocumentFrame *ActiveTopFrame();
    EngineContext *Engine();
    // A bar of the rebar from tool-bar resource `resource`.
    QWidget *MakeBar(int band, int resource, bool hidden = false);
    void MakeMenuBar();
    void MakeAutoCruiseMenu(QMenu *parent);
    void MakeUnservedItems(QMenu *parent);
    // Runs the splash dialog (the engine's fonts are being prepared).
    void ShowSplash();
    // Adds a button for the command: its picture, else its label.
    QAction *AddButton(QToolBar *bar, int command, const QImage &picture);
    // Picture `image` of the menu bar's strip (bitmap 128).
    static QImage MenuBarPicture(int image);
    void MakeRebar();
    void ShowBand(int band, bool show);
    void SetBarBit(int bit, bool show);
    void PlaceBoxes(int width);
    void PlaceRebar();
    void SetMenuCheck(int command, bool on);
    void MakeFullScreenKeys();
    // Fills the hooks through which a tab's canvas reaches full screen.
    void HookPane(CPane *pane);

    CBrowserPref *pref_;
    FrameScreen screen_;
    FrameServices services_;
    std::unique_ptr<FrameFeatures> own_features_;   // the browser's own features, when none are given
    FrameFeatures *features_;
    FrameHostLink link_;
    CBrowserHostBase *host_ = nullptr;
    QWidget *client_ = nullptr;
    QWidget *rebar_ = nullptr;
    QWidget *view_ = nullptr;
    CBrowserWindowTab *strip_ = nullptr;
    QToolBar *menu_bar_ = nullptr;
    QWidget *bands_[BAND_COUNT] = {};
    bool band_shown_[BAND_COUNT] = {};
    CBrowserURLComboBox *address_box_ = nullptr;
    CBrowserSearchTextComboBox *find_box_ = nullptr, *search_text_ = nullptr;
    QComboBox *engine_list_ = nullptr;
    CAutoCruiseComboBox *auto_cruise_ = nullptr;
    CInputHistories histories_;
    QString typed_address_;
    QString find_text_;
    int find_flags_ = 0;
    bool address_box_focus_ = false;
    bool reload_state_ = true;
    bool auto_cruise_running_ = false;
    int auto_cruise_mode_[2] = {0, 0};
    std::vector<int> pending_timers_;   // engine timers that came during an auto-cruise run
    bool softkey_guard_ = false;
    int softkey_word_ = 0;
    bool before_panel_ = false;
    bool left_on_deactivation_ = false;
    bool frame_active_ = false;
    bool splash_running_ = false;      // ShowSplash is in its dialog
    bool close_after_splash_ = false;  // a close came meanwhile
    QMenu *frame_menu_ = nullptr;
    QMenu *display_menu_ = nullptr;
    QMenu *encodings_menu_ = nullptr;
    QMenu *style_menu_ = nullptr;
    QMenu *tabs_menu_ = nullptr;
    QMenu *shortcuts_menu_ = nullptr;
    QMenu *tasks_menu_ = nullptr;
    std::vector<QAction *> display_actions_;
    QToolButton *menu_button_ = nullptr;
    int search_shortcut_engine_[5] = {-1, -1, -1, -1, -1};
    QString search_shortcut_name_[5];
    int last_search_engine_ = -1;
    QString link_url_, link_text_, image_url_, copy_link_url_;
    int last_open_item_page_ = 0;
    CLoadingAnimation *animation_ = nullptr;   // made on first use, kept
    CLoadingAnimation *loading_ = nullptr;     // the animation while it runs
    QPointer<CDownloadAnimationWnd> download_;
    bool download_stop_ = false;
    std::vector<QAction *> menu_actions_;
    std::vector<CBrowserTab *> tabs_;
    int active_ = -1;
    int last_strip_index_ = -1;
    int location_bar_ = 0;
    int frame_width_ = 240;
    BarBoxes boxes_;
    bool browsing_started_ = false;
    bool full_screen_ = false;
    bool closing_ = false;
    class CSecureIconWindow *ssl_icon_ = nullptr;
    // The page-security button's own picture and tip, kept at its first
    // update: an exception's picture is drawn over the picture.
    bool lock_kept_ = false;
    QIcon lock_picture_;
    QString lock_tip_;
    QTimer softkey_timer_;                    // clears the soft-key guard
    QAction *escape_ = nullptr;               // Escape leaves full screen (enabled only there)
    bool in_resize_ = false;                  // set while the frame handles a resize
    std::unique_ptr<CDocumentSite> documents_;   // the document operations' view of the frame
};

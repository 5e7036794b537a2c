// main_frame.h: the browser's one top-level window.
//
// Around the page: the rebar at the top with its four bars (address,
// search, find, auto-cruise) in nine bands, the tab strip across the top
// of the view, and the menu bar at the bottom with its six buttons. The
// frame is also where the engine host's timers and socket notices arrive
// (through its host link) and where the active tab's keys go.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QPointer>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <vector>

#include "shell/app/frame_layout.h"
#include "shell/app/tab_strip.h"
#include "shell/host/stub_main_frame.h"

class CBrowserHostBase;
class CBrowserPref;
class CMainFrame;
class CPane;
struct BrowserWindow;
struct EngineContext;

// Control and command ids of the frame.
enum : int {
    ID_ADDRESS_BOX = 1963,
    ID_SEARCH_TEXT = 1294,
    ID_ENGINE_LIST = 1244,
    ID_FIND_BOX = 1969,
    ID_AUTO_CRUISE_LIST = 1972,
    ID_REBAR = 1024,
    CMD_GO = 32782,
    CMD_SECURITY = 32772,   // the page-security button: the page's certificate
    CMD_BACK = 32796,
    CMD_FORWARD = 32797,
    CMD_RELOAD_STOP = 32800,
    CMD_CONNECT = 32771,
    CMD_OPEN_ITEM_LAST = 31000,
    CMD_OPEN_ITEM_PAGE4 = 31001,
    CMD_ADDRESS_BAR = 32794,
    CMD_FIND_BAR = 32868,
    CMD_AUTO_CRUISE_BAR = 32927,
    CMD_SEARCH_BAR = 32950,
    CMD_FULL_SCREEN = 24545,
    CMD_APP_EXIT = 57665,
    MAX_TABS = 5,
    MESSAGE_TEXT_LIMIT = 240,
};

// One browser tab: the engine window and the page canvas that shows it.
struct CBrowserTab {
    BrowserWindow *window = nullptr;
    CPane *pane = nullptr;
    QString url;     // the address last sent to the engine
    QString title;   // the document's title, empty when none
    bool secure = false;   // the last top-level load ended secure
};

// The host link: the engine host's view of the frame (timers, socket
// notices, the search box, the active tab's window and keys).
class FrameHostLink : public CStubMainFrame {
public:
    explicit FrameHostLink(CMainFrame *frame) : frame_(frame) {}
    QComboBox *SearchBox() override;
    BrowserWindow *ActiveEngineWindow() override;
    void ForwardKeyDown(int vk) override;
    void ForwardKeyUp(int vk) override;
    void ForwardChar(int character) override;

private:
    CMainFrame *frame_;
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
};

// Message-box styles (the button set and icon of the box).
enum : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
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
    CMainFrame(const CBrowserPref *pref, const FrameScreen &screen, FrameServices services = {});
    ~CMainFrame() override;

    FrameHostLink *HostLink() { return &link_; }
    void SetHost(CBrowserHostBase *host) { host_ = host; }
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
    void CloseTab(int index);
    CBrowserWindowTab *TabStrip() { return strip_; }
    // Shows or hides a tab's canvas and sets its window's view mode.
    void ShowTab(CBrowserTab *tab, bool show);
    // The window title from the selected caption.
    void UpdateTitle();
    // The strip shows only with two tabs or more and UseTab on.
    void UpdateTabStrip();
    void UpdateUrlBox(bool force);

    // Opens the first tab, sends the start address (backslashes turned
    // into slashes, "file://" before a leading slash) and releases the pump.
    void StartBrowsing(const QString &address);
    bool BrowsingStarted() const { return browsing_started_; }
    void NavigateActiveTab(const QString &url);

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
    QComboBox *AddressBox() { return address_box_; }
    QComboBox *FindBox() { return find_box_; }
    QComboBox *SearchText() { return search_text_; }
    QComboBox *EngineList() { return engine_list_; }
    QComboBox *AutoCruiseList() { return auto_cruise_; }
    QToolBar *MenuBar() { return menu_bar_; }
    // The rebar's height: its visible rows times the band height.
    int RebarHeight() const;
    // Where the boxes are (for the frame width last laid out).
    BarBoxes Boxes() const { return boxes_; }
    int FrameWidth() const { return frame_width_; }

    // Lays the page area out: the view is placed there and the active
    // tab's canvas fills it. The area, in client coordinates.
    EdgeRect LayoutPane();
    // Full screen on or off; the frame takes GetFullScreenRect's rectangle.
    void SetFullScreen(bool full);
    bool FullScreen() const { return full_screen_; }
    bool ApplyFullScreenToFrame();

    // Runs a command of the menus, tool bars and buttons.
    void OnCommand(int command);

    // Shows a box over the active window (else the frame): texts of 240
    // characters or more are cut to 240.
    int ShowMessageBox(const QString &text, const QString &caption, int style);

    // Shows the lock window when the frame is active, the address bar
    // hidden and the active tab secure, else hides it; true when it
    // showed or hid a window.
    bool UpdateSslIcon();
    class CSecureIconWindow *SecureIcon() { return ssl_icon_; }

    // Close every tab from the last to the first and stop the pump.
    void CloseAllTabs();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *MakeBar(int band, const std::vector<int> &buttons, bool hidden = false);
    void MakeMenuBar();
    void MakeRebar();
    void ShowBand(int band, bool show);
    void SetBarBit(int bit, bool show);
    void PlaceBoxes(int width);
    void PlaceRebar();
    void SetMenuCheck(int command, bool on);

    const CBrowserPref *pref_;
    FrameScreen screen_;
    FrameServices services_;
    FrameHostLink link_;
    CBrowserHostBase *host_ = nullptr;
    QWidget *client_ = nullptr;
    QWidget *rebar_ = nullptr;
    QWidget *view_ = nullptr;
    CBrowserWindowTab *strip_ = nullptr;
    QToolBar *menu_bar_ = nullptr;
    QWidget *bands_[BAND_COUNT] = {};
    bool band_shown_[BAND_COUNT] = {};
    QComboBox *address_box_ = nullptr, *find_box_ = nullptr, *search_text_ = nullptr, *engine_list_ = nullptr,
              *auto_cruise_ = nullptr;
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
};

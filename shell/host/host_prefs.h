// host_prefs.h: the browser's preferences as the engine host reads them.
//
// The preference record belongs to the application (shell/app). The host
// reads the few values below from it and writes one back (the scroll step
// its view scale gives) through HostPrefs, a record of calls that the
// application fills (Pref_HostPrefs in shell/app/browser_pref_host.h) and
// hands to CBrowserHost when it makes it. Values are read at each use, so
// a change the user makes applies at once. Every call must be filled.
#pragma once

#include <QString>

// The integer preferences the host reads, by their names in the record.
enum class HostPref : int {
    // The engine's start: its memory, logs, fonts, input panel and settings.
    TankMainTankKB,
    EngineMemoryLimitKB,
    HandheldMemoryLimit,
    MemoryFlag,
    MemoryMinGrowthKB,
    MemoryBudgetKB,
    EnableHeapUsage,
    fSoftkey,
    VisitEntries,
    UseWML,
    fSmartFrameOperation,
    // The scroll step before the view scale (see set_scroll_step).
    ScrollMoveAmountPercentage,
    // The display: text quality and tabs opened behind the active one.
    UseClearTypeFont,
    BackGroundNewTab,
    // The notification sink: questions asked, link schemes, pop-ups,
    // dialling and key navigation.
    ConfirmAtOpen,
    ConfirmAtOpenByScript,
    ConfirmAtProtocolChange,
    ConfirmAtMailOpen,
    UseMailto,
    UseUserMail,
    UsePhoneto,
    fUnwantedPopup,
    DoAutoDialup,
    DialogOnDial,
    fFwdBackByRightLeft,
    fKeyMode,
    // A new tab's display: fit into the pane, the table layout (2: bands),
    // text size and zoom in percent, and the display flags.
    FitIntoPane,
    TableLayout,
    FontSize,
    fZoomPercentage,
    PreliminaryStyle,
    FlexFrame,
    ColumnRendering,
};

// The text preferences the host reads.
enum class HostPrefText : int {
    fUseFont,              // the preferred font face
    UserMailCommandLine,   // the user's mail program with its keywords
};

struct HostPrefs {
    void *prefs;   // handed to every call (the application's preference record)
    // The value now in the record.
    int (*number)(void *prefs, HostPref which);
    QString (*text)(void *prefs, HostPrefText which);
    // Stores the scroll step (percent) in both scroll-amount preferences.
    void (*set_scroll_step)(void *prefs, int percent);
};

inline int HostPrefs_Number(const HostPrefs &prefs, HostPref which) { return prefs.number(prefs.prefs, which); }
inline QString HostPrefs_Text(const HostPrefs &prefs, HostPrefText which) { return prefs.text(prefs.prefs, which); }

// browser_pref.h: the browser's preference record and its registry layout.
//
// CBrowserPref is filled from the profile section "BrowserPref" and the
// user-agent sections, and written back at exit. The settings program
// reads and writes the same values with the same names and defaults, and
// carries this record too: nothing here needs the engine (handing the
// record to the engine lives in browser_pref_engine.cpp).
#pragma once

#include <QString>

// The BrowserPref values in the order Load reads them:
// X(name, kind, default, saved). Kinds: I integer, B integer read as a
// boolean (normalised to 0 or 1), S text. Text defaults given as null are
// computed (see the .cpp).
//
// The last two are this platform's: EngineMemoryLimitKB (kilobytes, 0 none)
// lowers the engine heap's budget, which the machine's memory gives
// (port/host_memory.h); HandheldMemoryLimit 1 gives the engine the
// handheld's memory instead: a main block of TankMainTankKB and a budget of
// MemoryBudgetKB at most.
#define QV_BROWSER_PREFS(X)                                                                        \
    X(StartPageURL, S, nullptr, 1)                                                                 \
    X(HistoryEntries, I, 30, 0)                                                                    \
    X(VisitEntries, I, 100, 1)                                                                     \
    X(CSSInhibitDefault, I, 0, 1)                                                                  \
    X(CSSInhibitImport, I, 0, 1)                                                                   \
    X(CSSInhibitLink, I, 0, 1)                                                                     \
    X(CSSInhibitStyleAttr, I, 0, 1)                                                                \
    X(CSSInhibitStyleTag, I, 0, 1)                                                                 \
    X(CSSDefaultPath, S, "", 1)                                                                    \
    X(RememberFormValue, I, 1, 0)                                                                  \
    X(DOMDocumentAll, I, 0, 0)                                                                     \
    X(UseProxy, B, 0, 1)                                                                           \
    X(ProxyHost, S, "", 1)                                                                         \
    X(ProxyPort, I, 8080, 1)                                                                       \
    X(UseHTTP11, I, 1, 1)                                                                          \
    X(UseHTTP11OverProxy, I, 1, 1)                                                                 \
    X(NoProxyHosts, S, "", 1)                                                                      \
    X(UseNoProxyHosts, B, 0, 1)                                                                    \
    X(DNSPrimary, S, "127.0.0.1", 1)                                                               \
    X(DNSSecondary, S, "", 1)                                                                      \
    X(SourceViewerCmdLine, S, "", 0)                                                               \
    X(ScriptInhibitExecute, I, 0, 1)                                                               \
    X(HTTPPipeline, B, 1, 0)                                                                       \
    X(HTTPMaxPipelineRequests, I, 4, 0)                                                            \
    X(MaxStreams, I, 4, 0)                                                                         \
    X(CacheExpirePeriod, I, -1, 0)                                                                 \
    X(HTTPTimeOut, I, 120000, 0)                                                                   \
    X(SSLVersion, I, 0, 1)                                                                         \
    X(SSLVersionSafeDefault, I, 0, 1)                                                              \
    X(CookieMode, I, 1, 1)                                                                         \
    X(WordWrap, B, 1, 1)                                                                           \
    X(Kinsoku, B, 0, 1)                                                                            \
    X(SetFocus, B, 0, 0)                                                                           \
    X(DisplayTable, B, 1, 1)                                                                       \
    X(DisplayImage, B, 1, 1)                                                                       \
    X(AnimateImage, B, 1, 1)                                                                       \
    X(DeleteImageBound, I, -1, 0)                                                                  \
    X(OnDemandImageDecoding, I, 2, 0)                                                              \
    X(IncrementalReflow, B, 1, 0)                                                                  \
    X(WindowInherit, B, 0, 0)                                                                      \
    X(MobileLinkDiscovery, B, 0, 1)                                                                \
    X(EnableTabIndex, B, 1, 0)                                                                     \
    X(TabOrder, I, 0, 0)                                                                           \
    X(EditorMaxStayFG, I, 1000, 0)                                                                 \
    X(EditorMaxStayBG, I, 1000, 0)                                                                 \
    X(ParserMaxStay, I, -1, 0)                                                                     \
    X(PageMakerMaxStay, I, -1, 0)                                                                  \
    X(ImageDecodeMaxStay, I, 250, 0)                                                               \
    X(CacheMode, I, 512, 1)                                                                        \
    X(L1CacheTotalSize, I, 512, 0)                                                                 \
    X(L1CacheContentSize, I, 512, 0)                                                               \
    X(L2CacheTotalSize, I, 1024, 1)                                                                \
    X(L2CacheContentSize, I, 1024, 1)                                                              \
    X(L2CacheDir, S, nullptr, 1)                                                                   \
    X(RandomAllocFailure, I, 0, 0)                                                                 \
    X(ExactMemStat, B, 0, 0)                                                                       \
    X(Fileout, B, 0, 0)                                                                            \
    X(MsgboxNum, I, 100, 0)                                                                        \
    X(TankMainTankKB, I, 3072, 1)                                                                  \
    X(Profile, I, 0, 0)                                                                            \
    X(AutoCrawlSaveFlag, I, 0x300000, 0)                                                           \
    X(SendReferer, B, 1, 1)                                                                        \
    X(LocationBar, I, 1, 1)                                                                        \
    X(DialogOnDial, I, 0, 1)                                                                       \
    X(DoAutoDialup, I, 1, 1)                                                                       \
    X(fDisconnect, I, 1, 1)                                                                        \
    X(fSoftkey, I, 0, 1)                                                                           \
    X(WindowResize, I, 0, 1)                                                                       \
    X(fKeyMode, I, 2, 1)                                                                           \
    X(fFwdBackByRightLeft, B, 0, 1)                                                                \
    X(fCaseSensitive, I, 0, 1)                                                                     \
    X(UseTab, I, 1, 1)                                                                             \
    X(UseMailto, I, 0, 1)                                                                          \
    X(UsePhoneto, I, 0, 1)                                                                         \
    X(UseQuorvelDefault, I, 0, 1)                                                                  \
    X(CacheLimit, I, 1024, 1)                                                                      \
    X(UseUserMail, I, 0, 1)                                                                        \
    X(UserMailCommandLine, S, nullptr, 1)                                                          \
    X(EnableExtApp, I, 1, 1)                                                                       \
    X(RegisteredExtAssocs, S, "", 1)                                                               \
    X(fUseFont, S, nullptr, 1)                                                                     \
    X(AutoCruiseLocation, S, nullptr, 1)                                                           \
    X(AutoCruiseFolder, S, nullptr, 1)                                                             \
    X(DaysToExpireVisits, I, 7, 1)                                                                 \
    X(UseCSS, I, 1, 1)                                                                             \
    X(UseSplitBlt, I, 0, 1)                                                                        \
    X(UseProportionalFont, I, 1, 1)                                                                \
    X(UseClearTypeFont, I, 1, 1)                                                                   \
    X(UseAutoCompletion, I, 1, 1)                                                                  \
    X(UseEditAssist, I, 1, 1)                                                                      \
    X(UseWML, I, 0, 1)                                                                             \
    X(ConfirmAtLaunch, I, 1, 1)                                                                    \
    X(ConfirmAtOpen, I, 1, 1)                                                                      \
    X(ConfirmAtOpenByScript, I, 1, 1)                                                              \
    X(ConfirmAtProtocolChange, I, 1, 1)                                                            \
    X(ConfirmAtMailOpen, I, 1, 1)                                                                  \
    X(UTF8EncodedURL, I, 0, 1)                                                                     \
    X(ProxyAutomaticSettingEnable, I, 1, 1)                                                        \
    X(ScrollMoveAmountPercentage, I, 10, 1)                                                        \
    X(ScrollMoveAmountPercentage2, I, 90, 1)                                                       \
    X(UseCSSUserStyle, I, 0, 1)                                                                    \
    X(CSSUserStylePath, S, "", 1)                                                                  \
    X(InternetSearchIndex, I, -1, 1)                                                               \
    X(BrowsingMode, I, 0, 1)                                                                       \
    X(TableLayout, I, 0, 1)                                                                        \
    X(FontSize, I, 100, 1)                                                                         \
    X(FontSizeOffset, I, 0, 1)                                                                     \
    X(ScrollMode, I, 1, 1)                                                                         \
    X(fZoomPercentage, I, 100, 1)                                                                  \
    X(FitIntoPane, I, 0, 1)                                                                        \
    X(fRequestedPopup, I, 0, 1)                                                                    \
    X(fUnwantedPopup, I, 2, 1)                                                                     \
    X(fUseIDN, I, 1, 1)                                                                            \
    X(fSmartFrameOperation, I, 1, 1)                                                               \
    X(fVirtualSizeWidth, I, 800, 1)                                                                \
    X(fVirtualSizeHeight, I, 1024, 1)                                                              \
    X(SavedArchLangset, I, -1, 1)                                                                  \
    X(ForeGroundDecodeRegionMode, I, 1, 1)                                                         \
    X(BackGroundDecodeRegionMode, I, 2, 1)                                                         \
    X(BackGroundNewTab, I, 0, 1)                                                                   \
    X(WM5Menu, I, -1, 1)                                                                           \
    X(EnableCheckPoint, B, 0, 0)                                                                   \
    X(EnableHeapUsage, B, 0, 0)                                                                    \
    X(VisualBookmark, B, 1, 1)                                                                     \
    X(VisualBookmarkSaveThumbnail, B, 1, 1)                                                        \
    X(ScrollType, I, 2, 1)                                                                         \
    X(BrowserProfile, I, 1, 1)                                                                     \
    X(EngineMemoryLimitKB, I, 0, 1)                                                                \
    X(HandheldMemoryLimit, B, 0, 1)

// One user-agent set of the sections "UAData0" to "UAData7".
struct CUserAgentEntry {
    QString name, UA, AppCodeName, AppName, AppVersion, Language, Platform;
    int builtIn = 0;
};

// The look values of the form controls ("PlatePref"): fourteen values with
// a set flag each; a value applies only when its flag is 1.
struct FormControlLook {
    int value[14] = {};
    int set[14] = {};
    QString button_label;   // value 10 (an engine string when handed on)
};

class CBrowserPref {
public:
    CBrowserPref();
    virtual ~CBrowserPref() = default;

    // Reads every value (defaults for what is missing), applies the rules
    // that follow loading, reads the user-agent sets.
    virtual void Load();
    // Writes the saved values and the user-agent sets in one transaction.
    virtual void Save();

    void SetDefaults();
    void LoadUserAgents();
    void SaveUserAgents();
    // One text of the section "BrowserPref".
    QString GetPrefString(const QString &name, const QString &fallback) const;
    // Splits "host:port" into ProxyHost and ProxyPort (8080 without a port).
    void ParseProxyHostPort(const QString &text);
    // 0..4: the step of a text size in percent (negative: FontSize).
    int FontSizeIndex(int size) const;
    // The virtual canvas, or -1 and -1 when the pair is not one of the four.
    void GetVirtualCanvasSize(int *width, int *height) const;
    // The active user-agent set (a stored index outside 0..7 selects set 0).
    const CUserAgentEntry &ActiveUserAgent() const { return userAgents[UAIndex >= 0 && UAIndex < 8 ? UAIndex : 0]; }

    // The defaults of values, by name (computed ones included).
    static int DefaultInt(const char *name);
    static QString DefaultText(const char *name);
    // A value of the BrowserPref table by name: false for an unknown name
    // or one of the other kind.
    bool IntValue(const char *name, int *value) const;
    bool TextValue(const char *name, QString *value) const;

#define QV_PREF_FIELD_I(name) int name = 0;
#define QV_PREF_FIELD_B(name) int name = 0;
#define QV_PREF_FIELD_S(name) QString name;
#define QV_PREF_FIELD(name, kind, value, saved) QV_PREF_FIELD_##kind(name)
    QV_BROWSER_PREFS(QV_PREF_FIELD)
#undef QV_PREF_FIELD

    // Read twice (the second read with default 200), kept apart.
    int ImageDecodeMaxStay2 = 0;
    // The value in effect beside the saved one.
    int fSmartFrameOperationInEffect = 0;
    int WM5MenuInEffect = 0;
    // The charset id SavedArchLangset stands for (0 and 2 to 15 as they
    // are, anything else 1).
    int SavedArchCharset = 0;

    // Fixed fields, not read from the profile.
    int L1CacheEntries = 200, L2CacheEntries = 400;
    int EngineMemoryBlock = 0x1400000;   // bytes
    int MemoryFlag = 1;                  // the heap may grow beyond its main block
    int MemoryMinGrowthKB = 64;          // on the handheld: the smallest arena the heap adds
    int MemoryBudgetKB = 25600;          // on the handheld: the heap's budget at most
    int ScreenBitmapEnabled = 1, ScreenBitmapBits = 16, ScreenBitmapGrey = 0;
    // Page layout switches for new tabs, written by Save, never read back.
    int ColumnRendering = 1;             // specified heights in tables become minimum heights
    int PreliminaryStyle = 0;
    int FlexFrame = 1;
    int UsePlugin = 0;

    int UAIndex = 0;
    CUserAgentEntry userAgents[8];

    // PlatePref: the look of form controls and the style file.
    int UseSkin = 1, FrameSelectType = 0, FrameSelectNormalColor = 0, OffScreenDrawText = 1;
    QString DOVStyleFilePath;
    FormControlLook look;
    void LoadPlatePref();
};

// The SSLVersion bits: the switches of SSL 2.0, SSL 3.0 and TLS 1.0 (with
// TLS 1.1), each off by default; TLS 1.2 is always on. A store whose
// SSLVersionSafeDefault is not 1 was written while the default was
// PREF_SSL_OLD_DEFAULT (SSL 3.0 and TLS 1.0) and the SSL switches did
// nothing.
enum { PREF_SSL_SSL2 = 1, PREF_SSL_SSL3 = 2, PREF_SSL_TLS10 = 4, PREF_SSL_SWITCHES = 7 };
enum { PREF_SSL_OLD_DEFAULT = PREF_SSL_SSL3 | PREF_SSL_TLS10 };
// TableLayout 2: wide tables are shown in bands (the tab's display mode 2).
enum { TABLE_LAYOUT_BANDS = 2 };

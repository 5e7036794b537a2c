// browser_host_base.h: the engine host's operations in their slot order.
//
// The user interface drives the engine through the host's virtual
// operations, numbered from 0 in declaration order. CBrowserHostBase
// supplies the operations that need only the engine; the platform ones
// (memory, stores, start and stop, registrations) are pure here and
// supplied by CBrowserHost. Operations that take a window, frame or list
// accept null and then do nothing (or answer 0, -1 or an empty value).
//
// Slots whose operations belong to parts of the shell not built yet (the
// page panes and tabs, stored pages, search submission, find, the
// certificate list) are not declared; the numbers below keep their places.
// Frame focus, the window options and the document and selection reads
// are declared together after slot 106, each with its slot number.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "shell/host/window_options.h"

class CDownloadSite;
class CHostFrame;
class CPane;

// One path opened as a stored page (the object the engine's stored-page
// reader is given), with the state of its current reading.
struct StoredPageFile {
    QString path;
    std::FILE *file = nullptr;   // open while the engine reads the page
    QByteArray pending;          // read from the file, not taken by the set yet
    uint32_t format = 0;         // PAGE_STORE_STREAM or PAGE_STORE_ARCHIVE
    bool at_end = false;
    ~StoredPageFile();
};

// What became of a load the host was asked for: started, or why not.
enum class HostLoadStatus : int {
    Started = 0,
    EngineStopped,    // the engine does not run
    NoWindow,         // no engine window, or one without its top frame
    AddressTooLong,   // more bytes than the engine takes in one address
    Refused,          // the engine refused the address: unreadable, of a scheme
                      // it has no handler for, or no memory for the request
                      // (it shows an unreadable address on the page itself)
};
// A short English text of the status, for a caller to show; never null.
const char *HostLoad_Text(HostLoadStatus status);

class CBrowserHostBase {
public:
    CBrowserHostBase();
    virtual ~CBrowserHostBase();                                 // 0
    virtual bool StartEngine() = 0;                              // 1
    virtual void StopEngine() = 0;                               // 2
    virtual int64_t ReserveEngineMemory() = 0;                   // 3
    virtual void ReleaseEngineMemory() = 0;                      // 4
    // 5: re-laying out the page panes (the panes' part).
    virtual void SaveVisitFile() = 0;                            // 6
    virtual int SavePasswordFile() = 0;                          // 7
    virtual void SaveCookieFile() = 0;                           // 8
    virtual void LoadVisitFile() = 0;                            // 9
    virtual int LoadPasswordFile() = 0;                          // 10
    virtual void LoadCookieFile() = 0;                           // 11
    // 12 to 14: tabs (the panes' part).
    virtual void SaveClientCertFile() = 0;                       // 15
    virtual const intptr_t *GetFocusNavRecord(int index) const = 0;  // 16
    // 17: focusing a frame (below).
    virtual void LoadClientCertFile() = 0;                       // 18
    virtual bool Init(CHostFrame *frame) = 0;                    // 19
    virtual void Term() = 0;                                     // 20
    virtual int RegisterExternalMediaTypes() = 0;                // 21
    virtual void Reserved22() {}                                 // 22
    virtual void Reserved23() {}                                 // 23
    virtual int FindPlugins() { return 1; }                      // 24
    // 25: closing a tab by its record (the panes' part).
    virtual void ResumeEngine();                                 // 26
    virtual void SuspendEngine();                                // 27
    virtual void HoldRequests();                                 // 28
    virtual void ReleaseRequests();                              // 29
    virtual void WakeEngine();                                   // 30
    // 31: connection events (no caller); 33: search submission.
    virtual int ReloadWindow(BrowserWindow *window, int mode);   // 32
    // 34, 35: the address as UTF-8 to StartLoad; 1 when the load started, else 0.
    virtual int LoadUrlEx(BrowserWindow *window, const QString &url, HandleString extra);  // 34
    virtual int LoadUrl(BrowserWindow *window, const QString &url);                          // 35
    virtual void StopWindow(BrowserWindow *window);              // 36
    virtual int BlankWindow(BrowserWindow *window);              // 37
    virtual int RedisplayWindow(BrowserWindow *window, int mode);  // 38
    // 39, 40: layout refresh (below); 43, 44: engine windows of tabs.
    virtual int GoHistory(BrowserWindow *window, int delta);     // 41
    // Runs the task the shown page offers as action `number` (0 the first,
    // the number its label was kept with, less one): 1 asked for, else 0.
    virtual int RunPageTask(BrowserWindow *window, int number);
    virtual int HistoryEntryAt(BrowserWindow *window, int delta);  // 42
    virtual DocumentFrame *GetActiveFrame(BrowserWindow *window);  // 45
    virtual void ApplySettings(EngineSettings *settings, int mode);  // 46
    // Stored pages through the file-selection dialog (stored_pages.cpp).
    // SavePage writes the window's page to the chosen file, whole or not
    // at all (a ".mht" name as a web archive, any other as a saved-page
    // stream): false only when the file cannot be written; a page that
    // cannot be collected (no dialog then) or a cancelled dialog answer
    // true. OpenStoredPage shows the chosen
    // stored page in the window: true when the engine took it.
    virtual bool SavePage(BrowserWindow *window);                // 48
    virtual bool OpenStoredPage(BrowserWindow *window);          // 49
    // 47 to 77: focus steps and window options (below), stored pages.
    virtual void SetCacheMode(BrowserWindow *window, int mode);  // 78
    virtual int SetUserAgentText(const QString &text);           // 79
    // 80, 81, 83: window and document texts (below).
    virtual CertList *GetSecurityInfo(DocumentFrame *frame);     // 82
    virtual int32_t GetContentType(DocumentFrame *frame);        // 84
    virtual int32_t GetFrameCharset(DocumentFrame *frame);       // 85
    virtual int32_t GetContentLength(DocumentFrame *frame);      // 86
    // 87 (below) to 90: document texts and the certificate list.
    virtual int SetCacheDirectory(const QString &path);          // 91
    virtual void EnableSecurityQuestions();                      // 92
    virtual void TrimHistory(BrowserWindow *window, int older, int newer);  // 93
    virtual void ClearEngineCache(int memory, int disk);         // 94
    virtual void ClearCredentials();                             // 95
    // 96: the secure sessions (with the secure transport's host part).
    virtual void RedisplayWithCharset(BrowserWindow *window, int32_t charset, int32_t flag);  // 97
    // 98 to 103: find and crawling; 104: settled documents (below).
    virtual int ScrollFrameBy(DocumentFrame *frame, int dx, int dy);  // 105
    virtual void ScrollFrameTo(DocumentFrame *frame, int x, int y);   // 106
    // 109, 110, 112: resources.
    // ---- Frame focus, window options, document and selection reads
    // (window_options.cpp). Null windows and frames do nothing and read 0
    // or empty.
    // The window's focused frame becomes `frame` (none: the frame of the
    // focused element); given the active frame again, none stays focused.
    // The result of the last engine call made, else 0.
    virtual int FocusFrame(BrowserWindow *window, DocumentFrame *frame);          // 17
    // The frames take the window's settings again and, when laid out, the
    // page is made again with them (slots 39 and 40).
    virtual int RefreshWindowLayout(BrowserWindow *window, int reserved);         // 39
    // Moves the focus to the next frame (direction > 0) or the previous
    // one (< 0): 1; direction 0 does nothing: 0.
    virtual int StepFocus(BrowserWindow *window, int direction, int wrap);        // 47
    // A mode 0 to 3 becomes the engine's default for new windows; a window
    // whose mode differs takes it and is redisplayed.
    virtual void SetWindowMode(int mode, BrowserWindow *window);                  // 51
    virtual int GetWindowMode(BrowserWindow *window);                             // 52
    // The setters and getters of slots 53 to 73 and 113 to 130, by setter
    // slot (HostWindowOption); the getter of an option without one reads 0.
    virtual void SetWindowOption(BrowserWindow *window, int option, int value);
    virtual int GetWindowOption(BrowserWindow *window, int option);
    // Percent above 0: 100 stores ZOOM_UNIT and clears the flag bit, any
    // other value sets it and stores percent x 256 / 100. The engine is
    // woken; with `refresh` the window's layout is refreshed.
    virtual void SetZoom(BrowserWindow *window, int percent, int refresh);       // 74
    virtual int GetZoom(BrowserWindow *window);                                   // 75
    virtual void SetTextSize(BrowserWindow *window, int percent, int refresh);   // 76
    virtual int GetTextSize(BrowserWindow *window);                               // 77
    virtual QString GetWindowUrl(BrowserWindow *window);                          // 80
    virtual QString GetWindowTitle(BrowserWindow *window);                        // 81
    virtual QString GetDocumentUrl(BrowserWindow *window, DocumentFrame *frame);  // 83
    // The document's bytes as received, in its charset.
    virtual QString GetDocumentText(BrowserWindow *window, DocumentFrame *frame); // 87
    // The time of the document's response (days and milliseconds of the
    // day, as a DateTime; both 0 when it had none) into pair: 1, or 0 with
    // pair unchanged when the frame has no document load.
    virtual int GetDocumentPair(BrowserWindow *window, DocumentFrame *frame, int32_t pair[2]); // 88
    // 1 when the top frame's document load has all its data and was
    // neither stopped, cancelled nor failed.
    virtual int IsDocumentSettled(BrowserWindow *window);                         // 104
    virtual void SelectAll(BrowserWindow *window);                                // 107
    virtual void CollapseSelection(BrowserWindow *window);                        // 108
    virtual QString GetSelectionText(BrowserWindow *window);                      // 111
    virtual int Reserved131() { return 1; }                      // 131
    // Outside the slot table: the scroll step follows the active pane's
    // view scale (CBrowserHost's; nothing without a platform host).
    virtual void UpdateViewScale() {}
    // A new tab's window takes the display preferences (CBrowserHost's;
    // nothing without a platform host).
    virtual void ApplyTabPreferences(BrowserWindow *, CPane *) {}

    // The one way a load of an address reaches the engine: the UTF-8
    // address (extra: header lines the request keeps, or null) is loaded
    // in the window's top frame. Every load the user interface starts, by
    // slot 34 and 35 or by the frame's navigation, comes through here.
    HostLoadStatus StartLoad(BrowserWindow *window, const QByteArray &url, HandleString extra);

    EngineContext *Engine() { return engine_started_ ? &engine_ : nullptr; }
    // What the downloads and stored pages need of the main frame (not
    // owned; null: none, and the operations that need it do nothing).
    void SetDownloadSite(CDownloadSite *site) { download_site_ = site; }
    CDownloadSite *DownloadSite() const { return download_site_; }
    // The paths opened as stored pages, one per path (case ignored); the
    // engine reads them while their pages are shown, so they live as long
    // as the host.
    int StoredPagePathCount() const { return (int)stored_pages_.size(); }
    EnginePump *Pump() { return &pump_; }

protected:
    // The engine context when it runs, else null (every slot then does nothing).
    EngineContext *Running() { return engine_started_ ? &engine_ : nullptr; }

    CHostFrame *frame_ = nullptr;
    bool engine_started_ = false;
    bool pump_started_ = false;
    EngineContext engine_;
    EnginePump pump_;
    HostTimerInterface timers_;
    CDownloadSite *download_site_ = nullptr;
    std::vector<std::unique_ptr<StoredPageFile>> stored_pages_;
};

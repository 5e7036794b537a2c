// document_ops.h: what the browser does to the page of the active tab.
//
// Free operations through which the main frame and the browser features
// act on the active tab's page: open an address, a local file or a web
// archive in the active or a new tab, start a search, save the page as a
// web archive, save the resource the frame holds, stop loading, find text,
// read the page's title and address, read and prune the visited list, and
// let the keypad's digit, "#" and "*" keys activate the elements bound to
// them. Each takes the CDocumentSite through which it reaches the main
// frame (its tabs, address box, message box and cursor) and the engine
// host; the main frame fills one, tests may fake one. Loads reach the
// engine only through the host (CBrowserHostBase::StartLoad), which says
// why a load did not start.
//
// Files written here are written whole or not at all (page_files.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "shell/host/browser_host_base.h"
#include "shell/host/host_downloads.h"
#include "shell/host/page_files.h"

class CBrowserHost;
struct BrowserWindow;
struct EngineContext;
struct LoadHandle;
struct VisitTable;

// Message-box texts and captions of the document operations.
enum : int {
    IDS_SAVED_PAGE_UNREADABLE = 45044,
    IDS_SAVED_PAGE_CAPTION = 45045,
    IDS_PAGE_NOT_SAVED = 45046,
    IDS_PAGE_NOT_SAVED_CAPTION = 45047,
    IDS_FILE_EXISTS = 45187,
    IDS_FILE_EXISTS_CAPTION = 45189,
};

// Message-box styles and answers used here.
enum : int {
    DOC_MB_OKCANCEL = 0x1,
    DOC_MB_ICONSTOP = 0x10,
    DOC_MB_ICONQUESTION = 0x20,
    DOC_IDOK = 1,
    DOC_IDCANCEL = 2,
};

// The resource the main frame holds for saving (a context menu's image):
// its address, its load (one reference held by the holder) and its size.
struct HeldResource {
    QString url;
    LoadHandle *load = nullptr;
    int64_t size = 0;
};

// What the operations need of the main frame, besides what the host's
// downloads need of it (CDownloadSite). Every operation may be called
// without an active tab; then the site answers null or nothing.
class CDocumentSite : public CDownloadSite {
public:
    // The engine host (null before it exists).
    virtual CBrowserHost *Host() = 0;
    // Tabs in the frame's order; the active tab's window (null: no tab).
    virtual int TabCount() = 0;
    virtual BrowserWindow *TabWindow(int index) = 0;
    virtual bool HasActiveTab() = 0;
    virtual BrowserWindow *ActiveWindow() = 0;
    // The active tab remembers the address and the frame loads it in its
    // window through the host: what became of the load (no active tab:
    // NoWindow).
    virtual HostLoadStatus NavigateActive(const QByteArray &url) = 0;
    // Opens a new tab and makes it active; false at the tab limit.
    virtual bool OpenNewTab() = 0;
    // The address box: emptied; showing the active window's address with
    // its list closed; showing `url` (null: empty).
    virtual void ClearAddressBox() = 0;
    virtual void ResetAddressBox() = 0;
    virtual void SetAddressText(const QByteArray *url) = 0;
    virtual void Beep() = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // Display forms of an address (the frame's IDN rules).
    virtual QString DisplayUrl(const QByteArray &url) = 0;
    virtual QString DecodeIdnUrl(const QString &url) = 0;

    HeldResource held;   // the resource the frame holds for saving
    int last_search_engine = -1;   // the engine of the last search submitted
};

// The engine context of the site's host while the engine runs, else null.
EngineContext *DocumentOps_Engine(CDocumentSite *site);

// True (the address was handed on); `status`, when given, gets what
// became of the load.
bool OpenUrlInActiveTab(CDocumentSite *site, const QString &url, HostLoadStatus *status = nullptr);
// Opens a new tab; with an address, loads it there. True when an address
// was given and a tab could be opened; `status` as above (NoWindow when
// no tab could be opened or no address was given).
bool OpenUrlInNewTab(CDocumentSite *site, const QString &url, HostLoadStatus *status = nullptr);
// False for a folder; a path ending in ".mht" (any case) opens as a web
// archive; any other is loaded as a "file://" address with forward slashes.
bool OpenLocalFile(CDocumentSite *site, const QString &path);
// Reads the web archive and shows it in the active tab: true when shown.
bool OpenSavedPage(CDocumentSite *site, const QString &path);
// Saves the active page as a web archive: false only when the user
// declined to overwrite; failures are reported by message box.
bool SaveActivePage(CDocumentSite *site, const QString &path);
// Holds a resource for saving: its address, a reference of its load and the
// bytes received so far; what was held before is let go. A null load holds
// nothing (the address alone is kept).
void HoldResource(CDocumentSite *site, const QString &url, LoadHandle *load);
// The load of the active tab's document (its top frame's), or null.
LoadHandle *ActiveDocumentLoad(CDocumentSite *site);
// Writes the bytes of the active tab's document as it was loaded (the page
// source, or the image) to the path: true when written whole.
bool SavePageSource(CDocumentSite *site, const QString &path);
// The name (without extension) and extension (with its dot, or empty)
// proposed for the held resource.
bool SuggestResourceFileName(CDocumentSite *site, QString *name, QString *extension);
// Writes the held resource's bytes to the path: true when written whole.
bool SaveResourceToFile(CDocumentSite *site, const QString &path);
// Builds the query of search engine `engine` for the text, opens a new
// tab and submits it there.
void SubmitSearchInNewTab(CDocumentSite *site, int engine, const QString &text);
bool StopActiveTab(CDocumentSite *site);
// The engine's find result (above 0: found); a miss beeps. Flags as the
// engine's find takes them.
int FindInActivePage(CDocumentSite *site, const QString &text, uint32_t flags);
// Title, address and display address of the active tab's page: false
// when it has no document address.
bool GetCurrentPageInfo(CDocumentSite *site, QString *title, QString *url, QString *display_url);
// The title of the window's document, else the last segment of its
// address; false when the window has no document address.
bool GetPageTitle(CDocumentSite *site, QString *title, BrowserWindow *window);
// The host part of the address in its display form.
QString GetUrlHostForDisplay(CDocumentSite *site, const QString &url);
void RemoveVisitedUrl(CDocumentSite *site, const QString &url);

// Walks a visit table from its first record.
struct VisitIterator {
    VisitTable *table = nullptr;
    int32_t index = 0;
};
struct VisitLogEntry {
    QString title;
    QString url;
    int64_t filetime = 0;   // local time, 100 ns units since 1601
};
// The next entry: title (" " when it has none), address and visit time.
bool NextVisitEntry(VisitIterator *iterator, QString *title, QString *url, int64_t *filetime);
// The same as a new record owned by the caller; null at the end.
VisitLogEntry *CollectVisitLog(VisitIterator *iterator);

// The keypad: "0" to "9", "#" and "*" activate the page element bound to
// that character as its shortcut key: 1 when an element took it; 0 for
// any other character (it goes on to the page as before).
int DocumentOps_KeypadChar(EngineContext *ctx, BrowserWindow *window, int character);

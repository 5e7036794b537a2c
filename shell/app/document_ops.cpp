// document_ops.cpp: the active tab's page operations (see document_ops.h).
//
// Texts cross to the engine as UTF-8 and come back through CHostString.
// The two writers (the page as a web archive, the held resource) go
// through PageFile_WriteWhole, so a failed or short write never leaves a
// truncated file in place of the old one.
#include "shell/app/document_ops.h"

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_saving.h"
#include "engine/core/page_store.h"
#include "engine/core/visit_table.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/selection.h"
#include "engine/layout/interaction.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/post_body.h"
#include "engine/markup/search_engines.h"
#include "engine/core/focus.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_string.h"

namespace {

QString Text(int id) { return Resources_String(id); }

bool IsFolder(const QString &path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// The text after the last "." of the path's file name, without the dot.
QString Extension(const QString &path)
{
    // Both kinds of separator count, whatever the platform, and the later one starts the file
    // name.
    int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name is not an extension: in "a.b/c" the dot at 1 lies before the slash at
    // 3. With neither dot nor slash both are -1 and the result is empty.
    return dot > slash ? path.mid(dot + 1) : QString();
}

// The case does not matter, so "page.MHT" is an archive too.
bool IsArchivePath(const QString &path) { return Extension(path).compare(QLatin1String("mht"), Qt::CaseInsensitive) == 0; }

// Shows the wait cursor for as long as the object lives, so every way out of the block takes it
// back. The site must not be null and must outlive the object.
struct WaitCursor {
    CDocumentSite *site;
    explicit WaitCursor(CDocumentSite *s) : site(s) { site->SetWaitCursor(true); }
    ~WaitCursor() { site->SetWaitCursor(false); }
};

}  // namespace

// Null if the site, its host or the engine is missing; callers need only this one test.
EngineContext *DocumentOps_Engine(CDocumentSite *site)
{
    CBrowserHost *host = site ? site->Host() : nullptr;
    return host ? host->Engine() : nullptr;
}

// ---- Opening

bool OpenUrlInActiveTab(CDocumentSite *site, const QString &url, HostLoadStatus *status)
{
    // True is returned whatever became of the load. The outcome goes to the status, which may be
    // null.
    HostLoadStatus loaded = site->NavigateActive(url.toUtf8());
    if (status)
        *status = loaded;
    return true;
}

bool OpenUrlInNewTab(CDocumentSite *site, const QString &url, HostLoadStatus *status)
{
    // The status is set first, so that it has a meaning on the two early returns as well.
    if (status)
        *status = HostLoadStatus::NoWindow;
    if (!site->OpenNewTab())
        return false;
    // Without an address the new tab stays open and blank, yet the result is false.
    // SubmitSearchInNewTab uses this to get an empty tab.
    if (url.isEmpty()) {
        site->ClearAddressBox();
        return false;
    }
    return OpenUrlInActiveTab(site, url, status);
}

bool OpenLocalFile(CDocumentSite *site, const QString &path)
{
    if (IsFolder(path))
        return false;
    // A saved page has to be unpacked first, so it does not go through a file address like other
    // files.
    if (IsArchivePath(path))
        return OpenSavedPage(site, path);
    QString url = path;
    url.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return OpenUrlInActiveTab(site, QStringLiteral("file://") + url);
}

// Feeds the file to the set in blocks of DOC_CHUNK bytes: 0 finished,
// below 0 failed (-100 the file could not be read). Bytes the reader did
// not take yet are offered again with the next block after them.
static int64_t read_archive(QFile *file, SavedPageSet *set)
{
    // Holds the bytes read from the file that the reader has not taken yet.
    QByteArray pending;
    char block[DOC_CHUNK];
    for (;;) {
        int64_t got = file->read(block, sizeof block);
        if (got < 0)
            return -100;
        if (got == 0) {
            // The end: what is left, then the call with no bytes.
            while (!pending.isEmpty()) {
                // No more bytes will come, so -2 and -3, which ask for more in the loop below,
                // count as failure -1 here. Other results of 0 or less are returned as they are.
                int64_t n = PageStore_ReadChunk(set, PAGE_STORE_ARCHIVE, pending.constData(), pending.size());
                if (n <= 0)
                    return n == -2 || n == -3 ? -1 : n;
                pending.remove(0, (qsizetype)n);
            }
            // The call without bytes tells the reader that the archive has ended, and its result
            // becomes the final status.
            return PageStore_ReadChunk(set, PAGE_STORE_ARCHIVE, block, 0);
        }
        pending.append(block, (qsizetype)got);
        while (!pending.isEmpty()) {
            int64_t n = PageStore_ReadChunk(set, PAGE_STORE_ARCHIVE, pending.constData(), pending.size());
            // The reader needs more than is pending. The rest is kept, and the next block is added
            // behind it.
            if (n == -2 || n == -3)
                break;
            if (n <= 0)
                return n;
            // A positive result is the number of bytes taken: with 4096 pending and 1000 taken,
            // the last 3096 are offered again.
            pending.remove(0, (qsizetype)n);
        }
    }
}

// The result is true only if the page was really shown. Folders and files without the archive
// extension are refused before anything is stopped.
bool OpenSavedPage(CDocumentSite *site, const QString &path)
{
    EngineContext *ctx = DocumentOps_Engine(site);
    if (!ctx || IsFolder(path) || !IsArchivePath(path))
        return false;
    // The windows of all tabs are stopped before the archive is read, not just the active one.
    for (int i = 0; i < site->TabCount(); i++)
        if (BrowserWindow *w = site->TabWindow(i))
            Engine_StopWindow(ctx, w);
    site->ResetAddressBox();
    QFileInfo info(path);
    // A missing or empty file ends here without a message, before the set exists and needs
    // freeing.
    if (!info.exists() || info.size() == 0)
        return false;
    QFile file(path);
    bool shown = false;
    // This value stands if the file cannot be opened, so that case gets the same message as a
    // failed read.
    int64_t status = -100;
    SavedPageSet set;
    PageStore_Init(&set, &ctx->saved_page_callbacks);
    BrowserWindow *window = site->ActiveWindow();
    if (file.open(QIODevice::ReadOnly)) {
        // The cursor belongs to this block and is back to normal before the message box below
        // appears.
        WaitCursor wait(site);
        status = read_archive(&file, &set);
        // The shown page's parts are published to the engine when it is
        // shown; the set is not needed afterwards.
        if (status == 0 && window && !(window->state_flags & WINDOW_SECONDARY) && window->top_frame)
            shown = PageStore_ShowInFrame(&set, window) == 0;
    }
    // Only a failed read is told to the user. An archive that was read but could not be shown just
    // gives false.
    if (status < 0)
        site->MessageBox(Text(IDS_SAVED_PAGE_UNREADABLE), Text(IDS_SAVED_PAGE_CAPTION), DOC_MB_ICONSTOP);
    PageStore_Free(&set);
    // The address is asked of the window again and not taken from the path, so after a failure the
    // box shows the page that is still there. It is empty if there is no page.
    QByteArray url;
    if (window && window->top_frame) {
        Atom atom = Engine_GetWindowUrl(ctx, window->top_frame);
        if (atom) {
            url = QByteArray(Atom_Text(atom), Atom_Length(atom));
            // The text has been copied, so the reference that came with the atom is given back.
            Atom_AddRef(atom, -1);
        }
    }
    site->SetAddressText(&url);
    return shown;
}

// ---- Saving

bool SaveActivePage(CDocumentSite *site, const QString &path)
{
    // The question is put only when the file exists. Cancelling it is the one way this function
    // returns false.
    if (QFile::exists(path) &&
        site->MessageBox(Text(IDS_FILE_EXISTS), Text(IDS_FILE_EXISTS_CAPTION), DOC_MB_OKCANCEL | DOC_MB_ICONQUESTION) ==
            DOC_IDCANCEL)
        return false;
    EngineContext *ctx = DocumentOps_Engine(site);
    BrowserWindow *window = site->ActiveWindow();
    bool saved = false;
    if (ctx && window) {
        SavedPageSet set;
        PageStore_Init(&set, &ctx->saved_page_callbacks);
        // The page is first collected in the set. Only if that succeeds does the writer pull the
        // archive out of it in chunks, so a page that cannot be collected leaves the old file
        // untouched.
        if (Engine_SavePage(ctx, window, &set, DOC_SAVE_FLAGS) == 0) {
            WaitCursor wait(site);
            saved = PageFile_WriteWhole(path, [&](char *buffer, int64_t size) {
                return PageStore_WriteChunk(&set, PAGE_STORE_ARCHIVE, buffer, size);
            });
        }
        // The set is freed whether or not the page was collected or written.
        PageStore_Free(&set);
    }
    // A failed save is told to the user here and not through the result, which is still true.
    if (!saved)
        site->MessageBox(Text(IDS_PAGE_NOT_SAVED), Text(IDS_PAGE_NOT_SAVED_CAPTION), DOC_MB_ICONSTOP);
    return true;
}

enum { RESOURCE_NAME_MAX = 200 };

// A file name from outside made safe to use: no separators, no control
// characters, no leading dot, at most RESOURCE_NAME_MAX bytes of UTF-8.
static QString clean_file_name(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    QString out;
    // Characters that are not allowed are dropped, not replaced, so the result can be shorter or
    // even empty.
    for (QChar c : text)
        if (c != QLatin1Char('/') && c != QLatin1Char('\\') && c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    // The leading dots go after the separators have been dropped: "../a.txt" first becomes
    // "..a.txt" and then "a.txt".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    // The limit counts bytes, so the size is measured in UTF-8 while whole characters are cut. A
    // name of 100 three-byte characters ends with 66 of them, 198 bytes.
    while (out.toUtf8().size() > RESOURCE_NAME_MAX) {
        out.chop(1);
        // If the cut took the second half of a surrogate pair, the first half has to go too, or
        // the name would end in an invalid character.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

// The extension a picture type is saved with, or null for other types;
// `kept`: file extensions (lower case) that stay as the file spells them.
static const char *picture_extension(int32_t type, QStringList *kept)
{
    // The first extension kept is the one given to other names. JPEG has three spellings, so "jpe"
    // stays while "php" becomes ".jpg".
    switch (type) {
    case MEDIA_GIF: *kept = {QStringLiteral("gif")}; return ".gif";
    case MEDIA_JPEG: *kept = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")}; return ".jpg";
    case MEDIA_PNG: *kept = {QStringLiteral("png")}; return ".png";
    case MEDIA_BMP: *kept = {QStringLiteral("bmp")}; return ".bmp";
    case MEDIA_MNG: *kept = {QStringLiteral("mng")}; return ".mng";
    default: return nullptr;
    }
}

void HoldResource(CDocumentSite *site, const QString &url, LoadHandle *load)
{
    // The site holds one resource at a time and owns its load handle, so the old handle is
    // released before the fields are reset.
    if (site->held.load)
        LoadHandle_Release(site->held.load);
    site->held = HeldResource();
    site->held.url = url;
    // The site keeps a clone of its own, and the caller's handle stays the caller's. The size is
    // noted only if the clone was made.
    if (load && (site->held.load = LoadHandle_Clone(load)) != nullptr)
        site->held.size = LoadHandle_GetReceivedLength(load);
}

// The handle still belongs to the frame: no reference is taken, so the caller must not release it.
LoadHandle *ActiveDocumentLoad(CDocumentSite *site)
{
    BrowserWindow *window = site->HasActiveTab() ? site->ActiveWindow() : nullptr;
    return window && window->top_frame ? window->top_frame->document_load : nullptr;
}

// Writes `size` bytes of the load's data (at most what it received) to
// the path, whole or not at all.
static bool write_load_bytes(CDocumentSite *site, LoadHandle *load, int64_t size, const QString &path)
{
    HeapHandle data = load ? LoadHandle_GetData(load) : nullptr;
    if (!data || size < 0)
        return false;
    // A size noted earlier is cut down to what the load holds now, so the copy below does not run
    // past the data.
    size = std::min(size, (int64_t)LoadHandle_GetReceivedLength(load));
    WaitCursor wait(site);
    // The data stays locked until the writer is done, because the lambda copies from this pointer
    // at each call.
    const char *bytes = (const char *)Heap_Lock(data);
    int64_t at = 0;
    bool written = PageFile_WriteWhole(path, [&](char *buffer, int64_t room) {
        // Each call copies what fits and moves on. For 10000 bytes and room for 4096 the calls
        // give 4096, 4096, 1808 and then 0 at the end.
        int64_t n = std::min(room, size - at);
        memcpy(buffer, bytes + at, (size_t)n);
        at += n;
        return n;
    });
    Heap_Unlock(data);
    return written;
}

bool SavePageSource(CDocumentSite *site, const QString &path)
{
    LoadHandle *load = ActiveDocumentLoad(site);
    // Saves the bytes as they were received, up to the present length of the load.
    return load && write_load_bytes(site, load, LoadHandle_GetReceivedLength(load), path);
}

bool SuggestResourceFileName(CDocumentSite *site, QString *name, QString *extension)
{
    // The path of the address, decoded, without query or fragment; its last
    // segment is the file name.
    QByteArray path = QUrl(site->held.url).path(QUrl::FullyEncoded).toUtf8();
    path = QByteArray::fromPercentEncoding(path);
    // The path is decoded by now, so an encoded question mark cuts the name as well: "a%3Fb.gif"
    // leaves "a".
    int cut = path.indexOf('?');
    if (cut >= 0)
        path.truncate(cut);
    // Without a slash the search gives -1 and the whole path is the segment.
    QByteArray segment = path.mid(path.lastIndexOf('/') + 1);
    // The last dot divides the name: "photo.tar.gz" gives the name "photo.tar" and the extension
    // "gz".
    int dot = segment.lastIndexOf('.');
    QString file_extension = dot >= 0 ? clean_file_name(segment.mid(dot + 1)) : QString();
    *name = clean_file_name(dot >= 0 ? segment.left(dot) : segment);
    *extension = file_extension.isEmpty() ? QString() : QStringLiteral(".") + file_extension;
    QStringList kept;
    const char *picture =
        site->held.load ? picture_extension(LoadHandle_GetContentType(site->held.load), &kept) : nullptr;
    // The content type wins over the address: "view.php" received as JPEG is suggested as "view"
    // with ".jpg". An extension that fits the type keeps its spelling, so "JPEG" stays in
    // capitals.
    if (picture && !kept.contains(file_extension.toLower()))
        *extension = QString::fromLatin1(picture);
    return true;
}

bool SaveResourceToFile(CDocumentSite *site, const QString &path)
{
    // With nothing held the load is null, and write_load_bytes returns false for it.
    return write_load_bytes(site, site->held.load, site->held.size, path);
}

// ---- Search, stop, find

void SubmitSearchInNewTab(CDocumentSite *site, int engine, const QString &text)
{
    EngineContext *ctx = DocumentOps_Engine(site);
    CBrowserHost *host = site->Host();
    if (!ctx || !host || engine < 0)
        return;
    QByteArray utf8 = text.toUtf8();
    SearchEngineList *list = host->SearchList();
    if (!list)
        return;
    // The engine is given by its position, so the list is walked from the start: position 2 takes
    // two steps. If the list ends sooner, found turns false and no tab is opened.
    SearchIterator *it = Search_FirstEngine(list);
    bool found = it != nullptr;
    for (int i = 0; found && i < engine; i++)
        found = Search_NextEngine(it) == 1;
    if (found) {
        Atom url = nullptr;
        HeapHandle body = nullptr;
        // The query is built before the tab is opened, so a failure here does not leave a blank
        // tab behind.
        if (Search_BuildQuery(list, it->engine, utf8.constData(), (int32_t)utf8.size(), CHARSET_UTF8, &url, &body) ==
            0) {
            (void)OpenUrlInNewTab(site, QString());
            // The window is asked for only now, after the new tab has become available. If no tab
            // could be opened, the search runs in the window that is active.
            if (BrowserWindow *window = site->ActiveWindow())
                (void)Search_Submit(ctx, window, it->method == SEARCH_METHOD_POST ? METHOD_POST : METHOD_GET, url, -1,
                                    body);
            // The body and the address atom came from building the query and are given back here,
            // whether or not there was a window to submit to.
            if (body)
                PostBody_Release(body);
            Atom_AddRef(url, -1);
        }
    }
    // The iterator is freed on both paths, also when the engine was not found.
    if (it)
        Heap_Free(it);
    site->last_search_engine = engine;
}

bool StopActiveTab(CDocumentSite *site)
{
    EngineContext *ctx = DocumentOps_Engine(site);
    BrowserWindow *window = site->ActiveWindow();
    if (!ctx || !window)
        return true;
    Engine_StopWindow(ctx, window);
    // The frames are flushed after the window has been stopped, and the engine is woken last.
    if (window->top_frame)
        Frame_FlushTree(window->top_frame, 1);
    Engine_Wake(ctx, nullptr);
    return true;
}

int FindInActivePage(CDocumentSite *site, const QString &text, uint32_t flags)
{
    BrowserWindow *window = site->ActiveWindow();
    QByteArray bytes = text.toUtf8();
    int found = 0;
    // The search goes to the frame with the selection, then to the active frame, and to the top
    // frame if there is neither.
    DocumentFrame *frame = !window                  ? nullptr
                           : window->selection_frame ? window->selection_frame
                           : window->active_frame    ? window->active_frame
                                                     : window->top_frame;
    // An empty text or a view that is not active counts as not found, so it also beeps below.
    if (frame && !bytes.isEmpty() && (frame->page_view.flags & VIEW_ACTIVE))
        found = Find_TextInPage(&frame->viewport.layout, bytes.constData(), (int32_t)bytes.size(), CHARSET_UTF8, flags);
    if (found <= 0)
        site->Beep();
    return found;
}

// ---- Page and address reads

static QByteArray window_url(EngineContext *ctx, BrowserWindow *window)
{
    // The result is a copy of the address that the caller may keep. It is empty if anything on the
    // way is missing, so callers test just for that.
    if (!ctx || !window || !window->top_frame)
        return QByteArray();
    Atom atom = Engine_GetWindowUrl(ctx, window->top_frame);
    if (!atom)
        return QByteArray();
    QByteArray bytes(Atom_Text(atom), Atom_Length(atom));
    Atom_AddRef(atom, -1);
    return bytes;
}

bool GetPageTitle(CDocumentSite *site, QString *title, BrowserWindow *window)
{
    if (!window)
        window = site->ActiveWindow();
    // A window without an address has no page to name; the result is false and the title is left
    // untouched.
    QByteArray url = window_url(DocumentOps_Engine(site), window);
    if (url.isEmpty())
        return false;
    CBrowserHost *host = site->Host();
    *title = host ? host->GetWindowTitle(window) : QString();
    // A page without a title is named by the last part of its address: "docs/a.html" gives
    // "a.html". An address that ends in a slash leaves the title empty.
    if (title->isEmpty()) {
        QString text = QString::fromUtf8(url);
        text = text.mid(text.lastIndexOf(QLatin1Char('\\')) + 1);
        *title = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return true;
}

bool GetCurrentPageInfo(CDocumentSite *site, QString *title, QString *url, QString *display_url)
{
    BrowserWindow *window = site->ActiveWindow();
    QByteArray bytes = window_url(DocumentOps_Engine(site), window);
    // On false none of the three outputs has been written.
    if (bytes.isEmpty())
        return false;
    (void)GetPageTitle(site, title, window);
    *display_url = site->DisplayUrl(bytes);
    *url = QString::fromUtf8(bytes);
    return true;
}

QString GetUrlHostForDisplay(CDocumentSite *site, const QString &url)
{
    QString text = site->DecodeIdnUrl(url);
    int at = text.indexOf(QLatin1String("://"));
    // What stands before and including "://" is dropped, and the next slash ends the host. A port
    // stays in the text, and an address without a scheme is cut in the same way.
    if (at >= 0)
        text = text.mid(at + 3);
    int slash = text.indexOf(QLatin1Char('/'));
    return slash >= 0 ? text.left(slash) : text;
}

void RemoveVisitedUrl(CDocumentSite *site, const QString &url)
{
    EngineContext *ctx = DocumentOps_Engine(site);
    if (!ctx)
        return;
    QByteArray bytes = url.toUtf8();
    Atom atom = Atom_Intern(bytes.constData(), (int32_t)bytes.size(), 0);
    if (!atom)
        return;
    // Old visits are expired before the lookup, so that the record found is still the right one
    // when it is removed.
    VisitTable_Expire(&ctx->visits);
    int32_t record = VisitTable_Find(&ctx->visits, atom);
    // Record 0 means that the address is not in the table.
    if (record)
        VisitTable_Remove(&ctx->visits, record);
    // Interning gave a reference, which is returned once the record is gone.
    Atom_AddRef(atom, -1);
}

// 100-ns intervals from 1601-01-01 to 1970-01-01.
static constexpr int64_t FILETIME_1970 = 116444736000000000LL;

bool NextVisitEntry(VisitIterator *iterator, QString *title, QString *url, int64_t *filetime)
{
    BrowserVisit visit{};
    // At the end of the table the outputs and the position stay as they were.
    if (!iterator->table || !VisitTable_Get(iterator->table, iterator->index, &visit))
        return false;
    QString text;
    if (visit.title) {
        QByteArray bytes = CHostString::FromHandleString(HStr_Duplicate(visit.title), true).GetString().toUtf8();
        text = visit.title_charset == CHARSET_UTF8 ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
    }
    *title = text.isEmpty() ? QStringLiteral(" ") : text;
    *url = visit.url ? QString::fromLocal8Bit(QByteArray(Atom_Text(visit.url), Atom_Length(visit.url))) : QString();
    // The visit time in local fields, read as if those fields were UTC (as
    // SystemTimeToFileTime reads a local SYSTEMTIME).
    DateTime when{visit.days, visit.ms};
    DateFields f{};
    Date_ToLocalFields(&when, &f);
    // The month counts from 0 in the fields and from 1 in QDate. Milliseconds times 10000 are
    // 100-ns units: midnight of 2 January 1970 is 86400000 ms and adds 864000000000 to
    // FILETIME_1970.
    QDateTime local(QDate(f.year, f.month + 1, f.day), QTime(f.hour, f.minute, f.second, f.millisecond),
                    Qt::UTC);
    *filetime = FILETIME_1970 + local.toMSecsSinceEpoch() * 10000;
    // The position moves on only after an entry was delivered, so each call returns the next
    // visit.
    iterator->index++;
    return true;
}

// The entry belongs to the caller, who must delete it. Null means that there are no more visits.
VisitLogEntry *CollectVisitLog(VisitIterator *iterator)
{
    auto *entry = new VisitLogEntry;
    if (!NextVisitEntry(iterator, &entry->title, &entry->url, &entry->filetime)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

// ---- Keypad

int DocumentOps_KeypadChar(EngineContext *ctx, BrowserWindow *window, int character)
{
    // Only the characters of a phone keypad are looked at; others return 0 and do not wake the
    // engine.
    bool keypad = (character >= '0' && character <= '9') || character == '#' || character == '*';
    if (!keypad)
        return 0;
    // The active frame is preferred to the top frame. The frame holding a selection plays no part
    // here, unlike in FindInActivePage.
    DocumentFrame *frame = window ? (window->active_frame ? window->active_frame : window->top_frame) : nullptr;
    if (!ctx || !frame || !(frame->page_view.flags & VIEW_ACTIVE))
        return 0;
    int taken = Focus_ActivateAccessKey(&frame->viewport.layout, character) ? 1 : 0;
    // The engine is woken even if no access key matched; the result alone tells whether the
    // character was used.
    Engine_Wake(ctx, nullptr);
    return taken;
}

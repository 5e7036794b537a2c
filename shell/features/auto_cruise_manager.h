// auto_cruise_manager.h: what auto-cruise keeps between runs: the list of
// start pages with their crawl options, the list file, the folder of kept
// pages and its free-space reserve, and the names of the kept pages.
//
// One manager serves the browser (Instance); tests make their own on a
// path of their choosing. Everything runs on the GUI thread.
//
// List file ("re3am.adm" in <install>/autocruise; class_archive.h forms):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     entry count n
//   4       ...   n entries: title (string), url (string), depth (4),
//                 flags (4), included (4)
//   ...     ...   storage folder (string)
//   ...     20    defaultFlags, defaultDepth, reserved1, reserved2,
//                 reserveKB (this order, unlike the members')
//   ...     ...   storage card (string)
// A file that cannot be read whole loads as far as it goes (the entries
// read before the damage stay, the settings take their defaults); it is
// then kept beside as "re3am.adm.damaged", so the next save does not lose
// the user's entries unseen, and TakeDamagedNotice tells the first caller
// (the settings sheet or a run) once. Saves go to a temporary file in the
// same folder, flushed and renamed over the old one.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <list>

class ArchiveReader;

// Crawl options of an entry (flags).
enum : uint32_t {
    AC_FLAG_IMAGES = 1,          // the crawl window loads images with each page
    AC_FLAG_CONTENT_2 = 2,       // display-option bits 5-10 = 0x180
    AC_FLAG_CONTENT_4 = 4,       // display-option bits 11-12 = 0x1000
    AC_FLAG_CONTENT_8 = 8,       // second option word, bit 4
    AC_FLAG_SAME_SERVER = 16,    // links to another server are not followed
    AC_FLAG_NO_DOWN = 32,        // no links down or sideways on the same server
    AC_FLAG_NO_UP = 64,          // no links in the same folder or up on the same server
    AC_FLAG_OPTION_100 = 256,    // crawler option 0x100
    AC_FLAG_NO_ROBOTS = 512,     // robots rules are not consulted
};

// Outcome of the last run (runStatus).
enum : int32_t {
    AC_RUN_NONE = 0,
    AC_RUN_STORE_FAILED = 2,     // too little free space, or a write error
    AC_RUN_NO_CONNECTION = 3,
    AC_RUN_CANCELLED = 4,
};

// The reserve of free space in KB: below 1 counts as the default.
enum : int32_t { AC_RESERVE_DEFAULT_KB = 512, AC_RESERVE_MAX_KB = 2048 };

// Largest list file read (a bound on hostile files).
enum : int64_t { AC_LIST_FILE_LIMIT = 64 * 1024 * 1024 };

extern const char kAutoCruiseListName[];      // "re3am.adm"
extern const char kAutoCruiseDamagedSuffix[]; // ".damaged"
extern const char kKeptPageIndexName[];       // "re3psc.dat"

// One start page.
struct CAutoCruiseEntry {
    QString title;          // shown in the list
    QString url;            // the start URL
    int32_t depth = 0;      // link levels followed below the start page
    uint32_t flags = 0;     // AC_FLAG_*
    uint32_t included = 0;  // 1 = takes part in the next run
};

class CAutoCruiseManager {
public:
    // Loads the list file at `listPath` (the default list file when empty).
    explicit CAutoCruiseManager(const QString &listPath = QString());
    // Saves the list.
    ~CAutoCruiseManager();
    CAutoCruiseManager(const CAutoCruiseManager &) = delete;
    CAutoCruiseManager &operator=(const CAutoCruiseManager &) = delete;

    // The browser's manager, built on first use.
    static CAutoCruiseManager &Instance();
    // <install>/autocruise/re3am.adm
    static QString DefaultListPath();

    // True when the list file could be opened (also when it was damaged).
    bool LoadList();
    // True when the file was written whole and renamed into place.
    bool SaveList();
    // The list file's bytes, and back: false at the first damage, with the
    // entries and fields read until then kept.
    QByteArray Serialize() const;
    bool Serialize(ArchiveReader *archive);

    // The folder of kept pages; the default (<My Documents>/psv) is stored
    // and made on first use.
    QString GetStorageFolder();
    // update 0 appends (1); update 1 overwrites the first entry whose url
    // equals `url` (0 when none).
    int AddOrUpdateEntry(const QString &title, const QString &url, int32_t depth, uint32_t flags, uint32_t included,
                         int update);
    // 1 when some entry has the entry's url.
    int ContainsUrl(const CAutoCruiseEntry &entry) const;
    // 1 when `entry` (an element of Entries) was removed.
    int RemoveEntry(const CAutoCruiseEntry *entry);
    QString GetAutoCruiseEntryUrl(const CAutoCruiseEntry &entry) const { return entry.url; }

    std::list<CAutoCruiseEntry> &Entries() { return entries_; }
    const std::list<CAutoCruiseEntry> &Entries() const { return entries_; }
    int IncludedCount() const;
    QString ListPath() const { return list_path_; }
    // The path of the damaged copy, and whether the last load made one and
    // no one has been told yet (true once).
    QString DamagedPath() const { return list_path_ + QLatin1String(kAutoCruiseDamagedSuffix); }
    bool TakeDamagedNotice();

    // Settings kept in the list file.
    QString storageFolder;          // empty: the default
    QString storageCard;            // the card holding storageFolder, or empty
    uint32_t defaultFlags = 0;      // flags of a new entry
    int32_t defaultDepth = 0;       // depth of a new entry
    uint32_t reserved1 = 0;         // kept, unused
    int32_t reserveKB = AC_RESERVE_DEFAULT_KB;
    uint32_t reserved2 = 0;         // kept, unused

    // Run state (not stored).
    int32_t unattended = 0;         // 1 during a run after a timed start
    int32_t running = 0;            // 1 during a run
    int32_t runStatus = AC_RUN_NONE;
    int32_t enqueuedCount = 0;      // start pages handed to the crawler by the last run
    int32_t indexUnloaded = 1;      // 1 while the kept-page index is not in the engine

private:
    void set_defaults();

    QString list_path_;
    std::list<CAutoCruiseEntry> entries_;
    bool damaged_notice_ = false;
};

// The reserve in bytes for a reserveKB value (below 1: the default).
int64_t AutoCruise_ReserveBytes(int32_t reserveKB);

// The name of the kept copy of `url` (UTF-8) below `storageFolder`
// (UTF-8, "/" separators, no trailing "/"), without ".mht": its length, or
// -1 for a scheme other than http and https, or for a URL whose host or
// path would leave the folder (after dot segments, also percent-encoded
// ones, are removed, an empty, "." or ".." component, or one with a
// control character, is refused).
int32_t BuildKeptPageFileName(const QByteArray &storageFolder, const char *url, int32_t length, QByteArray *name);
// True when `path` lies strictly below `folder`, by components.
bool AutoCruise_PathIsUnder(const QByteArray &folder, const QByteArray &path);

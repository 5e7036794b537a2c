// mru_lists.h: bounded most-recently-used lists of texts and their files.
//
// CMruStringList holds texts newest first, at most `bound` of them, and a
// match list of the entries that begin with a prefix, for completion in the
// address, search and find boxes. The three stores keep one list each in a
// file of the data folder:
//
//   CHistoryStore    typed addresses   30   "RE3.his"  key-value store image
//   CFormInputStore  form inputs      100   "RE3.frm"  archive
//   CFindStore       find texts        20   "RE3.fnd"  archive
//
// Archive ("RE3.frm", "RE3.fnd"; numbers little-endian):
//   OFFSET  SIZE  DESCRIPTION
//   0       2     count when below 0xFFFF; else 0xFFFF and a 4-byte count
//   ...           count strings, newest first, each:
//                   0xFF, then the 16-bit tag 0xFFFE (UTF-16 text)
//                   length in UTF-16 units: one byte when below 255; else
//                   0xFF and 16 bits when below 0xFFFE; else 0xFF, 0xFFFF
//                   and 32 bits
//                   the units, UTF-16LE, no terminator
//                 (a string without the tag reads as 8-bit text: class_archive.h)
//
// History image ("RE3.his"): the top-level section with the empty name
// holds the integer "NumOfItems" and one array item per entry, named by
// its decimal index, whose first element is the entry in UTF-8; index 0 is
// the oldest.
//
// Files are written whole to a temporary file and renamed into place, mode
// 0600; a file that cannot be read or does not hold a whole, consistent
// list loads nothing and stays as it is until the next save. The address
// history never stores the password of an address's user information.
#pragma once

#include <QString>
#include <QStringList>

#include <list>

class CMruStringList {
public:
    explicit CMruStringList(int bound);
    virtual ~CMruStringList() = default;

    // The base list keeps nothing on disk: both succeed.
    virtual bool Save() { return true; }
    virtual bool Load() { return true; }

    // Puts a text at the head: the new entry, or null when the list holds
    // the text already (then nothing changes). The oldest entry goes when
    // the list is full; the match list becomes the entries that begin with
    // the text (before it is added).
    const QString *Add(const QString &text);
    // Rebuilds the match list: with `all` every entry, else the entries
    // that begin with a non-empty prefix (case-sensitive), in list order.
    // The number of matches.
    int Filter(const QString &prefix, bool all);
    // Moves the entry of match `index` to the head of the list and its
    // match to the head of the match list: false when there is no such
    // match.
    bool MoveToFront(int index);
    // Removes the oldest entry: its text, or an empty text when the list is
    // empty.
    QString RemoveTail();
    // Appends at the tail without applying the bound (for loading).
    void AddTail(const QString &text);
    void RemoveAll();

    int Bound() const { return bound_; }
    int Count() const { return (int)entries_.size(); }
    QStringList Entries() const;   // newest first
    // The match list, valid until the next Add, Filter or MoveToFront.
    int MatchCount() const { return (int)matches_.size(); }
    QStringList Matches() const;

private:
    using Entry = std::list<QString>::iterator;
    void remove_entry(Entry entry);

    int bound_;
    std::list<QString> entries_;   // head = newest
    std::list<Entry> matches_;     // in the entries' order, except after MoveToFront
};

// The address history. Its file goes through the engine's key-value store,
// so the engine heap must be running when it is saved or loaded.
class CHistoryStore : public CMruStringList {
public:
    // folder: where "RE3.his" lies (empty: the data folder).
    explicit CHistoryStore(const QString &folder = QString());
    // Writes the entries, oldest first: true, or false with the old file kept.
    bool Save() override;
    // Adds the file's entries, oldest first (the bound applies): true when
    // the file was read.
    bool Load() override;
    QString Path() const { return path_; }

private:
    QString path_;
};

// A list kept in an archive file.
class CMruArchiveStore : public CMruStringList {
public:
    CMruArchiveStore(int bound, const QString &folder, const char *name);
    // Writes the entries, newest first: true, or false with the old file kept.
    bool Save() override;
    // Appends the file's entries at the tail (the bound does not apply):
    // true, or false with the list unchanged when the file cannot be read
    // or is not a whole archive.
    bool Load() override;
    QString Path() const { return path_; }

private:
    QString path_;
};

class CFormInputStore : public CMruArchiveStore {
public:
    explicit CFormInputStore(const QString &folder = QString()) : CMruArchiveStore(100, folder, "RE3.frm") {}
};

class CFindStore : public CMruArchiveStore {
public:
    explicit CFindStore(const QString &folder = QString()) : CMruArchiveStore(20, folder, "RE3.fnd") {}
};

// The main window's three input histories: loaded once the engine runs
// (the address history's file goes through the engine's key-value store)
// and written on exit. A store is written only when its Load ran and
// either read the file or found none: a history that was never read (the
// start ended early) or whose file could not be read never replaces the
// user's file.
class CInputHistories {
public:
    explicit CInputHistories(const QString &folder = QString());
    void Load();
    // Writes the stores that may be written: true when every write succeeded.
    bool Save();
    bool Loaded() const { return loaded_; }
    CHistoryStore &Address() { return address_; }
    CFormInputStore &FormInput() { return form_input_; }
    CFindStore &Find() { return find_; }

private:
    CHistoryStore address_;
    CFormInputStore form_input_;
    CFindStore find_;
    bool loaded_ = false;
    bool writable_[3] = {false, false, false};
};

// The archive of a list of texts (in the given order), and back: false
// when the bytes are short or inconsistent (bytes after the last text are
// not read).
QByteArray MruArchive_Encode(const QStringList &texts);
bool MruArchive_Decode(const QByteArray &bytes, QStringList *texts);

// An address without the password of its user information
// ("http://user:secret@host/" gives "http://user@host/"); an address
// without "://" is taken as one that http:// will be put in front of.
QString MruHistory_WithoutPassword(const QString &address);

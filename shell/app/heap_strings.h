// heap_strings.h: the shell's own UTF-16 string and its UTF-8 companions.
//
// CHeapWString is a reference-counted UTF-16 string whose buffers come from
// the C heap, so its text can be handed to and taken from the engine glue
// without Qt's allocator. Copies share one record until one of them
// changes (copy on write). GetBuffer locks the record for direct writing
// (its count is kept negated meanwhile); while locked, nothing replaces it.
// Out of memory never throws: the string falls back to empty, or the
// operation leaves it unchanged.
//
// CUtf8BufferList is such a string that also hands out UTF-8 copies of
// itself and owns them until it dies.
#pragma once

#include <cstdint>

class QWidget;

class CHeapWString {
public:
    CHeapWString();
    CHeapWString(const char16_t *text, int32_t count);   // count < 1: empty
    explicit CHeapWString(const char16_t *text);           // NUL-terminated, as Assign
    CHeapWString(const CHeapWString &other);
    virtual ~CHeapWString();
    CHeapWString &operator=(const CHeapWString &other);

    const char16_t *Text() const { return record_->text; }
    int32_t Length() const { return record_->length; }
    bool IsEmpty() const { return record_->length == 0; }

    // Sets the text (a NUL-terminated copy; null or "" gives empty). False
    // only while the buffer is locked (nothing changes then).
    bool Assign(const char16_t *text);
    // Appends a NUL-terminated text; nothing for null, a locked buffer or
    // when memory runs out.
    void Append(const char16_t *text);
    // The units from start (limited to 0..length): count of them when
    // count >= 0 and start + count <= length, else all the rest.
    void Mid(CHeapWString *result, int32_t start, int32_t count) const;
    void Left(CHeapWString *result, int32_t count) const { Mid(result, 0, count); }
    void Empty();
    // A writable text of at least n units (plus the NUL), locked until
    // ReleaseBuffer; null when locked already or out of memory.
    char16_t *GetBuffer(int32_t n);
    // Unlocks and takes the text up to the buffer's first NUL.
    void ReleaseBuffer();
    // The index of the first "\r\n", or -1.
    int32_t FindCrLf() const;
    // Turns every "/" into "\"; how many were turned.
    int32_t ToBackslashes();
    // The text of a widget (a line edit's, a button's or label's text, else
    // its window title); empty for null.
    static CHeapWString FromWindowText(QWidget *window);
    // The text after the last separator once "/" became "\"; empty when
    // there is none.
    static CHeapWString FileNamePartOf(CHeapWString path);

protected:
    struct Record {
        char16_t *text;
        int32_t length;
        int32_t count;   // holders; negated while locked
    };
    static Record empty_record;

    bool locked() const { return record_->count < 0; }
    bool release();                     // false when locked
    void take(Record *record);          // shares record
    static Record *make(const char16_t *text, int32_t length, int32_t capacity);

    Record *record_;
};

// A new NUL-terminated UTF-8 copy on the C heap (free with std::free); null
// for null or when out of memory.
char *WideToUtf8OnHeap(const char16_t *text);
// A new NUL-terminated UTF-16 copy of UTF-8 bytes (count -1: up to the
// NUL) on the C heap (free with std::free); null for null or when out of
// memory. Malformed bytes become U+FFFD.
char16_t *Utf8ToWideOnHeap(const char *bytes, int32_t count);
// The user's documents folder.
CHeapWString DocumentsFolder();
// A file-open dialog (all files, existing ones only) starting in `folder`:
// the chosen path, or empty when cancelled.
CHeapWString ShowFileOpenDialog(QWidget *owner, int32_t ignored, const CHeapWString &folder);
// Frees the array *held points to (from new[]) and clears *held.
template <typename T>
void FreeHeldArray(T **held)
{
    if (*held) {
        delete[] *held;
        *held = nullptr;
    }
}

class CUtf8BufferList : public CHeapWString {
public:
    explicit CUtf8BufferList(const char16_t *text);
    CUtf8BufferList(const char *utf8, int32_t count);
    ~CUtf8BufferList() override;
    CUtf8BufferList(const CUtf8BufferList &) = delete;
    // Takes the other's text; meant for objects that hold no UTF-8 copies.
    CUtf8BufferList &operator=(const CUtf8BufferList &other);

    // A UTF-8 copy of the current text, owned by this object until it dies;
    // null when the conversion fails.
    const char *Add();
    int32_t CopyCount() const { return count_; }

private:
    struct Node {
        Node *prev, *next;
        char *utf8;
    };
    Node head_;   // the list's head node: head_.next is the first copy
    int32_t count_ = 0;
};

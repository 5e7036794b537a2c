// heap_strings.cpp: CHeapWString, CUtf8BufferList and the UTF-8 conversions.
#include "shell/app/heap_strings.h"

#include "port/folders.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <cstdlib>
#include <cstring>

namespace {

// The text shared by all empty strings; it is static storage, so it must not be freed or written
// to.
char16_t empty_text[1] = {0};

// The text must not be null and must end in a NUL.
int32_t wide_length(const char16_t *text)
{
    int32_t n = 0;
    while (text[n])
        n++;
    return n;
}

}  // namespace

// The count starts at 1 for the record itself, so strings letting go of it do not bring it to 0.
CHeapWString::Record CHeapWString::empty_record = {empty_text, 0, 1};

// A new record holding `length` units of text (may be null: zeros) in a
// buffer of capacity + 1 units; null when out of memory.
CHeapWString::Record *CHeapWString::make(const char16_t *text, int32_t length, int32_t capacity)
{
    auto *record = static_cast<Record *>(std::malloc(sizeof(Record)));
    // The zeroed buffer supplies the closing NUL, so callers that fill in text need not write one.
    auto *buffer = static_cast<char16_t *>(std::calloc((size_t)capacity + 1, sizeof(char16_t)));
    if (!record || !buffer) {
        std::free(record);
        std::free(buffer);
        return nullptr;
    }
    if (text)
        std::memcpy(buffer, text, (size_t)length * sizeof(char16_t));
    *record = {buffer, length, 0};
    // The count starts at 0; take() raises it to 1 for the first owner.
    return record;
}

// Refuses while the buffer is lent out. On success record_ is null, so the caller must call take()
// at once unless the object is ending.
bool CHeapWString::release()
{
    if (locked())
        return false;
    if (--record_->count == 0 && record_ != &empty_record) {
        std::free(record_->text);
        std::free(record_);
    }
    record_ = nullptr;
    return true;
}

// Null, which is what a failed make() gives, becomes the shared empty record, so record_ is never
// null afterwards.
void CHeapWString::take(Record *record)
{
    record_ = record ? record : &empty_record;
    record_->count++;
}

CHeapWString::CHeapWString() { take(&empty_record); }

CHeapWString::CHeapWString(const char16_t *text, int32_t count)
{
    take(count < 1 || !text ? &empty_record : make(text, count, count));
}

CHeapWString::CHeapWString(const char16_t *text)
{
    // Assign reads record_, so it must point at a record first.
    take(&empty_record);
    Assign(text);
}

CHeapWString::CHeapWString(const CHeapWString &other)
{
    // A locked buffer is still being written by its owner and cannot be shared, so the copy gets
    // its own text, up to the first NUL.
    if (other.locked()) {
        take(&empty_record);
        Assign(other.Text());
    } else {
        take(other.record_);
    }
}

CHeapWString::~CHeapWString()
{
    // release() refuses a locked record, so without this step its memory would be lost.
    if (locked())
        ReleaseBuffer();
    release();
}

bool CHeapWString::Assign(const char16_t *text)
{
    // The string's own pointer needs no work, and this succeeds even while the buffer is locked.
    if (text && text == record_->text)
        return true;
    if (locked())
        return false;
    // The text may be this record's own (a part of it): copy before releasing.
    int32_t n = text ? wide_length(text) : 0;
    Record *record = n > 0 ? make(text, n, n) : &empty_record;
    release();
    take(record);
    return true;
}

CHeapWString &CHeapWString::operator=(const CHeapWString &other)
{
    if (record_ == other.record_)
        return *this;
    if (other.locked()) {
        Assign(other.Text());
        return *this;
    }
    if (locked())
        return *this;
    // The records differ and other holds a count on its own, so releasing first cannot free the
    // one about to be taken.
    release();
    take(other.record_);
    return *this;
}

void CHeapWString::Append(const char16_t *text)
{
    if (!text || locked())
        return;
    int32_t n = wide_length(text);
    if (n == 0)
        return;
    // The sum is made in 64 bits so that two long texts cannot wrap. A total that is too long
    // leaves the string as it was.
    int64_t total = (int64_t)record_->length + n;
    if (total > INT32_MAX - 1)
        return;
    // The joined text always goes into a new record, so strings sharing the old one are
    // unaffected, and text may point into the old buffer, which is released last. "ab" and "cd"
    // give a capacity of 4, with "cd" copied at offset 2.
    Record *record = make(record_->text, record_->length, (int32_t)total);
    if (!record)
        return;
    std::memcpy(record->text + record_->length, text, (size_t)n * sizeof(char16_t));
    record->length = (int32_t)total;
    release();
    take(record);
}

// Out-of-range values are clamped: of "hello", start 3 and count 10 give "lo". A negative count
// means the rest of the text.
void CHeapWString::Mid(CHeapWString *result, int32_t start, int32_t count) const
{
    int32_t length = record_->length;
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    if (count < 0 || (int64_t)start + count > length)
        count = length - start;
    if (length == 0) {
        *result = *this;
        return;
    }
    // The part is built before result changes, so result may be this very string.
    CHeapWString part(record_->text + start, count);
    *result = part;
}

void CHeapWString::Empty()
{
    if (locked())
        return;
    release();
    take(&empty_record);
}

// Lends out a private buffer of at least n units and a NUL. Until ReleaseBuffer, the other
// changing methods leave the string alone.
char16_t *CHeapWString::GetBuffer(int32_t n)
{
    if (locked())
        return nullptr;
    // A shared record, the empty one or one too short is replaced by a copy. The test uses the
    // length because the record does not store its capacity.
    if (record_->count > 1 || n > record_->length || record_ == &empty_record) {
        int32_t capacity = n > record_->length ? n : record_->length;
        if (capacity < 1)
            capacity = 1;
        Record *record = make(record_->text, record_->length, capacity);
        if (!record)
            return nullptr;
        release();
        take(record);
    }
    // The count is 1 here; turned to -1 it marks the record as locked.
    record_->count = -record_->count;
    return record_->text;
}

void CHeapWString::ReleaseBuffer()
{
    if (!locked())
        return;
    // The locked record is this object's alone (GetBuffer made sure):
    // the text now ends at its first NUL.
    record_->count = -record_->count;
    record_->length = wide_length(record_->text);
}

int32_t CHeapWString::FindCrLf() const
{
    // Stopping one short of the length keeps the look-ahead inside the text. "ab\r\n" gives 2.
    for (int32_t i = 0; i + 1 < record_->length; i++)
        if (record_->text[i] == u'\r' && record_->text[i + 1] == u'\n')
            return i;
    return -1;
}

// Returns the number of slashes replaced. The change is made in a copy, so strings sharing the old
// record keep their slashes. A locked string or a failed allocation gives 0 and no change.
int32_t CHeapWString::ToBackslashes()
{
    if (record_->length == 0 || locked())
        return 0;
    int32_t slashes = 0;
    for (int32_t i = 0; i < record_->length; i++)
        slashes += record_->text[i] == u'/';
    if (slashes == 0)
        return 0;
    Record *record = make(record_->text, record_->length, record_->length);
    if (!record)
        return 0;
    for (int32_t i = 0; i < record->length; i++)
        if (record->text[i] == u'/')
            record->text[i] = u'\\';
    release();
    take(record);
    return slashes;
}

// Copies up to size - 1 units of the widget's text and a NUL; the units copied.
static int32_t window_text(QWidget *window, char16_t *buffer, int32_t size)
{
    QString text;
    if (auto *edit = qobject_cast<QLineEdit *>(window))
        text = edit->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(window))
        text = button->text();
    else if (auto *label = qobject_cast<QLabel *>(window))
        text = label->text();
    else
        text = window->windowTitle();
    int32_t n = (int32_t)std::min<qsizetype>(text.size(), size - 1);
    std::memcpy(buffer, text.utf16(), (size_t)n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

CHeapWString CHeapWString::FromWindowText(QWidget *window)
{
    CHeapWString result;
    if (!window)
        return result;
    // A full buffer may mean cut-off text, so the size doubles and the text is read again: 255
    // units copied into 256 lead to a try with 512. The limit stops the doubling before size can
    // overflow.
    for (int32_t size = 256;; size *= 2) {
        char16_t *buffer = result.GetBuffer(size);
        if (!buffer) {
            // Drops the cut-off text left by an earlier round.
            result.Empty();
            return result;
        }
        int32_t copied = window_text(window, buffer, size);
        result.ReleaseBuffer();
        if (copied < size - 1 || size > (1 << 28))
            return result;
    }
}

CHeapWString CHeapWString::FileNamePartOf(CHeapWString path)
{
    // The path came by value, so changing its slashes does not touch the caller's string.
    // "docs/a.txt" gives "a.txt"; a path without a separator, or ending in one, gives an empty
    // string.
    CHeapWString result;
    path.ToBackslashes();
    for (int32_t i = path.Length() - 1; i >= 0; i--)
        if (path.Text()[i] == u'\\') {
            path.Mid(&result, i + 1, -1);
            break;
        }
    return result;
}

// ---- UTF-8 ----------------------------------------------------------------------------

char *WideToUtf8OnHeap(const char16_t *text)
{
    if (!text)
        return nullptr;
    int32_t n = wide_length(text);
    // At most 3 bytes per unit (a surrogate pair: 4 bytes for 2 units).
    auto *out = static_cast<char *>(std::calloc((size_t)n * 3 + 1, 1));
    if (!out)
        return nullptr;
    size_t at = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Takes both units of the pair, hence the ++i. D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;   // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out[at++] = (char)c;
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the top bits 3 go into the first byte, the low six bits 0x29
            // into the second.
            out[at++] = (char)(0xC0 | c >> 6);
            out[at++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[at++] = (char)(0xE0 | c >> 12);
            out[at++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[at++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[at++] = (char)(0xF0 | c >> 18);
            out[at++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[at++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[at++] = (char)(0x80 | (c & 0x3F));
        }
    }
    // The caller frees the result with free().
    return out;
}

char16_t *Utf8ToWideOnHeap(const char *bytes, int32_t count)
{
    if (!bytes)
        return nullptr;
    // A negative count means the bytes end in a NUL. A given count is taken as it is, and NULs
    // within it are converted too.
    size_t n = count < 0 ? std::strlen(bytes) : (size_t)count;
    // Never more units than bytes.
    auto *out = static_cast<char16_t *>(std::calloc(n + 1, sizeof(char16_t)));
    if (!out)
        return nullptr;
    const auto *s = reinterpret_cast<const uint8_t *>(bytes);
    size_t at = 0;
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        uint32_t c;
        int more;
        uint8_t lo = 0x80, hi = 0xBF;   // the allowed range of the second byte
        if (b < 0x80) {
            out[at++] = b;
            i++;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // The narrowed ranges below shut out forms that UTF-8 forbids: overlong ones after E0
            // and F0, surrogates after ED, and values above U+10FFFF after F4.
            c = b & 0x0F, more = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, more = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            out[at++] = 0xFFFD;
            i++;
            continue;
        }
        // A malformed sequence becomes one U+FFFD for its longest valid start.
        size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < more; k++, j++) {
            uint8_t lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            if (j >= n || s[j] < lo_k || s[j] > hi_k) {
                whole = false;
                break;
            }
            c = c << 6 | (s[j] & 0x3F);
        }
        // Decoding goes on at the byte that did not fit, so it is not lost: E2 82 41 gives U+FFFD
        // and then 'A'.
        i = j;
        if (!whole) {
            out[at++] = 0xFFFD;
        } else if (c >= 0x10000) {
            // For U+1F600 the remainder is 0xF600, which splits into 0x3D and 0x200 and gives D83D
            // DE00.
            out[at++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            out[at++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[at++] = (char16_t)c;
        }
    }
    return out;
}

CHeapWString DocumentsFolder()
{
    QString path = Port_DocumentsFolder();
    return CHeapWString(reinterpret_cast<const char16_t *>(path.utf16()), (int32_t)path.size());
}

CHeapWString ShowFileOpenDialog(QWidget *owner, int32_t, const CHeapWString &folder)
{
    QFileDialog dialog(owner, QString(), QString::fromUtf16(folder.Text(), folder.Length()), "(*.*) (*)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Cancelling gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return CHeapWString();
    QString path = dialog.selectedFiles().first().left(259);   // the path buffer's 260 units
    return CHeapWString(reinterpret_cast<const char16_t *>(path.utf16()), (int32_t)path.size());
}

// ---- CUtf8BufferList -------------------------------------------------------------------

CUtf8BufferList::CUtf8BufferList(const char16_t *text) : CHeapWString(text)
{
    // The list is a ring closed by head_, which holds no buffer; when empty, head_ points to
    // itself.
    head_.prev = head_.next = &head_;
    head_.utf8 = nullptr;
}

CUtf8BufferList::CUtf8BufferList(const char *utf8, int32_t count)
{
    head_.prev = head_.next = &head_;
    head_.utf8 = nullptr;
    // Assign copies the text up to its first NUL, so the converted buffer is freed here. A failed
    // conversion leaves the string empty.
    if (char16_t *wide = Utf8ToWideOnHeap(utf8, count)) {
        Assign(wide);
        std::free(wide);
    }
}

CUtf8BufferList::~CUtf8BufferList()
{
    for (Node *node = head_.next; node != &head_;) {
        // The link is read before its node is freed.
        Node *next = node->next;
        std::free(node->utf8);
        std::free(node);
        node = next;
    }
}

CUtf8BufferList &CUtf8BufferList::operator=(const CUtf8BufferList &other)
{
    // Only the text is taken over. Each object keeps its own nodes, so pointers from Add() stay
    // valid and no buffer is freed twice.
    CHeapWString::operator=(other);
    return *this;
}

// Converts the current text into a new buffer that the list owns. The pointer lasts until this
// object is destroyed, even if the text changes meanwhile; callers must not free it. Null when out
// of memory, with the list unchanged.
const char *CUtf8BufferList::Add()
{
    char *utf8 = WideToUtf8OnHeap(Text());
    auto *node = static_cast<Node *>(std::malloc(sizeof(Node)));
    if (!utf8 || !node) {
        std::free(utf8);
        std::free(node);
        return nullptr;
    }
    node->utf8 = utf8;
    node->next = &head_;
    node->prev = head_.prev;
    head_.prev->next = node;
    head_.prev = node;
    count_++;
    return utf8;
}

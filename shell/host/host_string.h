// host_string.h: text between the engine (8-bit, by CharsetId) and the shell (UTF-16).
//
// Converted buffers are not freed one by one: each conversion records its
// malloc block in a list that the caller passes, either a list of its own
// (freed with FreeConvBuffers before it returns) or the process-wide list,
// which exists only while a CHostString lives and is emptied when the last
// one dies. A conversion on a null list gives null.
//
// ConvertToWide decodes every CharsetId the engine knows by that charset
// itself (koi8-r as KOI8-R); an unknown id gives null. Malformed bytes
// become U+FFFD, never a silent cut.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"

struct ConvBufferList {
    std::vector<void *> blocks;
};

// The process-wide list; null while no CHostString lives.
ConvBufferList *HostString_SharedList();

// UTF-8 of a NUL-terminated UTF-16 text (null gives ""), NUL-terminated;
// an unpaired surrogate becomes U+FFFD. Null when out of memory or list is null.
char *ConvertToUtf8(ConvBufferList *list, const char16_t *wide);
// UTF-16 of `length` bytes (-1: up to the NUL) in the charset, with a NUL
// after it; *count (when given) the units, 0 on failure. Null for an
// unknown charset, a null list or when out of memory.
char16_t *ConvertToWide(ConvBufferList *list, const char *bytes, int32_t length, int32_t charset,
                        int32_t *count);
void FreeConvBuffers(ConvBufferList *list);

class CHostString {
public:
    CHostString();
    explicit CHostString(const char *utf8);
    CHostString(const char *sjis, int32_t length);
    explicit CHostString(const QString &text);
    CHostString(const CHostString &other);
    CHostString &operator=(const CHostString &other) = default;
    virtual ~CHostString();

    static CHostString FromWide(const char16_t *wide);
    // The UTF-8 text of an engine string; with free_it the string (block
    // and handle) is freed afterwards. (Atoms and engine strings are both
    // heap handles, hence named makers rather than constructors.)
    static CHostString FromHandleString(HandleString string, bool free_it);
    // The text of an atom; with release one reference is dropped afterwards.
    static CHostString FromAtom(Atom atom, bool release);
    void AssignFromEngine(Atom atom);
    void AssignFromHandleString(HandleString string);
    QString GetString() const { return text_; }

    // Live instances (for tests).
    static int32_t LiveCount();

private:
    void enter();
    QString text_;
};

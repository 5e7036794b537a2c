// plugins.cpp: plug-in discovery (the ELF version section read as data),
// registration, start and stop through dlopen, and the enable switch.
//
// Version resource layout, each block starting on a 4-byte boundary:
//   OFFSET SIZE DESCRIPTION
//   0      2    total length of the block, children included
//   2      2    value length (characters for text, bytes for binary)
//   4      2    type: 1 text, 0 binary
//   6      ..   key: UTF-16, zero-terminated, then padding to 4 bytes
//   ..     ..   value, then padding to 4 bytes
//   ..     ..   child blocks up to the total length
#include "shell/features/plugins.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/profile.h"
#include "resources/resources.h"

namespace {

// Takes a plug-in library from a file on disk to running code. RegisterPlugin reads five texts out
// of the file's version resource and hands the engine a descriptor that carries StartPlugin and
// StopPlugin as callbacks; these later set and clear the library handle and shutdown pointer in
// the record they are given. BuildPluginList then wraps each registry entry in a CPluginRecord,
// whose constructor applies the stored switch through SetEnabled and so binds the MIME types. Both
// ways of loading go through open_library, which tests the file's owner and mode first.
const char kVersionSection[] = ".qvversion";
const QString kPluginsSection = QStringLiteral("Plugins");
// Passed to GetProfileInt as the default, so that a missing value can be told from a stored 0.
constexpr int kNeverSeen = 0x12345678;

// Little-endian reads inside `data`; false past its end.
bool read16(const QByteArray &data, qint64 at, uint32_t *v)
{
    // Offsets come from file contents, so both ends are tested: in 10 bytes, at = 8 passes and at
    // = 9 fails.
    if (at < 0 || at + 2 > data.size())
        return false;
    const auto *b = reinterpret_cast<const uint8_t *>(data.constData() + at);
    *v = b[0] | b[1] << 8;
    return true;
}

bool read32(const QByteArray &data, qint64 at, uint32_t *v)
{
    if (at < 0 || at + 4 > data.size())
        return false;
    // The top byte is widened before its shift, because 0x80 or more shifted by 24 does not fit a
    // signed int.
    const auto *b = reinterpret_cast<const uint8_t *>(data.constData() + at);
    *v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool read64(const QByteArray &data, qint64 at, uint64_t *v)
{
    uint32_t lo = 0, hi = 0;
    if (!read32(data, at, &lo) || !read32(data, at + 4, &hi))
        return false;
    *v = lo | static_cast<uint64_t>(hi) << 32;
    return true;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. Offsets count from the start of the whole
// resource, not from the enclosing block.
qint64 align4(qint64 v) { return (v + 3) & ~qint64(3); }

// One block of a version resource.
struct Block {
    // After a successful read_block, start < value <= end. children can lie up to 3 bytes past
    // end, because it is rounded up.
    qint64 start = 0, end = 0;     // the block's bytes
    uint32_t value_length = 0, type = 0;
    QString key;
    qint64 value = 0;              // where the value starts
    qint64 children = 0;           // where the children start
};

// Reads the block at `at` inside [.., limit); false when it does not fit.
bool read_block(const QByteArray &data, qint64 at, qint64 limit, Block *b)
{
    uint32_t total = 0;
    at = align4(at);
    // The limit is the parent's end, so a child cannot claim bytes outside its parent. A total of
    // 0 is refused because such a block would not move a walk forward.
    if (!read16(data, at, &total) || total == 0 || at + total > limit || !read16(data, at + 2, &b->value_length) ||
        !read16(data, at + 4, &b->type))
        return false;
    b->start = at;
    b->end = at + total;
    b->key.clear();
    qint64 p = at + 6;
    // The key's terminator must lie inside this block; without one the read fails instead of
    // running on into the next block.
    for (;;) {
        uint32_t c = 0;
        if (p + 2 > b->end || !read16(data, p, &c))
            return false;
        p += 2;
        if (c == 0)
            break;
        b->key += QChar(static_cast<char16_t>(c));
    }
    b->value = align4(p);
    // Text lengths count UTF-16 units, so a value length of 5 takes 10 bytes as text but 5 as
    // binary.
    const qint64 value_bytes = b->type == 1 ? 2 * qint64(b->value_length) : qint64(b->value_length);
    if (b->value + value_bytes > b->end)
        return false;
    b->children = align4(b->value + value_bytes);
    return true;
}

// The first child of `parent` whose key matches.
bool find_child(const QByteArray &data, const Block &parent, const QString &key, Qt::CaseSensitivity cs, Block *out)
{
    qint64 at = parent.children;
    // Aligning before the comparison keeps trailing padding from being read as a child: with at =
    // 30 and end = 32, the walk stops. A child that does not parse ends the search, since its
    // length is what locates the next one.
    for (int n = 0; align4(at) < parent.end && n < 65536; n++) {
        Block child;
        if (!read_block(data, at, parent.end, &child))
            return false;
        if (child.key.compare(key, cs) == 0) {
            *out = child;
            return true;
        }
        at = child.end;
    }
    return false;
}

QString value_text(const QByteArray &value, int length)
{
    // The stored length may count the terminator, so the text is cut at the first zero: length 4
    // over "abc" and a zero gives "abc".
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.constData()), length);
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

void *open_library(const QString &path)
{
    if (!Plugin_FileIsSafe(path))
        return nullptr;
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
    // library's symbols out of other libraries' lookups. The caller owns the handle and must
    // dlclose it.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

bool safe_stat(const QByteArray &path, bool want_dir)
{
    struct stat st;
    // lstat does not follow a link in the last path component, so a symbolic link is neither a
    // regular file nor a folder here and is refused.
    if (lstat(path.constData(), &st) != 0)
        return false;
    if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return false;
    // Mode 0755 passes; 0775 fails on the group write bit.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool Plugin_FindElfSection(const QByteArray &elf, const char *name, QByteArray *section)
{
    section->clear();
    if (elf.size() < 64 || memcmp(elf.constData(), "\x7f" "ELF", 4) != 0 || elf[5] != 1)
        return false;   // little-endian only
    const bool is64 = elf[4] == 2;
    if (!is64 && elf[4] != 1)
        return false;
    uint64_t shoff = 0;
    uint32_t entsize = 0, count = 0, strndx = 0, v = 0;
    if (is64 ? !read64(elf, 0x28, &shoff) : !read32(elf, 0x20, &v))
        return false;
    if (!is64)
        shoff = v;
    // Entry size, entry count and the index of the name table are three adjacent 16-bit fields
    // from here: 0x3a, 0x3c and 0x3e in a 64-bit file.
    const qint64 base = is64 ? 0x3a : 0x2e;
    if (!read16(elf, base, &entsize) || !read16(elf, base + 2, &count) || !read16(elf, base + 4, &strndx))
        return false;
    // The table's size is compared with the bytes left after shoff, so no sum can wrap. In a
    // 1000-byte file with shoff 900, one 64-byte entry fits the remaining 100 bytes and two do
    // not. The minimum entry size keeps the reads in locate inside their own entry.
    if (count == 0 || count > kPluginMaxSections || strndx >= count || entsize < (is64 ? 64u : 40u) ||
        shoff > uint64_t(elf.size()) || uint64_t(count) * entsize > uint64_t(elf.size()) - shoff)
        return false;
    // Offset and size of section i.
    auto locate = [&](uint32_t i, uint32_t *name_off, uint64_t *off, uint64_t *size) {
        const qint64 h = qint64(shoff + uint64_t(i) * entsize);
        if (!read32(elf, h, name_off))
            return false;
        if (is64)
            return read64(elf, h + 0x18, off) && read64(elf, h + 0x20, size);
        uint32_t o = 0, s = 0;
        if (!read32(elf, h + 0x10, &o) || !read32(elf, h + 0x14, &s))
            return false;
        *off = o;
        *size = s;
        return true;
    };
    uint32_t ignored = 0;
    uint64_t str_off = 0, str_size = 0;
    if (!locate(strndx, &ignored, &str_off, &str_size) || str_off > uint64_t(elf.size()) ||
        str_size > uint64_t(elf.size()) - str_off)
        return false;
    const QByteArray wanted(name);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t name_off = 0;
        uint64_t off = 0, size = 0;
        // A section whose name offset lies outside the name table is skipped, and the search goes
        // on.
        if (!locate(i, &name_off, &off, &size) || name_off >= str_size)
            continue;
        const char *s = elf.constData() + str_off + name_off;
        const qint64 room = qint64(str_size - name_off);
        // The name's length is bounded by the end of the name table, and comparing lengths first
        // makes the match exact: ".qvversion2" does not pass for ".qvversion".
        if (qsizetype(qstrnlen(s, size_t(room))) != wanted.size() || memcmp(s, wanted.constData(), wanted.size()) != 0)
            continue;
        // The first section with the right name decides: if it is too large or reaches past the
        // file, the search fails without trying later ones.
        if (size > kPluginMaxVersionBytes || off > uint64_t(elf.size()) || size > uint64_t(elf.size()) - off)
            return false;
        *section = elf.mid(qsizetype(off), qsizetype(size));
        return true;
    }
    return false;
}

bool Plugin_ReadVersionSection(const QString &path, QByteArray *section)
{
    section->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kPluginMaxFileBytes)
        return false;
    // The read is capped as well, so a file that grows after the size test still cannot exceed the
    // limit.
    const QByteArray elf = f.read(kPluginMaxFileBytes);
    return Plugin_FindElfSection(elf, kVersionSection, section);
}

bool QueryVersionValue(const QByteArray &block, const QString &query, QByteArray *value, int *length)
{
    if (!value || !length || !query.startsWith(QLatin1Char('\\')))
        return false;
    value->clear();
    *length = 0;
    Block root;
    if (!read_block(block, 0, block.size(), &root) || root.key != QLatin1String("VS_VERSION_INFO"))
        return false;
    auto answer = [&](const Block &b) {
        const qint64 bytes = b.type == 1 ? 2 * qint64(b.value_length) : qint64(b.value_length);
        *value = block.mid(b.value, bytes);
        *length = int(b.value_length);
        return true;
    };
    if (query == QLatin1String("\\"))
        return answer(root);
    const QString prefix = QStringLiteral("\\StringFileInfo\\");
    // For "\StringFileInfo\040904e4\ProductName", table_key becomes "040904e4" and rest
    // "\ProductName", whose backslash is then dropped.
    if (!query.startsWith(prefix) || query.size() < prefix.size() + 8)
        return false;
    const QString table_key = query.mid(prefix.size(), 8);
    QString rest = query.mid(prefix.size() + 8);
    if (!rest.startsWith(QLatin1Char('\\')))
        return false;
    rest = rest.mid(1);
    // The string block must come first.
    Block strings, table, entry;
    if (!read_block(block, root.children, root.end, &strings) || strings.key != QLatin1String("StringFileInfo"))
        return false;
    // The table key matches in either case, so "040904E4" is found too; the entry name must match
    // exactly.
    if (!find_child(block, strings, table_key, Qt::CaseInsensitive, &table) ||
        !find_child(block, table, rest, Qt::CaseSensitive, &entry))
        return false;
    return answer(entry);
}

bool Plugin_FileIsSafe(const QString &path)
{
    // The folder is tested as well as the file, because whoever can write to the folder can
    // replace the file whatever its own mode.
    const QFileInfo info(path);
    return safe_stat(QFile::encodeName(info.absoluteFilePath()), false) &&
           safe_stat(QFile::encodeName(info.absolutePath()), true);
}

bool ReadPluginVersionInfo(PluginInfo *info, const QString &path)
{
    *info = PluginInfo();
    QByteArray section;
    if (!Plugin_FileIsSafe(path) || !Plugin_ReadVersionSection(path, &section))
        return false;
    PluginInfo read;
    // The absolute path keeps a later dlopen on this very file: it neither depends on the working
    // directory nor starts a search of the library folders.
    read.path = QFileInfo(path).absoluteFilePath();
    struct {
        const char *name;
        QString *text;
    } wanted[] = {{"ProductName", &read.name},       {"FileDescription", &read.description},
                  {"MIMEType", &read.mimeTypes},     {"FileExtents", &read.extensions},
                  {"FileOpenName", &read.fileOpenNames}};
    // All five texts are required. They collect in read, so a failure on any of them leaves *info
    // empty and never half filled.
    for (auto &w : wanted) {
        QByteArray value;
        int length = 0;
        if (!QueryVersionValue(section, QStringLiteral("\\StringFileInfo\\040904e4\\") + QLatin1String(w.name), &value,
                               &length) ||
            length <= 0)
            return false;
        *w.text = value_text(value, length);
        if (w.text->isEmpty())
            return false;
    }
    *info = read;
    return true;
}

bool RegisterPlugin(PluginEngine *engine, const QString &path)
{
    PluginInfo info;
    if (!engine || !ReadPluginVersionInfo(&info, path))
        return false;
    PluginDescriptor d;
    d.name = info.name;
    d.description = info.description;
    d.mimeTypes = info.mimeTypes;
    d.extensions = info.extensions;
    d.fileOpenNames = info.fileOpenNames;
    // Both callbacks work on the record the engine passes them, not on d, which ends with this
    // call.
    d.start = StartPlugin;
    d.stop = StopPlugin;
    d.funcs.size = 60;
    d.path = info.path;
    return engine->Register(d);
}

bool StartPlugin(PluginEngine *engine, void *, PluginDescriptor *record)
{
    typedef int16_t (*GetEntryPointsFn)(NPPluginFuncs *);
    typedef int16_t (*InitializeFn)(const NPNetscapeFuncs *);
    bool started = false;
    void *library = record ? open_library(record->path) : nullptr;
    if (library) {
        record->library = library;
        auto get_entry_points = reinterpret_cast<GetEntryPointsFn>(dlsym(library, "NP_GetEntryPoints"));
        auto initialize = reinterpret_cast<InitializeFn>(dlsym(library, "NP_Initialize"));
        record->shutdown = reinterpret_cast<int16_t (*)()>(dlsym(library, "NP_Shutdown"));
        // The order matters: the function table is filled before NP_Initialize runs, and neither
        // call is made unless all three symbols were found.
        if (get_entry_points && initialize && record->shutdown && get_entry_points(&record->funcs) == 0 &&
            initialize(engine ? engine->NetscapeFuncs() : nullptr) == 0)
            started = true;
        // Clearing both fields after the close makes a later StopPlugin return false instead of
        // calling into an unloaded library.
        if (!started) {
            dlclose(library);
            record->library = nullptr;
            record->shutdown = nullptr;
        }
    }
    if (!started && engine)
        engine->ShowError(Resources_String(IDS_PLUGIN_START_FAILED), Resources_String(IDS_PLUGIN_START_FAILED_CAPTION));
    return started;
}

bool StopPlugin(PluginEngine *, void *, PluginDescriptor *record)
{
    if (!record || !record->library)
        return false;
    // The shutdown function lives in the library, so it has to run before dlclose.
    if (record->shutdown)
        record->shutdown();
    record->shutdown = nullptr;
    const bool freed = dlclose(record->library) == 0;
    record->library = nullptr;
    return freed;
}

bool Plugin_EnabledSetting(const QString &name)
{
    int value = GetProfileInt(kPluginsSection, name, kNeverSeen);
    if (value == kNeverSeen) {
        value = 0;
        WriteProfileInt(kPluginsSection, name, 0);
    }
    return value != 0;
}

CPluginRecord::CPluginRecord(PluginEngine *e, int index) : engine(e), entry(index)
{
    const PluginDescriptor *d = engine->At(entry);
    if (d) {
        name = d->name;
        description = d->description;
        optionalList = d->optionalList;
        fileOpenNames = d->fileOpenNames;
        mimeTypes = d->mimeTypes;
        path = d->path;
        builtIn = d->path.isEmpty();
        // Empty parts are dropped and blanks trimmed: "a/b| c/d|" gives "a/b" and "c/d".
        for (const QString &t : d->mimeTypes.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            mimeTypeList << t.trimmed();
    }
    // Comes last because SetEnabled reads builtIn, path and mimeTypeList.
    SetEnabled(Plugin_EnabledSetting(name));
}

CPluginRecord::~CPluginRecord()
{
    // dlopen counts references, so this gives up only the record's own hold; a library that
    // StartPlugin opened stays loaded until StopPlugin.
    if (module)
        dlclose(module);
}

void CPluginRecord::SetEnabled(bool on)
{
    if (!builtIn) {
        // An already held module is kept, so enabling twice takes one reference. If loading fails,
        // on turns false below, and the types are given back instead of bound.
        if (on && !module)
            module = open_library(path);
        if (!on || !module) {
            if (module)
                dlclose(module);
            module = nullptr;
            on = false;
        }
    }
    enabled = on;
    for (const QString &t : mimeTypeList)
        engine->BindType(t, on);
}

void BuildPluginList(CPluginList *list, PluginEngine *engine)
{
    // A set list->engine marks the list as built: a second call does nothing, and plug-ins
    // registered later are not added.
    if (!list || list->engine || !engine)
        return;
    list->engine = engine;
    for (int i = 0; i < engine->Count(); i++)
        list->records.push_back(std::make_unique<CPluginRecord>(engine, i));
}


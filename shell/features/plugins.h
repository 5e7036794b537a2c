// plugins.h: plug-in libraries: describing them without running them,
// registering them with the engine's plug-in registry, starting and
// stopping them, and the per-plug-in enable switch in the "Plugins" section.
//
// A plug-in library describes itself in an ELF section named ".qvversion"
// holding a version resource (blocks of length, value length, type, a
// UTF-16 key and a value, nested). Discovery reads that section from the
// file as data: nothing of the library runs until StartPlugin loads it for
// an enabled plug-in. Files and folders that another user could have
// written are refused.
//
// The engine's side is reached through PluginEngine: CEnginePlugins over
// the engine's plug-in registry (tests may record instead).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum : int {
    kPluginMaxFileBytes = 256 * 1024 * 1024,   // larger libraries are not read
    kPluginMaxVersionBytes = 64 * 1024,        // larger version sections are refused
    kPluginMaxSections = 4096,
    IDS_PLUGIN_START_FAILED = 45290,
    IDS_PLUGIN_START_FAILED_CAPTION = 45094,
};

// The entry table a plug-in fills in NP_GetEntryPoints: the engine's
// table of the plug-in's functions (new through set value), in the same layout.
enum : int { kPluginFunctionSlots = 14 };
struct NPPluginFuncs {
    uint16_t size;        // set to 60 before the call
    uint16_t version;
    void *entries[kPluginFunctionSlots];   // the plug-in's functions
};
// The host's table handed to NP_Initialize.
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    void *entries[32];
};

struct PluginDescriptor;
class PluginEngine;
typedef bool (*PluginStartFn)(PluginEngine *engine, void *ignored, PluginDescriptor *record);
typedef bool (*PluginStopFn)(PluginEngine *engine, void *ignored, PluginDescriptor *record);

// The registration record handed to the engine; the engine keeps its own
// copy, which the start and stop callbacks fill.
struct PluginDescriptor {
    uint32_t size = sizeof(PluginDescriptor);
    QString name, description, mimeTypes, extensions, optionalList, fileOpenNames;
    PluginStartFn start = nullptr;
    PluginStopFn stop = nullptr;
    NPPluginFuncs funcs = {};          // size 60 at registration
    int16_t (*shutdown)() = nullptr;   // NP_Shutdown, once started
    QString path;                      // the library; empty for a built-in plug-in
    void *library = nullptr;           // dlopen handle, once started
    uint32_t last = 0;
};

// What the plug-in side needs of the engine.
class PluginEngine {
public:
    virtual ~PluginEngine() = default;
    // Takes a copy of the record; false when refused.
    virtual bool Register(const PluginDescriptor &record) = 0;
    virtual int Count() const = 0;
    virtual PluginDescriptor *At(int index) = 0;
    // Binds (true) or gives back (false) a MIME type's content to the plug-in.
    virtual void BindType(const QString &mimeType, bool enabled) = 0;
    virtual const NPNetscapeFuncs *NetscapeFuncs() = 0;
    // The error box over the main window.
    virtual void ShowError(const QString &text, const QString &caption) = 0;
};

// The version section of an ELF file read as data; false when the file is
// not a readable ELF file or has no (bounded) ".qvversion" section.
bool Plugin_ReadVersionSection(const QString &path, QByteArray *section);
bool Plugin_FindElfSection(const QByteArray &elf, const char *name, QByteArray *section);
// Looks up "\" or "\StringFileInfo\<8-char table>\<name>" in a version
// resource; the value's bytes and its value length (characters for text).
bool QueryVersionValue(const QByteArray &block, const QString &query, QByteArray *value, int *length);

// The five texts and the path of a plug-in library.
struct PluginInfo {
    QString path, name, description, mimeTypes, extensions, fileOpenNames;
};
bool ReadPluginVersionInfo(PluginInfo *info, const QString &path);
// Whether a plug-in file and its folder are owned by this user (or root)
// and writable by nobody else.
bool Plugin_FileIsSafe(const QString &path);

// Reads and registers one library: true when the engine took it.
bool RegisterPlugin(PluginEngine *engine, const QString &path);
bool StartPlugin(PluginEngine *engine, void *ignored, PluginDescriptor *record);
bool StopPlugin(PluginEngine *engine, void *ignored, PluginDescriptor *record);

// The "Plugins" value of a plug-in: written as 0 when first seen.
bool Plugin_EnabledSetting(const QString &name);

// One registered plug-in in the user interface's list.
class CPluginRecord {
public:
    CPluginRecord(PluginEngine *engine, int entry);
    ~CPluginRecord();
    CPluginRecord(const CPluginRecord &) = delete;
    CPluginRecord &operator=(const CPluginRecord &) = delete;
    void SetEnabled(bool enabled);

    PluginEngine *engine;
    int entry;
    QStringList mimeTypeList;
    void *module = nullptr;   // held while enabled
    QString name, description, optionalList, fileOpenNames, mimeTypes, path;
    bool builtIn = false;
    bool enabled = false;
};

// PluginEngine over the engine's own plug-in registry. A registered
// library starts (StartPlugin) when the registry loads it for its first
// instance, and stops (StopPlugin) after its last; plug-ins built into the
// engine are listed too (no path). The host object outlives the engine's
// registry (the engine ends first).
struct EngineContext;
class CEnginePlugins : public PluginEngine {
public:
    using ErrorBox = std::function<void(const QString &text, const QString &caption)>;
    CEnginePlugins(EngineContext *engine, ErrorBox show_error);
    ~CEnginePlugins() override;
    bool Register(const PluginDescriptor &record) override;
    int Count() const override;
    PluginDescriptor *At(int index) override;
    void BindType(const QString &mimeType, bool enabled) override;
    const NPNetscapeFuncs *NetscapeFuncs() override;
    void ShowError(const QString &text, const QString &caption) override;
    struct Entry;   // a plug-in's record and its host (the registry's entries hold it)

private:
    EngineContext *engine_;
    ErrorBox show_error_;
    std::vector<std::unique_ptr<Entry>> entries_;   // by registry index, made on first use
};

struct CPluginList {
    PluginEngine *engine = nullptr;
    std::vector<std::unique_ptr<CPluginRecord>> records;
};
void BuildPluginList(CPluginList *list, PluginEngine *engine);

// plugins_host.cpp: CEnginePlugins, the plug-in host's PluginEngine over
// the engine's own registry (through plugins_engine.h, which keeps the
// engine's plug-in records out of this file).
#include "shell/features/plugins.h"

#include <QFile>

#include <cstring>

#include "shell/features/plugins_engine.h"


// Joins plug-in descriptors to the engine's registry in both directions. Register turns a
// descriptor into 8-bit texts and gives the engine an Entry as owner pointer along with the start
// and stop callbacks, which cast that pointer back. At answers from the same entries_ list, which
// is indexed by the engine's plug-in index, and fills an empty slot from the registry's texts. The
// engine keeps a plain pointer to a registered Entry, so entries are held through unique_ptr and
// their addresses survive growth of the list.
struct CEnginePlugins::Entry {
    CEnginePlugins *host;
    PluginDescriptor record;
};

namespace {

bool start_entry(void *owner, void *functions, size_t size)
{
    auto *e = static_cast<CEnginePlugins::Entry *>(owner);
    e->record.funcs = NPPluginFuncs{};
    e->record.funcs.size = 60;
    // The size test comes first, so a table too small for the copy below is refused before the
    // plug-in is started.
    if (size < sizeof e->record.funcs || !StartPlugin(e->host, nullptr, &e->record))
        return false;
    // Copied only after a successful start, so a failed one leaves the caller's table untouched.
    std::memcpy(functions, &e->record.funcs, sizeof e->record.funcs);
    return true;
}

void stop_entry(void *owner) { (void)StopPlugin(nullptr, nullptr, &static_cast<CEnginePlugins::Entry *>(owner)->record); }

const EnginePluginCalls kEntryCalls = {start_entry, stop_entry};

}  // namespace

CEnginePlugins::CEnginePlugins(EngineContext *engine, ErrorBox show_error)
    : engine_(engine), show_error_(std::move(show_error))
{
}

CEnginePlugins::~CEnginePlugins() = default;

bool CEnginePlugins::Register(const PluginDescriptor &record)
{
    if (EnginePlugins_FunctionTableSize() != sizeof(NPPluginFuncs))
        return false;   // the two tables must be one layout
    auto entry = std::make_unique<Entry>(Entry{this, record});
    EnginePluginTexts texts;
    texts.name = record.name.toUtf8();
    texts.description = record.description.toUtf8();
    texts.types = record.mimeTypes.toUtf8();
    texts.extensions = record.extensions.toUtf8();
    texts.open_names = record.fileOpenNames.toUtf8();
    texts.path = QFile::encodeName(record.path);
    texts.library = true;
    int index = EnginePlugins_Register(engine_, texts, entry.get(), &kEntryCalls);
    if (index < 0)
        return false;
    // The engine chooses the index, which may lie past the end: with an empty list and index 3 the
    // list grows to 4, and slots 0 to 2 stay null until At fills them.
    if (entries_.size() <= size_t(index))
        entries_.resize(size_t(index) + 1);
    entries_[size_t(index)] = std::move(entry);
    return true;
}

int CEnginePlugins::Count() const { return EnginePlugins_Count(engine_); }

PluginDescriptor *CEnginePlugins::At(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    // Growing moves the unique_ptrs, not the entries, so descriptors handed out earlier stay
    // valid.
    if (entries_.size() <= size_t(index))
        entries_.resize(size_t(index) + 1);
    std::unique_ptr<Entry> &e = entries_[size_t(index)];
    if (!e) {
        // A plug-in the engine registered itself: listed from the registry.
        EnginePluginTexts texts;
        // A failure leaves the slot null, so the next call for this index asks the registry again.
        if (!EnginePlugins_Texts(engine_, index, &texts))
            return nullptr;
        e = std::make_unique<Entry>(Entry{this, PluginDescriptor{}});
        e->record.name = QString::fromUtf8(texts.name);
        e->record.description = QString::fromUtf8(texts.description);
        e->record.mimeTypes = QString::fromUtf8(texts.types);
        e->record.extensions = QString::fromUtf8(texts.extensions);
        e->record.fileOpenNames = QString::fromUtf8(texts.open_names);
        e->record.path = texts.library ? QFile::decodeName(texts.path) : QString();
    }
    return &e->record;
}

void CEnginePlugins::BindType(const QString &mimeType, bool enabled)
{
    (void)EnginePlugins_BindType(engine_, mimeType.toUtf8(), enabled);
}

const NPNetscapeFuncs *CEnginePlugins::NetscapeFuncs()
{
    return static_cast<const NPNetscapeFuncs *>(EnginePlugins_NetscapeFuncs(engine_));
}

void CEnginePlugins::ShowError(const QString &text, const QString &caption)
{
    if (show_error_)
        show_error_(text, caption);
}

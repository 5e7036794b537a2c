// style_presets.cpp: the preset record, its storage and the row of slots.
#include "shell/app/style_presets.h"

#include <vector>

#include "port/profile.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/page_pane.h"
#include "shell/host/window_options.h"

namespace {

const QString kName = QStringLiteral("VStyleName");

struct IntField {
    const char *entry;
    uint32_t CStylePreset::*field;
    uint32_t limit;   // accepted: 0 to limit - 1
};
const IntField kIntFields[] = {
    {"BrowsingMode", &CStylePreset::browsing_mode, STYLE_BROWSING_MODES},
    {"DisplayMode", &CStylePreset::display_mode, STYLE_DISPLAY_MODES},
    {"ZoomPercentage", &CStylePreset::zoom_step, STYLE_FIELD_STEPS},
    {"VirtualCanvas", &CStylePreset::virtual_canvas, STYLE_FIELD_STEPS},
    {"FontSize", &CStylePreset::text_size_step, STYLE_FIELD_STEPS},
};
struct FlagField {
    const char *entry;
    bool CStylePreset::*field;
};
const FlagField kFlagFields[] = {
    {"DisplayImage", &CStylePreset::display_images},
    {"DisplayAnimation", &CStylePreset::display_animations},
};

constexpr int kZoomOfStep[STYLE_FIELD_STEPS] = {125, 100, 75, 50, 25};
constexpr int kTextSizeOfStep[STYLE_FIELD_STEPS] = {169, 130, 100, 77, 59};
constexpr int kCanvasOfStep[STYLE_FIELD_STEPS][2] = {{-1, -1}, {640, 640}, {800, 800}, {800, 1024}, {1024, 1024}};

QString SlotName(int slot) { return GetProfileString(CStylePreset::Section(slot), kName); }

}  // namespace

QString CStylePreset::Section(int slot) { return QStringLiteral("VStyle%1").arg(slot); }

bool CStylePreset::InRange() const
{
    for (const IntField &f : kIntFields)
        if (this->*f.field >= f.limit)
            return false;
    return true;
}

bool CStylePreset::Load(int slot)
{
    if (slot < 0 || slot >= STYLE_PRESET_SLOTS)
        return false;
    const QString section = Section(slot);
    name = GetProfileString(section, kName);
    if (name.isEmpty())
        return false;
    const CStylePreset defaults;
    for (const IntField &f : kIntFields) {
        int value = GetProfileInt(section, QString::fromLatin1(f.entry), (int)(defaults.*f.field));
        if (value >= 0 && (uint32_t)value < f.limit)
            this->*f.field = (uint32_t)value;
    }
    for (const FlagField &f : kFlagFields)
        this->*f.field = GetProfileInt(section, QString::fromLatin1(f.entry), 1) == 1;
    return true;
}

bool CStylePreset::Save(int slot) const
{
    if (slot < 0 || slot >= STYLE_PRESET_SLOTS)
        return false;
    const QString section = Section(slot);
    if (!WriteProfileString(section, kName, name.isNull() ? QStringLiteral("") : name))
        return false;
    for (const IntField &f : kIntFields) {
        uint32_t value = this->*f.field;
        if (!WriteProfileInt(section, QString::fromLatin1(f.entry), value < f.limit ? (int)value : -1))
            return false;
    }
    for (const FlagField &f : kFlagFields)
        if (!WriteProfileInt(section, QString::fromLatin1(f.entry), this->*f.field ? 1 : 0))
            return false;
    return true;
}

int CStylePreset::AddToFreeSlot() const
{
    // An empty name would end the row at its slot, hiding the presets after it.
    if (name.isEmpty())
        return STYLE_ADD_DUPLICATE;
    const QString upper = name.toUpper();
    for (int slot = 0; slot < STYLE_PRESET_SLOTS; slot++) {
        QString stored = SlotName(slot);
        if (stored.isEmpty())
            return Save(slot) ? slot : STYLE_ADD_WRITE_FAILED;
        if (stored.toUpper() == upper)
            return STYLE_ADD_DUPLICATE;
    }
    return STYLE_ADD_FULL;
}

void CStylePresetList::Load()
{
    names.clear();
    for (int slot = 0; slot < STYLE_PRESET_SLOTS; slot++) {
        QString name = SlotName(slot);
        if (name.isEmpty())
            break;
        names.push_back(name);
    }
}

int CStylePresetList::FindByName(const QString &name)
{
    Load();
    return (int)names.indexOf(name);
}

bool CStylePresetList::NameTaken(const QString &name, int except) const
{
    if (name.isEmpty())
        return true;
    const QString upper = name.toUpper();
    for (int i = 0; i < Count(); i++)
        if (i != except && names[i].toUpper() == upper)
            return true;
    return false;
}

bool CStylePresetList::Remove(int slot)
{
    Load();
    const int n = Count();
    if (slot < 0 || slot >= n)
        return false;
    // Every later preset is read before any slot is written, so a failed
    // read leaves the row as it was.
    std::vector<CStylePreset> later;
    for (int i = slot + 1; i < n; i++) {
        CStylePreset preset;
        if (!preset.Load(i))
            return false;
        later.push_back(preset);
    }
    for (int i = slot; i < n - 1; i++)
        if (!later[i - slot].Save(i))
            return false;
    if (!CStylePreset::Empty().Save(n - 1))
        return false;
    names.removeAt(slot);
    return true;
}

void ApplyStylePreset(const CStylePreset &preset, CBrowserTab *tab, BrowserWindow *window, EngineContext *context,
                      int apply_layout)
{
    CMainFrame *frame = tab ? tab->frame : nullptr;
    CBrowserHostBase *host = frame ? frame->Host() : nullptr;
    if (!tab || !window || !context || !host)
        return;
    host->SetWindowMode(preset.browsing_mode < STYLE_BROWSING_MODES ? (int)preset.browsing_mode : 0, window);
    tab->SetDisplayMode(false);
    tab->SetDisplayFlag(false);
    if (preset.display_mode == 1) {
        tab->SetDisplayFlag(true);
    } else if (preset.display_mode == 2) {
        tab->SetDisplayMode(true);
        tab->SetDisplayFlag(true);
    }
    if (preset.zoom_step < STYLE_FIELD_STEPS)
        tab->SetZoom(kZoomOfStep[preset.zoom_step]);
    if (preset.virtual_canvas < STYLE_FIELD_STEPS && tab->pane)
        tab->pane->SetVirtualCanvas(kCanvasOfStep[preset.virtual_canvas][0], kCanvasOfStep[preset.virtual_canvas][1]);
    if (tab->pane)
        tab->pane->UpdateCanvasSize();
    if (preset.text_size_step < STYLE_FIELD_STEPS) {
        int offset = frame->Pref() ? frame->Pref()->FontSizeOffset : 0;
        tab->SetFontScale(offset + kTextSizeOfStep[preset.text_size_step]);
    }
    host->SetWindowOption(window, OPTION_IMAGE_DISPLAY, preset.display_images ? 0 : OPTION_B_IMAGE_DISPLAY);
    host->SetWindowOption(window, OPTION_ANIMATION, preset.display_animations ? 1 : 0);
    if (apply_layout)
        tab->ApplyLayout();
}

// form_style.cpp: look values and skin of the form controls.
#include "shell/app/form_style.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/widgets/widget_system.h"
#include "shell/app/store_files.h"
#include "shell/host/browser_host.h"

namespace {

constexpr int kSkinSections = 7;   // skin section 7 means none

// Copies every value with its set flag, then fills the label's slot separately because it carries
// a string handle, not a number. The handle is created and released within this function.
void apply_look(WidgetSystem *system, const FormControlLook &values)
{
    WidgetLook look = {};
    for (int i = 0; i < WIDGET_LOOK_VALUES; i++) {
        look.values[i] = values.value[i];
        look.set[i] = values.set[i];
    }
    // Value 10: an engine string, or none for an empty label (which clears it).
    HandleString label = nullptr;
    if (!values.button_label.isEmpty()) {
        QByteArray utf8 = values.button_label.toUtf8();
        label = HStr_Create(utf8.constData(), (int32_t)utf8.size());
        if (!label)
            look.set[LOOK_FILE_BUTTON_LABEL] = 0;   // keep the old label rather than clear it
    }
    // Replaces whatever the loop copied into this slot.
    look.values[LOOK_FILE_BUTTON_LABEL] = (intptr_t)label;
    WidgetSystem_ApplyLook(system, &look);
    Heap_FreeHandleAndBlock(label);
}

// The length is tested before the comparison, so a file shorter than four bytes is never read past
// its end.
bool is_skin(const uint8_t *bytes, int64_t length) { return bytes && length >= 4 && std::memcmp(bytes, "PWSS", 4) == 0; }

} // namespace

// The look values are applied even when no skin loads; the result speaks of the skin alone. A
// configured file that cannot be read or parsed gives false, with no fallback to the built-in
// skin.
bool LoadFormStyleFile(WidgetSystem **system_slot, const CBrowserPref &pref, const uint8_t *built_in,
                       int32_t built_in_length, FormStyleImages *images)
{
    WidgetSystem *system = system_slot ? *system_slot : nullptr;
    if (!system)
        return false;
    apply_look(system, pref.look);

    bool loaded = false;
    if (pref.DOVStyleFilePath.isEmpty()) {
        if (is_skin(built_in, built_in_length) && Skin_Load(system_slot, built_in, built_in_length)) {
            system->skin_locked = 1;
            loaded = true;
        }
    } else {
        QByteArray bytes;
        if (StoreFile_Read(pref.DOVStyleFilePath, STORE_FILE_LIMIT, &bytes) &&
            is_skin((const uint8_t *)bytes.constData(), bytes.size())) {
            // Kept even when parsing fails part-way: the sections read by then hold images in it.
            images->held.push_back(bytes);
            // The held copy shares its buffer with bytes, and constData does not detach it, so the
            // skin is parsed from the memory that images keeps alive.
            loaded = Skin_Load(system_slot, (const uint8_t *)bytes.constData(), (int32_t)bytes.size()) == 1;
        }
    }

    // Runs after loading and whether or not it succeeded. Classes in sections below 7 get style 1;
    // those in section 7 have no skin and keep their style.
    if (pref.UseSkin == 0)
        for (WidgetClass *widget_class : system->classes)
            if (widget_class && widget_class->skin_section < kSkinSections)
                widget_class->style = 1;
    return loaded;
}

// The cast gives null for a null host or another host type, and nothing is applied then.
bool FormStyle_Start(CBrowserHostBase *host, const CBrowserPref &pref, FormStyleImages *images)
{
    auto *browser_host = dynamic_cast<CBrowserHost *>(host);
    WidgetSystem *system = browser_host ? browser_host->Widgets() : nullptr;
    if (!system)
        return false;
    int32_t length = 0;
    const uint8_t *built_in = Skin_BuiltIn(&length);
    return LoadFormStyleFile(&system, pref, built_in, length, images);
}

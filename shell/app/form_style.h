// form_style.h: the look of the page's form controls at start.
//
// The PlatePref values of the preference record become the widget system's
// look values, and a skin ("PWSS" image) is handed to the widget system:
// the one compiled into the program (after which the skin is locked), or
// the style file the user chose. The widget system's skin images point
// into the image it was handed, so the caller keeps the images read from
// files (FormStyleImages) for as long as the widget system lives.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "shell/app/browser_pref.h"

struct WidgetSystem;

// The skin images read from files and handed to the widget system.
struct FormStyleImages {
    std::vector<QByteArray> held;
};

// Applies the look values of pref (LoadPlatePref read them), then loads a
// skin: with an empty DOVStyleFilePath the built-in image (none while
// built_in is null), else the named file, read whole; a file that cannot
// be read, or an image not beginning with "PWSS", loads nothing. With
// UseSkin 0 the classes that have skin images draw plain afterwards.
// True when a skin was parsed.
bool LoadFormStyleFile(WidgetSystem **system_slot, const CBrowserPref &pref, const uint8_t *built_in,
                       int32_t built_in_length, FormStyleImages *images);

class CBrowserHostBase;
// The start's hand-over: LoadFormStyleFile on the host's widget system
// with the skin built into the engine. False without a widget system or
// when no skin was parsed.
bool FormStyle_Start(CBrowserHostBase *host, const CBrowserPref &pref, FormStyleImages *images);

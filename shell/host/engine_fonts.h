// engine_fonts.h: the faces the engine chooses from, its font table and the font cache.
//
// At start the host lists the system's scalable faces (QFontDatabase) into
// a registry with one list per charset byte, puts the user's preferred
// face (fUseFont, or resource string 45041) first in its charsets and adds
// a copy of it named "serif" there, and hands the engine a font table with
// the HTML size steps and one family entry for the selected face.
//
// Fonts are made on demand and cached by their whole HostLogFont record,
// compared as bytes: callers zero-fill the record before they fill it.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <vector>

// A font request, laid out as the platform's logical-font record.
struct HostLogFont {
    int32_t height;         // negative: character height in pixels
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;         // 400 normal, 700 bold
    uint8_t italic;
    uint8_t underline;
    uint8_t strike_out;
    uint8_t charset;        // 0 Western, 128 Japanese, 129 Korean, 134 and 136 Chinese, ...
    uint8_t out_precision;
    uint8_t clip_precision;
    uint8_t quality;
    uint8_t pitch_and_family;   // bit 2: variable pitch
    char16_t face_name[32];
};

struct FaceRecord {
    HostLogFont font;        // font.charset: the charset it is registered under
    bool variable_pitch;
    QString name() const { return QString::fromUtf16(font.face_name); }
};

// A face as the enumeration gives it.
struct EnumeratedFace {
    QString name;
    bool scalable;               // only scalable faces are registered
    bool variable_pitch;
    std::vector<uint8_t> charsets;
};

struct FaceRegistry {
    std::vector<FaceRecord *> all;                              // owns the records
    std::vector<std::pair<uint8_t, std::vector<FaceRecord *>>> lists;   // per charset, in creation order
    QString default_proportional;
    FaceRecord *selected = nullptr;
};

struct FontFamilyEntry {
    uint32_t flags;           // 32
    char *name;               // the selected face's name in UTF-8 (malloc block)
    intptr_t words2_3[2];
    intptr_t words4_5[2];     // -1 each
    intptr_t words6_14[9];    // the engine's own
    FaceRecord *face;
};

struct EngineFontTable {
    int32_t zero0;
    int32_t default_size;     // 16
    int32_t steps[8];         // 48, 32, 24, 19, 16, 14, 12, 10
    int32_t zero10, zero11;
    FontFamilyEntry *families;
    int32_t family_count;     // 1 when a face was selected
};

// The system's faces (QFontDatabase's families and writing systems,
// mapped to charset bytes 0, 128, 129, 134, 136, 161, 162, 186, 204, 238).
std::vector<EnumeratedFace> EngineFonts_SystemFaces();
// Builds the registry from the faces and the preferred name (empty: the
// resource default).
void BuildFaceRegistry(FaceRegistry *registry, const std::vector<EnumeratedFace> &faces, const QString &preferred);
// The charset's list, or null.
const std::vector<FaceRecord *> *FaceRegistry_List(const FaceRegistry *registry, uint8_t charset);
void FaceRegistry_Free(FaceRegistry *registry);

// The process-wide registry and table, built from the system's faces.
EngineFontTable *InitEngineFonts(const QString &preferred);
const FaceRegistry *EngineFonts_Registry();
void EngineFonts_Free();

// A cached font.
struct HostFont {
    QFont font;
    int32_t serial;
};
// The font of the record (one object for equal records), or null.
HostFont *GetCachedFont(const HostLogFont &request);

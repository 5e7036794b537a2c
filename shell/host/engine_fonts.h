// engine_fonts.h: the faces the engine chooses from, its font list and the font cache.
//
// At start the host lists the system's scalable faces (QFontDatabase) into
// a registry with one list per platform charset byte, puts the user's
// preferred face (fUseFont, or resource string 45041) first in its
// charsets and adds a copy of it named "serif" there, and hands the engine
// a font list (FontList, engine/core/display_record.h) made from the
// registry: face entries for every engine charset whose platform charset
// has faces, in that charset's registry order, one general entry for the
// selected face, and the HTML size steps.
//
// Fonts are made on demand and cached by their whole HostLogFont record,
// compared as bytes: callers zero-fill the record before they fill it.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/display_record.h"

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
    QByteArray utf8_name;    // the face name as the engine's font list names it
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

// The system's faces (QFontDatabase's families and writing systems,
// mapped to charset bytes 0, 128, 129, 134, 136, 161, 162, 186, 204, 238).
std::vector<EnumeratedFace> EngineFonts_SystemFaces();
// Builds the registry from the faces and the preferred name (empty: the
// resource default).
void BuildFaceRegistry(FaceRegistry *registry, const std::vector<EnumeratedFace> &faces, const QString &preferred);
// The charset's list, or null.
const std::vector<FaceRecord *> *FaceRegistry_List(const FaceRegistry *registry, uint8_t charset);
void FaceRegistry_Free(FaceRegistry *registry);

// The platform charset byte whose faces serve an engine charset id (0 for
// Latin and Unicode charsets), or -1 for an id outside the table.
int32_t EngineFonts_PlatformCharset(int32_t charset_id);

// The engine's font table: the font list (FontList) the engine reads
// through the display record, over a registry: for every engine charset id whose
// platform charset has a list, one face entry per face of that list (face
// word the id, family the face's name, any size, class and attributes);
// one general entry, the selected face (family null when none was
// selected); the size steps 10, 12, 14, 16, 19, 24, 32, 48.
struct EngineFontTable {
    FontList list;
    std::vector<FontEntry> faces;
    std::vector<const FaceRecord *> face_records;   // the record of faces[i]
    FontEntry general;
    const FaceRecord *general_record;
};
// Fills out from the registry (which must outlive it).
void EngineFontTable_Build(EngineFontTable *out, const FaceRegistry *registry);
// The face record behind an entry of the list: the entry's own face, the
// selected face for the general entry and for any pointer not in the list,
// null when there is none.
const FaceRecord *EngineFontTable_FaceOf(const EngineFontTable *table, const void *entry);

// The process-wide registry and font table, built from the system's faces;
// InitEngineFonts answers the table's font list. Between listing the faces
// and making the table it runs the preparation hook, if one is set (the
// application shows its splash there, modally).
const FontList *InitEngineFonts(const QString &preferred);
void EngineFonts_SetPreparationHook(std::function<void()> hook);
const FaceRegistry *EngineFonts_Registry();
const EngineFontTable *EngineFonts_Table();
void EngineFonts_Free();

// A cached font.
struct HostFont {
    QFont font;
    int32_t serial;
};
// The font of the record (one object for equal records), or null.
HostFont *GetCachedFont(const HostLogFont &request);

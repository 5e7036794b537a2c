// engine_fonts.cpp: the face registry from QFontDatabase, the engine's font list and the font cache.
#include "shell/host/engine_fonts.h"

#include <QFontDatabase>

#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "resources/resources.h"

namespace {

// Turns the system's font families into a registry of face records grouped by charset byte, and
// that registry into the flat entry list the engine reads. InitEngineFonts drives it: it frees the
// old state, enumerates and registers the faces, runs the hook, then builds the table. The table
// borrows name bytes from the registry's records, so the two are rebuilt and dropped together.
// GetCachedFont works apart from both and makes a QFont straight from a request record, but
// EngineFonts_Free empties its cache as well.
const uint8_t kMovedCharsets[] = {0, 128, 129, 134, 136, 161, 162, 186, 204, 238};
// Steps -8 to -1, the smallest first.
const int32_t kSizeSteps[FONT_SIZE_STEPS] = {10, 12, 14, 16, 19, 24, 32, 48};

// The platform charset byte of each engine charset id (engine/base/charset.h):
// Latin and Unicode charsets take the Western faces.
const int16_t kPlatformCharsets[] = {
    0,   128, 128, 128,   // US-ASCII, Shift_JIS, EUC-JP, ISO-2022-JP
    0,   0,   0,          // ISO-8859-1, ISO-8859-15, windows-1252
    129, 129,             // EUC-KR, KS C 5601
    134, 134, 134,        // GB2312, GBK, GB18030
    136,                  // Big5
    186, 186,             // ISO-8859-4, windows-1257
    238, 238,             // ISO-8859-2, windows-1250
    204, 204, 204,        // ISO-8859-5, windows-1251, KOI8-R
    161, 161,             // ISO-8859-7, windows-1253
    0,   0,               // ISO-8859-10, ISO-8859-3
    222,                  // windows-874
    162, 162,             // ISO-8859-9, windows-1254
    178, 178,             // ISO-8859-6, windows-1256
    177, 177, 177,        // ISO-8859-8, ISO-8859-8-I, windows-1255
    0,   0,   0,   0,   0,   0,   0,   // UTF-8, UTF-16BE/LE, UCS-2, UCS-2LE, UCS-4, UCS-4LE
};

FaceRegistry registry;
EngineFontTable font_table;
std::function<void()> preparation_hook;

// The answer points into r->lists, so adding a list can leave it dangling. Take it again after an
// emplace_back, as register_face does.
std::vector<FaceRecord *> *list_of(FaceRegistry *r, uint8_t charset)
{
    for (auto &entry : r->lists)
        if (entry.first == charset)
            return &entry.second;
    return nullptr;
}

bool same_name(const FaceRecord *f, const QString &name) { return f->name().compare(name, Qt::CaseInsensitive) == 0; }

// Stores at most 31 UTF-16 units, so the 32nd stays zero and name() finds its end. The UTF-8 name
// is made from the stored, possibly cut, name, so both forms agree.
void set_name(FaceRecord *record, const QString &name)
{
    HostLogFont *font = &record->font;
    // Matters when a copied record is renamed: "serif" written over "Times New Roman" without
    // clearing would read "serif New Roman".
    std::memset(font->face_name, 0, sizeof font->face_name);
    int n = (int)name.size() < 31 ? (int)name.size() : 31;
    std::memcpy(font->face_name, name.utf16(), (size_t)n * sizeof(char16_t));
    record->utf8_name = record->name().toUtf8();
}

// Makes one record for one pair of face and charset; a face with four charsets comes through here
// four times. The record is owned through r->all, and the charset list only borrows it.
void register_face(FaceRegistry *r, const EnumeratedFace &face, uint8_t charset)
{
    FaceRecord *record = new FaceRecord{};
    set_name(record, face.name);
    record->font.charset = charset;
    record->font.weight = 400;
    record->font.pitch_and_family = face.variable_pitch ? 4 : 1;
    record->variable_pitch = face.variable_pitch;
    // The first variable-pitch face registered wins; BuildFaceRegistry clears the name beforehand.
    if (face.variable_pitch && r->default_proportional.isEmpty())
        r->default_proportional = face.name;
    r->all.push_back(record);
    std::vector<FaceRecord *> *list = list_of(r, charset);
    if (!list) {
        // emplace_back may move the lists, so the pointer is taken from the new last element
        // afterwards.
        r->lists.emplace_back(charset, std::vector<FaceRecord *>());
        list = &r->lists.back().second;
    }
    list->push_back(record);
}

// Moves the first record of that name; the others keep their order, so A, B, C with C preferred
// becomes C, A, B. Without such a list or face nothing changes.
void move_face_to_front(FaceRegistry *r, uint8_t charset, const QString &name)
{
    std::vector<FaceRecord *> *list = list_of(r, charset);
    if (!list)
        return;
    for (size_t i = 0; i < list->size(); i++) {
        if (same_name((*list)[i], name)) {
            FaceRecord *f = (*list)[i];
            list->erase(list->begin() + (std::ptrdiff_t)i);
            list->insert(list->begin(), f);
            return;
        }
    }
}

// The alias is a full copy under another name, so it keeps the charset, weight and pitch of the
// face it stands for. It goes to the end of the list and does not displace the preferred face at
// the front.
void add_serif_alias(FaceRegistry *r, uint8_t charset, const QString &name)
{
    std::vector<FaceRecord *> *list = list_of(r, charset);
    if (!list)
        return;
    for (FaceRecord *f : *list) {
        if (same_name(f, name)) {
            FaceRecord *copy = new FaceRecord(*f);
            set_name(copy, QStringLiteral("serif"));
            r->all.push_back(copy);
            list->push_back(copy);
            // Leave at once: the push_back may have moved the elements this loop is walking.
            return;
        }
    }
}

// Byte order over the whole record.
struct LogFontLess {
    // The map needs only a consistent order, not a meaningful one. Bytes behind the name's
    // terminator count too, so leftovers there would make a second entry for the same font.
    bool operator()(const HostLogFont &a, const HostLogFont &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};
// Null until the first request and again after EngineFonts_Free; it owns the fonts it holds.
std::map<HostLogFont, HostFont *, LogFontLess> *font_cache;
// Not reset by EngineFonts_Free, so fonts made after a rebuild do not start again from 0.
int32_t font_serial;

}  // namespace

std::vector<EnumeratedFace> EngineFonts_SystemFaces()
{
    std::vector<EnumeratedFace> faces;
    for (const QString &family : QFontDatabase::families()) {
        EnumeratedFace face;
        face.name = family;
        face.scalable = QFontDatabase::isSmoothlyScalable(family);
        face.variable_pitch = !QFontDatabase::isFixedPitch(family);
        // One family can collect several charsets. Writing systems without a case add none, and a
        // face left with no charset normally gets no record.
        for (QFontDatabase::WritingSystem ws : QFontDatabase::writingSystems(family)) {
            switch (ws) {
            // Latin faces serve the Western, Turkish, Baltic and Central European charsets.
            case QFontDatabase::Latin: face.charsets.insert(face.charsets.end(), {0, 162, 186, 238}); break;
            case QFontDatabase::Japanese: face.charsets.push_back(128); break;
            case QFontDatabase::Korean: face.charsets.push_back(129); break;
            case QFontDatabase::SimplifiedChinese: face.charsets.push_back(134); break;
            case QFontDatabase::TraditionalChinese: face.charsets.push_back(136); break;
            case QFontDatabase::Greek: face.charsets.push_back(161); break;
            case QFontDatabase::Cyrillic: face.charsets.push_back(204); break;
            default: break;
            }
        }
        faces.push_back(face);
    }
    return faces;
}

// Appends to the registry and resets only default_proportional, so the caller passes an empty one,
// as InitEngineFonts does by freeing first.
void BuildFaceRegistry(FaceRegistry *r, const std::vector<EnumeratedFace> &faces, const QString &preferred_name)
{
    r->default_proportional.clear();
    for (const EnumeratedFace &face : faces) {
        if (!face.scalable || face.name.startsWith(QLatin1Char('@')))
            continue;
        // Such a face goes under these three charsets whatever the enumeration reported, hence the
        // continue past the normal registration.
        if (face.name.left(7).compare(QLatin1String("Time_KS"), Qt::CaseInsensitive) == 0) {
            for (uint8_t charset : {128, 134, 129})
                register_face(r, face, charset);
            continue;
        }
        for (uint8_t charset : face.charsets)
            register_face(r, face, charset);
    }
    QString preferred = preferred_name;
    // The alias may add records: walk the records that were there before.
    size_t count = r->all.size();
    // A face has a record per charset, so several can match and the last one stays selected: with
    // charsets 0, 162, 186 and 238 that is the record for 238. Each matching charset gets its own
    // reordering and alias.
    for (size_t i = 0; i < count; i++) {
        FaceRecord *f = r->all[i];
        if (preferred.isEmpty() || !same_name(f, preferred))
            continue;
        r->selected = f;
        uint8_t charset = f->font.charset;
        // A match under a charset outside the table is still selected, but its list keeps its
        // order and gets no alias.
        if (std::memchr(kMovedCharsets, charset, sizeof kMovedCharsets)) {
            move_face_to_front(r, charset, preferred);
            add_serif_alias(r, charset, preferred);
        }
    }
    // The resource default touches the Western list alone and selects nothing itself; the fallback
    // below then picks it up from the front of that list.
    if (preferred.isEmpty()) {
        preferred = Resources_String(45041);
        move_face_to_front(r, 0, preferred);
        add_serif_alias(r, 0, preferred);
    }
    // Also reached when no registered face bears the preferred name. Without Western faces
    // selected stays null, which the table passes on as a null family.
    if (!r->selected) {
        const std::vector<FaceRecord *> *western = list_of(r, 0);
        if (western && !western->empty())
            r->selected = western->front();
    }
}

const std::vector<FaceRecord *> *FaceRegistry_List(const FaceRegistry *r, uint8_t charset)
{
    // The cast only lets the const caller share the search; nothing is changed, and the list goes
    // back as const.
    return list_of(const_cast<FaceRegistry *>(r), charset);
}

// Records are deleted through all, which holds the aliases too; the lists repeat the same
// pointers. Afterwards the registry can be built again, but a table made from it holds dangling
// names.
void FaceRegistry_Free(FaceRegistry *r)
{
    for (FaceRecord *f : r->all)
        delete f;
    r->all.clear();
    r->lists.clear();
    r->default_proportional.clear();
    r->selected = nullptr;
}

// The id is a plain index: 10 gives 134, and 39, one past the end, gives -1.
int32_t EngineFonts_PlatformCharset(int32_t charset_id)
{
    static_assert(sizeof kPlatformCharsets / sizeof kPlatformCharsets[0] == 39, "one byte per engine charset");
    if (charset_id < 0 || charset_id >= (int32_t)(sizeof kPlatformCharsets / sizeof kPlatformCharsets[0]))
        return -1;
    return kPlatformCharsets[charset_id];
}

// Ids that share a platform charset each repeat its list: a face under 134 gets three entries, for
// ids 9, 10 and 11. The finished list points into out itself, so out must stay where it is and not
// be copied.
void EngineFontTable_Build(EngineFontTable *out, const FaceRegistry *r)
{
    out->faces.clear();
    out->face_records.clear();
    for (int32_t id = 0; id < (int32_t)(sizeof kPlatformCharsets / sizeof kPlatformCharsets[0]); id++) {
        const std::vector<FaceRecord *> *list = FaceRegistry_List(r, (uint8_t)kPlatformCharsets[id]);
        if (!list)
            continue;
        for (const FaceRecord *f : *list) {
            FontEntry entry{};
            entry.face = (uint32_t)id;
            // Borrowed from the record, not copied; it lasts as long as the record and its name
            // do.
            entry.family = f->utf8_name.constData();
            entry.min_class = entry.max_class = -1;
            out->faces.push_back(entry);
            // Pushed in step with faces, since EngineFontTable_FaceOf uses one index for both.
            out->face_records.push_back(f);
        }
    }
    out->general = FontEntry{};
    out->general.face = 0xFFFFFFFFu;
    out->general.family = r->selected ? r->selected->utf8_name.constData() : nullptr;
    out->general.min_class = out->general.max_class = -1;
    out->general_record = r->selected;
    out->list = FontList{};
    // Taken only after the last push_back, because growth would move the entries.
    out->list.faces = out->faces.empty() ? nullptr : out->faces.data();
    out->list.face_count = (int32_t)out->faces.size();
    out->list.general = &out->general;
    out->list.general_count = 1;
    std::memcpy(out->list.step_sizes, kSizeSteps, sizeof kSizeSteps);
}

const FaceRecord *EngineFontTable_FaceOf(const EngineFontTable *table, const void *entry)
{
    // Compared as addresses: an entry the table does not hold is never read.
    const FontEntry *e = static_cast<const FontEntry *>(entry);
    const std::vector<FontEntry> &faces = table->faces;
    // The built-in comparison of pointers into different arrays has no specified result; std::less
    // orders them consistently.
    std::less<const FontEntry *> before;
    if (!faces.empty() && !before(e, faces.data()) && before(e, faces.data() + faces.size()))
        return table->face_records[(size_t)(e - faces.data())];
    return table->general_record;
}

void EngineFonts_SetPreparationHook(std::function<void()> hook) { preparation_hook = std::move(hook); }

const FontList *InitEngineFonts(const QString &preferred)
{
    // Without this a second call would add every face again, and the cache would keep fonts from
    // before.
    EngineFonts_Free();
    BuildFaceRegistry(&registry, EngineFonts_SystemFaces(), preferred);
    // A copy: the hook may set another one while it runs.
    if (std::function<void()> hook = preparation_hook)
        hook();
    // Built after the hook, so the table reflects the registry as it stands when the hook returns.
    EngineFontTable_Build(&font_table, &registry);
    return &font_table.list;
}

const FaceRegistry *EngineFonts_Registry() { return &registry; }

const EngineFontTable *EngineFonts_Table() { return &font_table; }

// Drops the table before the records its entries point to. Fonts handed out by GetCachedFont are
// deleted here, so no caller may keep one beyond this call.
void EngineFonts_Free()
{
    font_table.faces.clear();
    font_table.face_records.clear();
    font_table.general = FontEntry{};
    font_table.general_record = nullptr;
    font_table.list = FontList{};
    FaceRegistry_Free(&registry);
    if (font_cache) {
        for (auto &entry : *font_cache)
            delete entry.second;
        delete font_cache;
        font_cache = nullptr;
    }
}

// The cache owns the result. A failed allocation of the map or the font gives null and leaves
// nothing half entered.
HostFont *GetCachedFont(const HostLogFont &request)
{
    if (!font_cache)
        font_cache = new (std::nothrow) std::map<HostLogFont, HostFont *, LogFontLess>;
    if (!font_cache)
        return nullptr;
    auto it = font_cache->find(request);
    if (it != font_cache->end())
        return it->second;
    HostFont *made = new (std::nothrow) HostFont;
    if (!made)
        return nullptr;
    // Reads up to a zero unit, so the name in the request must be terminated within its 32 units.
    QString family = QString::fromUtf16(request.face_name);
    made->font = QFont(family);
    // Both signs give the same pixel size: -16 and 16 become 16. Zero keeps QFont's default size.
    if (request.height != 0)
        made->font.setPixelSize(request.height < 0 ? -request.height : request.height);
    // Only two weights come out: 700 and above is bold, 699 is normal.
    made->font.setWeight(request.weight >= 700 ? QFont::Bold : QFont::Normal);
    made->font.setItalic(request.italic != 0);
    made->font.setUnderline(request.underline != 0);
    made->font.setStrikeOut(request.strike_out != 0);
    // Whole-pixel glyph advances for measuring and drawing alike: lines are
    // fitted from the sum of their words' widths, and a run drawn in one
    // piece then ends exactly where that sum says. (Lighter hinting keeps
    // fractional advances, which rounding each word's width loses.)
    made->font.setHintingPreference(QFont::PreferFullHinting);
    made->serial = font_serial++;
    font_cache->emplace(request, made);
    return made;
}

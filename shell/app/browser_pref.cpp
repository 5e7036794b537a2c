// browser_pref.cpp: loading and saving the preference record.
#include "shell/app/browser_pref.h"

#include "port/folders.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"

#include <QLocale>
#include <cstring>

namespace {

const char kSection[] = "BrowserPref";

enum Kind { I, B, S };

// One row for each preference. Exactly one of the two member pointers is set, and the code tests
// it to tell numbers from texts.
struct PrefEntry {
    const char *name;
    Kind kind;
    int int_default;
    const char *text_default;   // null: computed
    bool saved;
    int CBrowserPref::*int_field;
    QString CBrowserPref::*text_field;
};

#define QV_PREF_ENTRY_I(name, value, saved) {#name, I, value, nullptr, saved, &CBrowserPref::name, nullptr},
#define QV_PREF_ENTRY_B(name, value, saved) {#name, B, value, nullptr, saved, &CBrowserPref::name, nullptr},
#define QV_PREF_ENTRY_S(name, value, saved) {#name, S, 0, value, saved, nullptr, &CBrowserPref::name},
// Pasting the kind onto the macro's name picks the row's form. The one name gives both the stored
// key and the member, so renaming a field also renames its key, and values stored under the old
// name are no longer found.
#define QV_PREF_ENTRY(name, kind, value, saved) QV_PREF_ENTRY_##kind(name, value, saved)
const PrefEntry kPrefs[] = {QV_BROWSER_PREFS(QV_PREF_ENTRY)};
#undef QV_PREF_ENTRY

// The user's primary language is Japanese.
bool japanese() { return QLocale().language() == QLocale::Japanese; }

// The data folder stands for the install folder.
QString install_folder() { return Port_DataFolder(); }

const PrefEntry *find(const char *name)
{
    for (const PrefEntry &e : kPrefs)
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

// The order must match user_agent_field and the defaults in LoadUserAgents, since all three are
// read with the same index, 0 to 6.
const char *const kUserAgentValues[7] = {"name", "UA", "AppCodeName", "AppName", "AppVersion", "Language",
                                         "Platform"};

QString *user_agent_field(CUserAgentEntry &e, int i)
{
    QString *fields[7] = {&e.name, &e.UA, &e.AppCodeName, &e.AppName, &e.AppVersion, &e.Language, &e.Platform};
    return fields[i];
}

}  // namespace

// The two names tested first override the table. A text preference or an unknown name gives 0.
int CBrowserPref::DefaultInt(const char *name)
{
    if (std::strcmp(name, "SavedArchLangset") == 0)
        return japanese() ? 1 : 0;
    if (std::strcmp(name, "WM5Menu") == 0)
        return 1;   // this platform counts as version 5 or later
    const PrefEntry *e = find(name);
    return e ? e->int_default : 0;
}

// A text in the table wins; the names below matter only for rows whose default is null. Some
// defaults are resource strings, so the resource variant must be set before Load.
QString CBrowserPref::DefaultText(const char *name)
{
    const PrefEntry *e = find(name);
    if (e && e->text_default)
        return QString::fromUtf8(e->text_default);
    QString n = QString::fromUtf8(name);
    if (n == "StartPageURL") {
        QString url = "file://" + install_folder() + (Resources_IsLargeScreen() ? "/top_VGA.html" : "/top.html");
        return url.replace('\\', '/');
    }
    if (n == "L2CacheDir")
        return install_folder() + "/cache";
    if (n == "UserMailCommandLine")
        return "xdg-email --cc \"%cc\" --bcc \"%bcc\" --subject \"%subject\" --body \"%body\" \"%to\"";
    if (n == "fUseFont")
        return Resources_String(japanese() ? 45042 : 45041);
    if (n == "AutoCruiseLocation")
        return Resources_String(45151);
    if (n == "AutoCruiseFolder")
        return Resources_String(45061);
    return QString();
}

// False for an unknown name or a text preference, and then *value is left untouched.
bool CBrowserPref::IntValue(const char *name, int *value) const
{
    const PrefEntry *e = find(name);
    if (!e || !e->int_field)
        return false;
    *value = this->*e->int_field;
    return true;
}

bool CBrowserPref::TextValue(const char *name, QString *value) const
{
    const PrefEntry *e = find(name);
    if (!e || !e->text_field)
        return false;
    *value = this->*e->text_field;
    return true;
}

CBrowserPref::CBrowserPref() { SetDefaults(); }

// Gives a blank record, not the table's defaults: those come in with Load. Only the fields set at
// the end start with something other than zero or empty.
void CBrowserPref::SetDefaults()
{
    for (const PrefEntry &e : kPrefs) {
        if (e.int_field)
            this->*e.int_field = 0;
        else
            (this->*e.text_field).clear();
    }
    UseProxy = 0;
    ProxyHost.clear();
    ProxyPort = 8080;
    WordWrap = Kinsoku = SetFocus = 1;
    AutoCrawlSaveFlag = 0x300000;
}

// Reads the table first, then applies the rules that override or derive fields, so the rules must
// stay after the loop. It may be called again, as InitInstance does.
void CBrowserPref::Load()
{
    for (const PrefEntry &e : kPrefs) {
        if (e.kind == S) {
            this->*e.text_field = GetProfileString(kSection, e.name, DefaultText(e.name));
        } else {
            int v = GetProfileInt(kSection, e.name, DefaultInt(e.name));
            this->*e.int_field = e.kind == B ? (v != 0) : v;
        }
        // The same key is read a second time with a fallback of its own, so a stored value reaches
        // both fields and 200 is used only when there is none.
        if (std::strcmp(e.name, "ImageDecodeMaxStay") == 0)
            ImageDecodeMaxStay2 = GetProfileInt(kSection, e.name, 200);
    }
    // The rules that follow loading.
    CSSInhibitDefault = 0;
    // All four are the opposite of UseCSS: with style sheets off, every source of them is
    // inhibited.
    CSSInhibitImport = CSSInhibitLink = CSSInhibitStyleAttr = CSSInhibitStyleTag = UseCSS ? 0 : 1;
    UseHTTP11 = 1;
    // The user's protocol switches are kept, limited to the protocols the
    // secure transport has. A store from before the switches worked holds
    // the old default whether or not anyone chose it, and SSL switches
    // that did nothing then: it gets the safe default, keeping only a TLS
    // 1.0 switch set apart from the old default.
    if (SSLVersionSafeDefault != 1) {
        // A store holding exactly the old default ends with no switches. Any other value keeps at
        // most its TLS 1.0 bit, and the mask below applies in both cases.
        SSLVersion = SSLVersion == PREF_SSL_OLD_DEFAULT ? 0 : SSLVersion & PREF_SSL_TLS10;
        SSLVersionSafeDefault = 1;
    }
    SSLVersion &= PREF_SSL_SWITCHES;
    SetFocus = fKeyMode != 0 ? 1 : 0;
    // Key mode 2 with the tab index enabled gives 3; key mode 1 with it enabled gives 1.
    TabOrder = (fKeyMode == 2 ? 2 : 0) + (EnableTabIndex ? 1 : 0);
    WindowInherit = 0;
    EnableExtApp = 1;
    if (L2CacheDir.isEmpty())
        L2CacheDir = DefaultText("L2CacheDir");
    // 0 and 2 to 15 pass unchanged; anything else becomes 1, so 16 and -3 both give 1.
    SavedArchCharset = SavedArchLangset == 0 || (SavedArchLangset >= 2 && SavedArchLangset <= 15) ? SavedArchLangset : 1;
    // These copies hold the values as of loading. A later change to the setting itself does not
    // reach them until the next Load.
    fSmartFrameOperationInEffect = fSmartFrameOperation;
    WM5MenuInEffect = WM5Menu;
    LoadUserAgents();
}

void CBrowserPref::Save()
{
    RegistryBatch batch;   // one transaction: a crash keeps the previous values
    for (const PrefEntry &e : kPrefs) {
        if (!e.saved)
            continue;
        if (e.kind == S)
            WriteProfileString(kSection, e.name, this->*e.text_field);
        else
            WriteProfileInt(kSection, e.name, this->*e.int_field);
    }
    // These five are written whatever their saved flag in the table says.
    WriteProfileInt(kSection, "L2CacheEntries", L2CacheEntries);
    WriteProfileInt(kSection, "UsePlugin", UsePlugin);
    WriteProfileInt(kSection, "PreliminaryStyle", PreliminaryStyle);
    WriteProfileInt(kSection, "ColumnRendering", ColumnRendering);
    WriteProfileInt(kSection, "FlexFrame", FlexFrame);
    SaveUserAgents();
    HKEY company = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt", &company) == ERROR_SUCCESS) {
        RegFlushKey(company);
        RegCloseKey(company);
    }
    batch.Commit();
}

void CBrowserPref::LoadUserAgents()
{
    // The index selects one of the eight sets: anything else (a stored
    // value out of range, or -1 for no selection) is set 0.
    UAIndex = GetProfileInt("UA", "UAIndex", 0);
    if (UAIndex < 0 || UAIndex > 7)
        UAIndex = 0;
    // Entry 0 is a filler: the name takes 45363 for set 0 and 45364 for the others. Field 2 of set
    // 3, for example, falls back to string 45366.
    const int defaults[7] = {0, 45080, 45366, 45365, 45367, 45278, 45279};
    for (int n = 0; n < 8; n++) {
        QString section = QString("UAData%1").arg(n);
        CUserAgentEntry &e = userAgents[n];
        for (int i = 0; i < 7; i++) {
            QString fallback = Resources_String(i == 0 ? (n == 0 ? 45363 : 45364) : defaults[i]);
            if (n == 0) {
                // Set 0 is built in: it always starts from the defaults,
                // whatever is stored. Loading writes nothing; Save stores it.
                *user_agent_field(e, i) = fallback;
            } else {
                *user_agent_field(e, i) = GetProfileString(section, kUserAgentValues[i], fallback);
            }
        }
        e.builtIn = n == 0;
    }
}

void CBrowserPref::SaveUserAgents()
{
    // Corrects the field itself as well, so memory and store agree on the selected set.
    if (UAIndex < 0 || UAIndex > 7)
        UAIndex = 0;
    WriteProfileInt("UA", "UAIndex", UAIndex);
    for (int n = 0; n < 8; n++)
        for (int i = 0; i < 7; i++)
            WriteProfileString(QString("UAData%1").arg(n), kUserAgentValues[i], *user_agent_field(userAgents[n], i));
}

QString CBrowserPref::GetPrefString(const QString &name, const QString &fallback) const
{
    // Reads the store and not the record, so a change that has not been saved is not seen here.
    return GetProfileString(kSection, name, fallback);
}

// "proxy:3128" gives port 3128, while "proxy" and "proxy:" both give 8080. "proxy:abc" gives 0,
// because strtol finds no digits.
void CBrowserPref::ParseProxyHostPort(const QString &text)
{
    qsizetype colon = text.indexOf(':');
    if (colon < 0) {
        ProxyHost = text;
        ProxyPort = 8080;
        return;
    }
    ProxyHost = text.left(colon);
    QString port = text.mid(colon + 1);
    if (port.isEmpty()) {
        ProxyPort = 8080;
        return;
    }
    // As wcstol in base 10: leading space, a sign, the digits that follow.
    QByteArray digits = port.toLatin1();
    ProxyPort = (int)std::strtol(digits.constData(), nullptr, 10);
}

// Index 0 is the largest size and 4 the smallest. A negative size means the current FontSize, and
// if that is negative too the middle index 2 is returned.
int CBrowserPref::FontSizeIndex(int size) const
{
    if (size < 0)
        size = FontSize;
    if (size < 0)
        return 2;
    // Half of c, rounded down, moved by the offset. With offset 0 the limits are 149, 115, 88 and
    // 68, so size 100 gives index 2; with offset 10 the first limit becomes 159.
    auto t = [this](int c) { return (2 * FontSizeOffset + c) / 2; };
    if (size >= t(299))
        return 0;
    if (size >= t(230))
        return 1;
    if (size >= t(177))
        return 2;
    if (size >= t(136))
        return 3;
    return 4;
}

void CBrowserPref::GetVirtualCanvasSize(int *width, int *height) const
{
    // Only these exact pairs count: 800 by 1024 is found, but 1024 by 800 gives -1 for both sides.
    const int pairs[4][2] = {{640, 640}, {800, 800}, {800, 1024}, {1024, 1024}};
    for (const auto &p : pairs)
        if (fVirtualSizeWidth == p[0] && fVirtualSizeHeight == p[1]) {
            *width = p[0];
            *height = p[1];
            return;
        }
    *width = *height = -1;
}

void CBrowserPref::LoadPlatePref()
{
    const char section[] = "PlatePref";
    // Starts from a fresh look, so nothing set by an earlier load remains. Each set flag marks
    // that the value with the same index was supplied.
    look = FormControlLook();
    UseSkin = GetProfileInt(section, "UseSkin", 1);
    FrameSelectType = GetProfileInt(section, "FrameSelectType", 0);
    int border_width = GetProfileInt(section, "FrameSelectBorderWidth", 0);
    int border_style = GetProfileInt(section, "FrameSelectBorderStyle", 131);
    FrameSelectNormalColor = GetProfileInt(section, "FrameSelectNormalColor", 65535);
    int focus_colour = GetProfileInt(section, "FrameSelectFocusColor", 0xFF0000);
    // A negative border width leaves the whole group unset, the style and focus colour included.
    if (border_width >= 0) {
        // Values 0 to 4 (value 0 is always 0, value 3 is never set).
        look.value[0] = 0, look.set[0] = 1;
        look.value[1] = border_width, look.set[1] = 1;
        look.value[2] = border_style, look.set[2] = 1;
        look.value[4] = focus_colour, look.set[4] = 1;
    }
    int bytes_limit = GetProfileInt(section, "TextControlBytesLimit", -1);
    int chars_limit = GetProfileInt(section, "TextControlCharsLimit", -1);
    // -1 and positive limits are taken; 0 or -2 leaves the entry unset. The character limit
    // follows the same rule.
    if (bytes_limit == -1 || bytes_limit > 0)
        look.value[5] = bytes_limit, look.set[5] = 1;
    if (chars_limit == -1 || chars_limit > 0)
        look.value[6] = chars_limit, look.set[6] = 1;
    look.value[7] = GetProfileInt(section, "ListControlSkipOptGroupLabel", 1), look.set[7] = 1;
    look.value[8] = GetProfileInt(section, "ListControlSkipDisabled", 1), look.set[8] = 1;
    look.value[9] = GetProfileInt(section, "ListControlTextFoldingLimit", -1), look.set[9] = 1;
    look.button_label = GetProfileString(section, "FileSelectControlButtonLabel", "");
    // Entry 10 is the text in button_label, so its flag is set without a number in value[10].
    look.set[10] = 1;
    look.value[11] = GetProfileInt(section, "PaneScrollBarWidth", 0), look.set[11] = 1;
    look.value[12] = GetProfileInt(section, "InsidePaneScrollBarWidth", Resources_IsLargeScreen() ? 20 : 10);
    look.set[12] = 1;
    DOVStyleFilePath = GetProfileString(section, "DOVStyleFilePath", "");
    OffScreenDrawText = GetProfileInt(section, "OffScreenDrawText", 1);
    look.value[13] = GetProfileInt(section, "OffScreenFontMinSize", -1), look.set[13] = 1;
}

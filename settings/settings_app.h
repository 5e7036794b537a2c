// settings_app.h: the settings program: its entry with one instance per
// program path, the application object with the preference record, the
// extension table and the plug-in list, the run of the sheet and what
// follows OK (associations, save, the notice to a running browser).
//
// The settings program has no main frame: its only window is the modal
// sheet. It reaches a running browser only over the instance channel of
// the browser program in its own folder, which accepts peers of the same
// user alone.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "port/instance_channel.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/file_associations.h"

class QWidget;
class CBrowserSettingSheet;

// Messages to the browser's main frame.
enum : uint32_t {
    UM_PREFERENCES_CHANGED = 0x8000 + 200,
    UM_CLEAR_BROWSER_DATA = 0x8000 + 201,
    UM_SHARE_CURRENT_URL = 0x8000 + 202,
    SETTINGS_CHANNEL_FOREGROUND = 0x0006,   // brings the receiver's window forward
};

// The flags word of UM_PREFERENCES_CHANGED.
enum : int {
    PREF_CHANGED_RESTART = 1,
    PREF_CHANGED_HELPER = 2,
    PREF_CHANGED_DISPLAY_ONLY_FIRST = 4,
    PREF_CHANGED_DISPLAY = 8,
};

enum : int {
    IDS_SETTINGS_TITLE = 131,
    IDS_MAIN_WINDOW_CLASS = 130,
    MESSAGE_TEXT_LIMIT = 240,
};

// The resource variant for a screen: VGA above 96 DPI on a screen that is
// not small, when that variant is there; else the normal one when it is
// there; None when neither is (the program then ends silently).
ResourceVariant Settings_ChooseResourceVariant(const ScreenMetrics &screen, bool vgaPresent, bool normalPresent);

// One plug-in of the settings program's list.
struct SettingsPluginEntry {
    QString name, description, fileOpenName, mimeType;
};

// A helper-application candidate.
struct HelperCandidate {
    QString extension, progId, description, applicationName;
};

// What the sheet's pages left for the flags word.
struct SheetFlags {
    bool restart[8] = {};   // per page, in page order (View and Dialog have none)
    bool helperFlag = false;
    bool displayChanged1 = false, displayChanged2 = false;
};
// The flags word from the pages' flags.
int Settings_FlagsWord(const SheetFlags &flags);

// How the program reaches the outside: every part may be replaced by a test.
struct SettingsServices {
    // The program's own path (its instance identity); empty: the running program's.
    QString programPath;
    // The browser program whose main frame gets the notices; empty: "QVBrowser" beside this program.
    QString browserPath;
    // Between two tries to reach the first instance; empty: one second.
    std::function<void()> waitBeforeRetry;
    // The associations store; unset: the registry store's classes root.
    AssociationStore associations;
    // Runs the sheet; empty: DoModal. Tests drive the sheet here.
    std::function<int(CBrowserSettingSheet &)> runSheet;
    // Called once the instance channel is open (tests wait for it).
    std::function<void()> channelOpen;
    // The resource variants present; empty: both are (the library is linked in).
    std::function<bool(ResourceVariant)> variantPresent;
};

class CBrowserSettingApp {
public:
    explicit CBrowserSettingApp(SettingsServices services = {});
    ~CBrowserSettingApp();
    CBrowserSettingApp(const CBrowserSettingApp &) = delete;
    CBrowserSettingApp &operator=(const CBrowserSettingApp &) = delete;

    // The one application of the process (null outside a run).
    static CBrowserSettingApp *Instance();

    // Resource variant, icon list, profile key, preferences, extension
    // table and plug-ins, then the sheet. Always false.
    bool InitInstance();
    int ExitInstance();
    bool InitFileTypes();
    // Shows the sheet modally and applies the result: the sheet's result.
    int RunSettingsSheet();
    // Raises the running sheet (a later start asked for it).
    void RaiseSheet();

    CBrowserPref m_pref;
    int m_displayChanged1 = 0;
    int m_displayChanged2 = 0;
    QStringList m_fileTypes;
    std::vector<SettingsPluginEntry> m_plugins;
    ResourceVariant m_resourceVariant = ResourceVariant::None;
    SettingsServices services;
    // The result of the last flags word sent (-1: none sent), for the log.
    int lastFlagsSent = -1;

private:
    CBrowserSettingSheet *sheet_ = nullptr;
    std::unique_ptr<InstanceServer> server_;
};

// The program's entry on an existing QApplication: one instance per
// program path; a later start asks the first to raise its sheet (three
// tries) and returns -1.
int SettingsWinMain(CBrowserSettingApp &app);

// The browser program's path: "QVBrowser" in the settings program's folder.
QString Settings_BrowserPath();
// Whether the browser's main frame answers on its channel.
bool FindRunningBrowser();
// Sends a message to the running browser; false when none answered.
bool Settings_SendToBrowser(uint32_t number, int64_t first, int64_t *reply = nullptr);

// Makes the browser program the handler of its types (register) or
// restores the previous handlers.
bool Settings_RegisterFileAssociations(const AssociationStore &store, bool registerThem);

// The message box over the active window (none: no owner); the text is
// cut to its first 240 characters. The pressed button (1 OK, 2 Cancel).
using SettingsMessageBoxFn = std::function<int(QWidget *owner, const QString &text, const QString &caption, int style)>;
void Settings_SetMessageBox(SettingsMessageBoxFn box);
int Settings_ShowMessageBox(const QString &text, const QString &caption, int style);
// The text as the message box shows it.
QString Settings_MessageText(const QString &text);
// Loads both strings and shows them.
int ConfirmByResource(int textId, int captionId, int style);

// Raises (show) or lowers the input panel: raising only when fSoftkey is
// on and the panel is down; lowering whenever it is up.
void Settings_ShowInputPanel(bool show);

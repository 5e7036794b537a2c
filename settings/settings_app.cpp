// settings_app.cpp: the settings program's entry, application and sheet run.
#include "settings/settings_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

#include "port/folders.h"
#include "port/profile.h"
#include "settings/helper_candidates.h"
#include "settings/settings_sheet.h"
#include "shell/app/association_store.h"
#include "shell/features/dir_tree.h"
#include "shell/host/input_panel.h"
#include "shell/host/mime_table.h"

namespace {

// Runs the settings program from start to end. SettingsWinMain takes the instance lock or hands
// over to the instance that holds it; InitInstance then prepares resources, preferences and file
// types and runs the sheet, and ExitInstance undoes the resource setup. RunSettingsSheet saves the
// preferences, packs what changed into one word and sends it to a running browser. The pages and
// free functions reach the application through this pointer, which the constructor sets and the
// destructor clears.
CBrowserSettingApp *g_app = nullptr;
// When set, it replaces the Qt box for all messages shown through Settings_ShowMessageBox.
SettingsMessageBoxFn g_message_box;


int default_message_box(QWidget *owner, const QString &text, const QString &caption, int style)
{
    // The style packs three choices: 0x121 gives the question icon, an added Cancel button, and
    // Cancel as the default.
    QMessageBox::Icon icon = (style & 0xF0) == 0x10   ? QMessageBox::Critical
                             : (style & 0xF0) == 0x20 ? QMessageBox::Question
                             : (style & 0xF0) == 0x30 ? QMessageBox::Warning
                             : (style & 0xF0) == 0x40 ? QMessageBox::Information
                                                      : QMessageBox::NoIcon;
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, owner);
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    QPushButton *cancel = (style & 0xF) == 1 ? box.addButton(QMessageBox::Cancel) : nullptr;
    // The default bit counts only when there is a Cancel button; otherwise OK stays the default.
    box.setDefaultButton((style & 0x100) && cancel ? cancel : ok);
    box.exec();
    return box.clickedButton() == ok ? 1 : 2;
}

}  // namespace

// Vga needs both a screen that wants it and its resources, and falls back to Normal. There is no
// fallback the other way: if the screen does not want Vga and Normal is absent, the result is None
// and InitInstance stops.
ResourceVariant Settings_ChooseResourceVariant(const ScreenMetrics &screen, bool vgaPresent, bool normalPresent)
{
    if (Resources_WantsVga(screen.width, screen.height, screen.dpi) && vgaPresent)
        return ResourceVariant::Vga;
    return normalPresent ? ResourceVariant::Normal : ResourceVariant::None;
}

int Settings_FlagsWord(const SheetFlags &flags)
{
    int word = 0;
    // Pages share one restart bit, and a page whose info lacks hasRestartFlag is ignored even if
    // its m_restart was set.
    for (int i = 0; i < SETTINGS_PAGE_COUNT; i++)
        if (flags.restart[i] && Settings_PageInfo(i).hasRestartFlag)
            word |= PREF_CHANGED_RESTART;
    if (flags.helperFlag)
        word |= PREF_CHANGED_HELPER;
    // The two display bits exclude each other: the first flag alone gives
    // PREF_CHANGED_DISPLAY_ONLY_FIRST, and once the second is set only PREF_CHANGED_DISPLAY is
    // reported.
    if (flags.displayChanged1 && !flags.displayChanged2)
        word |= PREF_CHANGED_DISPLAY_ONLY_FIRST;
    if (flags.displayChanged2)
        word |= PREF_CHANGED_DISPLAY;
    return word;
}

// ---------------------------------------------------------------- messages

void Settings_SetMessageBox(SettingsMessageBoxFn box) { g_message_box = std::move(box); }

QString Settings_MessageText(const QString &text)
{
    return text.size() >= MESSAGE_TEXT_LIMIT ? text.left(MESSAGE_TEXT_LIMIT) : text;
}

int Settings_ShowMessageBox(const QString &text, const QString &caption, int style)
{
    QWidget *owner = QApplication::activeWindow();
    const QString shown = Settings_MessageText(text);
    return g_message_box ? g_message_box(owner, shown, caption, style)
                         : default_message_box(owner, shown, caption, style);
}

int ConfirmByResource(int textId, int captionId, int style)
{
    return Settings_ShowMessageBox(Resources_String(textId), Resources_String(captionId), style);
}

void Settings_ShowInputPanel(bool show) { ShowInputPanel(show ? 1 : 0); }

// ---------------------------------------------------------------- the browser

QString Settings_BrowserPath()
{
    // A path given in the services wins over the program folder. The same path names the browser's
    // socket and goes into the file associations, so both follow it.
    if (g_app && !g_app->services.browserPath.isEmpty())
        return g_app->services.browserPath;
    return QDir(Port_ProgramFolder()).filePath(QStringLiteral("QVBrowser"));
}

bool FindRunningBrowser()
{
    // The browser opens its channel once its main frame exists.
    const QString socket_path = Port_InstanceSocketPath(Settings_BrowserPath());
    if (socket_path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    // Only probes for a listener: it blocks for up to a second, and the abort drops the connection
    // without sending a message.
    const bool found = socket.waitForConnected(1000);
    socket.abort();
    return found;
}

bool Settings_SendToBrowser(uint32_t number, int64_t first, int64_t *reply)
{
    return Port_SendToInstance(Settings_BrowserPath(), {number, first, 0, {}}, reply, 1);
}

bool Settings_RegisterFileAssociations(const AssociationStore &store, bool registerThem)
{
    // The icons and commands name the browser program, not this one.
    return RegisterFileAssociations(store, Settings_BrowserPath(), registerThem);
}

// ---------------------------------------------------------------- application

CBrowserSettingApp::CBrowserSettingApp(SettingsServices s) : services(std::move(s))
{
    // This one member stands for the whole store: if it is empty, the complete store is replaced
    // by the registry one, including any other members the caller filled in.
    if (!services.associations.protocol_backup_exists)
        services.associations = AssociationStore_Registry();
    // The first object stays the instance; a later one neither replaces it nor clears it when
    // destroyed.
    if (!g_app)
        g_app = this;
}

CBrowserSettingApp::~CBrowserSettingApp()
{
    if (g_app == this)
        g_app = nullptr;
}

CBrowserSettingApp *CBrowserSettingApp::Instance() { return g_app; }

// Returns false on every path, also after a normal run, because the sheet has already finished by
// then. The caller goes on to ExitInstance either way.
bool CBrowserSettingApp::InitInstance()
{
    // With no test supplied, both variants count as present.
    auto present = [this](ResourceVariant v) { return services.variantPresent ? services.variantPresent(v) : true; };
    m_resourceVariant =
        Settings_ChooseResourceVariant(Resources_Screen(), present(ResourceVariant::Vga), present(ResourceVariant::Normal));
    if (m_resourceVariant == ResourceVariant::None)
        return false;
    Resources_SetVariant(m_resourceVariant);
    CShellImageList::Create();
    if (!CShellImageList::Instance())
        return false;
    Profile_SetRegistryKey(QStringLiteral("Brenholt"), QStringLiteral("QVB35"));
    m_pref.Load();
    InitFileTypes();
    RunSettingsSheet();
    return false;
}

int CBrowserSettingApp::ExitInstance()
{
    // Also runs after a start that failed early, so the variant is reset only if one was chosen.
    // Setting the member to None makes a second call skip this step.
    if (m_resourceVariant != ResourceVariant::None) {
        Resources_SetVariant(ResourceVariant::None);
        m_resourceVariant = ResourceVariant::None;
    }
    CShellImageList::Destroy();
    return 0;
}

bool CBrowserSettingApp::InitFileTypes()
{
    // Both lists are emptied first, so calling this again rebuilds them instead of adding
    // duplicates.
    m_fileTypes.clear();
    BuildHostMimeTable(&m_fileTypes);
    m_plugins.clear();
    ScanPlugins(&m_plugins);
    return true;
}

void CBrowserSettingApp::RaiseSheet()
{
    std::fprintf(stderr, "QVSetting: a later start raised the sheet\n");
    // Null before the sheet is built and after it has run, when a request from a later start has
    // no window to raise.
    if (sheet_) {
        sheet_->showNormal();
        sheet_->raise();
        sheet_->activateWindow();
    }
}

int CBrowserSettingApp::RunSettingsSheet()
{
    // Kept from before the sheet runs, so that the associations are rewritten only when the
    // setting was really switched.
    const int wasDefault = m_pref.UseQuorvelDefault;
    m_displayChanged1 = m_displayChanged2 = 0;
    // Stays -1 unless the change word reaches the browser, which tells "nothing sent" apart from a
    // sent word of 0.
    lastFlagsSent = -1;
    // The panel may be raised only when the person asked for it.
    InputPanel_SetAllowed(m_pref.fSoftkey != 0);
    Settings_ShowInputPanel(false);
    int result;
    SheetFlags flags;
    {
        CBrowserSettingSheet sheet;
        sheet_ = &sheet;
        // Made once and kept by the application, so it can outlive this sheet. That is why its
        // handler goes through RaiseSheet and sheet_ instead of capturing the local sheet.
        if (!server_) {
            // Later starts find this instance once its window exists.
            server_ = std::make_unique<InstanceServer>([this](const ChannelMessage &message) -> int64_t {
                if (message.number != SETTINGS_CHANNEL_FOREGROUND)
                    return 0;
                RaiseSheet();
                return 1;
            });
            const QString path =
                services.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : services.programPath;
            // Must be the same path SettingsWinMain uses for the lock and the raise request, or a
            // later start would not find this instance.
            server_->Open(path);
            if (services.channelOpen)
                services.channelOpen();
        }
        result = services.runSheet ? services.runSheet(sheet) : sheet.DoModal();
        // The page flags live in the sheet and have to be copied before the block ends and
        // destroys it.
        for (int i = 0; i < SETTINGS_PAGE_COUNT; i++)
            flags.restart[i] = sheet.OptionPage(i)->m_restart != 0;
        flags.helperFlag = sheet.m_helperFlag != 0;
        // Cleared while the sheet still exists, so the pointer never refers to a destroyed window.
        sheet_ = nullptr;
    }
    // Cancel leaves before the associations, the save and the message to the browser.
    if (result == KIT_IDCANCEL)
        return result;
    if ((m_pref.UseQuorvelDefault != 0) != (wasDefault != 0))
        Settings_RegisterFileAssociations(services.associations, m_pref.UseQuorvelDefault != 0);
    // Saved before the browser is told, so the stored values are already new when the message
    // arrives.
    m_pref.Save();
    flags.displayChanged1 = m_displayChanged1 != 0;
    flags.displayChanged2 = m_displayChanged2 != 0;
    const int word = Settings_FlagsWord(flags);
    if (FindRunningBrowser()) {
        Settings_SendToBrowser(SETTINGS_CHANNEL_FOREGROUND, 0);
        // The word is sent even when it is 0.
        if (Settings_SendToBrowser(UM_PREFERENCES_CHANGED, word))
            lastFlagsSent = word;
    }
    return result;
}

int SettingsWinMain(CBrowserSettingApp &app)
{
    const QString path =
        app.services.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : app.services.programPath;
    // A later start does no setup of its own, so it returns without calling ExitInstance.
    if (!Port_TakeInstanceLock(path)) {
        // Another instance runs: ask it to raise its sheet and end.
        Port_SendToInstance(path, {SETTINGS_CHANNEL_FOREGROUND, 0, 0, {}}, nullptr, 3, app.services.waitBeforeRetry);
        return -1;
    }
    if (!app.InitInstance())
        return app.ExitInstance();
    return app.ExitInstance();
}

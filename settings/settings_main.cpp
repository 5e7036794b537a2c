// settings_main.cpp: the QVSetting program.
#include <QApplication>

#include "settings/settings_app.h"
#include "settings/settings_choosers.h"

// Installs the chooser variants before the settings run starts; that run's result becomes the exit
// status.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    Settings_InstallChooserVariants();
    CBrowserSettingApp app;
    return SettingsWinMain(app);
}

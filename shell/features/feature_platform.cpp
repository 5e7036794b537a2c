// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include "shell/features/external_apps.h"

int ConnectDialog_Run(int mode)
{
    CConnectDialog dialog(mode);
    return dialog.DoModal();
}

void CFeaturePlatform::ShellOpen(const QString &url) { ::ShellOpen(url); }

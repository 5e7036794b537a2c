// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include "shell/app/main_frame.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/external_apps.h"
#include "shell/features/open_item_sheets.h"
#include "shell/features/save_to_folder_dialog.h"

int ConnectDialog_Run(int mode)
{
    CConnectDialog dialog(mode);
    return dialog.DoModal();
}

void CFeaturePlatform::ShellOpen(const QString &url) { ::ShellOpen(url); }

CProgramFeatures::CProgramFeatures(CMainFrame *frame, CConnectionManager *manager, ConnectDialogRunner dialog)
    : CFrameFeatures(frame), frame_(frame), connection_(manager, std::move(dialog))
{
}

CProgramFeatures::~CProgramFeatures()
{
    if (OpenItem_Context().site && OpenItem_Context().pref == frame_->Pref())
        OpenItem_BindFrame(nullptr);
}

void CProgramFeatures::ShowOpenItemSheet(int page)
{
    OpenItem_BindFrame(frame_);
    ::ShowOpenItemSheet(page);
}

void CProgramFeatures::SaveToFolderDialog(const QString &image_url)
{
    CSaveToFolderFeatures(frame_->Documents()).SaveToFolderDialog(image_url);
}

bool CProgramFeatures::ReadInternetShortcut(const QString &path, QString *url) { return ::ReadInternetShortcut(path, url); }

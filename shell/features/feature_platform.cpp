// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include "shell/app/main_frame.h"
#include "shell/features/cert_dialogs.h"
#include "shell/features/certificates.h"
#include "shell/features/external_apps.h"
#include "shell/features/save_to_folder_dialog.h"

int ConnectDialog_Run(int mode)
{
    CConnectDialog dialog(mode);
    return dialog.DoModal();
}

void CFeaturePlatform::ShellOpen(const QString &url) { ::ShellOpen(url); }

int CFeaturePlatform::ChooseClientCertificate(const CertListSet *offered, int *selection)
{
    CCertificateChoiceDialog dialog(offered);
    int result = RunListDialog(&dialog);
    *selection = result == KIT_IDOK ? dialog.chosen : -1;
    if (CMainFrame *frame = CMainFrame::Main())
        frame->LeaveFullScreen();
    return result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
}

CProgramFeatures::CProgramFeatures(CMainFrame *frame, CConnectionManager *manager, ConnectDialogRunner dialog)
    : CFrameFeatures(frame), frame_(frame), connection_(manager, std::move(dialog))
{
}

void CProgramFeatures::SaveToFolderDialog(const QString &image_url)
{
    CSaveToFolderFeatures(frame_->Documents()).SaveToFolderDialog(image_url);
}

void CProgramFeatures::ShowCertificateDialog(CertList *chain)
{
    if (!chain)
        return;
    CCertificateDetailDialog dialog(nullptr, chain);
    ::ShowCertificateDialog(&dialog);
}

void CProgramFeatures::ShowSecurityPage() { ::ShowSecurityPage(frame_->Pref()); }

void CProgramFeatures::RunCertImport(const QString &path)
{
    CCertImportDialog dialog(path, true);
    dialog.DoModal();
}

// browser_pref_host.cpp: the engine host's reads of the preference record
// (HostPrefs), each value by its name, and its one write, the scroll step.
#include "shell/app/browser_pref_host.h"

#include "shell/app/browser_pref.h"

namespace {

// Gives the engine host a table of three plain callbacks over one CBrowserPref: read a number,
// read a text, write the scroll step. The host sees the record as an untyped pointer, which each
// callback casts back, so the pointer paired with them must be a CBrowserPref. Reads go to the
// live record, so a changed preference is seen at the next call.
int pref_number(void *prefs, HostPref which)
{
    const CBrowserPref *p = (const CBrowserPref *)prefs;
    switch (which) {
    case HostPref::TankMainTankKB: return p->TankMainTankKB;
    case HostPref::EngineMemoryLimitKB: return p->EngineMemoryLimitKB;
    case HostPref::HandheldMemoryLimit: return p->HandheldMemoryLimit;
    case HostPref::MemoryFlag: return p->MemoryFlag;
    case HostPref::MemoryMinGrowthKB: return p->MemoryMinGrowthKB;
    case HostPref::MemoryBudgetKB: return p->MemoryBudgetKB;
    case HostPref::EnableHeapUsage: return p->EnableHeapUsage;
    case HostPref::fSoftkey: return p->fSoftkey;
    case HostPref::VisitEntries: return p->VisitEntries;
    case HostPref::UseWML: return p->UseWML;
    case HostPref::fSmartFrameOperation: return p->fSmartFrameOperation;
    case HostPref::ScrollMoveAmountPercentage: return p->ScrollMoveAmountPercentage;
    case HostPref::UseClearTypeFont: return p->UseClearTypeFont;
    case HostPref::BackGroundNewTab: return p->BackGroundNewTab;
    case HostPref::ConfirmAtOpen: return p->ConfirmAtOpen;
    case HostPref::ConfirmAtOpenByScript: return p->ConfirmAtOpenByScript;
    case HostPref::ConfirmAtProtocolChange: return p->ConfirmAtProtocolChange;
    case HostPref::ConfirmAtMailOpen: return p->ConfirmAtMailOpen;
    case HostPref::UseMailto: return p->UseMailto;
    case HostPref::UseUserMail: return p->UseUserMail;
    case HostPref::UsePhoneto: return p->UsePhoneto;
    case HostPref::fUnwantedPopup: return p->fUnwantedPopup;
    case HostPref::DoAutoDialup: return p->DoAutoDialup;
    case HostPref::DialogOnDial: return p->DialogOnDial;
    case HostPref::fFwdBackByRightLeft: return p->fFwdBackByRightLeft;
    case HostPref::fKeyMode: return p->fKeyMode;
    case HostPref::FitIntoPane: return p->FitIntoPane;
    case HostPref::TableLayout: return p->TableLayout;
    case HostPref::FontSize: return p->FontSize;
    case HostPref::fZoomPercentage: return p->fZoomPercentage;
    case HostPref::PreliminaryStyle: return p->PreliminaryStyle;
    case HostPref::FlexFrame: return p->FlexFrame;
    case HostPref::ColumnRendering: return p->ColumnRendering;
    }
    // Reached for a value that matches no case. The switch has no default, so a compiler that
    // checks enum switches can report a HostPref added without its case here.
    return 0;
}

// Returns the text by value, so the caller holds its own QString whatever later happens to the
// record; a value without a case gives an empty one.
QString pref_text(void *prefs, HostPrefText which)
{
    const CBrowserPref *p = (const CBrowserPref *)prefs;
    switch (which) {
    case HostPrefText::fUseFont: return p->fUseFont;
    case HostPrefText::UserMailCommandLine: return p->UserMailCommandLine;
    }
    return QString();
}

// Keeps the two scroll fields equal: after a call with 50 both hold 50, and pref_number answers 50
// for ScrollMoveAmountPercentage.
void set_scroll_step(void *prefs, int percent)
{
    CBrowserPref *p = (CBrowserPref *)prefs;
    p->ScrollMoveAmountPercentage = p->ScrollMoveAmountPercentage2 = percent;
}

}  // namespace

// Stores the pointer, not a copy of the record. The braces fill HostPrefs by position, so this
// order must follow its fields.
HostPrefs Pref_HostPrefs(CBrowserPref *pref) { return HostPrefs{pref, pref_number, pref_text, set_scroll_step}; }

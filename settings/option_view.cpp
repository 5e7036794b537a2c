// option_view.cpp: the View and page-contents pages.
#include "settings/option_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "resources/resources.h"
#include "settings/settings_app.h"
#include "settings/settings_choosers.h"
#include "shell/app/browser_pref.h"

namespace {

// Moves the settings of the View and page-contents pages between their controls and the preference
// record. The View page works through list indexes: the tables here give the value behind each
// index, so their order must match the strings that LoadControls adds. The contents page works
// through check boxes and notes what its save changed, either through the application's two
// display flags or through m_restart for the user style sheet. While that page is open, its
// commands only adjust the controls; the record is written by SaveControls.
const int kZoom[] = {125, 100, 75, 50, 25};
// Indexed by the text size list. The save adds FontSizeOffset, so with an offset of 10, index 1
// stores 140.
const int kTextSteps[] = {169, 130, 100, 77, 59};
// Width and height pairs in the order of the virtual size list; the pair at index 0 also serves,
// on load, for sizes the list does not have.
const int kVirtual[][2] = {{-1, -1}, {640, 640}, {800, 800}, {800, 1024}, {1024, 1024}};

QComboBox *list(QWidget *page, int id) { return Kit_ItemAs<QComboBox>(page, id); }

void fill(QWidget *page, int id, std::initializer_list<int> strings)
{
    if (QComboBox *box = list(page, id)) {
        box->clear();
        for (int s : strings)
            box->addItem(Resources_String(s));
    }
}

// The selected index, -1 when none (or no list).
int selected(QWidget *page, int id)
{
    QComboBox *box = list(page, id);
    return box ? box->currentIndex() : -1;
}

// Unlike a bare setCurrentIndex, this turns an index past the end into no selection, so a stray
// value in the record shows an empty box.
void select(QWidget *page, int id, int index)
{
    if (QComboBox *box = list(page, id))
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

QCheckBox *check(QWidget *page, int id) { return Kit_ItemAs<QCheckBox>(page, id); }

void set_check(QWidget *page, int id, bool on)
{
    if (QCheckBox *box = check(page, id))
        box->setChecked(on);
}

// Sets both flags together, which Settings_FlagsWord reports as PREF_CHANGED_DISPLAY alone.
// Without an application object the change goes unrecorded.
void set_display_changed()
{
    if (CBrowserSettingApp *app = CBrowserSettingApp::Instance())
        app->m_displayChanged1 = app->m_displayChanged2 = 1;
}

// Asks Qt's default locale, not the language set chosen on the View page.
bool japanese() { return QLocale().language() == QLocale::Japanese; }

}  // namespace

// ---------------------------------------------------------------- view

void CBrowserOptionView::LoadControls(CBrowserPref &pref)
{
    fill(this, IDC_VIEW_BROWSING_MODE, {45309, 45310, 45312, 45311});
    select(this, IDC_VIEW_BROWSING_MODE, pref.BrowsingMode);

    fill(this, IDC_VIEW_TABLE_LAYOUT, {45306, 45307, 45308});
    // One list stands for two fields: index 0 is layout 0 without fitting, index 1 is layout 0
    // with fitting, and index 2 is layout 2. SaveControls holds the reverse mapping, so change
    // both together.
    int layout = 0;
    if (pref.TableLayout == 0)
        layout = pref.FitIntoPane != 0 ? 1 : 0;
    else if (pref.TableLayout == 2) {
        layout = 2;
        // This changes the record during loading, before anything is saved.
        if (pref.FitIntoPane == 0)
            pref.FitIntoPane = 1;   // bands always fit the pane
    }
    select(this, IDC_VIEW_TABLE_LAYOUT, layout);

    fill(this, IDC_VIEW_ZOOM, {45355, 45250, 45251, 45252, 45253});
    // Starts at the index of 100, which stays selected when the stored percentage is not in kZoom;
    // a stored 50 ends at index 3.
    int zoom = 1;
    for (int i = 0; i < 5; i++)
        if (kZoom[i] == pref.fZoomPercentage)
            zoom = i;
    select(this, IDC_VIEW_ZOOM, zoom);

    fill(this, IDC_VIEW_TEXT_SIZE, {45271, 45272, 45273, 45274, 45275});
    select(this, IDC_VIEW_TEXT_SIZE, pref.FontSizeIndex(pref.FontSize));

    if (QComboBox *box = list(this, IDC_VIEW_VIRTUAL_SIZE)) {
        box->clear();
        box->addItems({Resources_String(45434), "640x640", "800x800", "800x1024", "1024x1024"});
    }
    // Both sides must match: 800 by 1024 gives index 3, while 800 by 800 gives 2. The loop starts
    // at 1 because index 0 is already the fallback.
    int size = 0;
    for (int i = 1; i < 5; i++)
        if (kVirtual[i][0] == pref.fVirtualSizeWidth && kVirtual[i][1] == pref.fVirtualSizeHeight)
            size = i;
    select(this, IDC_VIEW_VIRTUAL_SIZE, size);

    if (QComboBox *box = list(this, IDC_VIEW_LANGSET)) {
        box->clear();
        // Relies on the language set names having consecutive string ids, so the list index is the
        // offset from the first id and is stored as it is.
        for (int i = 0; i < VIEW_LANGSET_COUNT; i++)
            box->addItem(Resources_String(IDS_VIEW_LANGSET_FIRST + i));
    }
    select(this, IDC_VIEW_LANGSET, pref.SavedArchLangset);
}

void CBrowserOptionView::SaveControls(CBrowserPref &pref)
{
    // No selection keeps the record's mode.
    const int mode = selected(this, IDC_VIEW_BROWSING_MODE);
    if (mode >= 0 && mode != pref.BrowsingMode)
        pref.BrowsingMode = mode;

    switch (selected(this, IDC_VIEW_TABLE_LAYOUT)) {
    case 1:
        pref.TableLayout = 0, pref.FitIntoPane = 1;
        break;
    case 2:
        pref.TableLayout = 2, pref.FitIntoPane = 1;
        break;
    // Takes index 0 as well as no selection.
    default:
        pref.TableLayout = 0, pref.FitIntoPane = 0;
        break;
    }

    const int zoomIndex = selected(this, IDC_VIEW_ZOOM);
    const int zoom = zoomIndex >= 0 && zoomIndex < 5 ? kZoom[zoomIndex] : 100;
    if (zoom != pref.fZoomPercentage)
        pref.fZoomPercentage = zoom;

    const int step = selected(this, IDC_VIEW_TEXT_SIZE);
    // The offset is added here because FontSize holds the sum; a missing selection counts as step
    // 100.
    pref.FontSize = pref.FontSizeOffset + (step >= 0 && step < 5 ? kTextSteps[step] : 100);

    const int size = selected(this, IDC_VIEW_VIRTUAL_SIZE);
    if (size >= 0 && size < 5) {
        pref.fVirtualSizeWidth = kVirtual[size][0];
        pref.fVirtualSizeHeight = kVirtual[size][1];
    } else {
        pref.fVirtualSizeWidth = 800;
        pref.fVirtualSizeHeight = 600;
    }

    const int langset = selected(this, IDC_VIEW_LANGSET);
    if (langset >= 0)
        pref.SavedArchLangset = langset;
}

// ---------------------------------------------------------------- page contents

void CBrowserOptionViewContents::LoadControls(CBrowserPref &pref)
{
    set_check(this, IDC_CONTENTS_IMAGES, pref.DisplayImage != 0);
    // Animation shows as off while images are off, whatever the record says, and its box is greyed
    // to match.
    set_check(this, IDC_CONTENTS_ANIMATE, pref.DisplayImage != 0 && pref.AnimateImage != 0);
    if (QCheckBox *box = check(this, IDC_CONTENTS_ANIMATE))
        box->setEnabled(pref.DisplayImage != 0);
    set_check(this, IDC_CONTENTS_TABLES, pref.DisplayTable != 0);
    // The record holds the opposite of the box: a ticked box means ScriptInhibitExecute is 0.
    set_check(this, IDC_CONTENTS_SCRIPTS, pref.ScriptInhibitExecute == 0);
    set_check(this, IDC_CONTENTS_CSS, pref.UseCSS != 0);
    set_check(this, IDC_CONTENTS_WORD_WRAP, pref.WordWrap != 0);
    // Elsewhere the box keeps the state it was built with, since the save ignores it there.
    if (japanese())
        set_check(this, IDC_CONTENTS_KINSOKU, pref.Kinsoku != 0);
    set_check(this, IDC_CONTENTS_USER_STYLE, pref.UseCSSUserStyle != 0);
    if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_CONTENTS_USER_STYLE_PATH)) {
        edit->setText(pref.CSSUserStylePath);
        edit->setEnabled(pref.UseCSSUserStyle != 0);
    }
    if (QWidget *browse = Kit_Item(this, IDC_CONTENTS_USER_STYLE_BROWSE))
        browse->setEnabled(pref.UseCSSUserStyle != 0);
}

void CBrowserOptionViewContents::SaveControls(CBrowserPref &pref)
{
    // Compares on and off, not raw numbers: a stored 2 with a ticked box is left at 2 and marks no
    // display change. With inverted set, a ticked box gives 0 and a clear one 1.
    auto take = [this](int id, int &value, bool inverted = false) {
        QCheckBox *box = check(this, id);
        if (!box)
            return;
        const int now = box->isChecked() != inverted ? 1 : 0;
        if ((value != 0) != (now != 0)) {
            value = now;
            set_display_changed();
        }
    };
    take(IDC_CONTENTS_IMAGES, pref.DisplayImage);
    take(IDC_CONTENTS_ANIMATE, pref.AnimateImage);
    take(IDC_CONTENTS_TABLES, pref.DisplayTable);
    take(IDC_CONTENTS_SCRIPTS, pref.ScriptInhibitExecute, true);
    if (QCheckBox *box = check(this, IDC_CONTENTS_CSS)) {
        const int css = box->isChecked() ? 1 : 0;
        const int inhibit = css ? 0 : 1;
        // The four inhibit fields are rewritten on each save as the opposite of the box, but only
        // a change of UseCSS marks the display. The test must come before UseCSS is assigned
        // below.
        pref.CSSInhibitImport = pref.CSSInhibitLink = pref.CSSInhibitStyleAttr = pref.CSSInhibitStyleTag = inhibit;
        if ((pref.UseCSS != 0) != (css != 0))
            set_display_changed();
        pref.UseCSS = css;
    }
    take(IDC_CONTENTS_WORD_WRAP, pref.WordWrap);
    QCheckBox *kinsoku = check(this, IDC_CONTENTS_KINSOKU);
    if (japanese() && kinsoku) {
        take(IDC_CONTENTS_KINSOKU, pref.Kinsoku);
    } else if (pref.Kinsoku != 0) {
        pref.Kinsoku = 0;   // line-breaking rules apply to Japanese text only
        set_display_changed();
    }
    QCheckBox *user = check(this, IDC_CONTENTS_USER_STYLE);
    auto *path = Kit_ItemAs<QLineEdit>(this, IDC_CONTENTS_USER_STYLE_PATH);
    if (user && path) {
        const int on = user->isChecked() ? 1 : 0;
        // Compared before the fields are overwritten. A new path asks for a restart even when the
        // box is clear.
        if ((on != 0) != (pref.UseCSSUserStyle != 0) || path->text() != pref.CSSUserStylePath)
            m_restart = 1;
        pref.UseCSSUserStyle = on;
        pref.CSSUserStylePath = path->text();
        // CSSUserStylePath keeps the typed path while the box is off, so it is there when the box
        // is ticked again; CSSDefaultPath is emptied instead.
        pref.CSSDefaultPath = on ? path->text() : QString();
    }
}

bool CBrowserOptionViewContents::event(QEvent *e)
{
    // The type test has to come first, as the static_cast checks nothing itself. A command event
    // ends here even if OnPageCommand does not know the command.
    if (e->type() == KitCommandEvent::EventType()) {
        OnPageCommand(static_cast<KitCommandEvent *>(e)->Command());
        return true;
    }
    return COptionPageAt<2>::event(e);
}

bool CBrowserOptionViewContents::OnPageCommand(int command)
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    switch (command) {
    case IDC_CONTENTS_IMAGES: {
        const bool images = check(this, IDC_CONTENTS_IMAGES) && check(this, IDC_CONTENTS_IMAGES)->isChecked();
        if (QCheckBox *animate = check(this, IDC_CONTENTS_ANIMATE)) {
            animate->setEnabled(images);
            // Turning images back on brings back the animation setting from the application's
            // record, not the tick the box had before images were turned off.
            animate->setChecked(images && app && app->m_pref.AnimateImage != 0);
        }
        return true;
    }
    case IDC_CONTENTS_USER_STYLE: {
        const bool on = check(this, IDC_CONTENTS_USER_STYLE) && check(this, IDC_CONTENTS_USER_STYLE)->isChecked();
        for (int id : {(int)IDC_CONTENTS_USER_STYLE_PATH, (int)IDC_CONTENTS_USER_STYLE_BROWSE})
            if (QWidget *w = Kit_Item(this, id))
                w->setEnabled(on);
        return true;
    }
    case IDC_CONTENTS_USER_STYLE_BROWSE:
        if (auto *path = Kit_ItemAs<QLineEdit>(this, IDC_CONTENTS_USER_STYLE_PATH)) {
            // An empty result leaves the path as it was. A chosen file goes into the edit only and
            // reaches the record at the save.
            const QString chosen = Settings_BrowseStyleSheet(path->text(), "*.css", this);
            if (!chosen.isEmpty())
                path->setText(chosen);
        }
        return true;
    default:
        return false;
    }
}

// resources.cpp: the string table and the screen metrics.
#include "resources/resources.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <mutex>

namespace {

struct StringEntry {
    int id;
    const char *normal;
    const char *vga;   // null: as normal
};

// Ordered by id.
const StringEntry kStrings[] = {
    {128, "Quorvel Browser", nullptr},                                  // application title
    {130, "Quorvel Browser v3.5 MainFrame", nullptr},                   // main window class
    {131, "Browser settings", nullptr},                                 // the settings sheet's title
    {31000, "Open", nullptr},                                           // the buttons' labels, by command
    {31001, "Page 4", nullptr},
    {32771, "Connect", nullptr},
    {32772, "Page security", nullptr},
    {32782, "Go", nullptr},
    {32794, "Display style", nullptr},
    {32796, "Back", nullptr},
    {32797, "Forward", nullptr},
    {32800, "Reload", nullptr},
    {32886, "Find next", nullptr},
    {32888, "Find previous", nullptr},
    {32889, "Close the find bar", nullptr},
    {32921, "Previous site", nullptr},
    {32922, "Next site", nullptr},
    {32923, "Run auto-cruise", nullptr},
    {32942, "Search", nullptr},
    {32951, "Close the search bar", nullptr},
    {33083, "Open", nullptr},
    {33086, "Up", nullptr},                                             // visual bookmarks: the left soft key
    {45003, "Save", nullptr},
    {45004, "Cut", nullptr},                                            // clipboard menu 330
    {45005, "Copy", nullptr},
    {45006, "Paste", nullptr},
    {45009, "Open", nullptr},                                           // menu bar tool tips
    {45010, "Connect", nullptr},
    {45011, "Stop", nullptr},
    {45015, "Open page 4", nullptr},
    {45016, "Back / Forward / Reload", nullptr},
    {45041, "DejaVu Sans", nullptr},                                    // default face
    {45042, "Noto Sans CJK JP", nullptr},                               // default face, Japanese
    {45044, "The file could not be opened.", nullptr},                 // start file failed
    {45045, "Open", nullptr},                                           // its caption
    {45046, "The page could not be saved.", nullptr},                  // saving a page failed
    {45047, "Save page", nullptr},                                      // its caption
    {45054, "The connection was closed.", nullptr},                    // disconnected
    {45055, "Connection", nullptr},                                     // its caption
    {45056, "A bookmark of that name exists. Replace it?", nullptr},
    {45058, "The name may not hold any of the characters \\ / : * ? < > | \"", nullptr},
    {45059, "Enter a name.", nullptr},
    {45061, "Untitled", nullptr},                                       // no title / default folder name
    {45062, "Bookmark", nullptr},
    {45064, "Delete this bookmark?", nullptr},
    {45065, "Delete bookmark", nullptr},
    {45066, "Accept all", nullptr},                                     // cookie choices
    {45067, "Refuse all", nullptr},
    {45068, "Ask each time", nullptr},                                  // a question before it goes ahead
    {45072, "Local file", nullptr},                                     // kinds of address in the page properties
    {45073, "Web page (HTTP)", nullptr},
    {45074, "Secure web page (HTTPS)", nullptr},
    {45075, "Other", nullptr},
    {45076, "Unknown", nullptr},                                        // a size that is not known
    {45080, "Mozilla/5.0 (X11; Linux x86_64) QVBrowser/3.5", nullptr},  // user agent
    {45081, "Do you want to store this cookie?\n", nullptr},            // cookie question
    {45082, "This page sends form data again. Send it?\n", nullptr},    // POST-resend question
    {45083, "The server's certificate could not be verified.", nullptr},  // certificate question: no known reason
    {45084, "\n\nDo you want to go on anyway?", nullptr},               // appended to every certificate question
    {45085, "Security warning", nullptr},                               // caption of the certificate question
    {45086, "Confirm", nullptr},                                        // caption of a navigation question
    {45088, "The network connection could not be made.", nullptr},      // connection failure
    {45089, "Security", nullptr},                                       // caption of the protocol questions and connection failure
    {45090, "Connection error: ", nullptr},                             // prefix of connection errors
    {45091, "The page could not be loaded.\n%s%s", nullptr},            // error message format: prefix, text
    {45092, "Error", nullptr},                                          // error caption
    {45093, "There is not enough memory to go on. Every page was stopped; close some "
            "pages and try again.", nullptr},                          // memory-error report
    {45094, "Out of memory", nullptr},                                  // its caption
    {45110, "Disconnect", nullptr},                                     // menu bar tool tips
    {45112, "Reload", nullptr},
    {45125, "A signature in the server's certificate chain does not verify.", nullptr},
    {45126, "The server's certificate was not issued by a trusted authority.", nullptr},
    {45127, "The authority that issued the server's certificate is not trusted for this use.", nullptr},
    {45128, "The certificate of the authority that issued the server's certificate has expired or is not yet "
            "valid.", nullptr},
    {45129, "The name on the server's certificate does not match the address of the site.", nullptr},
    {45130, "The server's certificate has expired or is not yet valid.", nullptr},
    {45151, "Main memory", nullptr},                                    // the documents location
    {45156, "Delete every kept page?", nullptr},                         // auto-cruise: delete kept pages
    {45157, "Add this page to the bookmarks", nullptr},
    {45166, "Delete the selected history entries?", nullptr},
    {45167, "Delete page memo", nullptr},
    {45168, "Delete this page memo?", nullptr},
    {45169, "Delete file", nullptr},
    {45170, "Delete this file?", nullptr},
    {45173, "Mail", nullptr},                                           // caption of the mail questions, failure and 45179
    {45174, "The file could not be opened with its application.", nullptr},  // opening a received file failed
    {45175, "Mail", nullptr},                                           // caption of the mail failure
    {45176, "Open the mail program for this link? It also sends copies.", nullptr},  // mail question with copies
    {45177, "Open the mail program for this link?", nullptr},           // mail question without copies
    {45178, "The mail program could not be started.", nullptr},         // mail failure
    {45179, "The mail program's command line is empty; the built-in mail form is used.", nullptr},
    {45187, "A file of that name exists. Replace it?", nullptr},       // saving over a file
    {45188, "Add bookmark", nullptr},
    {45189, "Save page", nullptr},                                      // its caption
    {45190, "A file of this name exists already. Replace it?", nullptr},
    {45191, "Save to folder", nullptr},
    {45194, "Cookie", nullptr},                                         // caption of the cookie question
    {45195, "The page wants to close this window. Close it?", nullptr}, // close-window question
    {45199, "Send again", nullptr},                                     // caption of the POST-resend question
    {45200, "Page memo", nullptr},
    {45202, "A file of this name exists already. Replace it?", nullptr},  // save-as: the target exists
    {45204, "History", nullptr},
    {45205, "There is no page to cruise. Tick the pages in the auto-cruise list first.", nullptr}, // auto-cruise: no page ticked
    {45206, "Auto-Cruise", nullptr},
    {45208, "Download", nullptr},                                       // caption of the save-as and cancel questions
    {45209, "There is not enough free space for this file.", nullptr},
    {45225, "The file was saved.", nullptr},                           // a download or received file saved
    {45227, "Download", nullptr},                                       // its caption
    {45229, "Connecting to the network.", nullptr},                    // connecting dialog: message
    {45230, "Disconnecting from the network.", nullptr},               // disconnecting dialog: message
    {45231, "Connecting in %d seconds.", nullptr},                     // connecting countdown
    {45232, "Disconnecting in %d seconds.", nullptr},                  // disconnecting countdown
    {45233, "Connect", nullptr},                                       // caption of the connecting dialog
    {45234, "Disconnect", nullptr},                                    // caption of the disconnecting dialog
    {45235, "Stop this download?", nullptr},                           // download cancel question
    {45236, "Download", nullptr},                                       // caption of the download reports
    {45237, "The download failed.", nullptr},                           // download failed
    {45238, "The download failed: the server did not send the file.", nullptr},  // network, status or stall
    {45239, "The download was stopped: its file could not be written.", nullptr},  // download ended early
    {45241, "Type", nullptr},                                           // helper list columns
    {45242, "Program", nullptr},
    {45243, "Description", nullptr},
    {45244, "Choose a file type first.", nullptr},                      // helper removal
    {45245, "Helpers", nullptr},
    {45246, "Remove this file type from the list?", nullptr},
    {45250, "100%", nullptr},
    {45251, "75%", nullptr},
    {45252, "50%", nullptr},
    {45253, "25%", nullptr},
    {45255, "The existing file could not be set aside.", nullptr},     // save-as: setting aside failed
    {45256, "Open this file with its application?", nullptr},          // the file-action dialog's text
    {45257, "No application is registered for this file.", nullptr},   // no application for a local file
    {45271, "Largest", nullptr},
    {45272, "Larger", nullptr},
    {45273, "Medium", nullptr},
    {45274, "Smaller", nullptr},
    {45275, "Smallest", nullptr},
    {45278, "en", nullptr},                                             // language
    {45279, "Linux x86_64", nullptr},                                   // platform
    {45287, "3.5", nullptr},                                            // product version
    {45290, "The plug-in could not be started.", nullptr},            // a plug-in failed to start
    {45292, "Name", nullptr},                                           // certificate and plug-in list columns
    {45293, "About", nullptr},
    {45294, "Settings", nullptr},                                       // caption of 45295
    {45295, "Some of the changed settings take effect when the browser is started again.", nullptr},
    {45296, "Rename", nullptr},
    {45297, "Delete", nullptr},
    {45298, "Move", nullptr},
    {45306, "Normal", nullptr},
    {45307, "Fit to screen", nullptr},
    {45308, "Wide tables in bands", nullptr},
    {45309, "Mode 0", nullptr},
    {45310, "Mode 1", nullptr},
    {45311, "Mode 2", nullptr},
    {45312, "Mode 3", nullptr},
    {45316, "Delete all past input?", nullptr},                         // clear questions
    {45317, "Delete the list of visited pages?", nullptr},
    {45318, "Delete the stored form data?", nullptr},
    {45319, "Delete the page cache?", nullptr},
    {45320, "Delete all cookies?", nullptr},
    {45321, "Full screen", nullptr},                                    // page context menu: full screen off
    {45327, "Open in new tab", nullptr},
    {45328, "Add to bookmarks", nullptr},
    {45329, "Delete", nullptr},
    {45330, "Properties", nullptr},
    {45331, "The names . and .. cannot be used.", nullptr},
    {45332, "Name", nullptr},
    {45333, "An entry of this name exists already. Replace it?", nullptr},
    {45334, "Delete this folder and everything in it?", nullptr},
    {45335, "Delete folder", nullptr},
    {45337, "Add to auto-cruise", nullptr},
    {45338, "No other program is registered for a file type.", nullptr},// no helper candidates
    {45339, "Add a helper", nullptr},
    {45340, "Auto-Cruise", nullptr},                                     // auto-cruise boxes' caption
    {45341, "Enter a title.", nullptr},
    {45342, "The address must begin with http:// or https://.", nullptr},
    {45343, "Delete this style?", nullptr},
    {45344, "No day is ticked: auto-cruise will not run by itself.", nullptr},
    {45345, "A certificate in the server's chain could not be read.", nullptr},
    {45346, "The server's certificate has been revoked.", nullptr},
    {45347, "Whether the server's certificate has been revoked is not known.", nullptr},
    {45348, "A certificate in the server's chain may not issue certificates.", nullptr},
    {45349, "The server's certificate may not be used for this purpose.", nullptr},
    {45350, "The server's certificate is signed with an algorithm that is not supported.", nullptr},
    {45351, "A certificate in the server's chain has an extension that is not understood.", nullptr},
    {45352, "The certificates of the server's chain do not form a chain.", nullptr},
    {45353, "You are entering a secure page. Go on?", nullptr},         // entering a secure page
    {45354, "You are leaving a secure page. Go on?", nullptr},          // leaving a secure page
    {45355, "125%", nullptr},
    {45356, "Certificates already in the store were kept as they were.", nullptr},
    {45358, "Certificate import", nullptr},                             // caption of 45359, 45360
    {45359, "The certificate was imported.", nullptr},
    {45360, "The certificate could not be imported.\n", nullptr},   // "Code : %d" follows
    {45361, "Stop auto-cruising?", nullptr},                             // auto-cruise: the Cancel question
    {45362, "New folder", nullptr},
    {45363, "Default", nullptr},                                        // name of user-agent set 0
    {45364, "Custom", nullptr},                                         // name of sets 1 to 7
    {45365, "Netscape", nullptr},                                       // application name
    {45366, "Mozilla", nullptr},                                        // application code name
    {45367, "5.0 (X11)", nullptr},                                      // application version
    {45369, "Page cache", nullptr},                                     // their captions
    {45370, "Past input", nullptr},
    {45371, "Form data", nullptr},
    {45373, "The browser is already running; the timed start was not made.", nullptr},
    {45374, "3.5.0", nullptr},                                          // product version
    {45376, "Auto-Cruise finished", nullptr},                            // auto-cruise: the run dialog's caption at the end
    {45384, "Small", nullptr},                                          // memory cache sizes
    {45385, "Largest", nullptr},
    {45386, "Medium", nullptr},
    {45387, "Large", nullptr},
    {45399, "The auto-cruise list could not be read whole. The file was kept as %1.", nullptr}, // auto-cruise: damaged list file
    {45407, "*.der;*.cer;*.p7c;*.p7s;*.p12;*.pfx;*.*", nullptr},                // certificate files
    {45408, "Start pages: %1", nullptr},
    {45409, "Pages stored: %1", nullptr},
    {45410, "MIME type", nullptr},
    {45411, "Issuer", nullptr},
    {45412, "Subject", nullptr},
    {45413, "Valid from", nullptr},
    {45414, "Valid to", nullptr},
    {45415, "Address", nullptr},
    {45416, "Field", nullptr},                                          // detail list columns
    {45417, "Value", nullptr},
    {45418, "Version", nullptr},
    {45419, "Signature algorithm", nullptr},
    {45420, "Serial number", nullptr},
    {45421, "Issuer", nullptr},
    {45422, "Valid from", nullptr},
    {45423, "Valid to", nullptr},
    {45424, "Subject", nullptr},
    {45425, "Basic constraints", nullptr},
    {45426, "Key usage", nullptr},
    {45427, "Extended key usage", nullptr},
    {45428, "Public key", nullptr},
    {45431, "Block", nullptr},
    {45432, "Allow", nullptr},
    {45434, "None", nullptr},
    {45437, "Western European", nullptr},                               // the page language sets
    {45438, "Japanese", nullptr},
    {45439, "Simplified Chinese", nullptr},
    {45440, "Traditional Chinese", nullptr},
    {45441, "Korean", nullptr},
    {45442, "Central European", nullptr},
    {45443, "Cyrillic", nullptr},
    {45444, "Greek", nullptr},
    {45445, "Turkish", nullptr},
    {45446, "Hebrew", nullptr},
    {45447, "Arabic", nullptr},
    {45448, "Baltic", nullptr},
    {45449, "Thai", nullptr},
    {45450, "Vietnamese", nullptr},
    {45451, "Unicode", nullptr},
    {45452, "Other", nullptr},
    {45454, "All images", nullptr},                                     // image decoding areas
    {45455, "Visible area only", nullptr},
    {45456, "Near the visible area", nullptr},
    {45457, "None", nullptr},
    {45458, "Leave full screen", nullptr},                              // page context menu: full screen on
    {45502, "Title", nullptr},
    {45503, "Downloading...", nullptr},                                 // the download window's text
    {45504, "Tab", nullptr},
    {45505, "Edit bookmark", nullptr},
    {45508, "The page picture could not be stored.", nullptr},          // a bookmark's picture
    {45509, "Open in new tab", nullptr},
    {45510, "Add this page", nullptr},
    {45511, "Edit", nullptr},
    {45512, "New folder", nullptr},
    {45513, "Save this page here", nullptr},
    {45515, "Style manager...", nullptr},
    {45522, "New folder", nullptr},
    {45524, "Rename", nullptr},
    {45525, "Delete", nullptr},
    {45526, "Move", nullptr},
    {45528, "%d entries", nullptr},                                     // visual bookmarks: a folder's second line
    {45529, "General", nullptr},                                        // the settings pages' names
    {45530, "View", nullptr},
    {45531, "Connection", nullptr},
    {45532, "Helpers", nullptr},
    {45533, "Confirmations", nullptr},
    {45534, "Other", nullptr},
    {45535, "Bookmarks", nullptr},                                      // bookmark pages: title
    {45536, "Page memos", nullptr},
    {45537, "History", nullptr},
    {45538, "File", nullptr},
    {45539, "List", nullptr},
    {45540, "Page", nullptr},
    {45541, "Storage", nullptr},
    {45542, "Contents", nullptr},
    {45543, "Links", nullptr},
    {45544, "Schedule", nullptr},
    {45545, "Page contents", nullptr},
    {45547, "Memory", nullptr},
    {45552, "This page asks to open another page. Go on?", nullptr},    // question for a marked load
    {45553, "Open page", nullptr},                                      // its caption
    {45556, "A style of that name exists. Choose another name.", nullptr},
    {45557, "Page tasks", nullptr},
    {45558, "Back to the settings", nullptr},
    {45559, "Ten styles are kept at most. Delete one first.", nullptr},
    {45560, "The style could not be saved.", nullptr},
    {45561, "The browser is running: the new cache folder starts empty.", nullptr},   // the cache moved while it runs
    {45600, "Name:", nullptr},                                          // the bookmark dialogs' field labels
    {45601, "Address:", nullptr},
    {45602, "Folder:", nullptr},
    {45603, "Style:", nullptr},
    {45604, "Save the page's picture", nullptr},
    {45605, "Show the picture...", nullptr},
    {45606, "Choose a folder...", nullptr},
    {45607, "Files on this computer", nullptr},                        // history: the group of addresses without a host
};

// Menu 330 (the boxes' clipboard menu); 0 is a separator.
const int kMenu330[] = {CMD_CLIP_CLEAR, CMD_CLIP_SELECT_ALL, 0, CMD_CLIP_CUT, CMD_CLIP_COPY, CMD_CLIP_PASTE};

// The tool bars: their buttons' commands and the size of one picture.
// Their pictures are toolbars/<id>.png (tools/toolbar_pictures.py).
struct ToolBarEntry {
    int id;
    int picture_width, picture_height;
    std::vector<int> commands;
};
const ToolBarEntry kToolBars[] = {
    {132, 16, 16, {32782}},                 // Go
    {211, 9, 16, {32772}},                  // page security
    {213, 16, 16, {32886, 32888, 32889}},   // find next, find previous, close
    {240, 14, 16, {32923, 32921, 32922}},   // auto-cruise run, previous, next
    {283, 16, 16, {32942, 32951}},          // search, close
};

std::mutex lock;
ScreenMetrics injected = {0, 0, 0};
ResourceVariant chosen = ResourceVariant::None;

}  // namespace

ScreenMetrics Resources_Screen()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (injected.dpi > 0)
            return injected;
    }
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QSize size = screen->size();
            return {(int)screen->logicalDotsPerInch(), size.width(), size.height()};
        }
    return {96, 240, 320};
}

void Resources_SetScreen(const ScreenMetrics &metrics)
{
    std::lock_guard<std::mutex> guard(lock);
    injected = metrics;
}

bool Resources_IsLargeSize(int width, int height) { return width >= 480 && height >= 480; }

bool Resources_IsLargeScreen()
{
    ScreenMetrics screen = Resources_Screen();
    return Resources_IsLargeSize(screen.width, screen.height);
}

bool Resources_WantsVga(int width, int height, int dpi_x) { return Resources_IsLargeSize(width, height) && dpi_x > 96; }

void Resources_SetVariant(ResourceVariant variant)
{
    std::lock_guard<std::mutex> guard(lock);
    chosen = variant;
}

bool Resources_IsVga()
{
    ResourceVariant variant;
    {
        std::lock_guard<std::mutex> guard(lock);
        variant = chosen;
    }
    if (variant != ResourceVariant::None)
        return variant == ResourceVariant::Vga;
    ScreenMetrics screen = Resources_Screen();
    return Resources_WantsVga(screen.width, screen.height, screen.dpi);
}

// Qt's resources of a static library are registered by hand, once.
static void register_resources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

QImage Resources_Bitmap(int id)
{
    register_resources();
    return QImage(QString(":/qvres/bitmaps/%1.png").arg(id));
}

QImage Resources_StripPicture(const QImage &strip, int n, int width)
{
    if (strip.isNull() || width <= 0 || n < 0 || ((int64_t)n + 1) * width > strip.width())
        return QImage();
    QImage picture = strip.copy(n * width, 0, width, strip.height()).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); y++) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); x++)
            if ((line[x] & 0xFFFFFF) == 0xC0C0C0)
                line[x] = 0;
    }
    return picture;
}

ResourceToolBar Resources_ToolBar(int id)
{
    register_resources();
    for (const ToolBarEntry &entry : kToolBars)
        if (entry.id == id)
            return {entry.commands, QSize(entry.picture_width, entry.picture_height),
                    QImage(QString(":/qvres/toolbars/%1.png").arg(id))};
    return {};
}

QIcon Resources_Icon(int id)
{
    register_resources();
    QIcon icon;
    for (int size : {32, 16}) {
        QString file = QString(":/qvres/icons/%1-%2.png").arg(id).arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

std::vector<ResourceMenuItem> Resources_Menu(int id)
{
    std::vector<ResourceMenuItem> items;
    if (id != 330)
        return items;
    for (int command : kMenu330) {
        QString text = command == CMD_CLIP_CLEAR        ? QStringLiteral("Clear")
                       : command == CMD_CLIP_SELECT_ALL ? QStringLiteral("Select all")
                                          : Resources_String(command);
        items.push_back({command, text});
    }
    return items;
}

QString Resources_String(int id)
{
    int low = 0, high = (int)(sizeof kStrings / sizeof kStrings[0]) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        if (kStrings[mid].id == id) {
            const char *text = Resources_IsVga() && kStrings[mid].vga ? kStrings[mid].vga : kStrings[mid].normal;
            return QString::fromUtf8(text);
        }
        if (kStrings[mid].id < id)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return QString();
}

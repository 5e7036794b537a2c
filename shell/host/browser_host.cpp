// browser_host.cpp: the engine host's start, stop, memory and platform records.
#include "shell/host/browser_host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QMessageBox>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/base/charset.h"
#include "engine/base/charset_substitute.h"
#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/tree_nodes.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/bindings/bindings_install.h"
#include "engine/bindings/engine_assembly.h"
#include "engine/markup/search_engines.h"
#include "engine/net/http_handler.h"
#include "engine/widgets/display.h"
#include "engine/widgets/widget_system.h"
#include "port/folders.h"
#include "port/host_memory.h"
#include "port/host_time.h"
#include "port/public_suffixes.h"
#include "port/system_random.h"
#include "port/trust_files.h"
#include "resources/resources.h"
#include "shell/host/builtin_icons.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/field_slots.h"
#include "shell/host/form_edit_control.h"
#include "shell/host/host_display.h"
#include "shell/host/host_frame.h"
#include "shell/host/host_network.h"
#include "shell/host/host_registrations.h"
#include "shell/host/host_stores.h"
#include "shell/host/host_timers.h"
#include "shell/host/input_panel.h"
#include "shell/host/page_input.h"
#include "shell/host/page_pane.h"

// The one host whose engine reports the scripts a fault ended: the hook
// carries no host of its own.
static CBrowserHost *g_script_host = nullptr;

namespace {

// ---------------------------------------------------------------- memory

void *system_reserve(size_t reserve, size_t commit)
{
    // Reserves address space only: with PROT_NONE no page can be touched, and MAP_NORESERVE keeps
    // the large range from counting against swap.
    void *block = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    // Opens only the first commit bytes for use. On failure the whole reservation goes back, so a
    // null result leaves nothing mapped.
    if (mprotect(block, commit, PROT_READ | PROT_WRITE) != 0) {
        munmap(block, reserve);
        return nullptr;
    }
    return block;
}

// The size must be the full reserved size, not the committed one, or the tail of the range stays
// mapped.
void system_release(void *block, size_t reserve) { munmap(block, reserve); }

const HostMemoryOps SystemMemory = {HostMemory_Available, system_reserve, system_release, HostMemory_Physical};
// The operations in use. ReserveEngineMemory and ReleaseEngineMemory both go through this record,
// so it must not change while a host holds a block.
HostMemoryOps memory_ops = SystemMemory;

// 33,488,896 bytes, which is 32 MiB less 64 KiB.
const int64_t kWantedMemory = 0x1ff0000;
const int64_t kKeptFree = 8242880;          // left to the system below the wanted size

// ---------------------------------------------------------------- clock and randomness

int clock_utc_now(void *, int64_t *ms_out)
{
    timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0)
        return 1;
    *ms_out = (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
    return 0;
}

// The bias is the minutes to add to local time to get UTC, the opposite sign of tm_gmtoff: nine
// hours east is 32400 seconds and gives -540.
int clock_local_bias(void *, int64_t at_ms, int32_t *bias_out)
{
    // Rounds down for times before 1970 too: -1 ms becomes -1000 / 1000 = second -1, where a plain
    // division would give second 0.
    time_t t = (time_t)(at_ms >= 0 ? at_ms / 1000 : (at_ms - 999) / 1000);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 1;
    *bias_out = (int32_t)(-tm.tm_gmtoff / 60);
    return 0;
}

int clock_local_fields(void *, int *year, int *month, int *day, int *hour, int *minute, int *second,
                       int *millisecond)
{
    return LocalTimeFields(year, month, day, hour, minute, second, millisecond) == 0 ? 0 : 1;
}

uint32_t clock_ticks(void *)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The cut to 32 bits wraps after about 49.7 days of uptime, so compare ticks by unsigned
    // subtraction, as WriteHeapUsage does.
    return (uint32_t)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
}

// Returns 0 when the buffer was filled; NewTempFileName gives up on anything else.
int os_random(void *, void *buffer, size_t n) { return SystemRandom_Fill(buffer, n); }

void convert_rows(void *, int32_t format, int32_t width, int32_t height, void *pixels, uint8_t *plane)
{
    ConvertPixelRows(format, width, height, pixels, plane);
}

void *heap_alloc(size_t size) { return std::malloc(size); }
void *heap_realloc(void *block, size_t size) { return std::realloc(block, size); }
void heap_free(void *block) { std::free(block); }

// The engine defaults applied at start (numbers; the link style is a text).
// The SET_STORED_ fields have meanings of the engine's alone.
struct DefaultValue {
    int field;
    int32_t value;
};
// ConfigureEngine writes each entry as a number and marks its field as set, so a setting that
// holds a text cannot be listed here.
const DefaultValue kDefaults[] = {
    {SET_MIXED_CONTENT, 1},    {SET_STORED_19, 10},      {SET_PAGE_MARGIN, 10},  {SET_RING_WIDTH_0, 2},
    {SET_RING_WIDTH_2, 2},     {SET_RING_WIDTH_3, 2},    {SET_CHARSET_FAMILY, 15}, {SET_STORED_68, -1},
    {SET_IMAGE_MAX_HEIGHT, 0}, {SET_IMAGE_MAX_WIDTH, 0}, {SET_STORED_111, 4},    {SET_FOCUS_NOTICES, 1},
    {SET_SUBLOAD_ASK, 0},      {SET_STORED_153, 1},      {SET_STORED_160, 20},   {SET_STORED_161, 4},
};
const char kLinkStyle[] = "A:link{text-decoration:underline;}\nA:visited{color:rgb(128,0,128);"
                          "text-decoration:underline;}\nA:active {color:red;}";

// The focus-navigation records after start, words 1 to 12 (word 0 is the
// engine context).
const intptr_t kFocusRecords[FOCUS_NAV_RECORDS][FOCUS_NAV_WORDS - 1] = {
    {0, 5, 4, 0, 90, 90, 1, 1, 0, 0, 0, 0},
    {0, 3, 5, 0, 50, 50, 1, 1, 0, 0, 0, 0},
    {0, 1, 4, 0, 30, 30, 1, 1, 10, 10, 1, 1},
};

// ---------------------------------------------------------------- timed start

void no_schedule(void *, const QString &, const QString &) {}
// A do-nothing schedule function, so that StopEngine can call through the record without a null
// test.
const AutoCruiseOps NoAutoCruise = {nullptr, no_schedule};
AutoCruiseOps auto_cruise = NoAutoCruise;

// ---------------------------------------------------------------- temporary files

int temp_counter;

}  // namespace

// Takes a copy of the record, so the caller's need not live on; null brings back the system's own
// operations.
void BrowserHost_SetMemoryOps(const HostMemoryOps *ops) { memory_ops = ops ? *ops : SystemMemory; }
void BrowserHost_SetAutoCruise(const AutoCruiseOps *ops) { auto_cruise = ops ? *ops : NoAutoCruise; }

QString LauncherProgram() { return QDir(Port_ProgramFolder()).filePath(QStringLiteral("QVLauncher")); }

// Size of the main block in bytes, from the free memory and the tank preference. The preference is
// rounded to the nearest megabyte and held to 1 to 20, and that count times ENGINE_MEMORY_MIN caps
// the result.
int64_t EngineMemorySize(int64_t available, int tank_kb)
{
    // Adding half a megabyte rounds to the nearest: 1535 KB gives 1, 1536 KB gives 2.
    int64_t megabytes = ((int64_t)tank_kb + 512) / 1024;
    if (megabytes < 1)
        megabytes = 1;
    if (megabytes > 20)
        megabytes = 20;
    // With 20,000,000 bytes available this asks for 11,757,120. Very little available memory makes
    // the size negative, which the last line raises to the minimum.
    int64_t size = available < kWantedMemory ? available - kKeptFree : kWantedMemory;
    if (size > megabytes * ENGINE_MEMORY_MIN)
        size = megabytes * ENGINE_MEMORY_MIN;
    return size < ENGINE_MEMORY_MIN ? ENGINE_MEMORY_MIN : size;
}

// On a handheld the size follows from the free memory alone. Elsewhere the heap budget caps it as
// well, but the result does not drop below ENGINE_MEMORY_MIN, even when the budget is smaller.
int64_t EngineMainBlockSize(const EngineMemoryFigures &f)
{
    int64_t size = EngineMemorySize(f.available, f.tank_kb);
    if (f.handheld)
        return size;
    // The block does not exist yet, so 0 is passed for it; the branch taken when handheld is off
    // does not read that argument.
    int64_t budget = EngineHeapLimits(f, 0).budget;
    return std::max<int64_t>(ENGINE_MEMORY_MIN, std::min(size, budget));
}

// Works out how far the engine heap may grow. Init calls it through SetHeapBudget once the main
// block is held, and EngineMainBlockSize uses its budget beforehand. Preferences in KB become
// bytes here, widened to 64 bits first so that the product cannot overflow an int.
HeapLimits EngineHeapLimits(const EngineMemoryFigures &f, int64_t main_block)
{
    if (!f.handheld)
        return HeapLimits{HostMemory_HeapBudget(f.physical, (int64_t)f.limit_kb * 1024), HOST_HEAP_GROWTH, 1};
    // The free memory was read after the main block was taken, so the block is added back to make
    // the budget cover the whole heap. Less free memory than ENGINE_MEMORY_KEPT counts as none.
    int64_t budget = std::max<int64_t>(f.available - ENGINE_MEMORY_KEPT, 0) + main_block;
    budget = std::min(budget, (int64_t)f.budget_kb * 1024);
    return HeapLimits{budget, (int64_t)f.min_growth_kb * 1024, f.growth};
}

// Creates an empty file and returns its path in a block of the engine heap, so Heap_Init must have
// run. The caller hands the path back to FreeTempFileName. Null means that no name was made.
char *NewTempFileName()
{
    // The user's own folder under the data folder, for nobody else.
    QByteArray folder = QDir(Port_DataFolder()).filePath(QStringLiteral("temp")).toLocal8Bit();
    if (!Port_MakeFolder(QString::fromLocal8Bit(folder)))
        return nullptr;
    struct stat st;
    // lstat does not follow links, so a symbolic link in the folder's place is refused as not
    // being a directory. The folder must belong to this user, and rights for group or others are
    // taken away before it is used.
    if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        ((st.st_mode & 077) != 0 && chmod(folder.constData(), 0700) != 0))
        return nullptr;
    // Only a name that already exists leads to another try; any other failure ends the call at
    // once.
    for (int attempt = 0; attempt < 16; attempt++) {
        uint8_t random[8];
        if (os_random(nullptr, random, sizeof random) != 0)
            return nullptr;
        char name[64];
        std::snprintf(name, sizeof name, "/ra3za%08d-", temp_counter++);
        QByteArray path = folder + name;
        // Setting bit 8 makes every byte three hex digits, and mid(1) drops the leading 1, so 0x0a
        // becomes 10a and then 0a. Eight bytes thus always give sixteen digits.
        for (uint8_t b : random)
            path += QByteArray::number(b | 0x100, 16).mid(1);
        // O_EXCL makes the test for an existing name and the creation one step, so a file or link
        // already there is not opened. Mode 0600 keeps the new file to this user.
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        ::close(fd);
        // One byte more for the closing zero, which the copy below takes along from the
        // QByteArray.
        char *block = (char *)Heap_Alloc(path.size() + 1);
        if (!block) {
            ::unlink(path.constData());
            // The file was already created, so it is removed when its name cannot be returned.
            return nullptr;
        }
        std::memcpy(block, path.constData(), (size_t)path.size() + 1);
        return block;
    }
    return nullptr;
}

// Frees the path only; the file on disk stays. Null is accepted.
void FreeTempFileName(char *name)
{
    if (name)
        Heap_Free(name);
}

int SubstituteCharacter(int32_t code, int32_t charset, const char **text, int32_t *length)
{
    // Static because the caller reads it after the return. The next character answered through it
    // overwrites it, so the byte must be used before another call.
    static char single;   // the one-byte replacement
    auto give = [&](const char *bytes, int32_t n) {
        *text = bytes;
        *length = n;
        return 1;
    };
    if (charset == CHARSET_SHIFT_JIS) {
        if (code == 149 || code == 183 || code == 8226)
            return give("\x81\x45", 2);
        if (code == 169)
            return give("(c)", 3);
        if (code == 174)
            return give("(R)", 3);
    }
    // The no-break space becomes an ordinary space. It lies just above the range tested below, so
    // that test would not catch it.
    if (charset == CHARSET_WINDOWS_1252 && code == 160)
        return give(" ", 1);
    if ((charset == CHARSET_ISO_8859_1 || charset == CHARSET_WINDOWS_1252 || charset == CHARSET_BIG5 ||
         charset == 129) &&
        code >= 128 && code <= 159) {
        // The code goes out unchanged as one byte: 150 becomes the byte 0x96.
        single = (char)code;
        return give(&single, 1);
    }
    return 0;
}

// ---------------------------------------------------------------- CBrowserHost

CBrowserHost::CBrowserHost(const HostPrefs &prefs) : prefs_(prefs)
{
    // These three are needed for the host's whole life: UpdateViewScale, for one, calls
    // set_scroll_step without a test.
    assert(prefs.number && prefs.text && prefs.set_scroll_step);
    std::memset(&display_, 0, sizeof display_);
    std::memset(&service_, 0, sizeof service_);
    // The listener's engine context is filled in later, by ConfigureEngine.
    listener_ = RequestListener{nullptr, DispatchEngineRequest, this};
}

// Does not run Term. The engine memory, the fonts and the open heap usage file are given back
// there, so Term comes before destruction.
CBrowserHost::~CBrowserHost() = default;

// Reads the memory figures afresh on each call, which matters because the free memory changes once
// the main block is taken.
EngineMemoryFigures CBrowserHost::MemoryFigures() const
{
    EngineMemoryFigures f;
    // A failed reading counts as 0, which leads to the smallest block rather than to an error. The
    // physical operation may be missing from the record, but the available one must be there.
    if (!memory_ops.available(&f.available))
        f.available = 0;
    if (!memory_ops.physical || !memory_ops.physical(&f.physical))
        f.physical = 0;
    f.tank_kb = HostPrefs_Number(prefs_, HostPref::TankMainTankKB);
    f.limit_kb = HostPrefs_Number(prefs_, HostPref::EngineMemoryLimitKB);
    f.handheld = HostPrefs_Number(prefs_, HostPref::HandheldMemoryLimit) != 0;
    f.budget_kb = HostPrefs_Number(prefs_, HostPref::MemoryBudgetKB);
    f.min_growth_kb = HostPrefs_Number(prefs_, HostPref::MemoryMinGrowthKB);
    f.growth = HostPrefs_Number(prefs_, HostPref::MemoryFlag);
    return f;
}

// Tries the wanted size first and then goes down in steps of ENGINE_MEMORY_MIN until a block is
// granted. Only the committed part shrinks; the reserved range is the same at each try, which is
// why the release needs no size of its own. Returns 0 with nothing kept when even the smallest is
// refused.
int64_t CBrowserHost::ReserveEngineMemory()
{
    int64_t size = EngineMainBlockSize(MemoryFigures());
    for (; size >= ENGINE_MEMORY_MIN; size -= ENGINE_MEMORY_MIN) {
        void *block = memory_ops.reserve((size_t)ENGINE_MEMORY_RESERVE, (size_t)size);
        if (block) {
            memory_ = block;
            memory_size_ = size;
            return size;
        }
    }
    return 0;
}

// May be called again or with nothing reserved, because the pointer is cleared. The heap that lies
// in the block must be finished first.
void CBrowserHost::ReleaseEngineMemory()
{
    if (memory_)
        memory_ops.release(memory_, (size_t)ENGINE_MEMORY_RESERVE);
    memory_ = nullptr;
    memory_size_ = 0;
}

// The available memory is read again for the budget, as the main block
// has just been taken from it.
void CBrowserHost::SetHeapBudget() { HeapLimit = EngineHeapLimits(MemoryFigures(), memory_size_); }

// Fills the records through which the engine reaches the platform. It must run before StartEngine,
// whose assembly step rejects empty records, and after frame_ is set, as the timers and the
// network take it from here.
void CBrowserHost::FillPlatformCallbacks()
{
    temp_counter = 0;
    heap_usage_log_ = HostPrefs_Number(prefs_, HostPref::EnableHeapUsage) != 0;
    start_tick_ = clock_ticks(nullptr);
    // The fonts come first because the display records filled on the next line take them.
    fonts_ = InitEngineFonts(HostPrefs_Text(prefs_, HostPrefText::fUseFont));
    HostDisplay_Fill(&display_, &service_, (void *)fonts_, &prefs_);
    HostClockServices = HostClock{nullptr, clock_utc_now, clock_local_bias, clock_local_fields, clock_ticks};
    HostRandomServices = HostRandom{nullptr, os_random};
    HostTrustFileServices = TrustFiles_Record();
    HostPslServices = PublicSuffixes_Record();
    HostPixelServices = HostPixels{nullptr, 4, convert_rows};
    PaneScroller_InstallServices();
    HostTimers_SetFrame(frame_);
    HostNetwork_Install(frame_);
    // Tells Term that the network and the timers' frame have to be taken down, even if the engine
    // itself fails to start later.
    network_installed_ = true;
}

// Brings the host up in a fixed order: memory block, heap in it, platform records, engine, search
// engines. A failure before the heap runs gives the block back here. A later failure returns with
// the parts still standing, and Term then undoes those whose flags or pointers are set.
bool CBrowserHost::Init(CHostFrame *frame)
{
    frame_ = frame;
    if (ReserveEngineMemory() < ENGINE_MEMORY_MIN) {
        ReleaseEngineMemory();
        return false;
    }
    sink_->Attach(this);
    if (!Heap_Init(memory_, (size_t)memory_size_)) {
        ReleaseEngineMemory();
        return false;
    }
    heap_started_ = true;
    FillPlatformCallbacks();
    HeapHost = HeapHostCallbacks{heap_alloc, heap_realloc, heap_free};
    SetHeapBudget();
    if (!StartEngine())
        return false;
    // Links to these schemes reach the sink as load requests.
    if (Url_RegisterScheme(&engine_.schemes, "mailto:") < 0 || Url_RegisterScheme(&engine_.schemes, "tel:") < 0)
        return false;
    search_engines_.clear();
    // The list is set up once per engine run, as it refers to the engine's schemes; ShutDownEngine
    // ends it and clears the flag. If this fails, the search engines are still loaded, with a null
    // list.
    if (!search_list_ready_)
        search_list_ready_ = SearchList_Init(&search_list_, &engine_.schemes) != 0;
    LoadSearchEngines(search_list_ready_ ? &search_list_ : nullptr,
                      QDir(Port_DataFolder()).filePath(QStringLiteral("search")), &search_engines_, search_slots_,
                      frame_ ? frame_->SearchBox() : nullptr);
    return true;
}

bool CBrowserHost::StartEngine()
{
    InputPanel_SetAllowed(HostPrefs_Number(prefs_, HostPref::fSoftkey) != 0);
    ShowInputPanel(0);
    if (!ConfigureEngine())
        return false;
    (void)RegisterExternalContentTypes(&engine_);
    (void)FindPlugins();
    mime_table_.clear();
    BuildHostMimeTable(&mime_table_);
    // Must come before UpdateViewScale, which overwrites words 5 to 8 of two of these records; the
    // other way round, the copy would put the start values back.
    FillFocusRecords();
    UpdateViewScale();
    InstallPlainTextSniffing(&engine_);
    platform_->OnEngineStarted();
    return true;
}

void CBrowserHost::FillFocusRecords()
{
    for (int i = 0; i < FOCUS_NAV_RECORDS; i++) {
        focus_nav_[i][0] = (intptr_t)&engine_;
        // The table's twelve words land in words 1 to 12, leaving the engine context in word 0.
        std::memcpy(&focus_nav_[i][1], kFocusRecords[i], sizeof kFocusRecords[i]);
    }
}

// Turns the scroll preference into the step for the shown page by the ratio of pane height to
// viewport height. With a preference of 50, a pane 600 high and a viewport of 300, the step is 600
// * 50 / 300 = 100. Without a pane the preference is used as it is.
void CBrowserHost::UpdateViewScale()
{
    int64_t value = HostPrefs_Number(prefs_, HostPref::ScrollMoveAmountPercentage);
    if (CPane *pane = frame_ ? frame_->ActivePane() : nullptr) {
        int64_t client = pane->rect().height();
        // Starting from the pane's own height makes the ratio 1 when the tab has no window or no
        // top frame yet.
        int64_t divisor = client;
        BrowserWindow *window = frame_->ActiveEngineWindow();
        if (window && window->top_frame)
            divisor = Viewport_GetHeight(&window->top_frame->viewport);
        // A view of no height gives no scale: the preference stays.
        if (divisor > 0)
            value = std::clamp<int64_t>(client * value / divisor, INT32_MIN, INT32_MAX);
    }
    // Record 1 is left out and keeps its start values.
    for (int record : {2, 0}) {
        focus_nav_[record][5] = focus_nav_[record][6] = (intptr_t)value;
        focus_nav_[record][7] = focus_nav_[record][8] = 1;
    }
    prefs_.set_scroll_step(prefs_.prefs, (int)value);
}

const intptr_t *CBrowserHost::GetFocusNavRecord(int index) const
{
    // An index out of range gives record 0, so the result is never null.
    return focus_nav_[index >= 0 && index < FOCUS_NAV_RECORDS ? index : 0];
}

// The widget system in the engine heap with its page display over the
// host's records and its seven UI slots. False with nothing kept.
bool CBrowserHost::StartWidgetSystem()
{
    // The block comes from the engine heap, so FreeWidgetSystem has to run before Term releases
    // the arenas.
    auto *system = (WidgetSystem *)Heap_Alloc((int64_t)sizeof(WidgetSystem));
    if (!system)
        return false;
    // Set before the init call, which is given the address of this member.
    widget_system_ = system;
    if (!WidgetSystem_Init(system, &engine_, &widget_system_)) {
        // The engine's slot is cleared before the block is freed, so that it does not keep
        // pointing at it.
        engine_.widget_system_slot = nullptr;
        widget_system_ = nullptr;
        Heap_Free(system);
        return false;
    }
    Display_Init(&system->displays[0], &system->plugin_displays[0], &display_, &service_);
    HostDisplay_WrapWindowRecord(&system->displays[0]);
    system->host_arrays[0] = &display_;
    system->host_plugin_arrays[0] = &service_;
    FieldSlots_Fill(system, this);
    // Native edit controls: the slots reach the fields' panes.
    FormEdits_Install(this);
    // The engine's windows open on the page display.
    if (WidgetWindowDisplay_Init(&window_display_.widget, &engine_, 0)) {
        // CreateTabWindow gets only the display record and casts it back to the enclosing
        // HostWindowDisplay to find this host.
        window_display_.host = this;
        window_display_.widget.display.create_window = CreateTabWindow;
        WidgetWindowDisplay_Install(&engine_, &window_display_.widget);
    }
    InstallTabHooks();
    return true;
}

void CBrowserHost::InstallTabHooks()
{
    // The functions capture nothing and get the host as their context. They read sink_frame_ at
    // each call, so it must be set by the time one of them runs.
    HostTabHooks hooks = {
        this,
        [](void *c) { return static_cast<CBrowserHost *>(c)->sink_frame_->ActiveTabIndex(); },
        [](void *c, void *, void *) -> void * { return static_cast<CBrowserHost *>(c)->sink_frame_->OpenTabWindow(); },
        [](void *c, int index) { static_cast<CBrowserHost *>(c)->sink_frame_->SelectTab(index); },
        [](void *c) { static_cast<CBrowserHost *>(c)->sink_frame_->UpdateUrlBox(); },
        [](void *c, void *window) {
            CSinkFrame *frame = static_cast<CBrowserHost *>(c)->sink_frame_;
            int tab = frame->TabOfWindow(static_cast<BrowserWindow *>(window));
            // A negative index means that the window has no tab, and the request is dropped.
            if (tab >= 0)
                frame->CloseTab(tab);
        },
    };
    HostDisplay_SetTabHooks(&hooks);
}

// Does nothing without a widget system, so it may follow a failed start. The display is unhooked
// before the classes and the block go, so that neither is reached afterwards.
void CBrowserHost::FreeWidgetSystem()
{
    if (!widget_system_)
        return;
    // The hooks are shared by the process; those of another host are left in place.
    if (HostDisplay_TabHooksContext() == this)
        HostDisplay_SetTabHooks(nullptr);
    WidgetWindowDisplay_Install(&engine_, nullptr);
    WidgetSystem_FreeClasses(widget_system_);
    Heap_Free(widget_system_);
    widget_system_ = nullptr;
}

// Starts the engine context and hooks the host into it. Assembly comes first, then the context,
// the widget system, the settings, the stores and last the pump. Returning false leaves
// engine_started_ false, so StopEngine then does nothing.
bool CBrowserHost::ConfigureEngine()
{
    // Characters a page's charset lacks leave in a form or an address as
    // this host's stand-ins.
    HostSubstituteServices = HostSubstitutes{SubstituteCharacter};
    // Every layer plugs into the engine's start, and every record the
    // engine calls through must be filled: the browser leaves nothing out.
    EngineAssembly whole = {0};
    // Receives the name of the first empty record for the message below.
    const char *missing = nullptr;
    if (!Engine_Assemble(&whole, &missing)) {
        std::fprintf(stderr, "QVBrowser: the engine cannot start: %s is empty\n", missing);
        return false;
    }
    if (!EngineContext_Init(&engine_))
        return false;
    // Set at once, because the load functions further down do nothing without it.
    engine_started_ = true;
    // The page surface is 32-bit: decoded pictures keep their own colours
    // rather than being cut to 5-6-5 (the display draws both).
    if (ImageFormatMap *map = engine_.page_modules.format_map) {
        map->display[PIXEL_RGB32] = PIXEL_RGB32;
        map->display[PIXEL_RGB32_KEYED] = PIXEL_RGB32_KEYED;
    }
    (void)InstallBuiltinIcons(&engine_);
    // Without its widget system the engine cannot show a page: the start ends.
    if (!StartWidgetSystem()) {
        EngineContext_Term(&engine_);
        engine_started_ = false;
        return false;
    }

    // Page input reaches the canvas scrollers through the engine's table.
    PaneInput_InstallTable(&engine_);
    // The pane shows the page's pointer shapes (a hand over links).
    engine_.pointer_cursor = 1;
    // A script a fault ended is told on its page's status.
    g_script_host = this;
    Bindings_ScriptStopped = ScriptStopped;

    // Starts zeroed: a field takes part only when its set mark is 1, so each value written below
    // needs its mark too.
    EngineSettings record = {};
    for (const DefaultValue &d : kDefaults) {
        record.value[d.field].number = d.value;
        record.set[d.field] = 1;
    }
    // A LANG such as ja_JP.UTF-8 gives 1; a missing variable reads as empty and gives 0.
    record.value[SET_JAPANESE].number = qgetenv("LANG").startsWith("ja") ? 1 : 0;
    record.set[SET_JAPANESE] = 1;
    record.value[SET_VISIT_ENTRIES].number = HostPrefs_Number(prefs_, HostPref::VisitEntries);
    record.set[SET_VISIT_ENTRIES] = 1;
    record.value[SET_DEFAULT_STYLE].text = HStr_Create(kLinkStyle, (int32_t)std::strlen(kLinkStyle));
    // If the text could not be allocated the field stays unmarked, and no null style is applied.
    record.set[SET_DEFAULT_STYLE] = record.value[SET_DEFAULT_STYLE].text != nullptr;
    Settings_Apply(&engine_, &record, 0);
    Settings_Free(&record);

    // No built-in root certificates are registered: the system's trust
    // roots stand in for them.
    LoadCookieFile();
    LoadClientCertFile();
    EnableSecurityQuestions();
    LoadVisitFile();
    LoadPasswordFile();
    if (engine_.net)
        engine_.net->flags |= NET_ASK_CREDENTIALS;   // the sink answers credential questions

    // The pump, its listener and the wake hook.
    listener_.context = &engine_;
    pump_.context = &engine_;
    pump_.tree = &engine_.tree;
    pump_.timers = &timers_;
    // The pump starts out suspended while its records are still being filled.
    pump_.state = PUMP_SUSPENDED;
    pump_.timer_id = 0;
    pump_.host_data = this;
    pump_.on_idle_report = IdleReport;
    pump_.before_step = BeforePumpStep;
    pump_.after_step = HostDownloads_PumpHook;
    pump_.listener_root = IdTree_NewNode(&engine_.tree, (int32_t)sizeof(ListenerNode));
    if (pump_.listener_root) {
        // The pump's own wake entry is in place while the listener node is written. HostWake
        // replaces it afterwards and adds the heap usage line. Without a node, no wake hook is set
        // at all.
        engine_.wake = WakeCallback{EnginePump_WakeEntry, &pump_};
        ListenerNode root = {};
        root.listener = &listener_;
        Node_Write(&engine_.tree, pump_.listener_root, &root, sizeof root);
        engine_.wake = WakeCallback{HostWake, this};
    }
    // ShutDownEngine takes the pump down only when this is set.
    pump_started_ = true;
    (void)HostDownloads_Start(&downloads_, &engine_);
    engine_.key_navigation = KeyNavigationHook{NavigateKey, this};
    InstallLoadDecisions(&engine_);
    return true;
}

// Wakes the pump and, when the preference was on at the start, logs the heap usage.
void CBrowserHost::HostWake(void *context, void *)
{
    CBrowserHost *host = (CBrowserHost *)context;
    EnginePump_Wake(&host->pump_);
    if (host->heap_usage_log_)
        host->WriteHeapUsage();
}

// Once no load runs after memory ran short, the active tab's page goes so
// that its memory does.
void CBrowserHost::IdleReport(EnginePump *pump, uint32_t bits, BrowserWindow *)
{
    CBrowserHost *host = (CBrowserHost *)pump->host_data;
    if ((bits & PUMP_REPORT_0) && host->frame_)
        (void)host->BlankWindow(host->frame_->ActiveEngineWindow());
}

// One line "ms-HEAPUSAGE-size/size" per wake; the file is made empty at
// the first line of a run and stays open.
void CBrowserHost::WriteHeapUsage()
{
    // Opened at the first wake that needs it. If that fails, the pointer stays null and the next
    // wake tries again.
    if (!checkpoint_) {
        QByteArray path = QDir(Port_DataFolder()).filePath(QString::fromLatin1(CheckpointFileName())).toLocal8Bit();
        if (!Port_MakeFolder(Port_DataFolder()))
            return;
        checkpoint_ = std::fopen(path.constData(), "w");
        if (!checkpoint_)
            return;
    }
    std::fprintf(checkpoint_, "%u-HEAPUSAGE-%lld/%lld\n", clock_ticks(nullptr) - start_tick_,
                 (long long)memory_size_, (long long)memory_size_);
    // Flushed line by line, so the log is complete up to the last wake even if the program ends
    // abruptly.
    std::fflush(checkpoint_);
}

// The sink's deferred memory report runs before each engine step.
int32_t CBrowserHost::BeforePumpStep(EnginePump *pump)
{
    return ((CBrowserHost *)pump->host_data)->sink_->DeferredReport();
}

// The engine's navigation keys go to the sink's key navigation hook.
void CBrowserHost::NavigateKey(void *host, BrowserWindow *window, int32_t key, uint32_t flags)
{
    ((CBrowserHost *)host)->sink_->NavigateByKey(window, key, flags);
}

void CBrowserHost::ScriptStopped(DocumentFrame *frame, int32_t status)
{
    CBrowserHost *host = g_script_host;
    // The hook is shared, so the report is passed on only when the frame's window belongs to this
    // host's engine.
    if (host && frame && frame->window && frame->window->context == &host->engine_)
        host->sink_->ReportScriptStopped(frame->window, status);
}

// A window a page opens becomes a new tab of the main frame.
int CBrowserHost::CreateTabWindow(WindowDisplay *display, const char *features, BrowserWindow **made,
                                  BrowserWindow *opener)
{
    // Through the display record's open-in-a-new-tab operation, which keeps
    // the shown tab in front when new tabs open in the background.
    CBrowserHost *host = ((HostWindowDisplay *)display)->host;
    *made = host ? static_cast<BrowserWindow *>(HostDisplay_OpenWindowInNewTab(opener, (void *)features)) : nullptr;
    return *made ? 1 : 0;
}

int CBrowserHost::RegisterExternalMediaTypes()
{
    if (!engine_started_)
        return 0;
    HostRegistrationOptions options;
    options.use_wml = HostPrefs_Number(prefs_, HostPref::UseWML) != 0;
    options.smart_frames = HostPrefs_Number(prefs_, HostPref::fSmartFrameOperation) != 0;
    // The leading :: picks the free function; without it the name would mean this method.
    return ::RegisterExternalMediaTypes(&engine_, options, &wap_on_);
}

// Takes the engine down in the reverse sense of its start: pump and hooks, downloads, search list,
// stores, context. The saves need a live engine and engine_started_ still true, so the context
// ends last.
void CBrowserHost::ShutDownEngine()
{
    if (pump_started_) {
        // The timer is stopped before the pump's queue is emptied, so that it cannot fire into a
        // pump that is being taken down.
        if (pump_.timer_id)
            timers_.kill_timer(&timers_, pump_.timer_id);
        pump_.timer_id = 0;
        pump_.state = (pump_.state & ~PUMP_ARMED) | PUMP_SUSPENDED;
        EnginePump_DispatchEvent(&pump_, PUMP_DISPATCH_FREE_ALL, nullptr);
        engine_.wake = WakeCallback{nullptr, nullptr};
        engine_.key_navigation = KeyNavigationHook{nullptr, nullptr};
        pump_started_ = false;
    }
    HostDownloads_Stop(&downloads_);
    if (search_list_ready_)
        SearchList_Term(&search_list_);
    search_list_ready_ = false;
    SavePasswordFile();
    SaveVisitFile();
    SaveClientCertFile();
    SaveCookieFile();
    PaneInput_RemoveTable(&engine_);
    // Another host may have taken the script hook since; only this host's own entry is cleared.
    if (g_script_host == this) {
        Bindings_ScriptStopped = nullptr;
        g_script_host = nullptr;
    }
    EngineContext_Term(&engine_);
    engine_started_ = false;
}

// ---- The stores

QString CBrowserHost::StoreFolder()
{
    QString folder = Port_DataFolder();
    // Cuts trailing slashes but keeps a lone one: /data// becomes /data, while / stays.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

void CBrowserHost::StoreWriteFailed(void *context, const char *path)
{
    CBrowserHost *host = (CBrowserHost *)context;
    // A handler set on the host replaces the message box.
    if (host->store_failure_) {
        host->store_failure_(QString::fromLocal8Bit(path));
        return;
    }
    // Either text may be missing from the resources, so each has its own English fallback.
    QString text = Resources_String(45046), caption = Resources_String(45204);
    QMessageBox::critical(nullptr, caption.isEmpty() ? QStringLiteral("Error") : caption,
                          text.isEmpty() ? QStringLiteral("The file could not be saved.") : text);
}

// A save: the folder made, a failed write reported.
int CBrowserHost::SaveStore(const char *name, StoreSaveFn save)
{
    // Made before the tests, so the call is noted even when nothing is saved.
    StoreCall(name);
    QString folder = StoreFolder();
    if (!engine_started_ || !Port_MakeFolder(folder))
        return 0;
    StoreWriteReport report = {StoreWriteFailed, this};
    // The temporary path bytes live until the end of this statement, long enough for the save but
    // not for a pointer kept beyond it.
    return save(&engine_, folder.toLocal8Bit().constData(), &report);
}

void CBrowserHost::SaveVisitFile() { (void)SaveStore("SaveVisitFile", HostStore_SaveVisits); }
int CBrowserHost::SavePasswordFile() { return SaveStore("SavePasswordFile", HostStore_SavePasswords); }
void CBrowserHost::SaveCookieFile() { (void)SaveStore("SaveCookieFile", HostStore_SaveCookies); }
void CBrowserHost::SaveClientCertFile() { (void)SaveStore("SaveClientCertFile", HostStore_SaveClientCerts); }

void CBrowserHost::LoadVisitFile()
{
    StoreCall("LoadVisitFile");
    if (engine_started_)
        (void)HostStore_LoadVisits(&engine_, StoreFolder().toLocal8Bit().constData());
}

int CBrowserHost::LoadPasswordFile()
{
    StoreCall("LoadPasswordFile");
    // Returns 0 without a started engine, the same value SaveStore gives then.
    return engine_started_ ? HostStore_LoadPasswords(&engine_, StoreFolder().toLocal8Bit().constData()) : 0;
}

void CBrowserHost::LoadCookieFile()
{
    StoreCall("LoadCookieFile");
    if (engine_started_)
        (void)HostStore_LoadCookies(&engine_, StoreFolder().toLocal8Bit().constData());
}

void CBrowserHost::LoadClientCertFile()
{
    StoreCall("LoadClientCertFile");
    if (engine_started_)
        (void)HostStore_LoadClientCerts(&engine_, StoreFolder().toLocal8Bit().constData());
}

// The launcher is scheduled only when an engine was running. ShutDownEngine clears
// engine_started_, so a second call schedules nothing.
void CBrowserHost::StopEngine()
{
    if (!engine_started_)
        return;
    auto_cruise.schedule(auto_cruise.context, LauncherProgram(), QString::fromLatin1(LauncherArgument()));
    ShutDownEngine();
}

// Undoes Init, also one that stopped halfway, and may be called again: each part is guarded by its
// own flag or pointer. Memory goes last, because the widget system lies in the heap and the heap
// lies in the reserved block.
void CBrowserHost::Term()
{
    StopEngine();
    FreeWidgetSystem();
    if (network_installed_) {
        HostNetwork_Remove();
        HostTimers_SetFrame(nullptr);
        network_installed_ = false;
    }
    // Closed after the engine stops, since a wake before that could still write a line; the null
    // pointer lets a later run open the file anew.
    if (checkpoint_) {
        std::fclose(checkpoint_);
        checkpoint_ = nullptr;
    }
    if (fonts_) {
        EngineFonts_Free();
        fonts_ = nullptr;
    }
    if (heap_started_) {
        // The arenas form a ring through the main one. The others are released first, each time
        // the one next to it, until the main arena stands alone; releasing it earlier would lose
        // the way to the rest.
        while (HeapMainArena.next && HeapMainArena.next != &HeapMainArena)
            Heap_ReleaseArena(HeapMainArena.next);
        Heap_ReleaseArena(&HeapMainArena);
        heap_started_ = false;
    }
    ReleaseEngineMemory();
}

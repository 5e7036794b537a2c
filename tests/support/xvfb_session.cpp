#include "support/xvfb_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

const char kMarkerLeft[] = "#ff00ff";
const char kMarkerRight[] = "#00ffff";

namespace {

using Clock = std::chrono::steady_clock;

// The environment of a child: ours with DISPLAY replaced and `extra` added
// (an extra line replaces ours of the same name).
std::vector<std::string> child_environment(const std::string &display, const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    auto overridden = [&](const char *line) {
        const char *eq = std::strchr(line, '=');
        size_t n = eq ? (size_t)(eq - line) : std::strlen(line);
        if (!std::strncmp(line, "DISPLAY", n) && n == 7)
            return true;
        for (const std::string &e : extra)
            if (e.size() > n && e[n] == '=' && !e.compare(0, n, line, n))
                return true;
        return false;
    };
    for (char **e = environ; *e; e++)
        if (!overridden(*e))
            env.push_back(*e);
    env.push_back("DISPLAY=" + display);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log,
            int keep_fd)
{
    if (argv.empty())
        return -1;
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Child: its own process group, so that a stop reaches what it starts.
    setpgid(0, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    for (int fd = 3; fd < 1024; fd++)
        if (fd != keep_fd)
            close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

int wait_exit(pid_t pid, int timeout_ms)
{
    int status = 0;
    bool ended = Xvfb_Poll(timeout_ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a process group: TERM, then KILL after a bounded wait.
void end_process(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    if (wait_exit(pid, 5000) == -1) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

struct SessionChildren {
    XvfbSession *session;
    std::vector<pid_t> pids;
};
std::vector<SessionChildren> spawned;

std::vector<pid_t> *pids_of(XvfbSession *session)
{
    for (SessionChildren &s : spawned)
        if (s.session == session)
            return &s.pids;
    spawned.push_back({session, {}});
    return &spawned.back().pids;
}

}  // namespace

bool Xvfb_Available()
{
    // The session itself needs Xvfb and xdotool; the tests still run
    // ImageMagick for window shots and colour measures.
    return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0 &&
           access("/usr/bin/import", X_OK) == 0 && access("/usr/bin/convert", X_OK) == 0;
}

bool Xvfb_Poll(int timeout_ms, const std::function<bool()> &ready)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (ready())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Xvfb_Start(XvfbSession *session, int width, int height, int dpi)
{
    char folder[] = "/tmp/qv-xvfb-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    session->folder = folder;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::vector<std::string> argv = {"/usr/bin/Xvfb",
                                     "-displayfd",
                                     std::to_string(fds[1]),
                                     "-screen",
                                     "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-dpi",
                                     std::to_string(dpi),
                                     "-nolisten",
                                     "tcp",
                                     "-noreset"};
    session->pid = spawn(argv, child_environment("", {}), session->folder + "/Xvfb.log", fds[1]);
    close(fds[1]);
    // The server writes its display number and a line end once it accepts
    // clients.
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (session->pid > 0 && Clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (poll(&p, 1, std::max(left, 1)) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        if (c >= '0' && c <= '9' && number.size() < 6)
            number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        Xvfb_Stop(session);
        return false;
    }
    session->display = ":" + number;
    return true;
}

void Xvfb_Stop(XvfbSession *session)
{
    std::vector<pid_t> *pids = pids_of(session);
    for (pid_t pid : *pids)
        end_process(pid);
    pids->clear();
    end_process(session->pid);
    session->pid = -1;
    if (!session->folder.empty())
        CommandOutput("rm -rf " + ShellQuote(session->folder));
    session->folder.clear();
}

pid_t Xvfb_Spawn(XvfbSession *session, const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::string name = argv.empty() ? "program" : argv[0].substr(argv[0].rfind('/') + 1);
    pid_t pid = spawn(argv, child_environment(session->display, env), session->folder + "/" + name + ".log", -1);
    if (pid > 0)
        pids_of(session)->push_back(pid);
    return pid;
}

int Xvfb_WaitExit(XvfbSession *session, pid_t pid, int timeout_ms)
{
    int status = wait_exit(pid, timeout_ms);
    if (status != -1) {
        std::vector<pid_t> *pids = pids_of(session);
        for (size_t i = 0; i < pids->size(); i++)
            if ((*pids)[i] == pid)
                pids->erase(pids->begin() + (long)i);
    }
    return status;
}

int Xvfb_Run(const XvfbSession *session, const std::string &command)
{
    int status = -1;
    CommandOutput("DISPLAY=" + session->display + " " + command + " 2>&1", &status);
    return status;
}

std::string Xvfb_WindowOf(const XvfbSession *session, pid_t pid)
{
    std::vector<std::string> lines =
        CommandLines("DISPLAY=" + session->display + " xdotool search --onlyvisible --pid " + std::to_string(pid) +
                     " 2>/dev/null");
    return lines.empty() ? std::string() : lines.front();
}

bool Xvfb_CloseWindow(const XvfbSession *session, const std::string &window)
{
    char *end = nullptr;
    unsigned long id = std::strtoul(window.c_str(), &end, 10);
    if (window.empty() || *end)
        return false;
    Display *x = XOpenDisplay(session->display.c_str());
    if (!x)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(x, id, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

// ---- Pictures: the screenshots and the PNG files the tests compare ----
//
// A picture is held as 8-bit RGBA rows. The last few pictures read or
// written are kept by path, valid while the file's inode, size and change
// and modification times are those seen then: a poll that writes a
// screenshot and asks for its page area, its content and its differences
// decodes nothing. Every measure below gives what the ImageMagick or PIL
// command it stands for gives on the same files (the screen pixels test
// runs those commands beside them).

namespace {

// A screen of a few megapixels fits; a larger file is refused.
const int64_t kMaxPicturePixels = int64_t(1) << 26;
// Pictures kept decoded: a poll step touches at most a handful.
const size_t kCachedPictures = 6;
// ImageMagick's sample range (Q16) and how an 8-bit sample maps into it.
const double kQuantumRange = 65535.0;
const double kQuantumPerByte = 257.0;
// The page area's markers match a colour within this much per channel, so
// a canvas of 5-6-5 pixels still matches; a marker is at least this wide.
const int kMarkerTolerance = 8;
const int kMarkerMinWidth = 8;
const int kMarkerMinRows = 8;
// Content is what differs from page white by more than this (percent).
const double kContentFuzzPercent = 3;

struct Picture {
    int width = 0, height = 0;
    bool alpha = false;          // the file carries alpha (a channel or a transparent colour)
    std::vector<uint8_t> rgba;   // width * height * 4 bytes, rows top first
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};
using PictureRef = std::shared_ptr<const Picture>;

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec modified{}, changed{};
};

bool stamp_of(const std::string &path, FileStamp *stamp)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool same_stamp(const FileStamp &a, const FileStamp &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

struct CachedPicture {
    std::string path;
    FileStamp stamp;
    PictureRef picture;
};
std::vector<CachedPicture> cached_pictures;   // most recent last

void forget(const std::string &path)
{
    for (size_t i = 0; i < cached_pictures.size(); i++)
        if (cached_pictures[i].path == path)
            cached_pictures.erase(cached_pictures.begin() + (long)i--);
}

// Keeps the picture just read from or written to `path`.
void remember(const std::string &path, const PictureRef &picture)
{
    forget(path);
    FileStamp stamp;
    if (!stamp_of(path, &stamp))
        return;
    cached_pictures.push_back({path, stamp, picture});
    if (cached_pictures.size() > kCachedPictures)
        cached_pictures.erase(cached_pictures.begin());
}

// The picture in a PNG file, from the cache while the file is unchanged;
// null when it cannot be read.
PictureRef read_png(const std::string &path)
{
    FileStamp stamp;
    if (!stamp_of(path, &stamp))
        return nullptr;
    for (const CachedPicture &c : cached_pictures)
        if (c.path == path && same_stamp(c.stamp, stamp))
            return c.picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    auto picture = std::make_shared<Picture>();
    picture->width = (int)image.width;
    picture->height = (int)image.height;
    picture->alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (image.width == 0 || image.height == 0 || (int64_t)image.width * image.height > kMaxPicturePixels) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    picture->rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    remember(path, picture);
    return picture;
}

// Writes a picture as 8-bit PNG (RGB unless it carries alpha), favouring
// speed over size, and keeps it.
bool write_png(const std::string &path, const PictureRef &picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)picture->width;
    image.height = (png_uint_32)picture->height;
    image.flags = PNG_IMAGE_FLAG_FAST;
    std::vector<uint8_t> rgb;
    const void *rows = picture->rgba.data();
    if (picture->alpha) {
        image.format = PNG_FORMAT_RGBA;
    } else {
        image.format = PNG_FORMAT_RGB;
        rgb.resize(picture->rgba.size() / 4 * 3);
        for (size_t i = 0, o = 0; i < picture->rgba.size(); i += 4, o += 3)
            std::memcpy(&rgb[o], &picture->rgba[i], 3);
        rows = rgb.data();
    }
    forget(path);
    if (!png_image_write_to_file(&image, path.c_str(), 0, rows, 0, nullptr))
        return false;
    remember(path, picture);
    return true;
}

// A colour sample of an X pixel scaled to 8 bits.
uint8_t sample(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long full = mask >> shift, value = (pixel & mask) >> shift;
    return (uint8_t)(full == 255 ? value : (value * 255 + full / 2) / full);
}

// The root window's pixels, as import -window root reads them.
PictureRef capture_root(const XvfbSession *session)
{
    Display *x = XOpenDisplay(session->display.c_str());
    if (!x)
        return nullptr;
    Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XImage *image = nullptr;
    if (XGetWindowAttributes(x, root, &attributes) &&
        (int64_t)attributes.width * attributes.height <= kMaxPicturePixels)
        image = XGetImage(x, root, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
    PictureRef out;
    if (image) {
        auto picture = std::make_shared<Picture>();
        picture->width = image->width;
        picture->height = image->height;
        picture->rgba.resize((size_t)image->width * (size_t)image->height * 4);
        bool words = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        uint8_t *o = picture->rgba.data();
        for (int y = 0; y < image->height; y++) {
            const uint8_t *row = (const uint8_t *)image->data + (size_t)y * (size_t)image->bytes_per_line;
            for (int i = 0; i < image->width; i++, o += 4) {
                unsigned long p;
                if (words) {
                    uint32_t w;
                    std::memcpy(&w, row + (size_t)i * 4, 4);
                    p = w;
                } else {
                    p = XGetPixel(image, i, y);
                }
                o[0] = sample(p, image->red_mask);
                o[1] = sample(p, image->green_mask);
                o[2] = sample(p, image->blue_mask);
                o[3] = 255;
            }
        }
        XDestroyImage(image);
        out = picture;
    }
    XCloseDisplay(x);
    return out;
}

// The part of a picture inside a rectangle (clipped to it); null when
// nothing of the picture is inside.
PictureRef crop(const Picture &from, int x, int y, int width, int height)
{
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = (int)std::min<int64_t>((int64_t)x + width, from.width);
    int y1 = (int)std::min<int64_t>((int64_t)y + height, from.height);
    if (x0 >= x1 || y0 >= y1)
        return nullptr;
    auto part = std::make_shared<Picture>();
    part->width = x1 - x0;
    part->height = y1 - y0;
    part->alpha = from.alpha;
    part->rgba.resize((size_t)part->width * (size_t)part->height * 4);
    for (int row = 0; row < part->height; row++)
        std::memcpy(&part->rgba[(size_t)row * (size_t)part->width * 4], from.at(x0, y0 + row),
                    (size_t)part->width * 4);
    return part;
}

bool parse_colour(const char *text, uint8_t rgb[3])
{
    unsigned r, g, b;
    if (std::sscanf(text, "#%02x%02x%02x", &r, &g, &b) != 3)
        return false;
    rgb[0] = (uint8_t)r;
    rgb[1] = (uint8_t)g;
    rgb[2] = (uint8_t)b;
    return true;
}

bool near(const uint8_t *pixel, const uint8_t rgb[3])
{
    for (int c = 0; c < 3; c++)
        if (std::abs(pixel[c] - rgb[c]) > kMarkerTolerance)
            return false;
    return true;
}

struct Block {
    int x, y, width, height;
};

// The first run of `colour` in row order at least kMarkerMinWidth wide whose
// first column holds it for at least `min_rows` rows: its top-left and size.
bool find_block(const Picture &p, const uint8_t colour[3], int min_rows, Block *out)
{
    for (int y = 0; y < p.height; y++) {
        int x = 0;
        while (x < p.width) {
            if (!near(p.at(x, y), colour)) {
                x++;
                continue;
            }
            int run = x;
            while (run < p.width && near(p.at(run, y), colour))
                run++;
            if (run - x >= kMarkerMinWidth) {
                int tall = y;
                while (tall < p.height && near(p.at(x, tall), colour))
                    tall++;
                if (tall - y >= min_rows) {
                    *out = {x, y, run - x, tall - y};
                    return true;
                }
            }
            x = run;
        }
    }
    return false;
}

// The page area by the markers (see Xvfb_PageArea).
bool page_area(const Picture &p, int right_rows, PageArea *area)
{
    uint8_t left_colour[3], right_colour[3];
    Block left, right;
    if (!parse_colour(kMarkerLeft, left_colour) || !parse_colour(kMarkerRight, right_colour) ||
        !find_block(p, left_colour, kMarkerMinRows, &left) ||
        !find_block(p, right_colour, right_rows > 0 ? right_rows : kMarkerMinRows, &right) || left.y != right.y ||
        right.x <= left.x)
        return false;
    // Down from the left marker while the page background continues in its
    // left column.
    int background_top = left.y + left.height, bottom = background_top;
    if (background_top < p.height) {
        const uint8_t *background = p.at(left.x, background_top);
        while (bottom < p.height && std::memcmp(p.at(left.x, bottom), background, 3) == 0)
            bottom++;
    }
    *area = {left.x, left.y, right.x + right.width - left.x, bottom - left.y};
    return true;
}

// ImageMagick's -fuzz in percent as a distance in its sample range.
double fuzz_distance(double percent)
{
    return std::max(percent / 100.0 * (kQuantumRange + 1.0), std::sqrt(0.5));
}

}  // namespace

bool Xvfb_Screenshot(const XvfbSession *session, const std::string &png)
{
    PictureRef picture = capture_root(session);
    return picture && write_png(png, picture);
}

bool Xvfb_ContentBounds(const std::string &screenshot, const PageArea &area, int top, int height, PageArea *out)
{
    PictureRef picture = read_png(screenshot);
    if (!picture)
        return false;
    int x0 = std::max(area.x, 0), y0 = std::max(area.y + top, 0);
    int x1 = std::min(area.x + area.width, picture->width), y1 = std::min(area.y + top + height, picture->height);
    // convert's -trim with -fuzz: a pixel is background when its mean
    // squared sample distance from white is within the fuzz squared.
    const double fuzz = fuzz_distance(kContentFuzzPercent), limit = 3 * fuzz * fuzz;
    int left = INT32_MAX, right = -1, top_row = INT32_MAX, bottom_row = -1;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t *p = picture->at(x, y);
            double distance = 0;
            for (int c = 0; c < 3; c++) {
                double d = (255 - p[c]) * kQuantumPerByte;
                distance += d * d;
            }
            if (distance <= limit)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top_row = std::min(top_row, y);
            bottom_row = std::max(bottom_row, y);
        }
    // As the callers always had it: a band whose content is one pixel wide
    // or tall counts as blank.
    if (right - left + 1 <= 1 || bottom_row - top_row + 1 <= 1)
        return false;
    *out = {left, top_row, right - left + 1, bottom_row - top_row + 1};
    return true;
}

bool Xvfb_PageArea(const std::string &screenshot, PageArea *area, const std::string &crop_png, int right_rows)
{
    PictureRef picture = read_png(screenshot);
    PageArea found;
    if (!picture || !page_area(*picture, right_rows, &found))
        return false;
    if (!crop_png.empty()) {
        PictureRef part = crop(*picture, found.x, found.y, found.width, found.height);
        if (!part || !write_png(crop_png, part))
            return false;
    }
    *area = found;
    return true;
}

bool Xvfb_Crop(const std::string &png, int x, int y, int width, int height, const std::string &out)
{
    PictureRef picture = read_png(png);
    PictureRef part = picture ? crop(*picture, x, y, width, height) : nullptr;
    return part && write_png(out, part);
}

long Xvfb_CompareAE(const std::string &a, const std::string &b, double fuzz_percent)
{
    PictureRef one = read_png(a), two = read_png(b);
    if (!one || !two || one->width != two->width || one->height != two->height)
        return -1;
    // compare -metric AE: a pixel differs when one of its channels (colour
    // weighted by alpha) differs by more than the fuzz; alpha counts when
    // the first picture has it.
    const double fuzz = fuzz_distance(fuzz_percent);
    long count = 0;
    for (size_t i = 0; i < one->rgba.size(); i += 4) {
        const uint8_t *p = &one->rgba[i], *q = &two->rgba[i];
        double sa = one->alpha ? p[3] / 255.0 : 1.0, da = two->alpha ? q[3] / 255.0 : 1.0;
        bool differs = false;
        for (int c = 0; c < 3 && !differs; c++)
            differs = std::fabs(sa * p[c] - da * q[c]) * kQuantumPerByte > fuzz;
        if (!differs && one->alpha)
            differs = std::abs((int)p[3] - (two->alpha ? (int)q[3] : 255)) * kQuantumPerByte > fuzz;
        count += differs;
    }
    return count;
}

std::string Xvfb_MarkedPage(const std::string &body, const std::string &background)
{
    return "<!DOCTYPE html>\n<html><head><title>marked page</title></head>\n"
           "<body style=\"margin:0; background:" +
           background +
           "\">\n"
           "<div style=\"height:16px\">"
           "<div style=\"float:left; width:16px; height:16px; background:" +
           std::string(kMarkerLeft) +
           "\"></div>"
           "<div style=\"float:right; width:16px; height:16px; background:" +
           std::string(kMarkerRight) + "\"></div></div>\n" + body + "\n</body></html>\n";
}

std::string Xvfb_Clipboard(const XvfbSession *session, int timeout_ms)
{
    Display *x = XOpenDisplay(session->display.c_str());
    if (!x)
        return std::string();
    Window own = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(x, "CLIPBOARD", False), utf8 = XInternAtom(x, "UTF8_STRING", False),
         target = XInternAtom(x, "QV_CLIPBOARD", False);
    XConvertSelection(x, clipboard, utf8, target, own, CurrentTime);
    XFlush(x);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != SelectionNotify || event.xselection.requestor != own)
                continue;
            answered = true;
            if (event.xselection.property == None)
                break;
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            // The text of a box is short: a megabyte bounds it.
            if (XGetWindowProperty(x, own, target, 0, 1 << 18, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data && format == 8)
                text.assign((const char *)data, count);
            if (data)
                XFree(data);
            break;
        }
        if (!answered) {
            pollfd p = {ConnectionNumber(x), POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    XDestroyWindow(x, own);
    XCloseDisplay(x);
    return text;
}

// chromium_shots.cpp: the pictures of headless Chromium that the pixel
// comparisons take, and the documents it dumps, from one Chromium per
// program and set of switches (tests/tools/chromium_shots.py, driven over
// its standard input).
#include "support/chromium_shots.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// A picture of a long page can take a while on a loaded machine; the
// helper gives up on a page itself well before this (its SHOT_LIMIT and
// DUMP_LIMIT).
const int kShotReplyMs = 300000;
// How often a caller's `enough` is asked while the helper works on a dump.
const int kEnoughPollMs = 50;

// The helpers started so far, by their switches; ended with the program.
struct Shooters {
    std::map<std::string, LoopbackServer> running;
    ~Shooters()
    {
        for (auto &entry : running)
            LoopbackServer_Stop(&entry.second);
    }
};

Shooters shooters;

// The helper for these switches, started at the first call; nullptr when
// it did not start.
LoopbackServer *shooter_for(const std::string &switches)
{
    auto found = shooters.running.find(switches);
    if (found != shooters.running.end())
        return &found->second;
    std::vector<std::string> arguments = {TestPaths_Source() + "/tests/tools/chromium_shots.py"};
    size_t at = 0;
    while ((at = switches.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = switches.find(' ', at);
        arguments.push_back(switches.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    LoopbackServer server;
    if (!LoopbackServer_Start(&server, arguments))
        return nullptr;
    return &shooters.running.emplace(switches, server).first->second;
}

// The helper's reply lines up to "END", read a byte at a time as
// LoopbackServer_Ask reads them; false when it ended or took too long.
bool read_reply(int fd, std::chrono::steady_clock::time_point deadline, std::vector<std::string> *lines)
{
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) <= 0)
            return false;
        if (c != '\n') {
            line.push_back(c);
        } else if (line == "END") {
            return true;
        } else {
            lines->push_back(line);
            line.clear();
        }
    }
}

// The helper's answer to one line for these switches: true on "ok", else
// false with its reason in *why. When `enough` is given it is asked every
// kEnoughPollMs while the helper works, and once it holds the page is
// stopped unfinished (false, "given up").
bool ask(const std::string &switches, const std::string &line, std::string *why,
         const std::function<bool()> &enough = nullptr)
{
    LoopbackServer *server = shooter_for(switches);
    if (server == nullptr) {
        *why = "tests/tools/chromium_shots.py did not start";
        return false;
    }
    std::vector<std::string> reply;
    const std::string text = line + "\n";
    bool answered = false, given_up = false;
    if (::write(server->to_server, text.data(), text.size()) == (ssize_t)text.size()) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShotReplyMs);
        for (bool waiting = true; waiting;) {
            pollfd p = {server->from_server, POLLIN, 0};
            if (!enough || ::poll(&p, 1, kEnoughPollMs) > 0) {
                answered = read_reply(server->from_server, deadline, &reply);
                waiting = false;
            } else {
                given_up = enough();
                waiting = !given_up && std::chrono::steady_clock::now() < deadline;
            }
        }
        // "stop" ends the page at once (or comes after its answer): the
        // page's answer, then the stop's, keep the helper in step.
        std::vector<std::string> stopped;
        if (given_up && ::write(server->to_server, "stop\n", 5) == 5)
            answered = read_reply(server->from_server, deadline, &reply) &&
                       read_reply(server->from_server, deadline, &stopped);
    }
    if (answered && !given_up && reply.size() == 1 && reply[0] == "ok")
        return true;
    if (!answered) {
        // The helper ended or hung: the next call starts a new one.
        LoopbackServer_Stop(server);
        shooters.running.erase(switches);
        *why = given_up ? "given up" : "no answer from tests/tools/chromium_shots.py";
        return false;
    }
    *why = given_up ? "given up" : reply.empty() ? "no answer from tests/tools/chromium_shots.py" : reply[0];
    return false;
}

}  // namespace

bool ChromiumShot(const std::string &url, int width, int height, const std::string &png,
                  const std::string &switches, std::string *why)
{
    return ask(switches, "shot\t" + std::to_string(width) + "\t" + std::to_string(height) + "\t" + png + "\t" + url,
               why);
}

bool ChromiumDumpDom(const std::string &url, int budget_ms, const std::string &text, const std::string &switches,
                     std::string *why, const std::function<bool()> &enough)
{
    return ask(switches, "dom\t" + std::to_string(budget_ms) + "\t" + text + "\t" + url, why, enough);
}

std::string ChromiumDom(const std::string &url, int budget_ms, const std::string &switches, std::string *why)
{
    char path[] = "/tmp/qvdom-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        *why = "no file for the dump";
        return std::string();
    }
    ::close(fd);
    std::string text;
    if (ChromiumDumpDom(url, budget_ms, path, switches, why)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::remove(path);
    return text;
}

std::vector<std::string> ChromiumDomLines(const std::string &url, int budget_ms, const std::string &switches,
                                          std::string *why)
{
    std::istringstream text(ChromiumDom(url, budget_ms, switches, why));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

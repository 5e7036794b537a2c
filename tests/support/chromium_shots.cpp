// chromium_shots.cpp: the pictures of headless Chromium that the pixel
// comparisons take, from one Chromium per program and set of switches
// (tests/tools/chromium_shots.py, driven over its standard input).
#include "support/chromium_shots.h"

#include <map>
#include <vector>

#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// A picture of a long page can take a while on a loaded machine; the
// helper gives up on a page itself well before this (its SHOT_LIMIT).
const int kShotReplyMs = 300000;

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

}  // namespace

bool ChromiumShot(const std::string &url, int width, int height, const std::string &png,
                  const std::string &switches, std::string *why)
{
    LoopbackServer *server = shooter_for(switches);
    if (server == nullptr) {
        *why = "tests/tools/chromium_shots.py did not start";
        return false;
    }
    std::vector<std::string> reply =
        LoopbackServer_Ask(server,
                           "shot\t" + std::to_string(width) + "\t" + std::to_string(height) + "\t" + png + "\t" + url,
                           kShotReplyMs);
    if (reply.size() == 1 && reply[0] == "ok")
        return true;
    if (reply.empty()) {
        // The helper ended or hung: the next picture starts a new one.
        LoopbackServer_Stop(server);
        shooters.running.erase(switches);
        *why = "no answer from tests/tools/chromium_shots.py";
        return false;
    }
    *why = reply[0];
    return false;
}

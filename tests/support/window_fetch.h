// window_fetch.h: a page loaded into a browser window, with every request
// the user interface receives written down.
//
// WindowFetch_Run starts an engine context on the test host's network
// (the caller has started the test host and net_host), makes a window of
// the primary class on the background display set, binds a recording
// document builder to text/html, asks the window for each URL in turn
// through Engine_LoadUrl and runs the engine's step until the window
// reports that it finished, then moves the window's history by each of
// the deltas in turn (History_Go, waiting until the window is idle) and
// lists the history's entries. Each request is described in one line beginning
// "kind N" and answered as a user who says yes would: loads, redirects,
// certificates, scripts and confirmations are accepted, and credential
// questions are answered with the given user name and password (refused
// without them). Certificate questions are asked: a server chain that fails
// its check is accepted unless refuse_certs is set, and the client
// certificate question is answered with client_cert (an index of the
// offered chains, -1 none).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct WindowFetchOptions {
    bool has_user = false;
    std::string user, password;
    int timeout_ms = 120000;
    std::vector<int> go;              // history moves after the loads
    bool wap = false;                 // WML support on, with the WML layer's own entry points
    // Non-empty: the visit table's image file, loaded before the first
    // load and saved (through a temporary file renamed over it) at the end.
    std::string visit_file;
    // Non-empty: the trust folder or PEM bundle of the system roots.
    std::string trust;
    bool refuse_certs = false;        // answer kind 8 with no
    int client_cert = -1;             // the answer to kind 9
    // Own certificates put into the engine's store before the loads, each
    // a DER certificate file and its DER RSAPrivateKey file.
    std::vector<std::pair<std::string, std::string>> own_certs;
};

struct WindowFetchResult {
    bool started = false;             // the context and the window were made
    bool finished = false;            // the window reported the end of its loads
    int load_result = 0;              // Engine_LoadUrl's result
    std::vector<std::string> lines;   // one per request, in the order received
    std::string bytes;                // what the builder received for the top frame
    int moves = 0;                    // history moves made
    // One per history entry, oldest first: "history URL", or "history* URL"
    // for the current one.
    std::vector<std::string> history;
    std::vector<std::string> visits;  // with a visit file: the URLs of the table at the end, newest first
    bool visits_saved = false;        // with a visit file: it was written
};

WindowFetchResult WindowFetch_Run(const std::vector<std::string> &urls, const WindowFetchOptions &options);

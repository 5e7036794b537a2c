// recorded_requests.h: the requests tests/support/servers/recording_server.py
// received, saved whole into files by its "save DIR" command, for tests
// that read them back (tests/tools/formdata.py).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/shell_quote.h"

// The files of the requests whose request line begins with one of starts
// (say "POST /submit"), in the order they arrived; the server saves every
// request into folder, made when missing.
inline std::vector<std::string> RecordedRequests(LoopbackServer *server, const std::string &folder,
                                                 const std::vector<std::string> &starts)
{
    std::vector<std::string> out;
    (void)CommandOutput("mkdir -p " + ShellQuote(folder));
    for (const std::string &line : LoopbackServer_Ask(server, "save " + folder, 30000)) {
        std::istringstream in(line);
        std::string word, connection, number, path;
        if (!(in >> word >> connection >> number >> path) || word != "saved")
            continue;
        std::string request_line;
        std::ifstream file(path, std::ios::binary);
        std::getline(file, request_line);
        for (const std::string &start : starts)
            if (request_line.rfind(start, 0) == 0) {
                out.push_back(path);
                break;
            }
    }
    return out;
}

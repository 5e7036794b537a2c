// paced_server.h: the paced loopback server (support/servers/
// throttled_server.py) over a folder of pages: its URLs and the entries
// of its log ("paused /x.html", "request /x.png", ...), asked for while it
// runs.
//
//   LoopbackServer paced;
//   ASSERT_TRUE(PacedServer_Start(&paced, root));
//   Engine_LoadUrl(..., PacedServer_Url(paced, "/a.html")); PacedServer_Logged(&paced, "paused /slow.html");
#pragma once

#include <string>

#include "support/net_host.h"

// Starts the server over the folder root: false when it did not start.
inline bool PacedServer_Start(LoopbackServer *server, const std::string &root)
{
    return LoopbackServer_Start(server, {NetHost_ServerScript("throttled_server.py"), root});
}

// The URL of a path ("/a.html") on the server.
inline std::string PacedServer_Url(const LoopbackServer &server, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

// Whether the server's log holds the entry.
inline bool PacedServer_Logged(LoopbackServer *server, const std::string &entry)
{
    for (const std::string &line : LoopbackServer_Ask(server, "log"))
        if (line == entry)
            return true;
    return false;
}

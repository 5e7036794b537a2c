// engine_socket.h: non-blocking IPv4 stream sockets for the engine's host records.
//
// No call waits. Calls that would block answer `would_block`, which the
// caller chooses: -3 when its network window will post a readiness notice,
// -2 when none will come (engine/net/host_net.h). Other failures are -1.
#pragma once

#include <cstdint>

intptr_t EngineSocket_Create();
int EngineSocket_SetNonblocking(intptr_t socket);
// One SOCKET_OPTION_* of host_net.h. 0, or -1.
int EngineSocket_SetOption(intptr_t socket, int option, int32_t value);
// Starts connecting to the IPv4 address (network order) and port: 0
// connected, would_block when under way, -1 failed.
int EngineSocket_Connect(intptr_t socket, const uint8_t address[4], int32_t port, int would_block);
// Bytes received (0: the peer closed), would_block, or -1. What arrived is
// acknowledged at once.
int32_t EngineSocket_Recv(intptr_t socket, void *buffer, int32_t count, int would_block);
// Bytes sent, would_block, or -1. Never raises SIGPIPE.
int32_t EngineSocket_Send(intptr_t socket, const void *bytes, int32_t count, int would_block);
// Readiness now, by `what`: 1 readable gives 1 or 0; 2 writable gives 2
// or 0; any other value tests both and gives 3, 1, 2 or 0. -1 on an error
// pending on the socket (a failed connect shows so). Reading the error
// clears it, so the caller keeps `failed` per socket (may be null): once
// set, every later call answers -1 at once.
int EngineSocket_Select(intptr_t socket, int what, bool *failed = nullptr);
void EngineSocket_Shutdown(intptr_t socket);
void EngineSocket_Close(intptr_t socket);

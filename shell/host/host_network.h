// host_network.h: the real host's sockets, files and resolver for the engine.
//
// Fills the engine's HostSocketServices, HostFileServices and
// HostResolverServices with port/'s services. Socket readiness is watched
// with QSocketNotifiers and reported as UM_SOCKET_NOTIFY posted to the
// main frame, in the window-message model: a read notice once, and again
// only after the engine read from the socket; a write notice once a
// connect is under way or after a send would block. The resolver thread
// posts the same notice after every answer, so the engine never polls.
#pragma once

class CHostFrame;

// The frame receives the notices; it must outlive the engine's sockets
// and resolver thread (HostNetwork_Remove ends both).
void HostNetwork_Install(CHostFrame *frame);
// Closes what the engine left open, ends the resolver thread and empties
// the three records.
void HostNetwork_Remove();
// Sockets the engine holds open, and open files (for tests).
int HostNetwork_OpenSockets();
int HostNetwork_OpenFiles();

// host_net.cpp: the socket, resolver and file records the host fills at start.
#include "engine/net/host_net.h"

HostSockets HostSocketServices;
HostFiles HostFileServices;
HostResolver HostResolverServices;

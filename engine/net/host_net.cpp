// host_net.cpp: the socket, resolver and file records the host fills at start.
#include "engine/net/host_net.h"

HostSockets HostSocketServices;
HostFiles HostFileServices;
HostResolver HostResolverServices;

int HostFiles_Complete(const HostFiles *files)
{
    return files->open && files->read && files->write && files->close && files->size && files->flush &&
           files->remove && files->rename;
}

// trust_files.h: the host's reading of the trust source of the system's
// root certificates (engine/tls/pki/system_roots.h), on POSIX calls.
#pragma once

#include "engine/tls/pki/system_roots.h"

// A record whose slots stat, list folders and read files on this machine.
HostTrustFiles TrustFiles_Record();

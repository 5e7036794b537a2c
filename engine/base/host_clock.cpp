// host_clock.cpp: the clock record the host fills at start.
#include "host_clock.h"

HostClock HostClockServices;

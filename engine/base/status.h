// status.h: the engine's result codes.
//
// Most engine functions return 1 for done and 0 for not done; where a
// reason is given, negative codes. Subsystems keep their codes in this one
// list, grouped by where they arise.
#pragma once

enum EngineStatus : int {
    ST_OK = 0,
    ST_FAIL = -1,             // failure, or no handler for a scheme
    ST_NOT_YET = -2,          // step again
    ST_WAITING = -3,          // waiting for a shared resource
    ST_NOT_FOUND = -5,
    ST_NO_MEMORY = -6,
    ST_INVALID = -8,          // invalid data, argument or state
    ST_END = -9,              // end of items or input
    ST_LAST_GENERAL = -12,    // -1 to -12: the engine's general codes
    ST_NO_SELECTION = -14,    // no part selection
    ST_NO_HOST_SERVICE = -15, // a host service the call needs was not installed
    ST_AUTH_RETRIES = -597,   // loader: too many authentication retries
    ST_REDIRECTS = -598,      // loader: too many redirects
    ST_ERROR_NO_BODY = -599,  // loader: error response without a body
};

// A short English description of a status code; never null.
const char *Status_Text(int code);

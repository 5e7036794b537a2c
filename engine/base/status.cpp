// status.cpp: descriptions of the engine's result codes.
#include "status.h"

const char *Status_Text(int code)
{
    switch (code) {
    case ST_OK: return "ok";
    case ST_FAIL: return "failure";
    case ST_NOT_YET: return "not finished";
    case ST_WAITING: return "waiting for a shared resource";
    case ST_NOT_FOUND: return "not found";
    case ST_NO_MEMORY: return "out of memory";
    case ST_INVALID: return "invalid data or argument";
    case ST_END: return "end of input";
    case ST_NO_SELECTION: return "no part selection";
    case ST_NO_HOST_SERVICE: return "a host service is missing";
    case ST_AUTH_RETRIES: return "too many authentication retries";
    case ST_REDIRECTS: return "too many redirects";
    case ST_ERROR_NO_BODY: return "error response without a body";
    default: return code > 0 ? "done" : "unknown error";
    }
}

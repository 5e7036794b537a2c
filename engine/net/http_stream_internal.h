// http_stream_internal.h: what the stream's files (http_stream.cpp,
// http_send.cpp, http_receive.cpp) share and nobody else calls. Every
// function takes the stream locked.
#pragma once

#include <cstdint>

#include "engine/net/connection_pool.h"
#include "engine/net/http_stream.h"

// The pool slot's connection, or null.
PoolConn *hs_conn(HttpStream *s);
// Reports the stream's state (or value) to its event callback.
void hs_event(HeapHandle handle, HttpStream *s, int32_t value);
// The phase time-out check run around every step: 0, or -195, -187, -188
// (the connection then stops being kept alive). *time_left gets the
// milliseconds left in the phase (0x7fffffff without a limit).
int hs_check_timeout(HttpStream *s, int32_t *time_left);
// Resets the response fields before a response is read (after sending and
// after an interim response): no text, no decoder, no response flags.
void hs_reset_response(HttpStream *s);
// HttpStream_Close and HttpStream_Restart on a locked stream.
void hs_close(HttpStream *s);
void hs_restart(HttpStream *s);
// 1 when a step may restart the request on its own: nothing of its body
// has been sent and nothing of the response handed on, and (for a lost
// connection, lost = 1) the restarts of this request are not used up.
int hs_may_restart(const HttpStream *s, int lost);

// State 2: finishes the header block (the body's Content-Type and
// Content-Length unless given, then the blank line). -2, or -6.
int hs_finish_headers(HttpStream *s);

// The stream's invariants, for asserts: a known state; a slot exactly in
// the states from attach to end (and after a completed response); a
// composed text from state 2 on; no more sent than the request holds; a
// resolver request only while resolving.
int hs_valid(const HttpStream *s);

// One sending state (2 to 13) and one receiving state (14 to 19).
int hs_send_state(HttpStream *s);
int hs_receive_state(HttpStream *s, char *buffer, int32_t size, int32_t *count);

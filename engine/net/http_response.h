// http_response.h: what the http handler does with a response's status line and headers.
//
// When the HttpStream of an HttpJob (http_handler.h) has its headers, the
// response is interpreted once: the status, the answer to a conditional or
// range request from the cache, the header text and certificates that the
// LoadStream keeps, freshness, byte ranges, authentication challenges and
// redirects. A challenge or a redirect may need the user: the job then
// waits on a flag while a hook posts the question, and the continuations
// below resume it with the answer. The result tells the pump whether the
// body is read, drained for a retry, or the job ends.
//
// Redirects are followed from http: and https: only to http: and https:;
// a redirect elsewhere fails the load. Server credentials never follow a
// redirect to another scheme, host or port.
#pragma once

#include <cstdint>

#include "engine/net/http_handler.h"

// Handles the response once (HJ_HANDLED) when the stream has its headers:
// the pump's result unchanged, HJ_FAILED when the job must end, or the
// response observer's answer.
int HttpHandler_HandleResponse(HttpJob *job, int result);
// 401, and 407 through a proxy: 1 read the response on (perhaps as a
// retry), 0 end the job. Other statuses: 1.
int HttpHandler_HandleChallenge(HttpJob *job);
// 301, 302, 303, 307 and 308: 1 read on, 0 end the job. Other statuses: 1.
int HttpHandler_HandleRedirect(HttpJob *job);

// The 304 answer to a validation: its freshness goes to the LoadStream
// (a known expiry replaces the cached one and clears control bit 0x80).
void HttpResponse_TakeValidatedFreshness(HttpJob *job);

// Continuations of the user's answers.
// Yes to the redirect question: method to use next; with a URL (not taken
// over) the redirect is followed, without one the job fails (-6).
void HttpJob_ContinueAfterPrompt(HttpJob *job, int32_t method, Atom url);
// No to the redirect question: the job fails with -179.
void HttpJob_RefuseRedirect(HttpJob *job);
// The credential services Net_Init installs. Makes an answer of the user's
// credentials and the challenge, stores the credentials in the credential
// cache (a server's under the job's URL, a proxy's by host and port) and
// attaches it to the LoadJob in place of that side's earlier answer: 1, or
// 0 with nothing attached. Texts are copied.
int HttpJob_CreateAuthAnswer(HttpJob *job, int32_t scheme, int32_t side, const char *params,
                             int32_t params_length, const char *realm, int32_t realm_length,
                             const char *user, int32_t user_length, const char *password,
                             int32_t password_length, Atom proxy_host, int32_t proxy_port,
                             int keep_user, int keep_password);
// Stores an answered answer's credentials the same way (missing texts as
// empty ones), with its keep flags: 0, -6.
int HttpJob_ApplyAuthAnswer(HttpJob *job, AuthAnswer *answer);
// No credentials for the challenge the job waits on: the job stops waiting
// and the 401/407 response stays the answer (no retry, nothing stored).
void HttpJob_RefuseAuth(HttpJob *job);
// The user's credentials for the challenge the job waits on: the job
// retries with them, or (when no answer can be made of them) the 401/407
// response stays the answer. Texts are copied.
void HttpJob_AnswerAuth(HttpJob *job, int32_t scheme, int32_t side, const char *params,
                        int32_t params_length, const char *realm, int32_t realm_length,
                        const char *user, int32_t user_length, const char *password,
                        int32_t password_length, Atom proxy_host, int32_t proxy_port,
                        int keep_user, int keep_password);

// SPDX-License-Identifier: Apache-2.0
// One HTTP request as the handlers see it, and the answers they give.
#pragma once

#include "http_server.h"
#include "sessions.h"

#include <map>
#include <microhttpd.h>
#include <string>

inline constexpr size_t request_body_max = 16 * 1024;  // a larger body is refused
inline constexpr size_t request_headers_max = 48;      // more header lines are refused
inline constexpr size_t form_field_max = 8 * 1024;     // bytes of one form field

struct request {
    http_server *server = nullptr;
    MHD_Connection *connection = nullptr;
    std::string path;
    std::string method;
    MHD_PostProcessor *post = nullptr;
    std::map<std::string, std::string> form;  // fields of a form body
    size_t body_seen = 0;
    bool refused = false;  // the body broke a bound; answered when it ends
    unsigned refusal = 0;
    bool logged_in = false;
    std::string token;  // the session cookie's value
    session_info session;
};

// Queues `response` (nullptr: none could be made) with its media type, the
// security headers, the cache rule and the extra headers, and releases it.
MHD_Result queue(request &r, unsigned status, MHD_Response *response, const char *type, const char *cache,
                 const char *const *headers = nullptr);
// Answers with `body` of media type `type`; extra headers as "Name: value"
// pairs in `headers` (nullptr-ended).
MHD_Result respond(request &r, unsigned status, const std::string &body, const char *type,
                   const char *const *headers = nullptr);
MHD_Result respond_json(request &r, unsigned status, const std::string &json);
MHD_Result respond_error(request &r, unsigned status, const char *message);

// The API handlers.
MHD_Result api_session(request &r);
MHD_Result api_login(request &r);
MHD_Result api_logout(request &r);
MHD_Result api_overview(request &r);
MHD_Result api_messages(request &r);
MHD_Result api_send(request &r);
MHD_Result api_trace(request &r);
MHD_Result api_trace_download(request &r);
MHD_Result api_history(request &r);
MHD_Result api_history_csv(request &r);
MHD_Result api_events(request &r);
MHD_Result api_metrics(request &r);

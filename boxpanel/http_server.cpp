// SPDX-License-Identifier: Apache-2.0
// The web server: limits, access rules and dispatch. Pages and scripts come
// from the embedded table only, matched by their exact path, so no request
// names a file of the box.
#include "http_server.h"

#include "box_files.h"
#include "request.h"
#include "web_assets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// These limits go to the daemon in start(). Together they bound memory: 32 connections with 256
// KiB of stack each make 8 MiB, and their 32 KiB buffers add 1 MiB.
constexpr unsigned connections_max = 32;
// At 12 each, two addresses can hold 24 of the 32 connections, which leaves 8 for others.
constexpr unsigned connections_per_address = 12;
constexpr unsigned idle_timeout_s = 60;
constexpr size_t connection_memory = 32 * 1024;  // the request head must fit in it
constexpr size_t thread_stack = 256 * 1024;
constexpr size_t tls_file_max = 64 * 1024;

constexpr const char session_cookie[] = "boxpanel_session";

// Inline scripts and styles are refused by this policy, so pages must load them as separate files
// from this server.
constexpr const char csp[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Who may call a route.
enum class access { open, login, login_csrf };

struct route {
    const char *method;
    const char *path;
    access need;
    MHD_Result (*handle)(request &);
};

// dispatch() settles on the first entry whose path matches and checks the method afterwards. A
// second entry with the same path but another method would therefore never be reached.
constexpr route routes[] = {
    {"POST", "/api/login", access::open, api_login},
    {"GET", "/api/session", access::login, api_session},
    {"POST", "/api/logout", access::login_csrf, api_logout},
    {"GET", "/api/overview", access::login, api_overview},
    {"GET", "/api/messages", access::login, api_messages},
    {"POST", "/api/send", access::login_csrf, api_send},
    {"GET", "/api/trace", access::login, api_trace},
    {"GET", "/api/trace.jsonl", access::login, api_trace_download},
    {"GET", "/api/history", access::login, api_history},
    {"GET", "/api/history.csv", access::login, api_history_csv},
    {"GET", "/api/events", access::login, api_events},
    {"GET", "/metrics", access::login, api_metrics},
};

// The pages that answer without a login: the login page and what it loads.
constexpr const char *open_assets[] = {"/login.html", "/login.js", "/style.css"};

const web_asset *find_asset(const std::string &path) {
    for (size_t i = 0; i < web_asset_count; i++)
        if (path == web_assets[i].path)
            return &web_assets[i];
    return nullptr;
}

bool open_asset(const std::string &path) {
    for (const char *p : open_assets)
        if (path == p)
            return true;
    return false;
}

// MHD_RESPMEM_PERSISTENT makes the library use the bytes in place, without copying or freeing
// them, so they must outlive the response. "no-cache" lets a browser keep a copy but makes it ask
// again before using it.
MHD_Result serve_asset(request &r, const web_asset &a) {
    MHD_Response *response =
        MHD_create_response_from_buffer(a.size, const_cast<unsigned char *>(a.data), MHD_RESPMEM_PERSISTENT);
    return queue(r, MHD_HTTP_OK, response, a.type, "no-cache");
}

MHD_Result redirect_to_login(request &r) {
    const char *headers[] = {"Location", "/login.html", nullptr};
    // Status 303 makes the browser fetch the login page with GET, whatever the method of the first
    // request was.
    return respond(r, MHD_HTTP_SEE_OTHER, "", "text/plain", headers);
}

// The post processor may deliver one field in several pieces, so each call appends to what is
// there. A repeated name is joined too: "a=1&a=2" ends up as "12". Returning MHD_NO stops the
// parsing, which on_request() turns into a 400.
MHD_Result collect_field(void *cls, MHD_ValueKind, const char *key, const char *, const char *, const char *,
                         const char *data, uint64_t, size_t size) {
    request &r = *static_cast<request *>(cls);
    // Up to 8 different names are taken; further pieces of a known name still pass when the form
    // is full.
    if (r.form.size() >= 8 && !r.form.count(key))
        return MHD_NO;
    std::string &value = r.form[key];
    // Tested before appending, so a stored value never exceeds form_field_max.
    if (value.size() + size > form_field_max)
        return MHD_NO;
    value.append(data, size);
    return MHD_YES;
}

// Checks what can be checked before the body: header count and size.
bool head_within_bounds(request &r, unsigned &status) {
    // With no iterator given, the call just counts the headers.
    int headers = MHD_get_connection_values(r.connection, MHD_HEADER_KIND, nullptr, nullptr);
    if (headers < 0 || static_cast<size_t>(headers) > request_headers_max) {
        status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        return false;
    }
    const char *length = MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, "Content-Length");
    // An overflowing number becomes the largest value and is refused. A body sent without a
    // Content-Length passes here and is counted piece by piece in on_request().
    if (length && strtoull(length, nullptr, 10) > request_body_max) {
        status = MHD_HTTP_CONTENT_TOO_LARGE;
        return false;
    }
    return true;
}

void find_session(request &r) {
    const char *cookie = MHD_lookup_connection_value(r.connection, MHD_COOKIE_KIND, session_cookie);
    if (!cookie)
        return;
    r.token = cookie;
    // r.session is filled by this lookup, and csrf_ok() later reads its token from there.
    r.logged_in = r.server->sessions.find(r.token, r.session);
}

// A browser attaches the cookie by itself, also to a form posted from another site. The custom
// header has to be set by a script that knows the session's token, which tells the two apart.
bool csrf_ok(request &r) {
    const char *given = MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, "X-CSRF-Token");
    return given && tokens_equal(given, r.session.csrf);
}

// The order of checks decides the answer: refusal, then login, then method, then CSRF token. A
// caller without a login gets 401 on a protected route even when the method is wrong too.
MHD_Result dispatch(request &r) {
    // The form may be incomplete after a refusal, so no handler may run on it.
    if (r.refused)
        return respond_error(r, r.refusal, "request too large");
    for (const route &rt : routes) {
        if (r.path != rt.path)
            continue;
        // The open_metrics setting lifts the login for the metrics route alone.
        bool open = rt.need == access::open || (rt.handle == api_metrics && r.server->s_.open_metrics);
        if (!open && !r.logged_in)
            return respond_error(r, MHD_HTTP_UNAUTHORIZED, "login required");
        if (r.method != rt.method)
            return respond_error(r, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
        if (rt.need == access::login_csrf && !csrf_ok(r))
            return respond_error(r, MHD_HTTP_FORBIDDEN, "missing or wrong CSRF token");
        return rt.handle(r);
    }
    if (r.method != "GET" && r.method != "HEAD")
        return respond_error(r, r.logged_in ? MHD_HTTP_METHOD_NOT_ALLOWED : MHD_HTTP_UNAUTHORIZED,
                             "method not allowed");
    std::string path = r.path == "/" ? "/index.html" : r.path;
    const web_asset *asset = find_asset(path);
    // Without a login, a protected page and an unknown path both fall through to the same answer
    // below, so the reply does not tell which pages exist.
    if (asset && (r.logged_in || open_asset(path)))
        return serve_asset(r, *asset);
    // rfind with position 0 is a prefix test. Scripts calling the API get a 401 they can handle,
    // while a browser opening a page is sent to the login.
    if (!r.logged_in)
        return path.rfind("/api/", 0) == 0 ? respond_error(r, MHD_HTTP_UNAUTHORIZED, "login required")
                                           : redirect_to_login(r);
    return respond_error(r, MHD_HTTP_NOT_FOUND, "not found");
}

// libmicrohttpd calls this several times for one request: first with the headers and an empty
// *state, then for each piece of the body, and last with a size of 0, when the answer is due. The
// request object in *state carries what was learned from call to call.
MHD_Result on_request(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                      const char *upload_data, size_t *upload_data_size, void **state) {
    auto *server = static_cast<http_server *>(cls);
    auto *r = static_cast<request *>(*state);
    if (!r) {
        auto fresh = std::make_unique<request>();
        r = fresh.get();
        *state = fresh.release();  // freed by on_completed
        r->server = server;
        r->connection = connection;
        r->path = url;
        r->method = method;
        unsigned status;
        if (!head_within_bounds(*r, status)) {
            // Answered before the body is read; the connection then closes.
            r->refused = true;
            // refused must be set by now, because queue() reads it to add "Connection: close".
            return respond_error(*r, status, "request too large");
        }
        find_session(*r);
        // The result is null when the body is not an encoding the library parses as a form. Such a
        // body is read and dropped, and the form stays empty.
        if (r->method == "POST")
            r->post = MHD_create_post_processor(connection, 4096, collect_field, r);
        // MHD_YES without a queued response asks for the body.
        return MHD_YES;
    }
    if (*upload_data_size) {
        // No answer can be queued while the body is arriving. An error is therefore only noted
        // here, the rest is consumed, and dispatch() reports it in the last call.
        r->body_seen += *upload_data_size;
        if (r->body_seen > request_body_max) {
            r->refused = true;
            r->refusal = MHD_HTTP_CONTENT_TOO_LARGE;
        }
        // Nothing more is parsed once the request is refused, so the form stops growing.
        if (!r->refused && r->post && MHD_post_process(r->post, upload_data, *upload_data_size) != MHD_YES) {
            r->refused = true;
            r->refusal = MHD_HTTP_BAD_REQUEST;
        }
        *upload_data_size = 0;
        // The size was set to 0 to mark the whole piece as consumed; otherwise the library would
        // offer the remainder again.
        return MHD_YES;
    }
    return dispatch(*r);
}

void on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
    // Runs however the request ended, and *state may still be null then. The post processor holds
    // a pointer to the request, so it is destroyed first, before r frees the request on return.
    std::unique_ptr<request> r(static_cast<request *>(*state));
    *state = nullptr;
    if (r && r->post)
        MHD_destroy_post_processor(r->post);
}

bool read_pem(const std::string &path, std::string &out) {
    char buffer[tls_file_max];
    ssize_t n = read_small(path.c_str(), buffer, sizeof buffer);
    // A full buffer may mean a longer file that was cut off, so it counts as an error. That is why
    // the message gives a limit of 65535 bytes.
    if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) {
        fprintf(stderr, "boxpanel: cannot read %s (at most %zu bytes)\n", path.c_str(), tls_file_max - 1);
        return false;
    }
    out.assign(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

// The responses built in this file all pass through here, so they carry the same protective
// headers. The optional headers are name and value pairs ended by a null pointer.
MHD_Result queue(request &r, unsigned status, MHD_Response *response, const char *type, const char *cache,
                 const char *const *headers) {
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Content-Security-Policy", csp);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cache-Control", cache);
    for (; headers && headers[0]; headers += 2)
        MHD_add_response_header(response, headers[0], headers[1]);
    if (r.refused)
        MHD_add_response_header(response, "Connection", "close");
    MHD_Result result = MHD_queue_response(r.connection, status, response);
    // This gives up the caller's reference only. A queued response has its own and lives until it
    // is sent.
    MHD_destroy_response(response);
    return result;
}

MHD_Result respond(request &r, unsigned status, const std::string &body, const char *type,
                   const char *const *headers) {
    // The body may be a temporary that is gone before the response is sent, hence the copy.
    MHD_Response *response =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    return queue(r, status, response, type, "no-store", headers);
}

MHD_Result respond_json(request &r, unsigned status, const std::string &json) {
    return respond(r, status, json, "application/json");
}

MHD_Result respond_error(request &r, unsigned status, const char *message) {
    // The message is inserted without escaping, so it must hold no quote, backslash or control
    // character.
    return respond_json(r, status, std::string("{\"error\":\"") + message + "\"}");
}

bool http_server::start() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s_.listen_port);
    // Takes a numeric IPv4 address; host names and IPv6 are refused.
    if (inet_pton(AF_INET, s_.listen_addr.c_str(), &address.sin_addr) != 1) {
        fprintf(stderr, "boxpanel: bad listening address %s\n", s_.listen_addr.c_str());
        return false;
    }
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                     MHD_USE_ERROR_LOG;
    bool tls = !s_.tls_cert.empty();
    if (tls) {
        // The PEM texts are kept in members, so the pointers given to the daemon stay valid until
        // the destructor has stopped it.
        if (!read_pem(s_.tls_cert, cert_) || !read_pem(s_.tls_key, key_))
            return false;
        flags |= MHD_USE_TLS;
    }
    MHD_OptionItem tls_options[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(cert_.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(key_.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    // With a socket address given, the daemon binds to that and not to the port argument. Without
    // TLS, tls_options + 2 points at the end marker, which makes the option list empty.
    daemon_ = MHD_start_daemon(
        flags, s_.listen_port, nullptr, nullptr, on_request, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, connections_max, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT, idle_timeout_s,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory, MHD_OPTION_THREAD_STACK_SIZE, thread_stack,
        MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_ARRAY,
        tls ? tls_options : tls_options + 2, MHD_OPTION_END);
    if (!daemon_) {
        fprintf(stderr, "boxpanel: cannot listen on %s:%u%s\n", s_.listen_addr.c_str(), s_.listen_port,
                tls ? " with TLS" : "");
        return false;
    }
    return true;
}

void http_server::stop() {
    if (daemon_)
        MHD_stop_daemon(daemon_);
    // Cleared so that a second call does nothing; the destructor calls stop() again after main()
    // has.
    daemon_ = nullptr;
}

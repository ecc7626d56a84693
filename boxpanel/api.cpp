// SPDX-License-Identifier: Apache-2.0
// The handlers behind the pages: login and session, the JSON of each page,
// the downloads, the MO send, the event stream and the metrics.
#include "mo_send.h"
#include "overview.h"
#include "request.h"
#include "users.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sodium.h>
#include <thread>

namespace {

// Each handler turns one request into one answer: it takes its input from the form, the query or
// the session, builds the whole body as a string from the server's shared hub or history, and
// hands it to a respond helper. The event stream differs, because its body has no known end. There
// api_events hands an event_stream to libmicrohttpd, which calls read_events whenever it wants
// bytes, and next_events waits on the hub for the next change. Login opens the session whose token
// the stream looks up after each wait, and logout closes it.
constexpr std::chrono::seconds keepalive{20};  // a comment line on a quiet event stream

std::string session_json(const std::string &user, const std::string &csrf) {
    return "{\"user\":\"" + user + "\",\"csrf\":\"" + csrf + "\"}";  // both checked to be plain
}

// Gives the key under which the login throttle counts failures. The text stays empty when the
// connection has no address information or is not IPv4.
std::string client_address(request &r) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(r.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "";
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, text, sizeof text);
    return text;
}

std::string cookie(request &r, const std::string &value, bool expire) {
    std::string c = "boxpanel_session=" + value + "; Path=/; HttpOnly; SameSite=Strict";
    if (expire)
        c += "; Max-Age=0";
    // Secure is set only when the server has a certificate, since a browser would not send such a
    // cookie back over plain HTTP.
    if (!r.server->s_.tls_cert.empty())
        c += "; Secure";
    return c;
}

// A field that is present but empty counts as missing, so callers test only for null. The pointer
// refers into r.form and holds only while that entry stays.
const std::string *field(request &r, const char *name) {
    auto it = r.form.find(name);
    return it == r.form.end() || it->second.empty() ? nullptr : &it->second;
}

// A missing or non-numeric parameter gives 0, and one too large gives the greatest value strtoull
// can return.
unsigned long long query_number(request &r, const char *name) {
    const char *v = MHD_lookup_connection_value(r.connection, MHD_GET_ARGUMENT_KIND, name);
    return v ? strtoull(v, nullptr, 10) : 0;
}

MHD_Result attachment(request &r, const std::string &body, const char *type, const char *disposition) {
    const char *headers[] = {"Content-Disposition", disposition, nullptr};
    return respond(r, MHD_HTTP_OK, body, type, headers);
}

// ---- the event stream ----------------------------------------------------

struct event_stream {
    http_server *server;
    std::string token;
    hub_versions seen;
    bool started = false;
    std::string pending;
    size_t sent = 0;
};

void add_event(std::string &out, const char *name, const std::string &data) {
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;  // JSON written on one line
    out += "\n\n";
}

// Fills `pending` with what changed since `seen`; false when the stream ends.
bool next_events(event_stream &e) {
    // The first call returns at once with the current state; later calls block in wait_change
    // until something differs from `seen` or the keepalive time is over. The session is looked up
    // again after each wait, so a stream ends once its session is gone.
    hub &shared = e.server->shared_;
    hub_versions now;
    if (!e.started) {
        e.started = true;
        e.pending = "retry: 2000\n\n";
        now = shared.versions();
        // Adding 1 makes the versions differ, which forces both parts out below. The trace version
        // is left alone, as it holds the client's `since` value.
        e.seen.box = now.box + 1;  // all parts are sent first
        e.seen.messages = now.messages + 1;
    } else {
        now = shared.wait_change(e.seen, keepalive);
        session_info session;
        if (shared.stopping() || !e.server->sessions.find(e.token, session))
            return false;
    }
    if (now.box != e.seen.box)
        add_event(e.pending, "overview", overview_json(shared.box(), shared.counters()));
    // The messages are built from the box as well, so a change of the box alone also sends them
    // again.
    if (now.box != e.seen.box || now.messages != e.seen.messages)
        add_event(e.pending, "messages", messages_json(shared.box(), shared, e.server->s_.mo_max));
    if (now.trace != e.seen.trace)
        add_event(e.pending, "trace", trace_json(shared, e.seen.trace));
    // `pending` must not stay empty, or read_events would go straight into another wait and send
    // nothing. Clients ignore a line that starts with a colon.
    if (e.pending.empty())
        e.pending = ": keepalive\n\n";
    // `now` was taken before the data was read, so a change arriving in between still differs from
    // `seen` and goes out in the next round.
    e.seen = now;
    return true;
}

ssize_t read_events(void *cls, uint64_t, char *buffer, size_t max) {
    auto &e = *static_cast<event_stream *>(cls);
    // New events are fetched only when the old ones are fully sent. With 10000 bytes pending and a
    // `max` of 4096, three calls return 4096, 4096 and 1808 bytes, and the fourth waits for news.
    while (e.sent == e.pending.size()) {
        e.pending.clear();
        e.sent = 0;
        if (!next_events(e))
            return MHD_CONTENT_READER_END_OF_STREAM;
    }
    size_t n = std::min(max, e.pending.size() - e.sent);
    memcpy(buffer, e.pending.data() + e.sent, n);
    e.sent += n;
    return static_cast<ssize_t>(n);
}

void free_events(void *cls) { std::unique_ptr<event_stream> gone(static_cast<event_stream *>(cls)); }

}  // namespace

MHD_Result api_session(request &r) { return respond_json(r, MHD_HTTP_OK, session_json(r.session.user, r.session.csrf)); }

MHD_Result api_login(request &r) {
    const std::string *user = field(r, "user");
    const std::string *password = field(r, "password");
    std::string address = client_address(r);
    if (user && password && users_check(r.server->s_.users.c_str(), *user, *password)) {
        r.server->throttle.succeeded(address);
        std::string token = r.server->sessions.open(*user);
        // The CSRF value belongs to the new session, so it is read back through the token just
        // issued.
        session_info info;
        r.server->sessions.find(token, info);
        std::string c = cookie(r, token, false);
        const char *headers[] = {"Set-Cookie", c.c_str(), nullptr};
        return respond(r, MHD_HTTP_OK, session_json(info.user, info.csrf), "application/json", headers);
    }
    // Each failure from an address makes its next answers wait longer.
    std::this_thread::sleep_for(r.server->throttle.failed(address));
    // The check keeps operator[] from inserting an entry when no password was sent. sodium_memzero
    // is not optimised away as a plain memset could be.
    if (password)
        sodium_memzero(r.form["password"].data(), r.form["password"].size());
    return respond_error(r, MHD_HTTP_UNAUTHORIZED, "wrong user name or password");
}

MHD_Result api_logout(request &r) {
    // The session is closed before the hub is told, so a stream that wakes afterwards no longer
    // finds it and ends.
    r.server->sessions.close(r.token);
    r.server->shared_.note_logout();
    std::string c = cookie(r, "", true);
    const char *headers[] = {"Set-Cookie", c.c_str(), nullptr};
    return respond(r, MHD_HTTP_OK, "{}", "application/json", headers);
}

MHD_Result api_overview(request &r) {
    hub &shared = r.server->shared_;
    return respond_json(r, MHD_HTTP_OK, overview_json(shared.box(), shared.counters()));
}

MHD_Result api_messages(request &r) {
    hub &shared = r.server->shared_;
    return respond_json(r, MHD_HTTP_OK, messages_json(shared.box(), shared, r.server->s_.mo_max));
}

MHD_Result api_send(request &r) {
    const std::string *text = field(r, "text");
    const std::string *hex = field(r, "hex");
    const std::string *file = field(r, "file");
    // Each comparison counts as 0 or 1, so text and file together give 2 and are refused, as is a
    // request with none, which gives 0.
    if ((text != nullptr) + (hex != nullptr) + (file != nullptr) != 1)
        return respond_error(r, MHD_HTTP_BAD_REQUEST, "give one of text, hex or file");
    std::string bytes;
    if (hex && !mo_parse_hex(*hex, bytes))
        return respond_error(r, MHD_HTTP_BAD_REQUEST, "hex: pairs of hexadecimal digits expected");
    // This binds to the decoded bytes or to the form field without a copy, so both must outlive
    // the send.
    const std::string &data = hex ? bytes : text ? *text : *file;
    std::string name;
    int err = mo_send(r.server->s_, r.session.user,
                      {reinterpret_cast<const uint8_t *>(data.data()), data.size()}, name);
    if (err == EMSGSIZE) {
        std::string message = "a message has 1 to " + std::to_string(r.server->s_.mo_max) + " bytes";
        return respond_error(r, MHD_HTTP_CONTENT_TOO_LARGE, message.c_str());
    }
    if (err) {
        std::string message = std::string("outbox: ") + strerror(err);
        return respond_error(r, MHD_HTTP_SERVICE_UNAVAILABLE, message.c_str());
    }
    // The message is listed only after mo_send returned 0, with the name it filled in.
    r.server->shared_.add_mo({time(nullptr), r.session.user, name, data.size()});
    return respond_json(r, MHD_HTTP_OK, "{\"name\":\"" + name + "\",\"size\":" + std::to_string(data.size()) + "}");
}

MHD_Result api_trace(request &r) {
    return respond_json(r, MHD_HTTP_OK, trace_json(r.server->shared_, query_number(r, "since")));
}

MHD_Result api_trace_download(request &r) {
    return attachment(r, trace_jsonl(r.server->shared_), "application/x-ndjson",
                      "attachment; filename=\"trace.jsonl\"");
}

MHD_Result api_history(request &r) { return respond_json(r, MHD_HTTP_OK, history_json(r.server->history_)); }

MHD_Result api_history_csv(request &r) {
    return attachment(r, r.server->history_.csv(), "text/csv; charset=utf-8",
                      "attachment; filename=\"history.csv\"");
}

MHD_Result api_metrics(request &r) {
    hub &shared = r.server->shared_;
    // This content type names the Prometheus text format.
    return respond(r, MHD_HTTP_OK, metrics_text(shared.box(), shared.counters()), "text/plain; version=0.0.4");
}

MHD_Result api_events(request &r) {
    auto stream = std::make_unique<event_stream>();
    stream->server = r.server;
    stream->token = r.token;
    stream->seen.trace = query_number(r, "since");
    MHD_Response *response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_events, stream.get(), free_events);
    // Until the response exists the unique_ptr owns the stream and frees it on failure. Afterwards
    // libmicrohttpd owns it and calls free_events when the response is destroyed.
    if (response)
        stream.release();  // freed by free_events
    return queue(r, MHD_HTTP_OK, response, "text/event-stream", "no-store");
}

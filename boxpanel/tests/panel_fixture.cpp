// SPDX-License-Identifier: Apache-2.0
#include "panel_fixture.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

using namespace testkit;

namespace panel {

// A small HTTP client and the set-up of the simulated box for the tests. request builds the text
// of a request, exchange sends it and splits the answer into status, headers and body, and log_in
// takes the cookie and CSRF token from such an answer for later requests. SetUp stores the user
// that log_in uses by default, and start_panel has to come before any request, since a refused
// connection only gives status 0. Header names are looked up in lower case, and a missing header
// reads as empty.
std::string reply::header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

reply exchange(const std::string &raw, Duration timeout) {
    reply out;
    auto c = TcpConnection::connect("127.0.0.1", port, timeout);
    if (!c)
        return out;
    c->send(raw);
    // Reads at most 4 MiB, so a longer answer would be cut there.
    std::string all = c->receive(1 << 22, timeout);
    size_t head_end = all.find("\r\n\r\n");
    // The prefix has nine characters, so in "HTTP/1.1 200 OK" the status is the three from
    // position 9.
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos)
        return out;
    out.status = std::stoi(all.substr(9, 3));
    size_t at = all.find("\r\n") + 2;
    while (at < head_end) {
        // The last header ends where the blank line begins, so the step of 2 moves past head_end
        // and ends the loop.
        size_t end = all.find("\r\n", at);
        std::string line = all.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            size_t v = line.find_first_not_of(' ', colon + 1);
            out.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        at = end + 2;
    }
    out.body = all.substr(head_end + 4);
    return out;
}

reply request(const std::string &method, const std::string &path, const std::string &cookie,
              const std::string &csrf, const std::string &body, const std::string &type,
              const std::vector<std::string> &extra_headers) {
    std::string raw = method + " " + path + " HTTP/1.1\r\nHost: box\r\nConnection: close\r\n";
    if (!cookie.empty())
        raw += "Cookie: " + cookie + "\r\n";
    if (!csrf.empty())
        raw += "X-CSRF-Token: " + csrf + "\r\n";
    for (const std::string &h : extra_headers)
        raw += h + "\r\n";
    // A POST without a body still states a length of 0.
    if (!body.empty() || method == "POST")
        raw += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return exchange(raw);
}

void Panel::SetUp() {
    SandboxTest::SetUp();
    mkdir("/tmp/panel", 0755);
    mkdir(spool.c_str(), 0755);
    mkdir(outbox.c_str(), 0755);
    mkdir(inbox.c_str(), 0755);
    RunResult added = run("boxpanel", {"--users", users, "--add-user", "alice"}, {.stdin_data = password + "\n"});
    ASSERT_EQ(added.status, 0) << added.err;
}

// The caller owns the process and must keep it while the panel is needed. EXPECT is used because a
// gtest ASSERT cannot return from a function with a result.
std::unique_ptr<Process> Panel::start_panel(std::vector<std::string> args) {
    std::vector<std::string> all = {"--listen", "127.0.0.1:" + std::to_string(port), "--users", users,
                                    "--history", history_dir};
    all.insert(all.end(), args.begin(), args.end());
    auto p = start("boxpanel", all);
    EXPECT_TRUE(wait_tcp_listening(port)) << p->err();
    return p;
}

// Name and password are not encoded here; callers pass them in form encoding, such as
// "correct+horse".
login Panel::log_in(const std::string &user, const std::string &pass) {
    login out;
    out.answer = request("POST", "/api/login", "", "", "user=" + user + "&password=" + pass);
    std::string set = out.answer.header("set-cookie");
    out.cookie = set.substr(0, set.find(';'));
    out.csrf = json_value(out.answer.body, "csrf");
    return out;
}

void Panel::publish(const std::string &path, const std::string &text) {
    // The temporary file is in the same folder because a rename replaces the target in one step
    // only within a file system.
    write_file(path + ".tmp", text);
    ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
}

// A plain text search: strings end at the next quote, escaped or not, and other values at a comma
// or closing bracket. A missing key gives "".
std::string json_value(const std::string &json, const std::string &key) {
    std::string needle = "\"" + key + "\":";
    size_t at = json.find(needle);
    if (at == std::string::npos)
        return "";
    at += needle.size();
    if (json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    size_t end = json.find_first_of(",}]", at);
    return json.substr(at, end - at);
}

std::string multipart(const std::string &name, const std::string &filename, const std::string &data) {
    return "--XyZbound\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZbound--\r\n";
}

}  // namespace panel

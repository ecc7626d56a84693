// SPDX-License-Identifier: Apache-2.0
// boxpanel's access rules: what answers without a login, the session
// cookie, CSRF tokens, slowed failed logins, the bounds on requests, and
// paths that try to reach files.
#include "panel_fixture.h"

#include <chrono>
#include <sys/stat.h>

using namespace testkit;
using namespace panel;

namespace {

// Checks the access rules from the outside, by starting the panel and reading its answers to HTTP
// requests. Most tests log in, keep the cookie and CSRF token of that login, and send requests
// that must be refused. They then look at the outbox or send a proper request, to show that the
// refused ones had no effect and that the server still answers.
class Access : public Panel {};

struct open_case {
    const char *method;
    const char *path;
    int status;
    const char *location;  // of a redirect
};

TEST_F(Access, NothingButTheLoginPageAnswersWithoutALogin) {
    auto p = start_panel();
    // Pages and unknown paths redirect to the login page, so a visitor cannot tell which of them
    // exist; the API and /metrics answer 401 instead. The DELETE row shows that the login is
    // checked before the method.
    const open_case cases[] = {
        {"GET", "/login.html", 200, ""},
        {"GET", "/login.js", 200, ""},
        {"GET", "/style.css", 200, ""},
        {"GET", "/", 303, "/login.html"},
        {"GET", "/index.html", 303, "/login.html"},
        {"GET", "/app.js", 303, "/login.html"},
        {"GET", "/no-such-page", 303, "/login.html"},
        {"GET", "/api/overview", 401, ""},
        {"GET", "/api/session", 401, ""},
        {"GET", "/api/events", 401, ""},
        {"GET", "/api/trace.jsonl", 401, ""},
        {"GET", "/api/history.csv", 401, ""},
        {"GET", "/metrics", 401, ""},
        {"POST", "/api/send", 401, ""},
        {"POST", "/api/logout", 401, ""},
        {"DELETE", "/api/overview", 401, ""},
    };
    for (const open_case &c : cases) {
        // The cookie has the right name and length but names no session, so it must count as no
        // login at all.
        reply r = request(c.method, c.path, "boxpanel_session=" + std::string(64, 'a'));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.header("location"), c.location) << c.path;
        // The status alone would not show a console page sent along with a refusal, so the body is
        // searched for the start of that page too.
        EXPECT_EQ(r.body.find("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta "
                              "name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Box "
                              "console</title>"),
                  std::string::npos)
            << c.path;
    }
    reply page = request("GET", "/login.html");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.header("content-security-policy").find("default-src 'none'; script-src 'self'"),
              std::string::npos);
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(request("GET", "/login.js").header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(request("GET", "/style.css").header("content-type"), "text/css; charset=utf-8");
}

TEST_F(Access, OpenMetricsOpensMetricsAlone) {
    auto p = start_panel({"--open-metrics"});
    reply metrics = request("GET", "/metrics");
    EXPECT_EQ(metrics.status, 200);
    // The count of 0 shows that real metrics came back; nothing has been sent in this test.
    EXPECT_NE(metrics.body.find("boxpanel_queue_messages{queue=\"outbox\"} 0\n"), std::string::npos);
    // The option must not widen to the API or the pages, which still ask for a login.
    EXPECT_EQ(request("GET", "/api/overview").status, 401);
    EXPECT_EQ(request("GET", "/").status, 303);
}

TEST_F(Access, LoginGivesAStrictHttpOnlySessionThatLogoutEnds) {
    auto p = start_panel();
    login l = log_in();
    ASSERT_EQ(l.answer.status, 200) << l.answer.body;
    std::string set = l.answer.header("set-cookie");
    EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
    EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
    // A browser would not send a Secure cookie back over plain HTTP, so setting it here would
    // break the login.
    EXPECT_EQ(set.find("Secure"), std::string::npos) << "no TLS here: " << set;
    // 64 is token_hex, the 32 random bytes written as hexadecimal digits.
    EXPECT_EQ(l.cookie.size(), std::string("boxpanel_session=").size() + 64);
    EXPECT_EQ(l.csrf.size(), 64u);

    reply session = request("GET", "/api/session", l.cookie);
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(json_value(session.body, "user"), "alice");
    EXPECT_EQ(request("GET", "/", l.cookie).status, 200);
    EXPECT_EQ(request("GET", "/app.js", l.cookie).status, 200);

    // A second login of the same user must get a session of its own, with a different cookie and
    // CSRF token, and leave the first one valid.
    login other = log_in();
    EXPECT_NE(other.cookie, l.cookie);
    EXPECT_NE(other.csrf, l.csrf);

    EXPECT_EQ(request("POST", "/api/logout", l.cookie, l.csrf).status, 200);
    EXPECT_EQ(request("GET", "/api/session", l.cookie).status, 401);
    EXPECT_EQ(request("GET", "/api/session", other.cookie).status, 200) << "one logout ends one session";
}

// A login over HTTPS with a self-signed certificate, by Python's ssl module.
constexpr char tls_login[] = R"(
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
with socket.create_connection(("127.0.0.1", 8080), timeout=10) as raw:
    with context.wrap_socket(raw) as s:
        body = b"user=alice&password=correct+horse"
        s.sendall(b"POST /api/login HTTP/1.1\r\nHost: box\r\nConnection: close\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
print(answer.decode())
)";

TEST_F(Access, UnderTlsTheSessionCookieIsSecure) {
    RunResult made = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                  "-nodes", "-days", "2", "-subj", "/CN=box", "-keyout", "/tmp/panel/key.pem", "-out",
                                  "/tmp/panel/cert.pem"});
    if (made.status != 0) {
        // On CI a missing certificate is a failure, so this test cannot drop out unnoticed;
        // elsewhere it is skipped.
        if (getenv("CI"))
            FAIL() << "openssl cannot make a certificate: " << made.err;
        GTEST_SKIP() << "openssl cannot make a certificate: " << made.err;
    }
    auto p = start_panel({"--tls-cert", "/tmp/panel/cert.pem", "--tls-key", "/tmp/panel/key.pem"});
    // The client turns certificate checks off because this certificate is self-signed. It reads
    // until the server closes, which the request's "Connection: close" asks for.
    RunResult r = run_command({BOXPANEL_PYTHON, "-c", tls_login});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << r.out;
    // The line end after Secure makes the match exact: the three attributes in this order, with
    // nothing after them.
    EXPECT_NE(r.out.find("; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(request("GET", "/login.html").status, 0) << "no plain HTTP on the TLS port";
    // Starting with half of the pair must fail rather than fall back to plain HTTP.
    EXPECT_NE(run("boxpanel", {"--tls-cert", "/tmp/panel/cert.pem"}).status, 0) << "a certificate needs its key";
}

TEST_F(Access, EveryChangeNeedsItsSessionsCsrfToken) {
    auto p = start_panel();
    login l = log_in();
    login other = log_in();
    // Four ways to be wrong: no token, one of the right length that was never given out, the valid
    // token of another session of the same user, and the right token one digit short.
    const std::string tokens[] = {"", std::string(64, '0'), other.csrf, l.csrf.substr(0, 63)};
    for (const std::string &token : tokens) {
        reply r = request("POST", "/api/send", l.cookie, token, "text=costly");
        EXPECT_EQ(r.status, 403) << "token " << token;
        // Logout is tried as well as sending. If one of these were accepted, the session check
        // after the loop would fail.
        r = request("POST", "/api/logout", l.cookie, token);
        EXPECT_EQ(r.status, 403) << "token " << token;
    }
    EXPECT_TRUE(list_dir(outbox).empty());
    EXPECT_EQ(request("GET", "/api/session", l.cookie).status, 200);
    // The same request with the right token goes through, so the refusals above were due to the
    // token and not to the form.
    EXPECT_EQ(request("POST", "/api/send", l.cookie, l.csrf, "text=costly").status, 200);
    EXPECT_EQ(list_dir(outbox).size(), 1u);
}

TEST_F(Access, FailedLoginsAreSlowedDown) {
    auto p = start_panel();
    using clock = std::chrono::steady_clock;
    struct attempt {
        const char *user;
        const char *pass;
        int status;
        std::chrono::milliseconds at_least;
    };
    // The rows build on each other: each failure from the same address doubles the wait, whichever
    // user is named. The unknown user comes with alice's right password and must be refused and
    // counted like a wrong password.
    const attempt attempts[] = {
        {"alice", "wrong", 401, std::chrono::milliseconds(1000)},
        {"mallory", "correct%20horse", 401, std::chrono::milliseconds(2000)},  // unknown user
        {"alice", "", 401, std::chrono::milliseconds(4000)},
    };
    for (const attempt &a : attempts) {
        auto start = clock::now();
        login l = log_in(a.user, a.pass);
        auto took = clock::now() - start;
        EXPECT_EQ(l.answer.status, a.status) << a.user;
        EXPECT_TRUE(l.answer.header("set-cookie").empty());
        // Only a lower bound is checked, so a slow machine cannot make this fail.
        EXPECT_GE(took, a.at_least) << a.user << "/" << a.pass;
    }
    auto start = clock::now();
    login good = log_in("alice", "correct%20horse");
    EXPECT_EQ(good.answer.status, 200);
    // Three failures are on record by now, so a fourth would wait 8 s. The limit of 1 s lies below
    // even the shortest delay, so any hold on a right password would show.
    EXPECT_LT(clock::now() - start, std::chrono::milliseconds(1000)) << "a right password is not held back";
}

TEST_F(Access, OversizeRequestsAreRefusedAndTheServerGoesOn) {
    auto p = start_panel();
    login l = log_in();
    // A body over the bound, by its length and without one (chunked).
    reply big = request("POST", "/api/send", l.cookie, l.csrf, "text=" + std::string(20000, 'x'));
    // The body is 20005 bytes with "text=", over the 16384 of request_body_max.
    EXPECT_EQ(big.status, 413);
    std::string chunk(8000, 'y');
    char size[16];
    // Chunk sizes are written in hexadecimal: 8000 becomes "1f40".
    snprintf(size, sizeof size, "%zx", chunk.size());
    std::string chunked = "POST /api/send HTTP/1.1\r\nHost: box\r\nConnection: close\r\nCookie: " + l.cookie +
                          "\r\nX-CSRF-Token: " + l.csrf +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked += "5\r\ntext=\r\n";
    // With the opening "text=" the chunks add up to 24005 bytes, again over the bound, but no
    // Content-Length announces it, so the server has to count as the data arrives.
    for (int i = 0; i < 3; i++)
        chunked += std::string(size) + "\r\n" + chunk + "\r\n";
    // The chunk of size 0 ends the body; a refusal that is held until the body ends would not come
    // without it.
    chunked += "0\r\n\r\n";
    EXPECT_EQ(exchange(chunked).status, 413);

    std::vector<std::string> many;
    for (int i = 0; i < 60; i++)
        many.push_back("X-Filler-" + std::to_string(i) + ": 1");
    // 60 filler lines are more than the 48 of request_headers_max, though each is short, so it is
    // the count that is refused and not the size.
    EXPECT_EQ(request("GET", "/api/overview", l.cookie, "", "", "", many).status, 431);

    reply huge = request("GET", "/api/overview", l.cookie, "", "", "", {"X-Huge: " + std::string(40000, 'h')});
    // Any 4xx status will do here; what matters is that the request is refused as the client's
    // error and not as a server failure.
    EXPECT_GE(huge.status, 400) << "a head beyond the connection's memory";
    EXPECT_LT(huge.status, 500);

    // Neither refused body may leave a message behind, and the session must still work after all
    // the refusals.
    EXPECT_TRUE(list_dir(outbox).empty());
    EXPECT_EQ(request("GET", "/api/overview", l.cookie).status, 200);
}

TEST_F(Access, PathTricksReachNoFile) {
    // The file exists before the panel starts, so a 404 below means that the path was not
    // followed, not that there was nothing to find.
    write_file("/tmp/panel/secret", "root:x:0:0:the secret\n");
    auto p = start_panel();
    login l = log_in();
    struct trick {
        const char *path;
        int status;  // logged in
    };
    // The rows try plain and encoded dots and slashes, a doubled slash, a climb out of a valid
    // page or of /api, and names of files that belong to the program but are no pages.
    const trick tricks[] = {
        {"/../../../../tmp/panel/secret", 404},
        {"/%2e%2e/%2e%2e/tmp/panel/secret", 404},
        {"/..%2f..%2ftmp%2fpanel%2fsecret", 404},
        {"//tmp/panel/secret", 404},
        {"/web/index.html", 404},
        {"/index.html/../../../tmp/panel/secret", 404},
        {"/api/../../tmp/panel/secret", 404},
        {"/tmp/panel/secret", 404},
        {"/boxpanel.8", 404},
        {"/index.html%00.css", 200},  // the name ends at the NUL: the page itself
    };
    for (const trick &t : tricks) {
        reply r = request("GET", t.path, l.cookie);
        EXPECT_EQ(r.status, t.status) << t.path;
        // Checked apart from the status, so that the file's text would be noticed under any
        // answer, the expected 200 included.
        EXPECT_EQ(r.body.find("the secret"), std::string::npos) << t.path;
        reply anonymous = request("GET", t.path);
        // Without a login the answer depends on whether the path counts as a page or as API, so
        // both refusals are accepted; a 404 is not, as it would tell which paths exist.
        EXPECT_TRUE(anonymous.status == 303 || anonymous.status == 401) << t.path << " " << anonymous.status;
        EXPECT_EQ(anonymous.body.find("the secret"), std::string::npos) << t.path;
    }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Shared set-up for boxpanel's black-box tests: the simulated box's files in
// the sandbox's /tmp, a users file, boxpanel started on them, and a small
// HTTP client that sends exactly the bytes a test gives.
#pragma once

#include "testkit.h"

#include <map>
#include <string>
#include <vector>

namespace panel {

inline const std::string users = "/tmp/panel/users";
inline const std::string history_dir = "/tmp/panel/history";
inline const std::string spool = "/tmp/sbd";
inline const std::string outbox = spool + "/outbox";
inline const std::string inbox = spool + "/inbox";
inline const std::string kst = "/tmp/kst.status";
inline const std::string modem = "/run/sbdmodem/status";
constexpr uint16_t port = 8080;
inline const std::string password = "correct horse";

struct reply {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string &name) const;
};

// Sends `raw` as it is and reads the answer until the server closes.
reply exchange(const std::string &raw, testkit::Duration timeout = testkit::default_timeout);
// A request with "Connection: close", the cookie and CSRF token when given,
// and a body of `type` when it is not empty.
reply request(const std::string &method, const std::string &path, const std::string &cookie = "",
              const std::string &csrf = "", const std::string &body = "",
              const std::string &type = "application/x-www-form-urlencoded",
              const std::vector<std::string> &extra_headers = {});

struct login {
    std::string cookie;  // "boxpanel_session=..."
    std::string csrf;
    reply answer;
};

class Panel : public testkit::SandboxTest {
  protected:
    void SetUp() override;

    // Starts boxpanel on the simulated box with `args` added, waits until it
    // listens.
    std::unique_ptr<testkit::Process> start_panel(std::vector<std::string> args = {});
    // Logs in as `user`.
    static login log_in(const std::string &user = "alice", const std::string &pass = "correct+horse");
    // Writes a status file as the programs do: a temporary name, then a rename.
    static void publish(const std::string &path, const std::string &text);
};

// The value of a JSON string or number member `"key":` in `json` (first
// occurrence; enough for the flat answers tested here).
std::string json_value(const std::string &json, const std::string &key);
// A multipart/form-data body with one field; the boundary is "XyZbound".
std::string multipart(const std::string &name, const std::string &filename, const std::string &data);

}  // namespace panel

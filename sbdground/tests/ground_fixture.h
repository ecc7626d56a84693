// SPDX-License-Identifier: Apache-2.0
// Shared set-up for the sbdground black-box tests: a spool below /tmp, pushes
// made with the framing library, and a gateway written here that takes MT
// messages and answers as each case tells it.
#pragma once

#include "sbdpush.h"
#include "testkit.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ground {

inline const std::string spool = "/tmp/ground";
constexpr uint16_t mo_port = 10801;
constexpr uint16_t gateway_port = 10800;
inline const std::string imei = "300234010753370";

// The bytes of an MO push; empty payload: a session without a message.
std::string mo_push(const std::string &imei, uint16_t momsn, uint32_t session_time, const std::string &payload);
// The server's confirmation, value 1.
std::string confirmation();

// Sends `bytes` from `from` (a local address) and gives back whatever the
// server answers before it closes.
std::string push(const std::string &bytes, const std::string &from = "127.0.0.1");

// Names in place in a folder (not temporary ones); none when it is missing.
std::vector<std::string> published(const std::string &dir);
std::string box_dir(const std::string &imei);

class Ground : public testkit::SandboxTest {
  protected:
    // Starts sbdground on this spool with short time limits and pauses, and
    // waits for its MO port.
    std::unique_ptr<testkit::Process> start_ground(std::vector<std::string> args = {},
                                                   testkit::ProcessOptions options = {});
    // Moves a complete file into a box's mt folder, as a producer does.
    static void put_mt(const std::string &imei, const std::string &name, const std::string &data);
};

// What the gateway does with one MT message.
struct gateway_answer {
    enum { status, silence, close } kind = status;
    int16_t value = 0;
};

// A gateway on 127.0.0.1:10800 that records every MT message it takes.
class FakeGateway {
  public:
    using Script = std::function<gateway_answer(const sbdpush_mt &, size_t nth_for_imei)>;
    explicit FakeGateway(Script script);
    ~FakeGateway();

    struct Taken {
        std::string imei;
        uint16_t flags;
        std::string payload;
    };
    std::vector<Taken> taken();
    size_t count_for(const std::string &imei);

  private:
    void serve();
    void answer(int fd);
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Taken> taken_;
    std::thread thread_;
};

}  // namespace ground

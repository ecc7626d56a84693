// SPDX-License-Identifier: Apache-2.0
// Shared set-up for the sbdground black-box tests.
#include "ground_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ground {

using namespace testkit;

// Encodes with the sbdpush library; fields a case cannot choose get fixed values. mo.payload only
// points into `payload`, so the encoding has to be finished here. A length of 0 means the encoder
// refused, and fails the test.
std::string mo_push(const std::string &imei, uint16_t momsn, uint32_t session_time, const std::string &payload) {
    sbdpush_mo mo;
    snprintf(mo.imei, sizeof mo.imei, "%s", imei.c_str());
    mo.cdr_reference = 77;
    mo.momsn = momsn;
    mo.mtmsn = 3;
    mo.session_time = session_time;
    mo.has_payload = !payload.empty();
    mo.payload = {reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
    uint8_t out[4096];
    sbdpush_error error;
    size_t n = sbdpush_encode_mo(mo, out, error);
    EXPECT_GT(n, 0u) << sbdpush_error_text(error);
    return std::string(reinterpret_cast<const char *>(out), n);
}

// Written out as bytes and not encoded, so the expected answer does not depend on the library
// under test. The length 0004 counts the four bytes after it.
std::string confirmation() { return from_hex("01 0004 05 0001 01"); }

std::string push(const std::string &bytes, const std::string &from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(mo_port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // Binding first sets the source address that the server's allow list sees; port 0 lets the
    // system choose one. On Linux any 127.x.x.x address works without further set-up.
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        ADD_FAILURE() << "connect from " << from << ": " << strerror(errno);
        close(fd);
        return "";
    }
    TcpConnection c(fd);
    c.send(bytes);
    return c.receive(4096);
}

std::vector<std::string> published(const std::string &dir) {
    if (!file_exists(dir))
        return {};
    std::vector<std::string> names = list_dir(dir);
    std::erase_if(names, [](const std::string &name) { return name.ends_with(".tmp"); });
    return names;
}

std::string box_dir(const std::string &imei) { return spool + "/" + imei; }

std::unique_ptr<Process> Ground::start_ground(std::vector<std::string> args, ProcessOptions options) {
    std::vector<std::string> all = {"--spool", spool, "--mo-listen", "127.0.0.1:" + std::to_string(mo_port),
                                    "--time-limit", "1", "--retry", "0.1", "--retry-max", "0.4"};
    // The case's options come last, so they replace the defaults above: the program keeps the last
    // value of a repeated option.
    all.insert(all.end(), args.begin(), args.end());
    auto p = start("sbdground", all, std::move(options));
    EXPECT_TRUE(wait_tcp_listening(mo_port)) << p->err();
    return p;
}

// The mkdir() results are ignored because the folders may be there already from an earlier call.
void Ground::put_mt(const std::string &imei, const std::string &name, const std::string &data) {
    std::string box = box_dir(imei);
    mkdir(spool.c_str(), 0755);
    mkdir(box.c_str(), 0755);
    mkdir((box + "/mt").c_str(), 0755);
    // Written outside mt but on the same file system, so the rename puts the complete file in
    // place in one step and the sender cannot read half of it.
    std::string staged = box + "/" + name + ".staged";
    write_file(staged, data);
    ASSERT_EQ(rename(staged.c_str(), (box + "/mt/" + name).c_str()), 0) << name;
}

FakeGateway::FakeGateway(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets the next case bind the same port while connections of the previous one are still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(gateway_port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    EXPECT_EQ(listen(listener_, 16), 0);
    // Started last, as serve() uses listener_ at once. The port already listens when the
    // constructor returns, so a case may start the program right after.
    thread_ = std::thread([this] { serve(); });
}

// The thread must have ended before the listener is closed, as it polls that descriptor. The join
// takes up to one 50 ms poll, or as long as the answer in progress.
FakeGateway::~FakeGateway() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::vector<FakeGateway::Taken> FakeGateway::taken() {
    std::lock_guard lock(mutex_);
    return taken_;
}

size_t FakeGateway::count_for(const std::string &imei) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(taken_.begin(), taken_.end(), [&](const Taken &t) { return t.imei == imei; }));
}

// Serves one connection at a time; others wait in the backlog. The poll's time limit is what lets
// the loop notice stop_.
void FakeGateway::serve() {
    while (!stop_) {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        answer(fd);
        close(fd);
    }
}

// Reads one message within two seconds, records it and answers as told.
void FakeGateway::answer(int fd) {
    // The connection object closes its own descriptor and serve() closes `fd`, so each needs a
    // separate one.
    TcpConnection c(dup(fd));
    std::string prefix = c.receive(3, Duration{2000});
    if (prefix.size() < 3)
        return;
    // High byte first: 01 2c is 300. Without the casts a byte above 7f could turn negative and
    // spoil the sum.
    size_t len = static_cast<uint8_t>(prefix[1]) << 8 | static_cast<uint8_t>(prefix[2]);
    std::string message = prefix + c.receive(len, Duration{2000});
    sbdpush_mt mt;
    if (sbdpush_decode_mt({reinterpret_cast<const uint8_t *>(message.data()), message.size()}, mt) !=
        sbdpush_error::none) {
        ADD_FAILURE() << "the gateway got a bad MT message: " << to_hex(message);
        return;
    }
    size_t nth;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out, so a case that sees the answer's effect also finds
        // the message in taken(). `nth` includes this message, so the first for an IMEI is 1.
        taken_.push_back({mt.imei, mt.flags, std::string(mt.payload.begin(), mt.payload.end())});
        nth = static_cast<size_t>(std::count_if(taken_.begin(), taken_.end(),
                                                [&](const Taken &t) { return t.imei == mt.imei; }));
    }
    // Called with the mutex released, so a script may itself call taken() or count_for().
    gateway_answer a = script_(mt, nth);
    if (a.kind == gateway_answer::close)
        return;
    if (a.kind == gateway_answer::silence) {
        // Three seconds outlast the one-second time limit that start_ground() sets.
        c.wait_closed(Duration{3000});  // the sender gives up first
        return;
    }
    sbdpush_mt_confirmation conf;
    // Echoed because the sender treats an answer with another id as a gateway failure.
    conf.client_id = mt.client_id;
    memcpy(conf.imei, mt.imei, sizeof conf.imei);
    conf.auto_id = 1000 + static_cast<uint32_t>(nth);
    conf.status = a.value;
    uint8_t out[64];
    sbdpush_error error;
    size_t n = sbdpush_encode_mt_confirmation(conf, out, error);
    c.send(std::string(reinterpret_cast<const char *>(out), n));
}

}  // namespace ground

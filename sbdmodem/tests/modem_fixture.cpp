// SPDX-License-Identifier: Apache-2.0
#include "modem_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testkit;

namespace modemtest {

// Runs the simulator and sbdmodem as separate processes and observes them from outside, through
// files, their output and a control socket. SetUp makes the directories unless the base class
// skipped the test; a test then calls start_sim before start_modem, feeds messages in with put_mo
// or control, and polls recorded, contents or status for the effect. The simulator is kept in sim_
// and stopped by TearDown, while a process from start_modem belongs to the test that asked for it.
void Modem::SetUp() {
    SandboxTest::SetUp();
    if (IsSkipped())
        return;
    mkdir("/var/lock", 0755);
    make_dirs(box_a);
    make_dirs(box_b);
}

void Modem::make_dirs(const Box &box) {
    // The spool comes first because mkdir does not create parents.
    mkdir(box.spool().c_str(), 0755);
    mkdir(box.outbox().c_str(), 0755);
    mkdir(box.inbox().c_str(), 0755);
}

void Modem::TearDown() {
    // Null when a test started no simulator or has already stopped and reset it. Otherwise a
    // non-zero exit fails the test.
    if (sim_) {
        EXPECT_EQ(sim_->stop(), 0) << sim_->err();
    }
    SandboxTest::TearDown();
}

void Modem::start_sim(const std::vector<Box> &boxes, const std::vector<std::string> &flags) {
    // Simulated sessions take a second; at 20 times speed, 50 ms.
    std::vector<std::string> args = {"--time-scale", "20", "--control", control_path, "--record", record_dir};
    // One route each way between the first two boxes; a single box gets none.
    if (boxes.size() >= 2) {
        args.insert(args.end(), {"--route", boxes[0].imei + "=" + boxes[1].imei});
        args.insert(args.end(), {"--route", boxes[1].imei + "=" + boxes[0].imei});
    }
    for (const Box &box : boxes) {
        std::string tty = box.tty() + "=" + box.imei;
        // box_a with the flag max=10 becomes "/tmp/a.tty=300000000000001,max=10".
        for (const std::string &flag : flags)
            tty += "," + flag;
        args.insert(args.end(), {"--tty", tty});
    }
    sim_ = start("sim-transceiver", args);
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_TRUE(sim_->wait_for(Stream::out, "ready\n")) << sim_->err();
}

std::unique_ptr<Process> Modem::start_modem(const Box &box, std::vector<std::string> more) {
    // With these values run_session waits at most 5 * 1000 + 1000 = 6000 ms for a session's reply.
    // The process is returned without waiting for it to reach idle.
    std::vector<std::string> args = {"--device",          box.tty(),        "--spool",          box.spool(),
                                     "--state-dir",       box.state_dir(),  "--status",         box.status(),
                                     "--command-timeout", "1000",           "--session-timeout", "5",
                                     "--backoff-base",    "100",            "--backoff-cap",     "1000",
                                     "--try-later",       "1",              "--log-level",       "6"};
    args.insert(args.end(), more.begin(), more.end());
    return start("sbdmodem", args);
}

std::string Modem::control(const std::string &line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control_path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        // Returned as text, so a comparison with "ok" fails and prints the reason.
        return "(no connection)";
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string reply;
    char c;
    // Ends at the newline, at end of file, at 4096 bytes or when the five-second receive limit
    // runs out; whatever came so far is returned, perhaps nothing.
    while (reply.size() < 4096 && read(fd, &c, 1) == 1 && c != '\n')
        reply += c;
    close(fd);
    return reply;
}

void Modem::put_mo(const Box &box, const std::string &name, const std::string &data) {
    // Written under a .tmp name and renamed, so the final name never shows a half-written message.
    write_file(box.outbox() + "/" + name + ".tmp", data, 0600);
    ASSERT_EQ(rename((box.outbox() + "/" + name + ".tmp").c_str(), (box.outbox() + "/" + name).c_str()), 0);
}

std::vector<std::string> Modem::contents(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &name : list_dir(dir))
        out.push_back(read_file(dir + "/" + name));
    return out;
}

std::vector<std::string> Modem::recorded(const std::string &imei) { return contents(record_dir + "/" + imei); }

std::map<std::string, std::string> Modem::status(const Box &box) {
    std::map<std::string, std::string> out;
    // Before the first status is written the map is empty, and looking up a key gives "".
    if (!file_exists(box.status()))
        return out;
    for (const std::string &line : split_lines(read_file(box.status()))) {
        // Split at the first '=', so a value may itself contain one.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

bool Modem::wait_status(const Box &box, const std::string &key, const std::string &value, Duration timeout) {
    // The file is read afresh on each try, and a missing file or key just counts as not there yet.
    return eventually([&] { return status(box)[key] == value; }, timeout);
}

}  // namespace modemtest

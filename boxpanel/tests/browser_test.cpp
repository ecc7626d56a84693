// SPDX-License-Identifier: Apache-2.0
// boxpanel in a real browser: headless Chromium driven over WebDriver
// (browser_check.py) against the simulated box: the status daemon's file,
// the transceiver's status, sim-handset on the link, and an MO message that
// goes through the bridge and the simulated modem to a UDP peer.
#include "panel_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;
using namespace panel;

namespace {

class Browser : public Panel {};

TEST_F(Browser, LoginOverviewTraceMessagesHistoryAndPhoneWidth) {
    if (!file_exists("/usr/bin/chromium") || !file_exists("/usr/bin/chromedriver") ||
        !file_exists(BOXPANEL_PYTHON)) {
        if (getenv("CI"))
            FAIL() << "Chromium, chromedriver or python3 missing";
        GTEST_SKIP() << "Chromium, chromedriver or python3 missing (scripts/install-deps)";
    }
    publish(kst, "Data=F1\nSignal=3\nStatus=Idle\nError=OK\nCMS Error=\nCMS Error Code=0\nSIM Error=\n"
                 "Call Error=\nStatistics=[]\n");
    mkdir("/run/sbdmodem", 0755);
    publish(modem, "imei=300434060000010\nstate=idle\nsignal=3\nservice=1\nlast_session=\n");
    add_broadcast_interface("bc0", "198.18.9.1/24");
    auto peer = start("sim-peer", {"udp-recv", "11101", "90000", "hello from the page"});
    auto p = start_panel();
    // Some history: signal changes and a failed session.
    publish(modem, "imei=300434060000010\nstate=idle\nsignal=5\nservice=1\nlast_session=\n");
    ASSERT_TRUE(eventually([] { return split_lines(read_file(history_dir + "/history.csv")).size() == 2; }));
    publish(modem, "imei=300434060000010\nstate=idle\nsignal=5\nservice=1\nlast_session=" +
                       std::to_string(time(nullptr)) + "\nlast_mo_status=32\n");
    ASSERT_TRUE(eventually([] { return split_lines(read_file(history_dir + "/history.csv")).size() == 3; }));

    // A lock of a live owner (this test) and one whose owner is gone.
    write_file("/var/lock/LCK..ttyS0", std::to_string(getpid()) + "\n");
    write_file("/var/lock/LCK..ttyUSB1", "999999\n");

    auto bridge = start("burstgate", {"-u"});
    auto modem_side = start("sim-modem", {"-d", "1500", outbox + "=" + inbox});
    ASSERT_TRUE(wait_tcp_listening(11102));

    RunResult r = run_command({BOXPANEL_PYTHON, BOXPANEL_BROWSER_CHECK, "http://127.0.0.1:" + std::to_string(port),
                               BOXPANEL_SHOTS, program_path("sim-handset"),
                               std::string(BOXPANEL_SCENARIOS) + "/call.scn"},
                              {}, Duration(120000));
    if (r.status == 77 && !getenv("CI"))
        GTEST_SKIP() << r.out;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
    EXPECT_NE(r.out.find("ok phone width"), std::string::npos) << r.out;

    // The message sent from the page reached the UDP peer through the
    // modem and the bridge.
    EXPECT_EQ(peer->wait_exit(Duration(20000)), 0) << peer->out() << peer->err();
    std::string log = read_file(history_dir + "/sent.log");
    EXPECT_NE(log.find(" alice "), std::string::npos) << log;
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// The package's maintainer scripts, run as dpkg runs them, against stand-ins
// for the service tools that record every call: an upgrade restarts each
// enabled daemon once, a fresh install starts none, removal stops them, and
// nothing touches a spool.
#include "testkit.h"

#include <sys/mount.h>
#include <sys/stat.h>

using namespace testkit;

namespace {

// Each case runs a package script through sh with a PATH that finds recording stubs first, then
// compares the call log with an expected transcript, so both the calls and their order count. The
// fixture writes the stubs, the list of enabled units and one spool file below /tmp before each
// case. The log is removed before each run, so a transcript covers one script only. The two cases
// differ in whether /run/systemd/system is made, and both expect the same update-rc.d registration
// from postinst configure.
const std::string scripts = DEBIAN_SCRIPTS_DIR;
const std::string stubs = "/tmp/stubs";
const std::string calls = "/tmp/calls";

// A stand-in that records "<name> <arguments>"; systemctl's is-enabled
// answers from /tmp/enabled.
void write_stub(const std::string &name) {
    // The name and the log path are filled in here, while $*, $1, $2 and $3 are left for the shell
    // to expand when the stub runs. For is-enabled the stub exits with grep's status: -x matches
    // whole lines, so burstgate.service gives 0 and statuslamp.service, which is not listed, gives
    // 1. Other calls skip the if and succeed with 0.
    write_file(stubs + "/" + name,
               "#!/bin/sh\n"
               "echo \"" + name + " $*\" >>" + calls + "\n"
               "if [ \"$1 $2\" = \"--quiet is-enabled\" ]; then grep -qx \"$3\" /tmp/enabled; exit; fi\n",
               0755);
}

class MaintainerScripts : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        mkdir(stubs.c_str(), 0755);
        for (const char *tool : {"systemctl", "deb-systemd-invoke", "deb-systemd-helper", "update-rc.d", "invoke-rc.d"})
            write_stub(tool);
        // Only two of the five daemons are listed, so an upgrade that restarted without asking
        // is-enabled would show up as extra restart lines.
        write_file("/tmp/enabled", "burstgate.service\npktferry.service\n");
        mkdir("/tmp/sbd", 0755);
        mkdir("/tmp/sbd/inbox", 0755);
        // run_script reads this file back after every script; a changed file fails the comparison
        // and a deleted one makes read_file throw.
        write_file("/tmp/sbd/inbox/0000000001.sbd", "mt");
    }

    // Runs one script with dpkg's arguments; the calls it made, one a line.
    std::string run_script(const std::string &script, std::vector<std::string> args) {
        // The stubs append, so the calls of an earlier run would otherwise leak into this
        // transcript. With the log gone, its absence after the run means that no stub was called,
        // which is returned as an empty string.
        if (file_exists(calls))
            unlink(calls.c_str());
        std::vector<std::string> argv = {"sh", scripts + script};
        argv.insert(argv.end(), args.begin(), args.end());
        // The stub folder must come first to shadow real service tools; the folders after it still
        // supply commands such as the grep the stubs use.
        RunResult r = run_command(argv, {.env = {"PATH=" + stubs + ":/usr/sbin:/usr/bin:/sbin:/bin", "DPKG_ROOT="}});
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        EXPECT_EQ(read_file("/tmp/sbd/inbox/0000000001.sbd"), "mt");  // spools are never touched
        return file_exists(calls) ? read_file(calls) : "";
    }
};

// The text ends in a newline so that the cases can append the further calls they expect from the
// same postinst run.
const std::string registered = "update-rc.d burstgate defaults-disabled\n"
                               "update-rc.d statuslamp defaults-disabled\n"
                               "update-rc.d pktferry defaults-disabled\n"
                               "update-rc.d sbdmodem defaults-disabled\n"
                               "update-rc.d boxpanel defaults-disabled\n";

TEST_F(MaintainerScripts, UnderSystemdAnUpgradeRestartsEachEnabledDaemonOnce) {
    // This folder is the customary sign that systemd is the running init. mkdir makes one level at
    // a time, so the parent comes first.
    mkdir("/run/systemd", 0755);
    mkdir("/run/systemd/system", 0755);
    struct Row {
        const char *script;
        std::vector<std::string> args;
        std::string calls;
    };
    // The rows run in order in one sandbox, but each is compared on its own. With 0.1.0 as the old
    // version, postinst must ask is-enabled five times and restart only the two units listed in
    // /tmp/enabled; prerm upgrade must call nothing, which leaves the restart to postinst.
    const Row rows[] = {
        {"postinst", {"configure", ""}, registered + "systemctl --system daemon-reload\n"},
        {"prerm", {"upgrade", "0.2.0"}, ""},
        {"postinst",
         {"configure", "0.1.0"},
         registered + "systemctl --system daemon-reload\n"
                      "systemctl --quiet is-enabled burstgate.service\n"
                      "deb-systemd-invoke restart burstgate.service\n"
                      "systemctl --quiet is-enabled statuslamp.service\n"
                      "systemctl --quiet is-enabled pktferry.service\n"
                      "deb-systemd-invoke restart pktferry.service\n"
                      "systemctl --quiet is-enabled sbdmodem.service\n"
                      "systemctl --quiet is-enabled boxpanel.service\n"},
        {"prerm",
         {"remove"},
         "deb-systemd-invoke stop burstgate.service\n"
         "deb-systemd-invoke stop statuslamp.service\n"
         "deb-systemd-invoke stop pktferry.service\n"
         "deb-systemd-invoke stop sbdmodem.service\n"
         "deb-systemd-invoke stop boxpanel.service\n"},
        {"postrm", {"remove"}, "systemctl --system daemon-reload\n"},
        {"postrm",
         {"purge"},
         "update-rc.d burstgate remove\nupdate-rc.d statuslamp remove\nupdate-rc.d pktferry remove\n"
         "update-rc.d sbdmodem remove\nupdate-rc.d boxpanel remove\n"
         "deb-systemd-helper purge burstgate.service statuslamp.service pktferry.service sbdmodem.service "
         "boxpanel.service\n"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(run_script(row.script, row.args), row.calls) << row.script << " " << row.args[0];
}

TEST_F(MaintainerScripts, WithoutSystemdAnUpgradeRestartsTheRunningDaemons) {
    // Init scripts of which only statuslamp's reports a running daemon.
    ASSERT_EQ(mount("none", "/etc/init.d", "tmpfs", 0, nullptr), 0);
    // Comparing with a std::string compares the text; two char pointers would compare addresses.
    // Asked for status, the statuslamp script exits 0 and the other two exit 3, the usual init
    // script code for a program that is not running.
    for (const char *name : {"burstgate", "statuslamp", "pktferry"})
        write_file(std::string("/etc/init.d/") + name,
                   std::string("#!/bin/sh\n[ \"$1\" = status ] && exit ") + (name == std::string("statuslamp") ? "0" : "3") +
                       "\n",
                   0755);
    // The tmpfs hides the former contents of /etc/init.d, so sbdmodem and boxpanel have no script
    // there: they are still registered, but neither restarted nor stopped.
    EXPECT_EQ(run_script("postinst", {"configure", "0.1.0"}), registered + "invoke-rc.d statuslamp restart\n");
    // Removal is expected to stop all three, including the two whose status says they are not
    // running.
    EXPECT_EQ(run_script("prerm", {"remove"}),
              "invoke-rc.d burstgate stop\ninvoke-rc.d statuslamp stop\ninvoke-rc.d pktferry stop\n");
    umount2("/etc/init.d", MNT_DETACH);
}

}  // namespace

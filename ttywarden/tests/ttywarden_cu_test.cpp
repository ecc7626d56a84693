// SPDX-License-Identifier: Apache-2.0
// ttywarden beside cu (Debian's package from the uucp sources), which keeps
// the same UUCP lock files: each respects the other's lock. The line is a
// pseudo-terminal bound onto /dev/ttyV0 in the private /dev, so both name
// its lock /var/lock/LCK..ttyV0.
#include "warden_fixture.h"

#include <cstdlib>
#include <sys/mount.h>

using namespace testkit;
using namespace warden_test;

namespace {

constexpr const char *line_path = "/dev/ttyV0";
constexpr const char *cu_lock = "/var/lock/LCK..ttyV0";
constexpr const char *line_tail = ",dev=/dev/ttyV0,lockfile=/var/lock/LCK..ttyV0";

bool cu_holds(const Process &cu) { return file_exists(cu_lock) && read_file(cu_lock) == pid_text(cu.pid()); }

std::string cu_path() {
    auto r = run_command({"sh", "-c", "command -v cu"});
    return r.status == 0 ? split_lines(r.out).at(0) : "";
}

}  // namespace

class WardenCu : public Warden {
  protected:
    void SetUp() override {
        Warden::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        cu_ = cu_path();
        if (cu_.empty())
            GTEST_SKIP() << "cu is not installed and could not be installed (Debian package cu)";
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        std::string slave = ptsname(master_);
        ASSERT_EQ(chmod(slave.c_str(), 0666), 0);  // cu opens it as the uucp user
        write_file(line_path, "");
        ASSERT_EQ(mount(slave.c_str(), line_path, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    }
    void TearDown() override {
        cu_run_.reset();
        umount2(line_path, MNT_DETACH);
        unlink(line_path);
        if (master_ >= 0)
            close(master_);
        Warden::TearDown();
    }

    // Starts cu on the line, connected until the case ends.
    Process &start_cu() {
        cu_run_ = std::make_unique<Process>(cu_, std::vector<std::string>{"-l", line_path},
                                            ProcessOptions{.close_stdin = false});
        return *cu_run_;
    }

    std::string cu_;
    int master_ = -1;
    std::unique_ptr<Process> cu_run_;
};

TEST_F(WardenCu, ALockTakenByTtywardenMakesCuRefuseTheLine) {
    pid_t owner = live_pid();
    auto r = run("ttywarden", {"-p", std::to_string(owner), "lock", line_path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    auto refused = run_command({cu_, "-l", line_path}, {}, Duration{5000});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Line in use"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(cu_lock), pid_text(owner));

    // Released, the line is cu's.
    r = run("ttywarden", {"-p", std::to_string(owner), "unlock", cu_lock});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Process &cu = start_cu();
    EXPECT_TRUE(eventually([&] { return cu_holds(cu); }));
    EXPECT_TRUE(cu.running()) << cu.err();
}

TEST_F(WardenCu, TtywardenSeesTheLockCuHolds) {
    Process &cu = start_cu();
    ASSERT_TRUE(eventually([&] { return cu_holds(cu); })) << cu.err();
    std::string held = "ALREADY_LOCKED,owner=" + std::to_string(cu.pid()) + line_tail + ",errno=17,err=File exists\n";

    auto r = run("ttywarden", {"is-locked", line_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, held);
    r = run("ttywarden", {"-p", "1", "lock", line_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, held);

    // Once cu has ended and removed its lock, ttywarden takes the line.
    cu.stop();
    r = run("ttywarden", {"-p", "1", "lock", line_path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(cu_lock), pid_text(1));
}

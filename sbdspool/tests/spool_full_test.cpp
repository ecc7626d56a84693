// SPDX-License-Identifier: Apache-2.0
// Spool writes on a file system that runs out of room: a message that does
// not fit whole is never published, not even in part.
#include "capture.h"
#include "log.h"
#include "sbdspool.h"
#include "testkit.h"

#include <cerrno>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace testkit;

const std::string full_dir = "/tmp/full";

class FullSpool : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(mkdir(full_dir.c_str(), 0755), 0);
        // Room for four pages: a longer write stores part of its bytes,
        // then fails with ENOSPC.
        ASSERT_EQ(mount("tmpfs", full_dir.c_str(), "tmpfs", 0, "size=16k"), 0);
        saved_config_ = log_cfg;
        log_cfg = &config_;
    }
    void TearDown() override {
        log_cfg = saved_config_;
        umount(full_dir.c_str());
        SandboxTest::TearDown();
    }

    log_config config_ = {LOG_ERR, "test", false, false, false, false};
    log_config *saved_config_ = nullptr;
};

TEST_F(FullSpool, AMessageCutShortIsNotPublishedAndTheNextThatFitsIs) {
    const std::string big(64 * 1024, 'b');
    std::string text = stderr_of([&] {
        EXPECT_EQ(sbdspool_writefile(full_dir.c_str(), "0000000001.sbd", big.data(), big.size(), "sbdwrite"), ENOSPC);
    });
    EXPECT_EQ(text, "sbdwrite: write failed on " + full_dir + "/0000000001.sbd.tmp: No space left on device\n");
    EXPECT_TRUE(list_dir(full_dir).empty()) << "a cut message or its temporary file was left";

    // The room the failed write took is given back.
    const std::string small(1000, 's');
    EXPECT_EQ(sbdspool_writefile(full_dir.c_str(), "0000000002.sbd", small.data(), small.size()), 0);
    EXPECT_EQ(read_file(full_dir + "/0000000002.sbd"), small);
}

}  // namespace

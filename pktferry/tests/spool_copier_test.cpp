// SPDX-License-Identifier: Apache-2.0
// The modem-side stand-in used by the end-to-end tests.
#include "testkit.h"

#include <sys/stat.h>

using namespace testkit;

// Runs the real copier on two sandbox directories and checks its printed moves, then the resulting
// files.
class SpoolCopier : public SandboxTest {};

TEST_F(SpoolCopier, MovesFinishedFilesOldestFirstBehindTheHighestNumber) {
    mkdir("/tmp/from", 0755);
    mkdir("/tmp/to", 0755);
    write_file("/tmp/from/0000000002.sbd", "second");
    write_file("/tmp/from/0000000001.sbd", "first");
    write_file("/tmp/from/0000000003.sbd.tmp", "still being written");
    write_file("/tmp/from/notes", "not a message");
    // The target already holds 7, so sources 1 and 2 become 8 and 9 rather than keeping their own
    // numbers.
    write_file("/tmp/to/0000000007.sbd", "waiting");

    Process copier(helper_path("spool_copier"), {"/tmp/from:/tmp/to"});
    // A move is printed only after its original is unlinked, so two lines mean both directories
    // are ready to check.
    ASSERT_TRUE(copier.wait_lines(Stream::out, 2));
    EXPECT_EQ(copier.out(),
              "moved /tmp/from/0000000001.sbd -> /tmp/to/0000000008.sbd\n"
              "moved /tmp/from/0000000002.sbd -> /tmp/to/0000000009.sbd\n");
    EXPECT_EQ(read_file("/tmp/to/0000000008.sbd"), "first");
    EXPECT_EQ(read_file("/tmp/to/0000000009.sbd"), "second");
    EXPECT_EQ(list_dir("/tmp/from"), (std::vector<std::string>{"0000000003.sbd.tmp", "notes"}));

    EXPECT_EQ(run_command({helper_path("spool_copier")}).status, 2);
}

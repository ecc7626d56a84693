// SPDX-License-Identifier: Apache-2.0
// handsetcmd: argument counts in, usage line or device lines out.
#include "testkit.h"

using namespace testkit;

namespace {

class Handsetcmd : public SandboxTest {};

// Must match usageText in handsetcmd/main.cpp byte for byte, newline included; the program prints
// it on standard output, not standard error.
const std::string usage =
    "use is handsetcmd 'register/echo/answer/imei/digitalaudio' 'device' 'sequence #/command'\n";

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST_F(Handsetcmd, ArgumentCounts) {
    // Entry i takes its name from argv[2 + 2 * i], so six arguments give 6 / 3 = 2 entries, the
    // second named by argv[4], 'echo'. Two arguments pass the count check, but 2 / 3 is 0, hence
    // status 0 and no output.
    const Case cases[] = {
        {{}, 1, usage},
        {{"register"}, 1, usage},
        {{"register", "dev0"}, 0, ""},
        {{"register", "dev0", "1"}, 0, "Add: device 0 'dev0'\n"},
        {{"register", "dev0", "1", "echo", "dev1", "2"}, 0, "Add: device 0 'dev0'\nAdd: device 1 'echo'\n"},
        {{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}, 0,
         "Add: device 0 'a2'\nAdd: device 1 'a4'\nAdd: device 2 'a6'\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run("handsetcmd", c.args);
        // The argument count differs in every row, so it identifies the failing one.
        EXPECT_EQ(r.status, c.status) << c.args.size();
        EXPECT_EQ(r.out, c.out) << c.args.size();
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

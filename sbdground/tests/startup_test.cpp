// SPDX-License-Identifier: Apache-2.0
// The command line: every bad value ends the start with a clear message.
#include "ground_fixture.h"

using namespace testkit;
using namespace ground;

namespace {

// Runs sbdground once per bad command line and expects exit status 1 with a message naming the
// option, or the usage text where the option itself is unknown. A last check makes sure that none
// of these runs touched the spool.
class GroundStartup : public Ground {};

TEST_F(GroundStartup, BadOptionsAreRefusedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some values lie just outside a range: a prefix of 33 in a 32-bit address, port 70000 above
    // 65535, and zero where at least one is needed.
    const Case cases[] = {
        {{"--mo-listen", "localhost"}, "bad value for --mo-listen: 'localhost'"},
        {{"--mo-listen", "127.0.0.1:70000"}, "bad value for --mo-listen"},
        {{"--allow", "10.0.0.0/33"}, "bad value for --allow: '10.0.0.0/33'"},
        {{"--allow", "300.0.0.1"}, "bad value for --allow"},
        {{"--mt-gateway", "no.such.host.invalid:10800"}, "bad value for --mt-gateway"},
        {{"--time-limit", "0"}, "bad value for --time-limit"},
        {{"--retry", "-1"}, "bad value for --retry"},
        {{"--max-connections", "0"}, "bad value for --max-connections"},
        {{"--mqtt", "broker"}, "bad value for --mqtt"},
        {{"--no-such-option"}, "Usage:"},
        {{"extra"}, "Usage:"},
    };
    for (const auto &c : cases) {
        RunResult r = run("sbdground", c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // Asked for, the help is a success: status 0, and its text on standard output instead of
    // standard error.
    RunResult help = run("sbdground", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--mo-listen ADDR:PORT"), std::string::npos) << help.out;
    EXPECT_FALSE(file_exists(spool)) << "a refused start made its spool";
}

}  // namespace

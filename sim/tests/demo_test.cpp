// SPDX-License-Identifier: Apache-2.0
// scripts/demo end to end, on the programs of this build: every step that
// has its program must work, within the minute the demo promises.
#include "emulation.h"
#include "testkit.h"

#include <chrono>

using namespace testkit;

namespace {

class Demo : public SandboxTest {};

TEST_F(Demo, RunsEveryBuiltProgramToAGreenSummary) {
    std::string bin = program_path("sim-handset");
    bin.erase(bin.rfind('/'));
    auto begin = std::chrono::steady_clock::now();
    auto r = run_command({BOX_SOURCE_DIR "/scripts/demo"}, {.env = {"BOX_DEMO_BIN=" + bin}}, Duration{120000});
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("== Summary"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    // The minute is promised at native speed; under qemu-user every program
    // runs several times slower, so there only the steps are checked.
    if (!emulated_target) {
        EXPECT_LT(took, std::chrono::seconds(60)) << r.out;
    }
}

}  // namespace

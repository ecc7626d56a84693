// SPDX-License-Identifier: Apache-2.0
// The LED driver against plain attribute files in the sandbox's
// /sys/class/leds.
#include "capture.h"
#include "led.h"
#include "testkit.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Calls write_led_state() against ordinary files and checks its return value, its stderr text and
// what the attribute files hold afterwards. The fixture sets the LED name before each test, and
// plant_led() lays down empty files, so text found later came from the call under test. The
// failure cases remove or replace one file to show that the trigger goes first and the value file
// follows only if that worked.
const std::string led_dir = "/sys/class/leds/foo";

class StatuslampLed : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        led_set_name("foo");
    }
    void TearDown() override {
        // Takes the name away again, so that no later test starts with an LED set.
        led_set_name(nullptr);
        SandboxTest::TearDown();
    }
    // An LED whose attribute files are present and empty, except `missing`.
    void plant_led(const std::string &missing = "") {
        mkdir(led_dir.c_str(), 0755);
        for (const char *attribute : {"trigger", "brightness", "pattern"}) {
            // Unlinking first keeps a repeated call from writing through a symlink the test left
            // behind.
            unlink((led_dir + "/" + attribute).c_str());
            if (attribute != missing)
                write_file(led_dir + "/" + attribute, "");
        }
    }
    std::string attr(const char *name) { return read_file(led_dir + "/" + name); }
};

TEST_F(StatuslampLed, EachStateWritesTriggerThenItsValue) {
    struct StateCase {
        unsigned state;
        const char *trigger, *brightness, *pattern;
    };
    // An empty string means the file must stay empty. Patterns are pairs of brightness and
    // milliseconds.
    const StateCase cases[] = {
        {LED_ON, "none", "1", ""},
        {LED_OFF, "none", "0", ""},
        {LED_BLINK_FAST, "pattern", "", "0 100 1 100"},
        {LED_BLINK_SLOW, "pattern", "", "0 1000 1 1000"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.state);
        // Without fresh files the fast blink row would still find the "0" that LED_OFF wrote to
        // brightness.
        plant_led();
        std::string err;
        err = stderr_of([&] { EXPECT_EQ(write_led_state(c.state), 0); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(attr("trigger"), c.trigger);
        EXPECT_EQ(attr("brightness"), c.brightness);
        EXPECT_EQ(attr("pattern"), c.pattern);
    }
}

TEST_F(StatuslampLed, BadStateTouchesNothing) {
    plant_led();
    std::string err = stderr_of([] { EXPECT_EQ(write_led_state(4), 1); });
    EXPECT_EQ(err, "BUG: bad value passed to write_led_state: 4\n");
    EXPECT_EQ(attr("trigger"), "");
    EXPECT_EQ(attr("brightness"), "");
}

TEST_F(StatuslampLed, FailedTriggerStopsBeforeTheSecondFile) {
    // Missing: the open fails.
    plant_led("trigger");
    std::string err = stderr_of([] { EXPECT_EQ(write_led_state(LED_OFF), 1); });
    EXPECT_EQ(err, "open: No such file or directory\n");
    EXPECT_EQ(attr("brightness"), "");

    // Rejected: the write fails.
    plant_led("trigger");
    // /dev/full opens normally but refuses every write with ENOSPC, so this gets past the open.
    ASSERT_EQ(symlink("/dev/full", (led_dir + "/trigger").c_str()), 0);
    err = stderr_of([] { EXPECT_EQ(write_led_state(LED_BLINK_FAST), 1); });
    EXPECT_EQ(err, "write: No space left on device\n");
    EXPECT_EQ(attr("pattern"), "");
}

TEST_F(StatuslampLed, FailedSecondFileIsReported) {
    plant_led("brightness");
    std::string err = stderr_of([] { EXPECT_EQ(write_led_state(LED_ON), 1); });
    EXPECT_EQ(err, "open: No such file or directory\n");
    // The trigger keeps its new value: nothing is rolled back.
    EXPECT_EQ(attr("trigger"), "none");
}

TEST_F(StatuslampLed, WithoutNameNothingIsAttempted) {
    plant_led();
    led_set_name(nullptr);
    std::string err = stderr_of([] { EXPECT_EQ(write_led_state(LED_ON), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(attr("trigger"), "");
}

}  // namespace

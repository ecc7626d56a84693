// SPDX-License-Identifier: Apache-2.0
#include "lamp_status.h"

#include "error_texts.h"
#include "led.h"
#include "signal_stats.h"

#include <cstddef>

namespace {

// Datagram offsets: the first frame's primitive starts behind its type byte.
constexpr size_t offset_group = 4;
constexpr size_t offset_id = 5;
constexpr size_t offset_sim_status = 8;
// Shares offset 8 with the SIM status; the group and id decide which meaning applies.
constexpr size_t offset_call_result = 8;  // 16 bits, low byte first
constexpr size_t offset_call_state = 11;
constexpr size_t offset_signal_level = 12;
constexpr size_t offset_call_type = 13;

// Levels 0 to 5 are counted and stored. 255 is counted in its own slot and stored as 0, and 6 to
// 254 are stored as 0 without being counted.
void take_signal_level(lamp_status &status, std::span<const uint8_t> datagram) {
    uint8_t level = datagram[offset_signal_level];
    status.signal_level = 0;
    if (level < 6) {
        signal_stats_count(level);
        status.signal_level = level;
    } else if (level == 255) {
        signal_stats_count(signal_stats_slot_255);
    }
}

// With a nonzero state and only 13 bytes, the whole update is dropped, so state and type never
// come from different datagrams. State 0 needs just 12 bytes and leaves the previous call type in
// place.
void take_call_status(lamp_status &status, std::span<const uint8_t> datagram) {
    uint8_t call_state = datagram[offset_call_state];
    // A call in progress also carries its type, one byte further on.
    if (call_state != 0 && datagram.size() <= offset_call_type)
        return;
    status.call_state = call_state;
    if (call_state != 0)
        status.call_type = datagram[offset_call_type];
}

void take_call_start(lamp_status &status, std::span<const uint8_t> datagram) {
    // Bytes FB FF combine to 0xFFFB, which call_error_index() turns into 3. The shift binds
    // tighter than the OR, so no parentheses are needed.
    unsigned result = datagram[offset_call_result] | datagram[offset_call_result + 1] << 8;
    status.call_error = call_error_index(result);
}

void take_sim_activation(lamp_status &status, std::span<const uint8_t> datagram) {
    // The raw values are renumbered: 2 becomes 1 (invalid SIM) and 3 becomes 2 (no SIM). Others, 1
    // included, keep the earlier state.
    switch (datagram[offset_sim_status]) {
    case 0:
        status.sim_state = 0;
        break;
    case 2:
        status.sim_state = 1;
        break;
    case 3:
        status.sim_state = 2;
        break;
    default:
        break;
    }
}

struct primitive_rule {
    uint8_t group;
    uint8_t id;
    // This is the last offset read plus one, since the handlers index the span without a check of
    // their own. The call type is the exception: take_call_status() tests for that byte itself.
    size_t needs;  // the datagram must hold this many bytes for the rule
    void (*take)(lamp_status &, std::span<const uint8_t>);
};

constexpr primitive_rule primitive_rules[] = {
    {0xA8, 0x2D, offset_signal_level + 1, take_signal_level},      // IP_SIGNAL_LEVEL_CNF
    {0xA8, 0x27, offset_call_state + 1, take_call_status},         // IP_CALL_STATUS_IND
    {0xA8, 0x2E, offset_call_result + 2, take_call_start},         // IP_CALL_START_CNF
    {0x14, 0x02, offset_sim_status + 1, take_sim_activation},      // SEEM_ACTIVATE_CNF
};

const char *call_status_text(int32_t call_state, int32_t call_type) {
    switch (call_state) {
    case 1:
        return "Calling";
    case 2:
        return "Ringing";
    case 3:
        return "Answering";
    case 4:
        // A connected call whose type is neither 0 nor 1 reads as "Idle".
        return call_type == 0 ? "Voice" : call_type == 1 ? "Data" : "Idle";
    case 5:
        return "Terminating";
    default:
        return "Idle";
    }
}

}  // namespace

void decode_primitive(lamp_status &status, std::span<const uint8_t> datagram) {
    // Both identifying bytes must exist before the loop reads them, so at least 6 bytes are
    // needed.
    if (datagram.size() <= offset_id)
        return;
    for (const primitive_rule &rule : primitive_rules) {
        if (datagram[offset_group] != rule.group || datagram[offset_id] != rule.id)
            continue;
        if (datagram.size() >= rule.needs)
            rule.take(status, datagram);
        // Group and id pairs are unique in the table, so the search ends at the first match, even
        // when the datagram was too short to be applied.
        return;
    }
}

// The tests run in order of priority: SMS error, SIM, call error, then signal. Only the first that
// applies becomes the summary, so a SIM fault hides a missing signal. The call text is filled in
// regardless.
void evaluate(lamp_status &status, lamp_report &report) {
    const char *call = call_error_text(status.call_error);
    // Cleared on each run because the branches below set these only when their own error wins.
    report.cms = "";
    report.sim = "";
    report.call = call;
    report.status = call_status_text(status.call_state, status.call_type);
    // Stays in force for the SMS, SIM and call errors; only the last two branches replace it.
    unsigned led = LED_BLINK_FAST;
    if (status.cms_error != 0) {
        // For a code without a text, the pointer leads into this same report, so a copied report
        // would still point at the original's buffer.
        report.cms = cms_error_text(status.cms_error, report.cms_number, sizeof report.cms_number);
        report.error = report.cms;
    } else if (status.sim_state == 1) {
        report.sim = "Invalid SIM";
        report.error = report.sim;
    } else if (status.sim_state == 2) {
        report.sim = "No SIM";
        report.error = report.sim;
    } else if (call[0] != '\0') {
        report.error = call;
    } else if (status.signal_level == 0) {
        report.error = "No Signal";
        led = LED_OFF;
    } else {
        report.error = "OK";
        // Reached only with no error and a signal of 1 to 5: steady when idle, slow blinking
        // during a call.
        led = status.call_state != 0 ? LED_BLINK_SLOW : LED_ON;
    }
    status.led_state = static_cast<int32_t>(led);
}

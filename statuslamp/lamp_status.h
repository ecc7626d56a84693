// SPDX-License-Identifier: Apache-2.0
// The modem-status record, filled from the handset-link primitives, and its
// evaluation into status texts and an LED state.
#pragma once

#include <cstdint>
#include <span>

struct lamp_status {
    int32_t led_state;     // LED state chosen by the last evaluation
    int32_t call_state;    // call-state byte of the last IP_CALL_STATUS_IND
    int32_t call_type;     // 0 voice, 1 data
    int32_t call_error;    // index into the call-error table
    int32_t sim_state;     // 0 SIM usable, 1 invalid SIM, 2 no SIM
    int32_t signal_level;  // 0 to 5
    int32_t cms_error;     // SMS error code, 0 for none
};

// The texts of one evaluation. They point into static tables or into
// cms_number, so a report is filled in place and never copied.
struct lamp_report {
    const char *error;      // summary error
    const char *cms;        // CMS error text
    const char *sim;        // SIM error text
    const char *call;       // call error text
    const char *status;     // call status
    char cms_number[1024];  // a CMS code without a text, in decimal
};

// Updates `status` from the primitive of the datagram's first frame when it
// is one of the four that matter. A datagram too short for the bytes its
// primitive needs counts as carrying no primitive.
void decode_primitive(lamp_status &status, std::span<const uint8_t> datagram);

// Chooses the texts and the LED state; the state is also kept in `status`.
void evaluate(lamp_status &status, lamp_report &report);

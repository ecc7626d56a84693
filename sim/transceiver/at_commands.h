// SPDX-License-Identifier: Apache-2.0
// The AT command table of the simulated transceiver, and the output framing
// its handlers use.
#pragma once

#include "transceiver.h"

#include <string_view>

// Carries out one command line (without its CR).
void at_command(Transceiver &x, SimContext &ctx, std::string_view line, Clock::time_point now);

// Output framing, by the current echo/verbose/quiet settings.
void xcvr_emit(Transceiver &x, std::string_view bytes);       // silenced by "drop"
void xcvr_line(Transceiver &x, std::string_view text);        // an information line
void xcvr_result(Transceiver &x, bool ok);                    // OK / ERROR
void xcvr_unsolicited(Transceiver &x, std::string_view text);  // now, or after the reply

// The checksum of +SBDWB and +SBDRB: the low 16 bits of the byte sum.
uint16_t sbd_checksum(std::string_view bytes);

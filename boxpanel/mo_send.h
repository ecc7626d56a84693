// SPDX-License-Identifier: Apache-2.0
// Sending an MO message from the page: one spool file in the outbox, written
// with the spool's atomic and durable write. Each message costs money, so
// each is recorded with the name of the user who sent it: in the system log
// and in "sent.log" under the history folder (kept below 64 KiB, the older
// half in "sent.log.1").
#pragma once

#include "settings.h"

#include <cstdint>
#include <span>
#include <string>

// Writes `data` as the next message of the outbox; `name` gets the spool
// file's name. Returns 0 or an errno value (EMSGSIZE: empty or larger than
// the transceiver takes).
int mo_send(const settings &s, const std::string &user, std::span<const uint8_t> data, std::string &name);

// Decodes hexadecimal digits (blanks between bytes allowed); false for any
// other character or an odd digit.
bool mo_parse_hex(const std::string &text, std::string &out);

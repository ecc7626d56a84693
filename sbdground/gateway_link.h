// SPDX-License-Identifier: Apache-2.0
// One MT exchange with the gateway: connect, send the message, read the
// confirmation, close; every step within the time limit.
#pragma once

#include "sbdpush.h"

#include <cstddef>
#include <cstdint>
#include <span>

enum class exchange_result {
    answered,     // the confirmation is in `answer`
    unreachable,  // no connection, or the message could not be sent
    no_answer,    // the gateway closed or said nothing in time
    bad_answer,   // the gateway's answer could not be read
};

// `why` gets a short text for the records when the result is not answered.
exchange_result gateway_exchange(std::span<const uint8_t> message, sbdpush_mt_confirmation &answer, char *why,
                                 size_t why_size);

// SPDX-License-Identifier: Apache-2.0
// Scenario files of the handset-link simulator: a plain text list of pauses,
// narration and datagrams for the DPL port and the status port. The format
// is described at the top of every shipped scenario (sim/scenarios/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ActionKind : uint8_t {
    step,    // start of a named step; `text` holds the name
    note,    // narration line; `text` holds it
    wait,    // pause of `ms` milliseconds
    to,      // later datagrams go to the IPv4 address in `text`
    dpl,     // one datagram for the DPL port
    status,  // one datagram for the status port
};

struct Action {
    ActionKind kind;
    int line;                    // line in the scenario file, from 1
    long ms = 0;                 // wait
    std::string text;            // step, note, to
    std::vector<uint8_t> bytes;  // dpl, status
};

struct Scenario {
    std::vector<Action> actions;
};

// Parses a whole scenario. On failure returns false and sets `error` to
// "line N: what is wrong".
bool parse_scenario(std::string_view text, Scenario &scenario, std::string &error);

// The actions of step `name` (from its `step` line up to the next one), or
// every action when `name` is empty. Empty when the step does not exist.
std::vector<Action> select_step(const Scenario &scenario, std::string_view name);

// "f1 81 05 ..." for a narration of the bytes.
std::string hex_text(const std::vector<uint8_t> &bytes);

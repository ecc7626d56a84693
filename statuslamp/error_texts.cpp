// SPDX-License-Identifier: Apache-2.0
#include "error_texts.h"

#include <array>
#include <cstdio>

namespace {

// Indexed by call_error; entries 0, 7 and 8 have no text.
constexpr const char *call_error_table[9] = {
    "",
    "All call control entities busy",
    "Emergency Calls Only",
    "Not supported",
    "Not allowed",
    "Bad device",
    "Subsidy locked",
    "",
    "",
};

struct call_start_result {
    unsigned result;  // 16-bit value of IP_CALL_START_CNF
    int call_error;
};

// Result 1 maps to index 0, whose text is empty, so a call that starts this way reports no error.
// The rest pair a result with its text: 310 gives index 1, "All call control entities busy". Each
// index must stay in step with the order of call_error_table.
constexpr call_start_result call_start_results[] = {
    {1, 0},      {310, 1},    {312, 2},    {0xFFFB, 3},
    {0xFFFD, 4}, {0xFFFE, 5}, {0xFFFF, 6},
};
// Index 7 is inside the table but has an empty text, so a result without a row yields "" from
// call_error_text().
constexpr int call_error_unknown = 7;

struct cms_entry {
    int code;
    const char *text;
};

// Order is free here, since each code becomes an array index below. A code listed twice would keep
// its last text.
constexpr cms_entry cms_entries[] = {
    {1, "unassigned number"},
    {3, "operation not allowed"},
    {8, "operator barred"},
    {10, "call barred"},
    {21, "SM transfer rejected"},
    {27, "destination out of service"},
    {28, "unidentified subscriber"},
    {29, "facility rejected"},
    {30, "unknown subscriber"},
    {38, "network out of order"},
    {41, "temporary failure"},
    {42, "congestion"},
    {47, "resources unavailable"},
    {50, "facility not subscribed"},
    {69, "facility not implemented"},
    {81, "invalid SM reference value"},
    {95, "invalid message"},
    {96, "invalid mandatory information element"},
    {97, "nonexistent message type"},
    {98, "incompatible message"},
    {99, "nonexistent information element"},
    {111, "protocol error"},
    {127, "interworking"},
    {128, "telephony interworking not supported"},
    {129, "SM type 0 not supported"},
    {130, "cannot replace SM"},
    {143, "unspecified TP-PID error"},
    {144, "coding scheme not supported"},
    {145, "message class not supported"},
    {159, "unspecified TP-DCS error"},
    {160, "command not actioned"},
    {161, "command unsupported"},
    {176, "TPDU not supported"},
    {192, "SC busy"},
    {193, "no SC subscription"},
    {194, "SC system failure"},
    {195, "invalid SME address"},
    {196, "destination SME barred"},
    {197, "SM rejected"},
    {208, "SIM SMS storage full"},
    {209, "no SMS storage capability in SIM"},
    {210, "error in MS"},
    {211, "memory capacity exceeded"},
    {255, "unspecified error"},
    {300, "phone failure"},
    {301, "SMS service reserved"},
    {302, "operation not allowed"},
    {303, "operation not supported"},
    {304, "invalid PDU mode parameter"},
    {305, "invalid text mode parameter"},
    {310, "no SIM"},
    {311, "SIM PIN required"},
    {312, "PH-SIM PIN required"},
    {313, "SIM failure"},
    {314, "SIM busy"},
    {315, "SIM wrong"},
    {320, "memory failure"},
    {321, "invalid memory index"},
    {322, "no SIM or memory full"},
    {330, "SM-SC address unknown"},
    {331, "no network service"},
    {332, "network timeout"},
};

// Indexed by code 0 to 333; nullptr where a code has no text.
constexpr auto cms_error_table = [] {
    // Value initialisation sets all 334 slots to nullptr, which marks codes without a text, such
    // as 2. The lambda runs at compile time, so an entry with a code outside 0 to 333 stops the
    // build instead of writing past the array.
    std::array<const char *, 334> table{};
    for (const cms_entry &entry : cms_entries)
        table[entry.code] = entry.text;
    return table;
}();

// Lies beyond the end of cms_error_table, so cms_error_text() tests for it separately.
constexpr int cms_code_unknown = 500;

}  // namespace

const char *call_error_text(int index) {
    // The size is cast to int to keep the comparison signed; index 9 is the first one rejected at
    // the upper end.
    if (index < 0 || index >= static_cast<int>(std::size(call_error_table)))
        return "";
    return call_error_table[index];
}

const char *cms_error_text(int code, char *number, size_t size) {
    if (code == cms_code_unknown)
        return "unknown error";
    // The range tests must come before the lookup, as they guard the index. Code 38 returns
    // "network out of order", while 2 is in range but has a null slot and falls through to the
    // decimal form.
    if (code >= 0 && code < static_cast<int>(cms_error_table.size()) && cms_error_table[code])
        return cms_error_table[code];
    // Only this path writes to the caller's buffer, and the returned pointer is valid only as long
    // as that buffer. Output longer than `size` is cut but still terminated.
    snprintf(number, size, "%d", code);
    return number;
}

int call_error_index(unsigned result) {
    // The whole unsigned value is compared, so the 16-bit result must arrive zero-extended: 0xFFFB
    // matches and gives 3, but 0xFFFFFFFB would give 7.
    for (const call_start_result &row : call_start_results)
        if (row.result == result)
            return row.call_error;
    return call_error_unknown;
}

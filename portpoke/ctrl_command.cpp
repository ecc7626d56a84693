// SPDX-License-Identifier: Apache-2.0
// The command table, in the service's order.
#include "ctrl_command.h"

#include <strings.h>

// Maps command words to the code bytes sent to the control service, and finds a word by scanning
// from the top. The entry with code 0 stops both this scan and portpoke's usage listing, so new
// commands go before it with a nonzero code.
static_assert(sizeof(ctrl_command) == 17, "one code byte and a 16-byte name");

// The usage text prints the names in this order. A name has at most 15 characters, leaving room
// for its NUL.
const ctrl_command ctrl_commands[] = {
    {0x31, "CHAR_ESC"},
    {0x21, "TX_COMPLETED"},
    {0x22, "PACKET_RX"},
    {0x23, "PING"},
    {0x24, "PONG"},
    {0x40, "FLAG_RI_ON"},
    {0x41, "FLAG_RI_OFF"},
    {0x42, "FLAG_CTS_ON"},
    {0x43, "FLAG_CTS_OFF"},
    {0x44, "FLAG_CD_ON"},
    {0x45, "FLAG_CD_OFF"},
    {0x46, "FLAG_DSR_ON"},
    {0x47, "FLAG_DSR_OFF"},
    {0x48, "FLAG_DTR_ON"},
    {0x49, "FLAG_DTR_OFF"},
    {0x4A, "FLAG_RTS_ON"},
    {0x4B, "FLAG_RTS_OFF"},
    {0x4C, "LED_GREEN_OFF"},
    {0x4D, "LED_GREEN_ON"},
    {0x4E, "LED_RED_OFF"},
    {0x4F, "LED_RED_ON"},
    {0x50, "MODEM_POWER_OFF"},
    {0x51, "MODEM_POWER_ON"},
    {0x52, "REBOOT"},
    {0x53, "MODEMPIN_STAT"},
    {0x54, "GPS_1PPSDTR_OFF"},
    {0x55, "GPS_1PPSDTR_ON"},
    {0x56, "VERSION"},
    {0x80, "mcr"},
    {0, ""},
};

const ctrl_command *find_ctrl_command(const char *word) {
    // Names shorter than 16 characters are compared including their NUL, so neither "PIN" nor
    // "PINGS" finds PING.
    for (const ctrl_command *cmd = ctrl_commands; cmd->code != 0; cmd++)
        if (strncasecmp(word, cmd->name, sizeof cmd->name) == 0)
            return cmd;
    return nullptr;
}

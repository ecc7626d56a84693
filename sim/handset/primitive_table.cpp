// SPDX-License-Identifier: Apache-2.0
// Byte layouts of the DPL primitives: the payload offsets the monitors and
// the status daemon read, gathered so a scenario can name them.
#include "primitive_table.h"

#include <array>

namespace {

using F = PrimitiveField;
using K = FieldKind;

// Describes messages as constant data: small arrays give each field a name, an offset and a kind,
// and the table's rows join one such array to a message name, a group and an id. Lookup goes by
// name through find_primitive, while primitive_table hands out the same rows for a scan. In every
// row the number before the fields is larger than each offset in its array, as with RTI, 21
// against a highest offset of 20. Only the PRIMITIVE row, through no_fields, has group and id as
// fields; the others fix both in the row itself.
constexpr F no_fields[] = {{"group", 3, K::byte, -1}, {"id", 4, K::byte, -1}};
constexpr F rti_fields[] = {{"class", 8, K::byte, -1},
                            {"device", 16, K::byte, -1},
                            {"services", 20, K::byte, -1},
                            {"access", 19, K::byte, -1}};
constexpr F key_fields[] = {{"key", 7, K::byte, -1}};
constexpr F mode_fields[] = {{"mode", 7, K::byte, -1}};
// Shared by six confirmation rows, so a changed offset here moves the result in all of them.
constexpr F result_fields[] = {{"result", 7, K::byte, -1}};
constexpr F change_pin_fields[] = {{"kind", 9, K::byte, -1}, {"pins", 10, K::pins, -1}};
// Not interchangeable with change_pin_fields: the kind is at 9 in both, but the pins start at 11
// here and at 10 there.
constexpr F pin_state_fields[] = {{"kind", 9, K::byte, -1}, {"pins", 11, K::pins, -1}};
constexpr F gen_pin_fields[] = {{"pins", 9, K::pins, -1}};
constexpr F ss_fields[] = {{"status", 7, K::byte, -1},
                           {"op", 8, K::byte, -1},
                           {"code", 9, K::byte, -1},
                           {"text", 11, K::text, -1}};
constexpr F call_start_fields[] = {{"ton", 9, K::byte, 0x91}, {"number", 11, K::text, -1}};
constexpr F indicator_fields[] = {{"indicator", 7, K::byte, -1}, {"state", 8, K::byte, -1}};
constexpr F call_status_fields[] = {{"state", 10, K::byte, -1}, {"type", 12, K::byte, -1}};
constexpr F class_fields[] = {{"sim", 13, K::byte, -1},
                              {"eeprom", 14, K::byte, -1},
                              {"device", 16, K::byte, -1},
                              {"lock", 18, K::byte, -1}};
constexpr F signal_fields[] = {{"result", 7, K::byte, 1}, {"max", 9, K::byte, 5}, {"level", 11, K::byte, -1}};
// Same name and offset as in result_fields, but a word instead of a byte, hence an array of its
// own.
constexpr F call_result_fields[] = {{"result", 7, K::word, 1}};
constexpr F route_fields[] = {{"route", 7, K::byte, -1}};
constexpr F sidetone_fields[] = {{"enable", 7, K::byte, -1}};
constexpr F caller_fields[] = {{"number", 9, K::text, -1}};
constexpr F sim_fields[] = {{"status", 7, K::byte, -1}};

// For rows without named fields, such as INIT: they can still be found by name, and a loop over
// their fields does nothing.
constexpr std::span<const F> none{};

// A result primitive shares its request's printed name; the table gives it
// a name of its own so a scenario can ask for it.
constexpr std::array table{
    PrimitiveSpec{"IP_MUTE_DTMF_FBK_REQ", 0xA7, 0x01, 9, mode_fields},
    PrimitiveSpec{"IP_CHANGE_PIN_REQ", 0xA7, 0x02, 12, change_pin_fields},
    PrimitiveSpec{"IP_CHANGE_PIN_CNF", 0xA7, 0x03, 9, result_fields},
    PrimitiveSpec{"IP_CHANGE_PIN_STATE_REQ", 0xA7, 0x04, 12, pin_state_fields},
    PrimitiveSpec{"IP_CHANGE_PIN_STATE_CNF", 0xA7, 0x05, 9, result_fields},
    PrimitiveSpec{"IP_SS_STATUS_IND", 0xA7, 0x0C, 12, ss_fields},
    PrimitiveSpec{"INIT", 0xA7, 0x12, 9, none},
    PrimitiveSpec{"RTI", 0xA7, 0x13, 21, rti_fields},
    PrimitiveSpec{"HSKPD", 0xA7, 0x17, 9, key_fields},
    PrimitiveSpec{"IP_SIGNAL_LEVEL_REQ", 0xA8, 0x04, 9, none},
    PrimitiveSpec{"IP_CALL_START_REQ", 0xA8, 0x05, 12, call_start_fields},
    PrimitiveSpec{"IP_CALL_ACCEPT_REQ", 0xA8, 0x20, 9, none},
    PrimitiveSpec{"IP_CALL_RELEASE_REQ", 0xA8, 0x21, 9, none},
    PrimitiveSpec{"IP_INDR_CTRL_STATE_IND", 0xA8, 0x25, 9, indicator_fields},
    PrimitiveSpec{"IP_CALL_STATUS_IND", 0xA8, 0x27, 13, call_status_fields},
    PrimitiveSpec{"IP_CLASS_IND", 0xA8, 0x29, 19, class_fields},
    PrimitiveSpec{"IP_SIGNAL_LEVEL_CNF", 0xA8, 0x2D, 12, signal_fields},
    PrimitiveSpec{"IP_CALL_START_CNF", 0xA8, 0x2E, 9, call_result_fields},
    PrimitiveSpec{"IP_CALL_DTMF_REQ", 0xA8, 0x35, 9, none},
    PrimitiveSpec{"IP_GEN_PIN_SET_REQ", 0xA8, 0x3A, 11, gen_pin_fields},
    PrimitiveSpec{"IP_GEN_PIN_SET_CNF", 0xA8, 0x3B, 9, result_fields},
    PrimitiveSpec{"IP_AUDIO_ROUTING_REQ", 0xA8, 0x40, 9, route_fields},
    PrimitiveSpec{"IP_SIDETONE_REQ", 0xA8, 0x41, 9, sidetone_fields},
    PrimitiveSpec{"IP_SIDETONE_CNF", 0xA8, 0x42, 9, none},
    PrimitiveSpec{"CALLER_ID", 0xA8, 0x48, 10, caller_fields},
    PrimitiveSpec{"SEEM_ACTIVATE_CNF", 0x14, 0x02, 9, sim_fields},
    PrimitiveSpec{"SEEM_STATUS_CNF", 0x14, 0x0F, 9, result_fields},
    PrimitiveSpec{"SEEM_PIN_DISABLE_CNF", 0x14, 0x13, 9, result_fields},
    PrimitiveSpec{"SEEM_PIN_VERIFY_CNF", 0x14, 0x17, 9, result_fields},
    // Any group and id, for primitives the readers do not know.
    PrimitiveSpec{"PRIMITIVE", 0x00, 0x00, 9, no_fields},
};

}  // namespace

// The match is exact, and an unknown name gives nullptr, not the PRIMITIVE row. Iterating by
// reference matters: the returned pointer leads into the static table and stays valid for the
// whole run.
const PrimitiveSpec *find_primitive(std::string_view name) {
    for (const auto &entry : table)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// A view of the table, not a copy. To identify a row, compare group and id together: id 0x13 is
// RTI under 0xA7 but SEEM_PIN_DISABLE_CNF under 0x14.
std::span<const PrimitiveSpec> primitive_table() { return table; }

// SPDX-License-Identifier: Apache-2.0
// The primitive catalogue as the handset link defines it: call, audio and
// indicator primitives, SIM, PIN and supplementary-service primitives, and the
// registration and keypad primitives.
#include "catalogue.h"

#include <cstdio>
#include <cstring>

namespace dpl {

namespace {

// ---- registration and keypad (group 0xA7) ----------------------------------

constexpr ValueText initAddress[] = {{0x81, "INIT message for my IP"}};
// Byte 0 decides the text: 0x81 gives the first wording, and any other value falls back to the
// step's own text. That text has no conversion, so the byte passed along with it is not shown.
constexpr Step initSteps[] = {{.op = Op::lookup, .at = 0, .values = initAddress,
                               .text = "INIT message for different IP", .field = "address"}};

// There is no fallback text for the class, so an unlisted value adds nothing to the message. The
// named field is still recorded, with the byte as its value and an empty text.
constexpr ValueText rtiClass[] = {
    {8, " DHFA (HANDSFREE), "},
    {10, " VORRIDA MOBILE HANDSET, "},
    {50, " UNIVERSAL CONTROLLER, "},
};
// Compared as a whole byte, not as bits: 0xA0 matches neither entry, although it has the bits of
// both.
constexpr ValueText rtiDevice[] = {
    {0x20, " EXTERNAL CARD READER, "},
    {0x80, " UNIVERSAL CONTROLLER, "},
};
// Each value is a single bit and several may apply at once. A byte of 0x50 has 0x10 and 0x40 set
// and so adds the INDICATORS and CALL STATUS texts, in table order.
constexpr ValueText rtiServices[] = {
    {0x01, " SIM AVAILABILITY, "},
    {0x08, " MMI STATS, "},
    {0x10, " INDICATORS, "},
    {0x20, " PERSONAL DIRECTORY STATS, "},
    {0x40, " CALL STATUS, "},
    {0x80, " POWER DOWN, "},
};
constexpr ValueText rtiAccess[] = {
    {0x02, " SIM ACCESS, "},
    {0x08, " VORRIDA SPECIFIC, "},
};
// Steps run in array order and that fixes the order of the message, so the services from byte 20
// come before the access bits from byte 19. In a short datagram each step beyond the received
// bytes is skipped by itself.
constexpr Step rtiSteps[] = {
    {.op = Op::lookup, .at = 8, .values = rtiClass, .field = "device_class"},
    {.op = Op::lookup, .at = 16, .values = rtiDevice, .field = "device"},
    {.op = Op::bits, .at = 20, .values = rtiServices, .field = "services"},
    {.op = Op::bits, .at = 19, .values = rtiAccess, .field = "access"},
};

// With no value table every key takes the format text. %2X pads with a blank, so 0x05 prints as
// "HSKPD  5" and 0x1B as "HSKPD 1B".
constexpr Step hskpdSteps[] = {{.op = Op::lookup, .at = 7, .text = "HSKPD %2X", .field = "key"}};

// ---- call, audio and indicators (group 0xA8, and 0xA7/0x01) ---------------

constexpr ValueText dtmfFeedback[] = {{0, " PLAY ALL DTMF "}, {1, " MUTE ALL DTMF "}};
constexpr Step muteDtmfSteps[] = {{.op = Op::lookup, .at = 7, .values = dtmfFeedback,
                                   .text = " UNDEFINED FAILURE ", .field = "dtmf_feedback"}};

// The mask selects bits without shifting them, so these values stay in the high half of the byte.
// For 0x91, masking with 0xF0 leaves 0x90 (international) and masking with 0x0F leaves 1 (ISDN
// E.164).
constexpr ValueText numberType[] = {
    {0x80, " TYPE OF NUMBER UNKNOWN, "},
    {0x90, " TYPE OF NUMBER INTERNATIONAL, "},
};
constexpr ValueText numberingPlan[] = {{0, " UNKNOWN NPI "}, {1, " ISDN E.164 "}};
// A text step is not tied to any received byte, so " DIALING: " appears even when the datagram
// ends before the number. The number stops at a zero byte, at byte 31 or at the end of the data,
// whichever comes first.
constexpr Step callStartSteps[] = {
    {.op = Op::lookup, .at = 9, .values = numberType, .mask = 0xF0, .field = "number_type"},
    {.op = Op::lookup, .at = 9, .values = numberingPlan, .mask = 0x0F, .field = "numbering_plan"},
    {.op = Op::text, .at = 0, .text = " DIALING: "},
    {.op = Op::chars, .at = 11, .end = 31, .field = "number"},  // at most 20 digits
};

constexpr ValueText callStartResult[] = {
    {1, " SUCCESS "},
    {0x36, " BUSY "},
    {0x38, " EMERGENCY CALLS ONLY "},
    {0xFB, " NOT SUPPORTED "},
    {0xFD, " NOT ALLOWED "},
    {0xFE, " BAD DEVICE "},
    {0xFF, " SUBSIDY LOCKED "},
};
constexpr Step callStartCnfSteps[] = {{.op = Op::lookup, .at = 7, .values = callStartResult, .field = "result"}};

// Only the low four bits count: 0x14 reads as 4, FULLY ACTIVE. The recorded field value is masked
// in the same way and is also 4.
constexpr ValueText callState[] = {
    {0, " IDLE, "},
    {1, " MO ESTABLISHED, "},
    {2, " WAITING TO ANSWER MT CALL, "},
    {3, " COMPLETING MT ESTABLISHMENT, "},
    {4, " FULLY ACTIVE, "},
    {5, " RELEASING, "},
};
constexpr ValueText callType[] = {{0, " VOICE "}, {1, " DATA "}};
constexpr Step callStatusSteps[] = {
    {.op = Op::lookup, .at = 10, .values = callState, .mask = 0x0F, .field = "call_state"},
    {.op = Op::lookup, .at = 12, .values = callType, .field = "call_type"},
};

constexpr ValueText indicator[] = {{0, " IN USE "}, {2, " NO SERVICE "}, {3, " HOME ZONE "}};
constexpr ValueText indicatorState[] = {{0, " OFF "}, {1, " ON "}, {2, " FLASHING "}};
constexpr Step indicatorSteps[] = {
    {.op = Op::lookup, .at = 7, .values = indicator, .field = "indicator"},
    {.op = Op::lookup, .at = 8, .values = indicatorState, .field = "indicator_state"},
};

constexpr ValueText simLocations[] = {{255, " SIM LOCS INITIALIZING, "}};
constexpr ValueText eepromLocations[] = {{255, " EEPROM LOCS INITIALIZING, "}};
constexpr ValueText deviceStatus[] = {{0, " GOOD DEVICE, "}};
constexpr ValueText lockState[] = {{0, " UNLOCKED "}, {1, " LOCKED "}};
// For the two location counts 255 has its own text, and any other value is printed as a number: 12
// at byte 13 gives " SIM LOCATIONS 12, ". For the device status the fallback makes every nonzero
// byte a bad device.
constexpr Step classSteps[] = {
    {.op = Op::lookup, .at = 13, .values = simLocations, .text = " SIM LOCATIONS %i, ", .field = "sim_locations"},
    {.op = Op::lookup, .at = 14, .values = eepromLocations, .text = " EEPROM LOCATIONS %i, ", .field = "eeprom_locations"},
    {.op = Op::lookup, .at = 16, .values = deviceStatus, .text = " BAD DEVICE, ", .field = "device_status"},
    {.op = Op::lookup, .at = 18, .values = lockState, .field = "lock_state"},
};

// A byte printed with %hhu or %i shows the same digits, so one form serves
// both monitors.
constexpr ValueText signalResult[] = {
    {1, " SUCCESS, "},
    {0xFB, " NOT SUPPORTED, "},
    {0xFD, " NOT ALLOWED, "},
    {0xFE, " BAD DEVICE, "},
};
// The two level steps have no value table, so the byte is always printed. The field text loses the
// joining blanks and commas: a 5 at byte 9 is recorded as "MAX LEVEL 5".
constexpr Step signalCnfSteps[] = {
    {.op = Op::lookup, .at = 7, .values = signalResult, .field = "result"},
    {.op = Op::lookup, .at = 9, .text = " MAX LEVEL %hhu, ", .field = "max_level"},
    {.op = Op::lookup, .at = 11, .text = " CURRENT LEVEL %hhu ", .field = "signal_level"},
};

constexpr ValueText audioRoute[] = {{0, " MUTE AUDIO "}, {1, " ANALOG AUDIO "}, {2, " DIGITAL AUDIO "}};
constexpr Step audioSteps[] = {{.op = Op::lookup, .at = 7, .values = audioRoute, .field = "audio_route"}};

// The leading comma joins the text straight to the primitive's name, as in "IP_SIDETONE_REQ,
// ENABLE SIDETONE ". It is trimmed from the recorded field.
constexpr ValueText sidetone[] = {{0, ", DISABLE SIDETONE "}, {1, ", ENABLE SIDETONE "}};
constexpr Step sidetoneSteps[] = {{.op = Op::lookup, .at = 7, .values = sidetone, .field = "sidetone"}};

// ---- SIM, PIN and supplementary services -----------------------------------

constexpr ValueText pinResult[] = {
    {0, " SUCCESS "},
    {5, " INCORRECT PIN "},
    {8, " ILLEGAL STATE FOR OPERATION "},
};
// Shared by three confirmations, 0xA7/0x03, 0xA7/0x05 and 0xA8/0x3B, so a change here alters the
// text of all of them.
constexpr Step pinResultSteps[] = {{.op = Op::lookup, .at = 7, .values = pinResult,
                                    .text = " UNDEFINED FAILURE ", .field = "pin_result"}};

constexpr ValueText pinKind[] = {{0, " KEYPAD, "}, {1, " PIN1, "}, {2, " PIN2, "}};
// The new PIN's offset 11 holds only for an empty old PIN; the old PIN's length is added to it
// while decoding. With a four-digit old PIN, byte 10 holds 4, the digits are bytes 11 to 14 and
// the new length is at 11 + 4 = 15. The old PIN step must therefore run first.
constexpr Step changePinSteps[] = {
    {.op = Op::lookup, .at = 9, .values = pinKind, .field = "pin_kind"},
    {.op = Op::pin, .at = 10, .text = " OLD PIN (%i): ", .field = "old_pin"},
    {.op = Op::pin, .at = 11, .text = " NEW PIN (%i): ", .field = "new_pin"},
};

// Kind and new state are both taken from byte 9.
constexpr ValueText pinStateKind[] = {{0, " KEYPAD, "}, {1, " PIN1, "}};
constexpr ValueText pinState[] = {{0, " DISABLE, "}, {1, " ENABLE, "}};
constexpr Step changePinStateSteps[] = {
    {.op = Op::lookup, .at = 9, .values = pinStateKind, .field = "pin_kind"},
    {.op = Op::lookup, .at = 9, .values = pinState, .field = "pin_state"},
    {.op = Op::pin, .at = 11, .text = " PIN (%i): ", .field = "pin"},
};

// With a four-digit entered PIN, the digits are bytes 10 to 13 and the new length is read at 10 +
// 4 = 14. The message gives only that length, but the new PIN's digits follow from byte 15.
// Without hidesFollowing they would appear in hexadecimal in the raw text.
constexpr Step genPinSetSteps[] = {
    {.op = Op::pin, .at = 9, .text = " ENTERED PIN: ", .field = "entered_pin"},
    {.op = Op::lookup, .at = 10, .text = " NEW PIN LEN: %i", .field = "new_pin_length", .hidesFollowing = true},
};

// These texts and the two tables below begin with a blank and end without one, so they join up: 0,
// 10 and 0x21 give " SUCCESS REGISTER ALL CALL FORWARDING UNCONDITIONAL".
constexpr ValueText ssStatus[] = {{0, " SUCCESS"}, {1, " ERROR"}, {2, " REJECTED"}};
constexpr ValueText ssOperation[] = {
    {10, " REGISTER"},
    {11, " ERASE"},
    {12, " ACTIVATE"},
    {13, " DEACTIVATE"},
    {14, " INTERROGATE"},
    {15, " INVOKE"},
    {16, " NOTIFY"},
    {17, " REGISTER PASSWORD"},
    {18, " GET PASSWORD"},
    {19, " UNSTRUCTURED SS"},
    {38, " FORWARD CHECK INDICATION"},
    {254, " OPERATION NOT PRESENT"},
    {255, " OPERATION INVALID"},
};
constexpr ValueText ssCode[] = {
    {0x00, " CALLING LINE INDICATION PRESENTATION"},
    {0x20, " ALL CALL FORWARDING SERVICES"},
    {0x21, " ALL CALL FORWARDING UNCONDITIONAL"},
    {0x28, " ALL CALL FORWARD CONDITIONAL"},
    {0x29, " CALL FORWARDING ON BUSY"},
    {0x2A, " CALL FORWARDING ON NO REPLY"},
    {0x2B, " CALL FORWARDING ON NOT REACHABLE"},
    {0x41, " ALL CALL WAITING SERVICES"},
    {0x91, " BARRING OF OUTGOING CALLS"},
    {0x92, " BARRING OF ALL OUTGOING CALLS"},
    {0x99, " BARRING OF INCOMING CALLS"},
    {0x9A, " BARRING OF ALL INCOMING CALLS"},
    {0x9B, " BARRING OF INCOMING CALLS WHEN ROAMING"},
    {0xFE, " MISSING SS CODE"},
    {0xFF, " INVALID SS CODE"},
};
// The result text runs to the end of the datagram, not of the primitive.
constexpr Step ssStatusSteps[] = {
    {.op = Op::lookup, .at = 7, .values = ssStatus, .field = "ss_status"},
    {.op = Op::lookup, .at = 8, .values = ssOperation, .field = "ss_operation"},
    {.op = Op::lookup, .at = 9, .values = ssCode, .field = "ss_code"},
    {.op = Op::text, .at = 0, .text = " RESULT: "},
    {.op = Op::chars, .at = 11, .skipCrLf = true, .field = "ss_result"},
};

// Zero is not the only good outcome here: 0 and 3 both name a voltage, while 1 and 2 report a
// failure and a missing SIM.
constexpr ValueText simActivate[] = {
    {0, " 5 VOLT, "}, {1, " FAILURE, "}, {2, " NO SIM PRESENT, "}, {3, " 3 VOLT, "}};
constexpr Step simActivateSteps[] = {{.op = Op::lookup, .at = 7, .values = simActivate, .field = "sim_activation"}};

constexpr ValueText simStatus[] = {
    {2, " PIN ENABLED, PIN ENTRY REQUIRED"},
    {3, " PIN DISABLE, NO PIN ENTRY REQUIRED"},
    {5, " PIN BLOCK, MUST ENTER PUK TO UNBLOCK"},
    {6, " PERMANENT BLOCK"},
    {7, " NO SECRET CODE"},
    {8, " OTHER TECHNICAL PROBLEM"},
};
constexpr Step simStatusSteps[] = {{.op = Op::lookup, .at = 7, .values = simStatus, .field = "sim_status"}};

// The codes differ from those of pinResult, where 5 is an incorrect PIN; here 1 is the bad PIN and
// 5 a blocked one. The tables cannot be merged.
constexpr ValueText pinVerify[] = {
    {0, " SUCCESSFUL PIN ENTRY"},
    {1, " BAD PIN CODE"},
    {5, " PIN BLOCKED"},
    {8, " OTHER TECHNICAL PROBLEM"},
};
constexpr Step pinVerifySteps[] = {{.op = Op::lookup, .at = 7, .values = pinVerify, .field = "pin_verify"}};

constexpr ValueText pinDisable[] = {
    {0, " SUCCESSFUL PIN DISABLE"},
    {1, " BAD PIN CODE"},
    {3, " PIN ALREADY DISABLED"},
    {5, " PIN BLOCKED"},
    {8, " OTHER TECHNICAL PROBLEM"},
};
constexpr Step pinDisableSteps[] = {{.op = Op::lookup, .at = 7, .values = pinDisable, .field = "pin_disable"}};

// The caller ID runs from byte 9 to a zero byte or the end of the datagram,
// as the published file holds it; the message shows none of it.
constexpr Step callerIdSteps[] = {{.op = Op::chars, .at = 9, .field = "caller_id", .fieldOnly = true}};

// ---- dispatch on (group, id) -----------------------------------------------

constexpr Primitive primitives[] = {
    {0xA7, 0x01, "IP_MUTE_DTMF_FBK_REQ", muteDtmfSteps},
    {0xA7, 0x02, "IP_CHANGE_PIN_REQ", changePinSteps},
    {0xA7, 0x03, "IP_CHANGE_PIN_REQ", pinResultSteps, false, "IP_CHANGE_PIN_CNF"},
    {0xA7, 0x04, "IP_CHANGE_PIN_STATE_REQ", changePinStateSteps},
    {0xA7, 0x05, "IP_CHANGE_PIN_STATE_REQ", pinResultSteps, false, "IP_CHANGE_PIN_STATE_CNF"},
    {0xA7, 0x0C, "IP_SS_STATUS_IND", ssStatusSteps},
    {0xA7, 0x12, "", initSteps, false, "INIT"},
    {0xA7, 0x13, "RTI (Register)", rtiSteps, false, "RTI"},
    {0xA7, 0x17, "", hskpdSteps, false, "HSKPD"},
    {0xA8, 0x04, "IP_SIGNAL_LEVEL_REQ", {}},
    {0xA8, 0x05, "IP_CALL_START_REQ", callStartSteps},
    {0xA8, 0x20, "IP_CALL_ACCEPT_REQ", {}},
    {0xA8, 0x21, "IP_CALL_RELEASE_REQ", {}},
    {0xA8, 0x25, "IP_INDR_CTRL_STATE_IND", indicatorSteps},
    {0xA8, 0x27, "IP_CALL_STATUS_IND ", callStatusSteps},
    {0xA8, 0x29, "IP_CLASS_IND", classSteps},
    {0xA8, 0x2D, "IP_SIGNAL_LEVEL_CNF ", signalCnfSteps},
    {0xA8, 0x2E, "IP_CALL_START_CNF", callStartCnfSteps},
    {0xA8, 0x35, "IP_CALL_DTMF_REQ", {}},
    {0xA8, 0x3A, "IP_GEN_PIN_SET_REQ", genPinSetSteps},
    {0xA8, 0x3B, "IP_GEN_PIN_SET_CNF", pinResultSteps},
    {0xA8, 0x40, "IP_AUDIO_ROUTING_REQ", audioSteps},
    {0xA8, 0x41, "IP_SIDETONE_REQ", sidetoneSteps},
    {0xA8, 0x42, "IP_SIDETONE_CNF", {}},
    {0xA8, 0x48, "", callerIdSteps, true, "CALLER_ID"},
    {0x14, 0x02, "SEEM_ACTIVATE_CNF", simActivateSteps},
    {0x14, 0x0F, "SEEM_STATUS_CNF", simStatusSteps},
    {0x14, 0x13, "SEEM_PIN_DISABLE_CNF", pinDisableSteps},
    {0x14, 0x17, "SEEM_PIN_VERIFY_CNF", pinVerifySteps},
};

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const Primitive> allPrimitives() { return primitives; }

// Callers must use the returned pointer, not `out`: a label is returned directly and leaves `out`
// untouched.
const char *primitiveName(const Primitive &p, char *out, size_t size) {
    if (p.label)
        return p.label;
    size_t n = strlen(p.name);
    // The test for n > 0 comes first so that an empty or all-blank name never reads before its
    // start. "IP_CALL_STATUS_IND " loses its one trailing blank here, while the catalogue keeps it
    // for the message.
    while (n > 0 && p.name[n - 1] == ' ')
        --n;
    snprintf(out, size, "%.*s", static_cast<int>(n), p.name);
    return out;
}

// A linear search in which the first match wins, so a second record with the same pair would never
// be reached. A record without steps is still found, and its message is just its name.
const Primitive *findPrimitive(uint8_t group, uint8_t id) {
    // The loop must bind by reference, because the address returned has to be that of the table's
    // element and not of a local copy.
    for (const Primitive &p : primitives)
        if (p.group == group && p.id == id)
            return &p;
    return nullptr;
}

}  // namespace dpl

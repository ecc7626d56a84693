// SPDX-License-Identifier: Apache-2.0
// Writes the DPL catalogue as Lua tables for the Wireshark dissector: the
// primitives with their decoding steps and texts, the frame type bytes and
// the call-state names, so that the dissector never types them a second time.
#include "catalogue.h"
#include "dpl.h"
#include "printers.h"
#include "status_display.h"

#include <cstdio>
#include <cstring>

namespace {

// A Lua string literal; printf conversions with length modifiers ("%hhu")
// lose them, since Lua's string.format takes none.
void luaString(const char *text) {
    putchar('"');
    for (const char *c = text; *c; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        if (c[0] == '%' && c[1] == 'h' && c[2] == 'h') {
            putchar('%');
            c += 2;
        } else if (b == '"' || b == '\\') {
            printf("\\%c", b);
        } else if (b < 0x20 || b >= 0x7F) {
            printf("\\%03u", b);
        } else {
            putchar(b);
        }
    }
    putchar('"');
}

const char *opName(dpl::Op op) {
    switch (op) {
    case dpl::Op::text: return "text";
    case dpl::Op::lookup: return "lookup";
    case dpl::Op::bits: return "bits";
    case dpl::Op::chars: return "chars";
    case dpl::Op::pin: return "pin";
    }
    return "";
}

void step(const dpl::Step &s) {
    printf("      { op = \"%s\", at = %u, mask = %u, stop = %u, skipCrLf = %s, fieldOnly = %s, hidesFollowing = %s",
           opName(s.op), s.at, s.mask, s.end, s.skipCrLf ? "true" : "false", s.fieldOnly ? "true" : "false",
           s.hidesFollowing ? "true" : "false");
    if (s.text) {
        printf(", text = ");
        luaString(s.text);
    }
    if (s.field)
        printf(", field = \"%s\"", s.field);
    printf(", values = {");
    for (const dpl::ValueText &v : s.values) {
        printf(" { %u, ", v.value);
        luaString(v.text);
        printf(" },");
    }
    printf(" } },\n");
}

}  // namespace

// Usage: dpl_dump_catalogue DISSECTOR OUTPUT: the tables, then the code of
// DISSECTOR, into OUTPUT.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "Usage: %s dissector.lua output.lua\n", argv[0]);
        return 2;
    }
    FILE *code = fopen(argv[1], "r");
    if (!code || !freopen(argv[2], "w", stdout)) {
        perror(code ? argv[2] : argv[1]);
        return 1;
    }
    printf("-- Generated from the DPL primitive catalogue by dpl_dump_catalogue; do not edit.\n"
           "local catalogue = {\n  primitives = {\n");
    for (const dpl::Primitive &p : dpl::allPrimitives()) {
        char name[dpl::textSize];
        printf("    { group = %u, id = %u, callerId = %s, name = ", p.group, p.id, p.callerId ? "true" : "false");
        luaString(p.name);
        printf(", label = ");
        luaString(dpl::primitiveName(p, name, sizeof name));
        printf(", steps = {\n");
        for (const dpl::Step &s : p.steps)
            step(s);
        printf("    } },\n");
    }
    printf("  },\n  directions = {");
    for (unsigned type = 0; type < 256; ++type)
        if (const char *text = dpl::directionText(static_cast<uint8_t>(type)))
            printf(" [%u] = \"%s\",", type, text);
    printf(" },\n  callStates = {");
    for (unsigned code = 0; code < 11; ++code) {
        printf(" [%u] = ", code);
        luaString(callStateName(code));
        putchar(',');
    }
    printf(" },\n");
    printf("  rx0 = %u, tx0 = %u, rx1 = %u, tx1 = %u, ack = %u, nack = %u,\n", dpl::typeRx0, dpl::typeTx0,
           dpl::typeRx1, dpl::typeTx1, dpl::ack, dpl::nack);
    printf("  minDecodable = %zu, headerSize = %zu, textSize = %zu, datagramSize = %zu,\n", dpl::minDecodable,
           dpl::headerSize, dpl::textSize, dpl::datagramSize);
    printf("  dplPort = %u, statusPort = %u,\n}\n\n", dpl::port, dpl::statusPort);
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, code)) > 0;)
        fwrite(block, 1, n, stdout);
    bool failed = ferror(code) || fclose(stdout) != 0;
    fclose(code);
    return failed ? 1 : 0;
}

// SPDX-License-Identifier: Apache-2.0
// The DPL primitives the handset-link simulator can build by name: group,
// primitive id, the smallest size that covers every byte a reader looks at,
// and the named parameters with their byte offsets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class FieldKind : uint8_t {
    byte,  // one unsigned byte
    word,  // 16-bit little-endian value
    text,  // the characters of a quoted text, then a zero byte
    pins,  // comma-separated PINs, each as a length byte and its characters
};

struct PrimitiveField {
    std::string_view name;
    uint8_t offset;  // from the primitive's first byte (the address)
    FieldKind kind;
    int initial;     // value written when the scenario does not name the field; -1: none
};

struct PrimitiveSpec {
    std::string_view name;
    uint8_t group;
    uint8_t id;
    uint8_t min_size;  // bytes, header included; the length byte is this minus 4
    std::span<const PrimitiveField> fields;
};

// The primitive called `name`, or null.
const PrimitiveSpec *find_primitive(std::string_view name);

// Every primitive the simulator knows, in table order.
std::span<const PrimitiveSpec> primitive_table();

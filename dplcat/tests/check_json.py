#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks dplcat --json output on standard input: every line one JSON object
with the keys of its kind. Prints one line per decoded parameter,
"PRIMITIVE name=text" (or name=#value when it has no text), for the caller to
look at. Exits 1 on the first fault, naming the line."""
import json
import sys

COMMON = {"time": (int, float), "source": str, "destination": str, "kind": str}
DPL = {"direction": str, "frame": dict, "text": str, "raw": str}
STATUS = {"slot": int, "link": int, "link_text": str, "signal": int, "call_state": int,
          "call_state_name": str, "text1": str, "text2": str}


def fail(number, line, why):
    print(f"line {number}: {why}: {line}", file=sys.stderr)
    sys.exit(1)


def check_keys(number, line, obj, keys):
    for key, kind in keys.items():
        if key not in obj or not isinstance(obj[key], kind):
            fail(number, line, f"key {key} missing or not {kind}")


count = 0
for number, line in enumerate(sys.stdin, 1):
    try:
        obj = json.loads(line)
    except ValueError as e:
        fail(number, line, f"not JSON ({e})")
    check_keys(number, line, obj, COMMON)
    for key in ("source", "destination"):
        if not obj[key].rsplit(":", 1)[-1].isdigit():
            fail(number, line, f"{key} has no port")
    if obj["kind"] == "status":
        check_keys(number, line, obj, STATUS)
    elif obj["kind"] == "dpl":
        check_keys(number, line, obj, DPL)
        if "type" not in obj["frame"]:
            fail(number, line, "frame without type")
        if "primitive" in obj:
            if not isinstance(obj.get("fields"), dict) or "group" not in obj or "id" not in obj:
                fail(number, line, "primitive without fields, group or id")
            for name, field in obj["fields"].items():
                shown = field["text"] if "text" in field else f"#{field['value']}"
                print(f"{obj['primitive']} {name}={shown}")
    else:
        fail(number, line, "unknown kind")
    count += 1
print(f"{count} objects")

#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Decodes captures with dplcat --json and with tshark and the Lua dissector,
and compares them packet by packet: every line's direction, frame type,
message text, raw text, primitive, acknowledgement and named parameters,
every status block's values, and the info column.
Usage: compare_tshark.py DPLCAT DISSECTOR CAPTURE...
Exits 1 after listing the differences."""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET

dplcat, dissector, captures = sys.argv[1], sys.argv[2], sys.argv[3:]
tshark = ["tshark", "-o", "gui.max_tree_depth:100", "-X", f"lua_script:{dissector}"]
problems = []


def shown(field):
    """What the dissector should show for a parameter of dplcat's JSON."""
    if field.get("text"):
        return field["text"]
    return str(field["value"]) if "value" in field else ""


def expected_info(objects):
    if objects[0]["kind"] == "status":
        s = objects[0]
        return "%4u [%-9s, Signal %s, %-15s]" % (s["slot"], s["link_text"], chr((48 + s["signal"]) % 256),
                                                 s["call_state_name"])
    return " | ".join(o["direction"] + " " + (o["text"] if "number" in o["frame"] else o["raw"]) for o in objects)


def children(element):
    return [(c.get("name"), c.get("show")) for c in element.findall("field")]


def compare_line(where, o, line):
    got = dict(children(line))
    want = {"dpl.direction": o["direction"], "dpl.raw": o["raw"]}
    if "number" in o["frame"]:
        want["dpl.text"] = o["text"]
    if "primitive" in o:
        want["dpl.primitive"] = o["primitive"]
    if "ack" in o:
        want["dpl.ack"] = o["ack"]
    for key, value in want.items():
        if got.get(key) != value:
            problems.append(f"{where}: {key} is {got.get(key)!r}, dplcat says {value!r}")
    if int(got.get("dpl.type", "-1"), 0) != int(o["frame"]["type"], 16):
        problems.append(f"{where}: frame type {got.get('dpl.type')} against {o['frame']['type']}")
    for key in ("group", "id"):
        if key in o and int(got.get("dpl." + key, "-1"), 0) != o[key]:
            problems.append(f"{where}: {key} {got.get('dpl.' + key)} against {o[key]}")
    fields = [(name[len("dpl.f."):], show) for name, show in children(line) if name.startswith("dpl.f.")]
    want_fields = [(name, shown(field)) for name, field in o.get("fields", {}).items()]
    if fields != want_fields:
        problems.append(f"{where}: parameters {fields} against {want_fields}")


def compare_status(where, o, proto):
    got = dict(children(proto))
    for key in ("slot", "link", "signal", "call_state"):
        if int(got.get("dplstatus." + key, "-1"), 0) != o[key]:
            problems.append(f"{where}: {key} {got.get('dplstatus.' + key)} against {o[key]}")
    for key in ("link_text", "call_state_name", "text1", "text2"):
        if got.get("dplstatus." + key) != o[key]:
            problems.append(f"{where}: {key} {got.get('dplstatus.' + key)!r} against {o[key]!r}")


packets_compared = 0
for capture in captures:
    decoded = subprocess.run([dplcat, "--json", capture], capture_output=True, text=True, check=True).stdout
    by_packet = {}
    for line in decoded.splitlines():
        o = json.loads(line)
        by_packet.setdefault(o["packet"], []).append(o)
    pdml = subprocess.run(tshark + ["-r", capture, "-T", "pdml"], capture_output=True, text=True, check=True).stdout
    info = subprocess.run(tshark + ["-r", capture, "-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info"],
                          capture_output=True, text=True, check=True).stdout
    infos = dict(line.split("\t", 1) for line in info.split("\n") if line)
    for packet in ET.fromstring(pdml).findall("packet"):
        number = int(packet.find("proto[@name='geninfo']/field[@name='num']").get("show"))
        objects = by_packet.pop(number, [])
        if not objects:
            continue
        where = f"{capture} packet {number}"
        packets_compared += 1
        if infos.get(str(number)) != expected_info(objects):
            problems.append(f"{where}: info {infos.get(str(number))!r} against {expected_info(objects)!r}")
        if objects[0]["kind"] == "status":
            proto = packet.find("proto[@name='dplstatus']")
            if proto is None:
                problems.append(f"{where}: no status block")
            else:
                compare_status(where, objects[0], proto)
            continue
        lines = packet.findall("proto[@name='dpl']/field[@name='dpl.line']")
        if len(lines) != len(objects):
            problems.append(f"{where}: {len(lines)} lines against dplcat's {len(objects)}")
        for i, (o, line) in enumerate(zip(objects, lines)):
            compare_line(f"{where} line {i}", o, line)
    for number in by_packet:
        problems.append(f"{capture} packet {number}: decoded by dplcat, not found by tshark")

for p in problems:
    print(p, file=sys.stderr)
print(f"{packets_compared} packets compared, {len(problems)} differences")
sys.exit(1 if problems or packets_compared == 0 else 0)

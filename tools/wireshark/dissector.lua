-- SPDX-License-Identifier: Apache-2.0
-- Wireshark dissector for the handset link's DPL datagrams (UDP 10001) and
-- status datagrams (UDP 10000). Each line the console monitor prints for a
-- DPL datagram becomes one "line" item with its direction, message text, raw
-- text, primitive and parameters; the info column lists the lines as
-- "DIR MESSAGE", joined by " | ". The tables above this code come from the
-- monitors' own catalogue.
--
-- Use: tshark -X lua_script:dpl.lua -r capture.pcapng, or copy dpl.lua into
-- Wireshark's personal Lua plugins folder.

local dpl = Proto("dpl", "DPL handset link")
local status = Proto("dplstatus", "Handset link status")

local f = {
    line = ProtoField.string("dpl.line", "Line"),
    direction = ProtoField.string("dpl.direction", "Direction"),
    type = ProtoField.uint8("dpl.type", "Frame type", base.HEX),
    text = ProtoField.string("dpl.text", "Message"),
    raw = ProtoField.string("dpl.raw", "Raw"),
    primitive = ProtoField.string("dpl.primitive", "Primitive"),
    group = ProtoField.uint8("dpl.group", "Group", base.HEX),
    id = ProtoField.uint8("dpl.id", "Primitive id", base.HEX),
    ack = ProtoField.string("dpl.ack", "Acknowledgement"),
}
local dplFields = { f.line, f.direction, f.type, f.text, f.raw, f.primitive, f.group, f.id, f.ack }

-- One field per parameter name of the catalogue: its text, or its value
-- where the text is empty.
local parameter = {}
for _, p in ipairs(catalogue.primitives) do
    for _, s in ipairs(p.steps) do
        if s.field and not parameter[s.field] then
            parameter[s.field] = ProtoField.string("dpl.f." .. s.field, s.field)
            dplFields[#dplFields + 1] = parameter[s.field]
        end
    end
end
dpl.fields = dplFields

local sf = {
    slot = ProtoField.uint8("dplstatus.slot", "Slot"),
    link = ProtoField.uint8("dplstatus.link", "Link"),
    link_text = ProtoField.string("dplstatus.link_text", "Link state"),
    signal = ProtoField.uint8("dplstatus.signal", "Signal"),
    call_state = ProtoField.uint8("dplstatus.call_state", "Call state"),
    call_state_name = ProtoField.string("dplstatus.call_state_name", "Call state name"),
    text1 = ProtoField.string("dplstatus.text1", "Text 1"),
    text2 = ProtoField.string("dplstatus.text2", "Text 2"),
}
status.fields = { sf.slot, sf.link, sf.link_text, sf.signal, sf.call_state, sf.call_state_name, sf.text1, sf.text2 }

-- Bitwise and, in Lua 5.2 (bit32) and in later versions alike.
local band = bit32 and bit32.band or load("return function(a, b) return a & b end")()

local byKey = {}
for _, p in ipairs(catalogue.primitives) do
    byKey[p.group * 256 + p.id] = p
end

-- A text bounded as the monitors bound theirs: at most textSize - 1 bytes.
local Text = {}
Text.__index = Text
local function newText()
    return setmetatable({ s = "" }, Text)
end
function Text:append(more)
    local room = catalogue.textSize - 1 - #self.s
    if room > 0 then
        self.s = self.s .. more:sub(1, room)
    end
end

local function trim(s)
    return (s:gsub("^[ ,]+", ""):gsub("[ ,]+$", ""))
end

-- A C string ends at its first zero byte.
local function cText(s)
    local zero = s:find("\0", 1, true)
    return zero and s:sub(1, zero - 1) or s
end

-- Decodes the primitive at the start of `bytes` (a Lua string of the bytes
-- received from there to the datagram's end). Appends to message and raw;
-- returns the primitive's record (nil when unknown), its size and its
-- parameters as { name, value, text } in order.
local function decodePrimitive(bytes, message, raw)
    local size = bytes:byte(2) + catalogue.headerSize
    local group, id = bytes:byte(4), bytes:byte(5)
    local p = byKey[group * 256 + id]
    local params = {}
    local shift = 0
    local pins = {}
    local function has(at) return at < #bytes end
    local function byte(at) return bytes:byte(at + 1) end

    if not p then
        message:append(string.format("Unknown primitive 0x%02X", id))
    else
        message:append(p.name)
        for _, s in ipairs(p.steps) do
            local at = s.at + shift
            if s.op == "text" then
                message:append(s.text)
            elseif has(at) then
                local before = #message.s
                if s.op == "lookup" then
                    local value = band(byte(at), s.mask)
                    local found
                    for _, v in ipairs(s.values) do
                        if v[1] == value then found = v[2] break end
                    end
                    if found then
                        message:append(found)
                    elseif s.text then
                        message:append(cText(string.format(s.text, byte(at))))
                    end
                    params[#params + 1] = { s.field, value, trim(message.s:sub(before + 1)) }
                    if s.hidesFollowing then pins[#pins + 1] = { at + 1, at + 1 + byte(at) } end
                elseif s.op == "bits" then
                    for _, v in ipairs(s.values) do
                        if band(byte(at), v[1]) ~= 0 then message:append(v[2]) end
                    end
                    params[#params + 1] = { s.field, band(byte(at), s.mask), trim(message.s:sub(before + 1)) }
                elseif s.op == "chars" then
                    local stop = s.stop ~= 0 and math.min(s.stop, #bytes) or #bytes
                    local run = {}
                    local i = at
                    while i < stop and byte(i) ~= 0 and #run < catalogue.textSize - 1 do
                        local c = byte(i)
                        if not s.skipCrLf or (c ~= 13 and c ~= 10) then run[#run + 1] = string.char(c) end
                        i = i + 1
                    end
                    local text = table.concat(run)
                    if not s.fieldOnly then message:append(text) end
                    params[#params + 1] = { s.field, nil, text }
                elseif s.op == "pin" then
                    local length = byte(at)
                    message:append(string.format(s.text, length))
                    local first = at + 1
                    local received = math.min(first + length, #bytes) - math.min(first, #bytes)
                    message:append(string.rep("*", received))
                    pins[#pins + 1] = { first, first + length }
                    shift = shift + length
                    params[#params + 1] = { s.field, length, string.rep("*", received) }
                end
            end
        end
    end

    local parts = {}
    for i = 0, math.min(size, #bytes) - 1 do
        local hidden = false
        for _, r in ipairs(pins) do
            if i >= r[1] and i < r[2] then hidden = true end
        end
        parts[#parts + 1] = hidden and "**" or string.format("%02X", byte(i))
    end
    raw:append(table.concat(parts, ","))
    return p, size, params
end

function dpl.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "DPL"
    local data = tvb:raw(0, math.min(tvb:len(), catalogue.datagramSize))
    local root = tree:add(dpl, tvb())
    local info = {}
    if #data == 0 then
        pinfo.cols.info = "(empty datagram)"
        return
    end

    local cursor, remaining = 0, #data
    local message, raw
    local primitive, params, group, id
    local type

    local function printLine(ack)
        local line = root:add(f.line, type and (catalogue.directions[type] .. " " .. message.s .. ":" .. raw.s) or "")
        local direction = catalogue.directions[type]
        line:add(f.direction, direction)
        line:add(f.type, type)
        if group then
            if primitive then line:add(f.primitive, primitive.label) end
            line:add(f.group, group)
            line:add(f.id, id)
        end
        line:add(f.text, message.s)
        line:add(f.raw, raw.s)
        if ack then line:add(f.ack, ack) end
        if primitive and params then
            for _, p in ipairs(params) do
                local shown = p[3]
                if shown == "" and p[2] then shown = tostring(p[2]) end
                line:add(parameter[p[1]], shown)
            end
        end
        info[#info + 1] = direction .. " " .. message.s
    end

    local function checkAck()
        if remaining < 1 then return false end
        local b = data:byte(cursor + 1)
        if b ~= catalogue.ack and b ~= catalogue.nack then return false end
        local word = b == catalogue.ack and "ACK" or "NACK"
        message:append(word)
        raw:append(string.format("%02X", b))
        cursor, remaining = cursor + 1, remaining - 1
        printLine(word)
        return remaining >= 1
    end

    while true do
        message, raw = newText(), newText()
        primitive, params, group, id = nil, nil, nil, nil
        type = data:byte(cursor + 1)
        if not catalogue.directions[type] then break end
        cursor, remaining = cursor + 1, remaining - 1
        local more
        if type == catalogue.rx0 or type == catalogue.tx0 then
            more = checkAck()
            if not more then
                if remaining >= catalogue.minDecodable then
                    local at = data:sub(cursor + 1)
                    group, id = at:byte(4), at:byte(5)
                    local size
                    primitive, size, params = decodePrimitive(at, message, raw)
                    cursor, remaining = cursor + size, remaining - size
                    printLine(nil)
                end
                more = checkAck()
            end
        elseif type == catalogue.rx1 or type == catalogue.tx1 then
            more = false
            if remaining >= 1 then
                local b = data:byte(cursor + 1)
                message:append(cText(string.char(b)))
                raw:append(string.format("%02X", b))
                cursor, remaining = cursor + 1, remaining - 1
                printLine(nil)
                more = remaining >= 1
            end
        else
            more = false
            if remaining >= 2 then
                local pair = string.format("%02X %02X", data:byte(cursor + 1), data:byte(cursor + 2))
                local line = root:add(f.line, catalogue.directions[type] .. " " .. pair)
                line:add(f.direction, catalogue.directions[type])
                line:add(f.type, type)
                line:add(f.raw, pair)
                info[#info + 1] = catalogue.directions[type] .. " " .. pair
                cursor, remaining = cursor + 2, remaining - 2
                more = remaining >= 1
            end
        end
        if not more then break end
    end
    pinfo.cols.info = #info > 0 and table.concat(info, " | ") or "(no frame)"
end

function status.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "DPL status"
    local data = tvb:raw(0, math.min(tvb:len(), catalogue.datagramSize))
    if #data == 0 then
        pinfo.cols.info = "(empty datagram)"
        return
    end
    local slot = data:byte(1)
    local root = tree:add(status, tvb())
    root:add(sf.slot, slot)
    if slot >= 8 then
        pinfo.cols.info = string.format("slot %u ignored", slot)
        return
    end
    -- The record from the second byte on; bytes a short datagram lacks read as 0.
    local record = data:sub(2, 50) .. string.rep("\0", 49)
    local link, signal, call = record:byte(1), record:byte(2), record:byte(3)
    local text1 = cText(record:sub(4, 16))
    local text2 = cText(record:sub(18, 48))
    local linkText = link == 1 and "Link OK" or "Link Down"
    local callName = catalogue.callStates[math.min(call, 10)]
    root:add(sf.link, link)
    root:add(sf.link_text, linkText)
    root:add(sf.signal, signal)
    root:add(sf.call_state, call)
    root:add(sf.call_state_name, callName)
    root:add(sf.text1, text1)
    root:add(sf.text2, text2)
    pinfo.cols.info = string.format("%4u [%-9s, Signal %s, %-15s]", slot, linkText, string.char((48 + signal) % 256),
        callName)
end

local udp = DissectorTable.get("udp.port")
udp:add(catalogue.dplPort, dpl)
udp:add(catalogue.statusPort, status)

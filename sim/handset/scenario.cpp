// SPDX-License-Identifier: Apache-2.0
// Scenario parser: turns each line into an action, building DPL primitives
// from the primitive table and status datagrams from their field layout.
#include "scenario.h"

#include "primitive_table.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Turns scenario text into a list of actions ready to play, so syntax and range errors surface
// before anything is sent. Each line is split into tokens; the first picks the action, and the dpl
// and status builders turn the rest into datagram bytes. The builders share writers that grow a
// byte vector on demand, so the dpl side checks total sizes after writing. A failure travels up as
// an optional error, to which the outermost loop adds the line number before it stops.
constexpr uint16_t max_datagram = 1024;
constexpr size_t max_primitive = 259;  // the length byte counts 255 beyond the header
constexpr size_t status_size = 50;

// One word of a line: `text` without its quotes and escapes; `eq` is the
// position of the first '=' outside quotes, or npos.
struct Token {
    std::string text;
    size_t eq = std::string::npos;
    // Set by any quote in the token. It keeps text apart from bytes: "81" in quotes is two
    // characters, bare 81 is one byte.
    bool quoted = false;

    bool is_pair() const { return eq != std::string::npos; }
    // Meaningful only when is_pair() holds: without a '=', key() and value() both return the whole
    // text, as npos + 1 wraps to 0.
    std::string key() const { return text.substr(0, eq); }
    std::string value() const { return text.substr(eq + 1); }
};

// Travels inside an optional, where empty means success, so a set value in `if (auto err = ...)`
// is the failure branch.
struct LineError {
    std::string message;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Splits a line into tokens; a '#' outside quotes ends it.
std::optional<LineError> tokenize(std::string_view line, std::vector<Token> &tokens) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            i++;
        if (i >= line.size() || line[i] == '#')
            break;
        Token token;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
            char c = line[i++];
            // Only the first '=' ahead of any quote separates name from value: a=b=c has the value
            // b=c, and "a=b" in quotes is no pair.
            if (c == '=' && token.eq == std::string::npos && !token.quoted) {
                token.eq = token.text.size();
                token.text += c;
                continue;
            }
            if (c != '"') {
                token.text += c;
                continue;
            }
            token.quoted = true;
            for (;;) {
                if (i >= line.size())
                    return LineError{"unterminated quote"};
                c = line[i++];
                if (c == '"')
                    break;
                if (c != '\\') {
                    token.text += c;
                    continue;
                }
                if (i >= line.size())
                    return LineError{"unterminated quote"};
                c = line[i++];
                switch (c) {
                case 'n': token.text += '\n'; break;
                case 'r': token.text += '\r'; break;
                case 't': token.text += '\t'; break;
                case '0': token.text += '\0'; break;
                case 'x': {
                    // Takes exactly two digits, so \x414 is the byte 0x41 and then the character
                    // 4. A missing digit counts as -1 and fails like a wrong one.
                    int hi = i < line.size() ? hex_digit(line[i]) : -1;
                    int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0)
                        return LineError{"\\x needs two hexadecimal digits"};
                    token.text += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default: token.text += c; break;
                }
            }
        }
        tokens.push_back(std::move(token));
    }
    return std::nullopt;
}

// A decimal or 0x-prefixed number within [low, high].
std::optional<long> parse_number(const std::string &text, long low, long high) {
    if (text.empty())
        return std::nullopt;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would make a good number fail.
    errno = 0;
    char *end = nullptr;
    // Base 0 goes by the prefix: 0x10 is 16, and 010 is octal, giving 8.
    long value = strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// Bytes of a token made only of hexadecimal digit pairs ("f1", "8105").
std::optional<std::vector<uint8_t>> parse_hex(const Token &token) {
    const std::string &t = token.text;
    if (token.quoted || token.is_pair() || t.empty() || t.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < t.size(); i += 2) {
        int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Writes one byte, first growing the vector with zeros: offset 7 in a 5-byte vector makes it 8
// bytes long, with bytes 5 and 6 zero. There is no upper limit here, so callers must bound the
// offset or the final size.
void put(std::vector<uint8_t> &bytes, size_t offset, uint8_t value) {
    if (bytes.size() <= offset)
        bytes.resize(offset + 1, 0);
    bytes[offset] = value;
}

void put_text(std::vector<uint8_t> &bytes, size_t offset, std::string_view text) {
    for (size_t i = 0; i < text.size(); i++)
        put(bytes, offset + i, static_cast<uint8_t>(text[i]));
}

// Encodes a token's value at the field's offset in the form its kind asks for. Initial values and
// scenario parameters both pass through here and so obey the same ranges. A failing PIN list may
// leave its first entries written, but build_primitive then drops the whole primitive.
std::optional<LineError> put_field(std::vector<uint8_t> &bytes, const PrimitiveField &field, const Token &token) {
    std::string value = token.value();
    switch (field.kind) {
    case FieldKind::byte: {
        auto n = token.quoted ? std::nullopt : parse_number(value, 0, 255);
        if (!n)
            return LineError{field.name.data() + std::string(" wants a number from 0 to 255")};
        put(bytes, field.offset, static_cast<uint8_t>(*n));
        return std::nullopt;
    }
    case FieldKind::word: {
        // The range admits signed and unsigned readings of the same 16 bits: -2 and 65534 both
        // become the bytes FE FF.
        auto n = token.quoted ? std::nullopt : parse_number(value, -32768, 65535);
        if (!n)
            return LineError{field.name.data() + std::string(" wants a number from -32768 to 65535")};
        put(bytes, field.offset, static_cast<uint8_t>(*n & 0xFF));
        put(bytes, field.offset + 1u, static_cast<uint8_t>((*n >> 8) & 0xFF));
        return std::nullopt;
    }
    case FieldKind::text:
        put_text(bytes, field.offset, value);
        put(bytes, field.offset + value.size(), 0);
        return std::nullopt;
    case FieldKind::pins: {
        // Packs the PINs back to back: 12,345 becomes 02 31 32 03 33 34 35. An empty value gives a
        // single zero length byte, and so does an empty place between commas.
        size_t at = field.offset;
        size_t start = 0;
        for (;;) {
            size_t comma = value.find(',', start);
            std::string pin = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (pin.size() > 255)
                return LineError{"a PIN is at most 255 characters"};
            put(bytes, at, static_cast<uint8_t>(pin.size()));
            put_text(bytes, at + 1, pin);
            at += 1 + pin.size();
            if (comma == std::string::npos)
                return std::nullopt;
            start = comma + 1;
        }
    }
    }
    return std::nullopt;
}

const PrimitiveField *find_field(const PrimitiveSpec &primitive, const std::string &name) {
    for (const auto &field : primitive.fields)
        if (field.name == name)
            return &field;
    return nullptr;
}

// Builds one primitive from its name and the name=value tokens after it.
std::optional<LineError> build_primitive(const PrimitiveSpec &primitive, const std::vector<Token> &params,
                                         std::vector<uint8_t> &out) {
    // Bytes that no field writes stay zero. min_size must be at least 5, because the header bytes
    // below are set by index.
    std::vector<uint8_t> bytes(primitive.min_size, 0);
    bytes[0] = 0x81;
    bytes[3] = primitive.group;
    bytes[4] = primitive.id;
    for (const auto &field : primitive.fields) {
        if (field.initial < 0)
            continue;
        // Recasts the initial value as the token a scenario line would have produced, so put_field
        // needs no second path; the '=' follows the name, hence eq is the name's length.
        Token initial{std::string(field.name) + "=" + std::to_string(field.initial), field.name.size()};
        if (auto err = put_field(bytes, field, initial))
            return err;
    }
    // Stays empty unless len is given. That value goes out as written, even if it differs from the
    // real size, and adds or cuts no bytes.
    std::optional<long> length;
    // Parameters apply in the order written, after the initial values, so the last write to a byte
    // wins.
    for (const auto &param : params) {
        std::string key = param.key();
        // addr, len and the byte prefix are tested before the table, so a table field with such a
        // name could not be reached.
        if (key == "addr" || key == "len") {
            auto n = param.quoted ? std::nullopt : parse_number(param.value(), 0, 255);
            if (!n)
                return LineError{key + " wants a number from 0 to 255"};
            if (key == "addr")
                bytes[0] = static_cast<uint8_t>(*n);
            else
                length = *n;
        } else if (key.rfind("byte", 0) == 0) {
            // Sets any single byte, even past the current end, which lengthens the primitive. The
            // name byte without a number fails, as parse_number refuses empty text.
            auto offset = parse_number(key.substr(4), 0, max_primitive - 1);
            auto n = param.quoted ? std::nullopt : parse_number(param.value(), 0, 255);
            if (!offset || !n)
                return LineError{"byteN=V wants N below 259 and V from 0 to 255"};
            put(bytes, static_cast<size_t>(*offset), static_cast<uint8_t>(*n));
        } else if (const PrimitiveField *field = find_field(primitive, key)) {
            if (auto err = put_field(bytes, *field, param))
                return err;
        } else {
            return LineError{std::string(primitive.name) + " has no parameter '" + key + "'"};
        }
    }
    if (bytes.size() > max_primitive)
        return LineError{std::string(primitive.name) + " would be longer than 259 bytes"};
    // Written last because parameters can lengthen the primitive: 10 bytes give a length of 6. It
    // also replaces whatever byte1 wrote, so len is the way to force another value.
    bytes[1] = static_cast<uint8_t>(length ? *length : static_cast<long>(bytes.size() - 4));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return std::nullopt;
}

// dpl ITEM...: type and acknowledgement keywords, hex bytes, quoted texts
// and primitives by name with their parameters.
std::optional<LineError> build_dpl(const std::vector<Token> &tokens, std::vector<uint8_t> &out) {
    size_t i = 1;
    while (i < tokens.size()) {
        const Token &token = tokens[i++];
        const std::string &t = token.text;
        if (token.is_pair())
            return LineError{"'" + t + "' does not follow a primitive name"};
        if (token.quoted) {
            out.insert(out.end(), t.begin(), t.end());
        } else if (t == "rx" || t == "tx" || t == "ack" || t == "nack") {
            out.push_back(t == "rx" ? 0xF1 : t == "tx" ? 0xF2 : t == "ack" ? 0x06 : 0x15);
        } else if (const PrimitiveSpec *primitive = find_primitive(t)) {
            // The name is looked up before hex parsing, so a primitive name made only of hex
            // digits would win over its reading as bytes.
            std::vector<Token> params;
            while (i < tokens.size() && tokens[i].is_pair())
                params.push_back(tokens[i++]);
            if (auto err = build_primitive(*primitive, params, out))
                return err;
        } else if (auto bytes = parse_hex(token)) {
            out.insert(out.end(), bytes->begin(), bytes->end());
        } else {
            return LineError{"unknown item '" + t + "'"};
        }
    }
    if (out.size() > max_datagram)
        return LineError{"datagram longer than 1024 bytes"};
    return std::nullopt;
}

struct StatusField {
    std::string_view name;
    uint8_t offset;
    uint8_t text_size;  // 0 for a number
};

// text1 covers bytes 4 to 16 and text2 bytes 18 to 48. No field writes bytes 17 and 49, so even a
// text of full length is followed by a zero.
constexpr StatusField status_fields[] = {
    {"slot", 0, 0}, {"link", 1, 0}, {"signal", 2, 0}, {"call", 3, 0}, {"text1", 4, 13}, {"text2", 18, 31},
};

// status FIELD=V... (a 50-byte status datagram), status HEX... (raw bytes),
// or status alone (an empty datagram).
std::optional<LineError> build_status(const std::vector<Token> &tokens, std::vector<uint8_t> &out) {
    if (tokens.size() == 1)
        return std::nullopt;  // an empty datagram
    // The first item settles the form of the whole line. The two cannot be mixed: the raw loop
    // refuses pairs, and the field loop refuses everything else.
    if (!tokens[1].is_pair()) {
        for (size_t i = 1; i < tokens.size(); i++) {
            if (tokens[i].quoted && !tokens[i].is_pair()) {
                out.insert(out.end(), tokens[i].text.begin(), tokens[i].text.end());
                continue;
            }
            auto bytes = parse_hex(tokens[i]);
            if (!bytes)
                return LineError{"'" + tokens[i].text + "' is not hexadecimal bytes"};
            out.insert(out.end(), bytes->begin(), bytes->end());
        }
        return out.size() > max_datagram ? std::optional<LineError>{{"datagram longer than 1024 bytes"}}
                                          : std::nullopt;
    }
    out.assign(status_size, 0);
    for (size_t i = 1; i < tokens.size(); i++) {
        const Token &token = tokens[i];
        if (!token.is_pair())
            return LineError{"'" + token.text + "': status fields are NAME=VALUE"};
        std::string key = token.key(), value = token.value();
        if (key == "len") {
            auto n = token.quoted ? std::nullopt : parse_number(value, 0, max_datagram);
            if (!n)
                return LineError{"len wants a number from 0 to 1024"};
            // Takes effect at its place in the line: len=4 after text1 cuts the text off, whereas
            // text1 after len=4 grows the datagram again.
            out.resize(static_cast<size_t>(*n), 0);
            continue;
        }
        const StatusField *field = nullptr;
        for (const auto &f : status_fields)
            if (f.name == key)
                field = &f;
        if (!field)
            return LineError{"status has no field '" + key + "'"};
        if (field->text_size == 0) {
            auto n = token.quoted ? std::nullopt : parse_number(value, 0, 255);
            if (!n)
                return LineError{key + " wants a number from 0 to 255"};
            put(out, field->offset, static_cast<uint8_t>(*n));
        } else {
            if (value.size() > field->text_size)
                return LineError{key + " holds at most " + std::to_string(field->text_size) + " characters"};
            put_text(out, field->offset, value);
        }
    }
    return std::nullopt;
}

// Adds at most one action. Blank and comment lines add none, and an error returns before the push,
// so a half-built datagram is dropped.
std::optional<LineError> parse_line(std::string_view line, std::vector<Action> &actions, int number) {
    std::vector<Token> tokens;
    if (auto err = tokenize(line, tokens))
        return err;
    if (tokens.empty())
        return std::nullopt;
    const std::string &keyword = tokens[0].text;
    Action action{.kind = ActionKind::note, .line = number, .ms = 0, .text = {}, .bytes = {}};
    if (keyword == "step") {
        if (tokens.size() != 2)
            return LineError{"step wants one name"};
        action.kind = ActionKind::step;
        action.text = tokens[1].text;
    } else if (keyword == "note") {
        // Taken from the raw line, not the tokens, to keep inner spacing and quotes. The text ends
        // at the first '#', even a quoted one. The line has still passed tokenize, so an unclosed
        // quote is an error here too.
        size_t start = line.find("note") + 4;
        size_t comment = line.find('#', start);
        std::string_view rest = line.substr(start, comment == std::string_view::npos ? std::string_view::npos
                                                                                     : comment - start);
        while (!rest.empty() && isspace(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
        while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back())))
            rest.remove_suffix(1);
        action.text = rest;
    } else if (keyword == "wait") {
        auto ms = tokens.size() == 2 ? parse_number(tokens[1].text, 0, 600000) : std::nullopt;
        if (!ms)
            return LineError{"wait wants milliseconds from 0 to 600000"};
        action.kind = ActionKind::wait;
        action.ms = *ms;
    } else if (keyword == "to") {
        // The converted address is discarded. The check matters because send_datagram converts the
        // text again without testing the result.
        in_addr address{};
        if (tokens.size() != 2 || inet_pton(AF_INET, tokens[1].text.c_str(), &address) != 1)
            return LineError{"to wants one IPv4 address"};
        action.kind = ActionKind::to;
        action.text = tokens[1].text;
    } else if (keyword == "dpl") {
        action.kind = ActionKind::dpl;
        if (auto err = build_dpl(tokens, action.bytes))
            return err;
    } else if (keyword == "status") {
        action.kind = ActionKind::status;
        if (auto err = build_status(tokens, action.bytes))
            return err;
    } else {
        return LineError{"unknown keyword '" + keyword + "'"};
    }
    actions.push_back(std::move(action));
    return std::nullopt;
}

}  // namespace

// Appends as it goes, so after a failure the actions of earlier lines are still in the scenario.
// Blank and comment lines count in the numbering. A carriage return before the newline needs no
// handling, since it is white space to the tokenizer.
bool parse_scenario(std::string_view text, Scenario &scenario, std::string &error) {
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On a last line without a newline end is npos, and npos + 1 would wrap to 0, remove
        // nothing and repeat the line forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        number++;
        if (auto err = parse_line(line, scenario.actions, number)) {
            error = "line " + std::to_string(number) + ": " + err->message;
            return false;
        }
    }
    return true;
}

// Returns copies. A `to` line ahead of the chosen step is left out, so it does not affect that
// step when played alone. If a name occurs twice, the actions of both steps come back in file
// order.
std::vector<Action> select_step(const Scenario &scenario, std::string_view name) {
    if (name.empty())
        return scenario.actions;
    std::vector<Action> chosen;
    bool inside = false;
    for (const auto &action : scenario.actions) {
        // Decided anew at each step line, which ends the previous step; the matching step line
        // itself is kept, so playing it prints the name.
        if (action.kind == ActionKind::step)
            inside = action.text == name;
        if (inside)
            chosen.push_back(action);
    }
    return chosen;
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", b);
        text += pair;
    }
    return text;
}

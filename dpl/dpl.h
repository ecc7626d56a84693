// SPDX-License-Identifier: Apache-2.0
// DPL link traffic as the handset-link side sends it on UDP 10001.
//
// A datagram is a run of frames; each frame is a type byte and a body. Frames
// of type RX0/TX0 carry a primitive (or an acknowledgement byte), the others a
// single data byte or a pair. A primitive is a 4-byte header (address, length
// L, one byte not interpreted, group) and L more bytes from the primitive id
// on: L + 4 bytes in all.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <sys/time.h>

namespace dpl {

inline constexpr uint16_t port = 10001;
inline constexpr size_t datagramSize = 1024;  // longer datagrams are cut by the socket

// Frame type bytes.
inline constexpr uint8_t typeRx0 = 0xF1;
inline constexpr uint8_t typeTx0 = 0xF2;
inline constexpr uint8_t typeRx1 = 0xF3;
inline constexpr uint8_t typeTx1 = 0xF4;
inline constexpr uint8_t typeRxa = 0xF5;
inline constexpr uint8_t typeTxa = 0xF6;
inline constexpr uint8_t typeEc = 0xF7;

// Acknowledgement bytes.
inline constexpr uint8_t ack = 0x06;
inline constexpr uint8_t nack = 0x15;

// Primitive header, offsets from the primitive's first byte.
inline constexpr size_t addressAt = 0;
inline constexpr size_t lengthAt = 1;
inline constexpr size_t groupAt = 3;
inline constexpr size_t idAt = 4;
inline constexpr size_t headerSize = 4;     // a primitive is L + headerSize bytes
inline constexpr size_t minDecodable = 9;   // fewer bytes at a primitive are not decoded
inline constexpr size_t maxPrimitive = 255 + headerSize;

// Direction text of a frame type byte, or nullptr for a byte that is none.
const char *directionText(uint8_t type);

// ---- the texts of one console line -----------------------------------------

inline constexpr size_t textSize = 1000;
inline constexpr size_t addressTextSize = 100;
using Text = char[textSize];

// Formatted append to a 1000-byte text; what does not fit is cut off silently
// and the text stays terminated.
void appendFormatV(Text &text, const char *format, va_list args);
void appendFormat(Text &text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same for a plain text, without formatting.
void appendText(Text &text, const char *more);
// Copies `from` into `to` of `size` bytes, cut to fit and terminated.
void copyText(char *to, size_t size, const char *from);

// The dotted form of an IPv4 sender address.
struct Dotted {
    char text[16] = "";
    explicit Dotted(const sockaddr_in &from);
};

// The columns of a monitor line: where a frame came from, when it was taken
// up, which way it went, what it means and its bytes in hexadecimal.
struct FrameText {
    char addressText[addressTextSize] = {};
    Text timeText = {};
    Text dirText = {};
    Text messageText = {};
    Text rawText = {};

    // Empties time, direction, message and raw text.
    void clear();
    // Time of day as "%ld.%06ld".
    void stampTime();
    // A given time (as a capture recorded it) in the same form.
    void stampTime(const timeval &time);
    void setAddress(const sockaddr_in &from);
    void setAddress(const char *address);
    void setDirection(const char *text);
    void appendMessage(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// Appends "ACK" or "NACK" and the byte as "%02X"; false (nothing appended)
// for any other byte.
bool appendAck(uint8_t byte, FrameText &out);

// ---- the monitors' socket --------------------------------------------------

// A UDP socket bound to `port` on every local address with SO_REUSEADDR, so
// that the monitors share the port; exits with status 1 on failure.
int listenUdp(uint16_t port);
// Receives one datagram of at most `size` bytes. Returns its length, or 0 or
// less after reporting an empty datagram or a failed receive.
int receiveDatagram(int sock, uint8_t *buffer, size_t size, sockaddr_in &from);
// Asks the socket for each datagram's destination address (IP_PKTINFO);
// false when it refuses.
bool askDestination(int sock);
// Receives one datagram of at most `size` bytes with its sender and, on a
// socket that askDestination prepared, the address it was sent to. Returns
// what recvmsg returns.
ssize_t receiveWithDestination(int sock, uint8_t *buffer, size_t size, sockaddr_in &from, in_addr &to);

// ---- the primitive decoder -------------------------------------------------

// The two monitors decode the same catalogue with small differences.
enum class Flavour {
    linkscope,
    primscope,  // group 0xA8 ids from 0x43 on are unknown (no caller-ID primitive)
};

// A primitive's parameters by the names the catalogue gives them: the value
// of the byte a parameter was read from (a PIN's length; -1 for texts that
// are no one byte), and the text it added to the message, without the blanks
// and commas that join it to its neighbours (PINs as asterisks).
struct Fields {
    static constexpr int maxFields = 8;  // no primitive has more parameters
    struct Field {
        const char *name;
        int value;
        uint16_t textAt;  // in `texts`
        uint16_t textLength;
    };
    Field items[maxFields];
    int count = 0;
    char texts[textSize];
    size_t used = 0;

    void clear() { count = 0; used = 0; }
    const char *textOf(const Field &f) const { return texts + f.textAt; }
};

struct Primitive;

struct Decoded {
    enum Kind {
        tooShort,  // fewer than minDecodable bytes: nothing appended
        known,
        unknown,   // "Unknown primitive 0x%02X"
        callerId,  // the caller-ID primitive: no message text
    };
    Kind kind;
    size_t size;  // L + 4 as the header says (0 when byte 1 is missing)
    const Primitive *primitive = nullptr;  // the catalogue's record, when known
};

// Appends the message text and raw text of the primitive at the start of
// `received` (which ends where the received bytes end) to `out`. Nothing is
// read beyond `received`: a parameter there adds no text, and the raw text
// shows only the bytes that are there. With `fields`, also records each named
// parameter there.
Decoded decode(std::span<const uint8_t> received, Flavour flavour, FrameText &out, Fields *fields = nullptr);

}  // namespace dpl

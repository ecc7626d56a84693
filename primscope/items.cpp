// SPDX-License-Identifier: Apache-2.0
// The item loop: acknowledgement bytes and primitives, joined across
// datagrams.
#include "items.h"

#include <cstdio>
#include <cstring>

namespace {

void consume(Monitor &m, int count) {
    m.position += count;
    m.available -= count;
}

void printLine(const dpl::FrameText &t) {
    printf("%s\t%s\t%s\t%s\t%s\n", t.addressText, t.timeText, t.dirText, t.messageText, t.rawText);
}

// Takes up one item; false when the datagram is used up or the rest waits for
// the next one.
bool takeItem(Monitor &m, const sockaddr_in &from) {
    dpl::FrameText &text = m.text;
    text.clear();
    text.stampTime();
    text.setAddress(from);
    const uint8_t *at = m.assembly + m.position;
    if (m.available >= 1 && (at[0] == dpl::typeRx0 || at[0] == dpl::typeTx0)) {
        m.type = at[0];
        consume(m, 1);
        ++at;
    }
    if (m.type == dpl::typeRx0 || m.type == dpl::typeTx0)
        text.setDirection(dpl::directionText(m.type));
    if (m.available < 1)
        return false;

    if (dpl::appendAck(at[0], text)) {
        consume(m, 1);
        printLine(text);
        return true;
    }
    int size = m.available >= 2 ? at[dpl::lengthAt] + static_cast<int>(dpl::headerSize) : 0;
    if (m.available == 1 || m.available < size) {
        memmove(m.assembly, at, static_cast<size_t>(m.available));
        m.carried = m.available;
        return false;
    }
    // Fewer than 9 bytes: an empty line, the primitive still consumed.
    dpl::decode({at, static_cast<size_t>(m.available)}, dpl::Flavour::primscope, text);
    printLine(text);
    consume(m, size);
    return true;
}

}  // namespace

void takeDatagram(Monitor &m) {
    sockaddr_in from{};
    int length = dpl::receiveDatagram(m.sock, m.received, sizeof m.received, from);
    takeItems(m, length, from);
}

void takeItems(Monitor &m, int length, const sockaddr_in &from) {
    if (length <= 0)
        return;  // carried bytes stay for the next datagram
    m.type = m.received[0];
    memcpy(m.assembly + m.carried, m.received + 1, static_cast<size_t>(length - 1));
    m.available = m.carried + length - 1;
    m.carried = 0;
    m.position = 0;
    while (takeItem(m, from)) {
    }
}

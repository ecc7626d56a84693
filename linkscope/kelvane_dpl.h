// SPDX-License-Identifier: Apache-2.0
// KelvaneDPL: DPL datagrams on UDP 10001, split into frames by the shared
// frame layer; dumps the datagram of unknown and caller-ID primitives and
// publishes caller IDs.
#pragma once

#include "dpl.h"
#include "frame_layer.h"
#include "kelvane.h"
#include "printers.h"

class KelvaneDPL : public Kelvane, public dpl::FrameLayer {
  public:
    explicit KelvaneDPL(DPLFramePrinter *printer);
    void receive() override;
    void reset() override;
    // Handles one datagram that arrived from `from` by other means than the
    // socket; like the socket, keeps at most the first 1024 bytes.
    void take(std::span<const uint8_t> datagram, const sockaddr_in &from);

  private:
    // The whole datagram as a hex dump on standard error.
    void dumpDatagram() override;
    // Publishes the caller-ID text at datagram offset 10 in /tmp/callerid.
    void publishCallerId() override;
};

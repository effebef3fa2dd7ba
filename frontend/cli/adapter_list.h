// quillscan-cli --list-interfaces: the machine's network adapters as the
// kernel reports them, each with its state, its IPv4 networks and whether a
// scan with no pinned adapter uses it, and why not.
#pragma once

#include <QByteArray>

#include <span>

#include "cli/output_format.h"
#include "quillscan/adapters.h"

namespace quillscan::cli {

// The adapters in `format`:
//   table  NAME, STATE, IPV4 and USABLE columns under their headers;
//   csv    the same columns, quoted as the device list's CSV;
//   json   an array of objects with the keys "name", "networks", "running",
//          "up", "usable" and "verdict" (in that order, as Qt writes them);
//   jsonl  one such object a line.
// STATE is "running" (up with a carrier), "no carrier" (up, without one) or
// "down"; IPV4 the networks, as "192.168.1.10/24", separated by blanks, or
// "-" in the table when there are none; USABLE "yes", or "no: " and the
// rule that leaves the adapter out (VerdictText; also the "verdict" key).
// The table, and CSV on a terminal, show the texts through TerminalSafe.
[[nodiscard]] QByteArray FormatAdapters(std::span<const Adapter> adapters, OutputFormat format,
                                        OutputTarget target = OutputTarget::File);

}  // namespace quillscan::cli

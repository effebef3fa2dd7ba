// Reading the discovery key that --store-key stores.
#pragma once

#include <QString>

#include "common/key_store.h"

namespace quillscan::cli {

// Longer keys are refused; only the first 16 bytes matter to the devices.
inline constexpr int kMaxKeyBytes = 1024;

struct KeyInput {
    enum class Status { Read, Cancelled, NotConfirmed, TooLong, Failed };
    Status status = Status::Failed;
    QString key;  // set when status is Read; may be empty

    // The key's buffer is wiped with the last KeyInput that holds it, unless
    // something else (the key store's settings) shares it by then.
    ~KeyInput() { WipeSecret(key); }
};

// From the terminal without echo, asked twice, when standard input is a
// terminal; otherwise the first line of standard input, without its line end.
// Called with the stop signals blocked (BlockStopSignals): on a terminal an
// interrupt cancels the reading and echo is put back; from other input the
// signals are unblocked first and end the program as usual. An empty first
// entry is not asked again.
[[nodiscard]] KeyInput ReadKeyToStore();

// The first line of `fd`, without its line end ("\n" or "\r\n").
[[nodiscard]] KeyInput ReadKeyLine(int fd);

}  // namespace quillscan::cli

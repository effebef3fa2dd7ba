// Reading the discovery key that --store-key stores.
#pragma once

#include <QString>

namespace quillscan::cli {

// Longer keys are refused; only the first 16 bytes matter to the devices.
inline constexpr int kMaxKeyBytes = 1024;

struct KeyInput {
    enum class Status { Read, Cancelled, NotConfirmed, TooLong, Failed };
    Status status = Status::Failed;
    QString key;  // set when status is Read; may be empty
};

// From the terminal without echo, asked twice, when standard input is a
// terminal; otherwise the first line of standard input, without its line end.
[[nodiscard]] KeyInput ReadKeyToStore();

// The first line of `fd`, without its line end ("\n" or "\r\n").
[[nodiscard]] KeyInput ReadKeyLine(int fd);

}  // namespace quillscan::cli

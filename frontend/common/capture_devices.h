// The devices of a recording, as every front end lists them: a pcap or
// pcapng file read with the discovery key into rows, the first reply per ip
// text in the order of the file, each with the adapter that its interface
// block names as its place (whether that adapter shared the device's subnet
// is unknown offline). Nothing is printed or sent, and no right is needed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/device_place.h"
#include "common/key_store.h"

namespace quillscan {

struct CaptureDevices {
    enum class Outcome {
        Read,        // the whole file was read
        NoKey,       // no usable key: nothing was read
        Unreadable,  // the file could not be read at all (`reason` says why)
        BrokenOff,   // reading stopped partway: `rows` hold what came before
    };
    Outcome outcome = Outcome::Read;
    // For Unreadable and BrokenOff: a sentence for a person that names the
    // file and the reason; empty otherwise.
    std::string reason;
    std::vector<DeviceRow> rows;
    // The table that the rows came from was full: later devices are left out.
    bool limitReached = false;
};

// Reads the capture file at `path` with the key of `key` (which stays the
// caller's to wipe). Every problem of the file is an outcome; throws
// std::bad_alloc when memory runs out.
[[nodiscard]] CaptureDevices ReadCaptureDevices(const std::filesystem::path& path,
                                                const KeyAnswer& key);

}  // namespace quillscan

// --read-capture: the devices of a recording, listed as the scan that heard
// its frames would have listed them. Nothing is opened but the file, nothing
// is sent, and no right is needed.
#pragma once

#include <cstdio>
#include <filesystem>

#include "cli/device_listing.h"
#include "cli/output_format.h"
#include "common/key_store.h"

namespace quillscan::cli {

// Reads the capture file at `path` with the key of `key` (which the caller
// wipes), prints its devices on `out` in `format`, in the order and with the
// comparison of `listing`, and what went wrong on `err`; returns the exit
// status as a scan's: kExitUnreadable when there were devices and none was
// readable, kExitInventoryDiffers when an inventory device is missing or
// changed, kExitFailure without a usable key, for a file that cannot be
// read, or one that breaks off partway (after printing the devices before
// the break).
[[nodiscard]] int ReadCaptureFile(const std::filesystem::path& path, const KeyAnswer& key,
                                  OutputFormat format, std::FILE* out, std::FILE* err,
                                  const ListingOptions& listing = {});

}  // namespace quillscan::cli

// How the frame fuzzer reads one input, shared with the regression test that
// replays saved inputs in the normal build, so that a saved crash input takes
// exactly the path it took under the fuzzer.
//
// Byte 0 picks the mode; the rest is its payload:
//   mode 0  the payload is one captured frame, handled under a prepared key;
//   mode 1  the same under a key schedule that is not ready (never prepared,
//           or, with bit 2 of byte 0 set, prepared and then failed to
//           prepare with no key): nothing can be decrypted, so nothing may
//           reach the table;
//   mode 2  the payload feeds several frames into one table under a key taken
//           from the payload; between frames the table may be cleared.
// Each frame is copied into a heap buffer of exactly its size, so that a
// read past its end is caught by AddressSanitizer.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan::fuzz {

// The discovery key of modes 0 and 1; make_corpus.cpp encrypts its replies with it.
inline constexpr std::string_view kFuzzKey = "quillscan-fuzz";

inline constexpr std::uint8_t kModeOneFrame = 0;
inline constexpr std::uint8_t kModeUnpreparedKey = 1;
inline constexpr std::uint8_t kModeSeveralFrames = 2;
inline constexpr std::uint8_t kModeCount = 3;
// In mode 1: prepare the key first and then fail to prepare it again.
inline constexpr std::uint8_t kFailedPrepareBit = 0x04;

// Mode 2: frames are at most this long (longer ones would only repeat what
// mode 0 covers), and a frame's op byte of 0 clears the table first.
inline constexpr std::size_t kLongestSeveralFrame = 512;

namespace detail {

// Copies `bytes` into a heap block of exactly that size and hands it on.
inline void HandleExactCopy(DeviceTable& table, ReplyKeySchedule& key,
                            std::span<const std::uint8_t> bytes) {
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    HandleDiscoveryFrame(table, key, {copy.get(), bytes.size()});
}

inline bool Accepted(std::span<const std::uint8_t> frame) {
    return frame.size() >= 20 && unsigned{frame[18]} + unsigned{frame[19]} == 6;
}

template <std::size_t N>
bool Terminated(const std::array<char, N>& field) {
    return FieldText(field).size() < N;
}

inline std::optional<std::string> CheckRecords(const std::vector<DeviceRecord>& records) {
    std::unordered_set<std::string_view> ips;
    for (const DeviceRecord& record : records) {
        if (!Terminated(record.ip) || !Terminated(record.mac) || !Terminated(record.deviceType) ||
            !Terminated(record.osVersion) || !Terminated(record.serialNumber)) {
            return "a table entry has a field without a terminating zero byte";
        }
        if (!ips.insert(FieldText(record.ip)).second) {
            return "two table entries have the same ip text";
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> RunOneFrame(ReplyKeySchedule& key,
                                              std::span<const std::uint8_t> frame) {
    DeviceTable table;
    HandleExactCopy(table, key, frame);
    const std::vector<DeviceRecord> records = table.Snapshot();
    const bool listed = key.ready() && Accepted(frame);
    if (records.size() != (listed ? 1U : 0U)) {
        if (listed) {
            return "a reply did not reach the table";
        }
        return key.ready() ? "a frame that is no reply reached the table"
                           : "a frame reached the table without a key";
    }
    return CheckRecords(records);
}

inline std::optional<std::string> RunSeveralFrames(std::span<const std::uint8_t> payload) {
    FuzzedDataProvider provider(payload.data(), payload.size());
    ReplyKeySchedule key;
    const std::string keyText = provider.ConsumeRandomLengthString(24);
    if (PrepareReplyKey(key, keyText) != 0) {
        return "a key could not be prepared";
    }

    DeviceTable table;
    std::vector<DeviceRecord> before;
    std::size_t acceptedSinceClear = 0;
    while (provider.remaining_bytes() > 0) {
        if (provider.ConsumeIntegral<std::uint8_t>() == 0) {
            table.Clear();
            before.clear();
            acceptedSinceClear = 0;
        }
        const std::vector<std::uint8_t> frame = provider.ConsumeBytes<std::uint8_t>(
            provider.ConsumeIntegralInRange<std::size_t>(0, kLongestSeveralFrame));
        HandleExactCopy(table, key, frame);
        acceptedSinceClear += Accepted(frame) ? 1 : 0;

        std::vector<DeviceRecord> after = table.Snapshot();
        if (after.size() > acceptedSinceClear) {
            return "the table holds more entries than replies arrived";
        }
        if (after.size() < before.size() ||
            !std::equal(before.begin(), before.end(), after.begin())) {
            return "an earlier snapshot is not the start of a later one";
        }
        if (std::optional<std::string> fault = CheckRecords(after)) {
            return fault;
        }
        before = std::move(after);
    }
    return std::nullopt;
}

}  // namespace detail

// Runs one input; returns a description of the first broken invariant, or
// nullopt. Memory faults are left to the sanitizers.
inline std::optional<std::string> RunFrameInput(std::span<const std::uint8_t> input) {
    if (input.empty()) {
        ReplyKeySchedule key;
        if (PrepareReplyKey(key, kFuzzKey) != 0) {
            return "the fuzz key could not be prepared";
        }
        return detail::RunOneFrame(key, input);
    }
    const std::uint8_t selector = input[0];
    const std::span<const std::uint8_t> payload = input.subspan(1);
    switch (selector % kModeCount) {
        case kModeOneFrame: {
            ReplyKeySchedule key;
            if (PrepareReplyKey(key, kFuzzKey) != 0) {
                return "the fuzz key could not be prepared";
            }
            return detail::RunOneFrame(key, payload);
        }
        case kModeUnpreparedKey: {
            ReplyKeySchedule key;
            if ((selector & kFailedPrepareBit) != 0) {
                if (PrepareReplyKey(key, kFuzzKey) != 0) {
                    return "the fuzz key could not be prepared";
                }
                if (PrepareReplyKey(key, std::nullopt) == 0 || key.ready()) {
                    return "preparing without a key succeeded";
                }
            }
            return detail::RunOneFrame(key, payload);
        }
        default:
            return detail::RunSeveralFrames(payload);
    }
}

}  // namespace quillscan::fuzz

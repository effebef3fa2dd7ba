// Where the simulated devices come from: generated in any number, or read
// from a JSON device file; and the generated devices that extra frames carry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "uzsim/reply_frames.h"

namespace quillscan::uzsim {

// Generated devices are numbered from 1; device n has the IP text
// 10.(n>>16).(n>>8 & 255).(n & 255), so numbers must stay below the ranges
// of the extra frames (10.208.0.0 and up).
inline constexpr std::size_t kMaxGeneratedDevices = 0xD00000 - 1;

// Device number `number` (from 1): IP text as above, mac text "0251" and the
// number in 8 hex digits (so the frame comes from 02:51:..), one of a few
// device types and OS versions, serial number "UZ" and 10 digits.
[[nodiscard]] SimulatedDevice GeneratedDevice(std::size_t number);

// Devices 1..count. Throws std::length_error above kMaxGeneratedDevices.
[[nodiscard]] std::vector<SimulatedDevice> GenerateDevices(std::size_t count);

// The kinds of extra frames of an answer (answer_plan.h), and the generated
// devices they carry: each kind has its own range of IP texts, so a test can
// tell them from the real ones.
enum class ExtraKind { WrongKey, Truncated, NonReply };
[[nodiscard]] SimulatedDevice ExtraDevice(ExtraKind kind, std::size_t index);

class DeviceFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A JSON array of objects with the keys ip, mac, deviceType, osVersion and
// serialNumber. Each value is a UTF-8 string whose bytes are the text, or an
// object {"hex": "..."} giving the bytes in hex (zero bytes and bytes above
// 127 included). A missing key is an empty text; any other key, a text
// longer than its range, or bad hex is an error.
[[nodiscard]] std::vector<SimulatedDevice> DevicesFromJson(const nlohmann::json& document);
[[nodiscard]] std::vector<SimulatedDevice> ParseDeviceList(std::string_view jsonText);
[[nodiscard]] std::vector<SimulatedDevice> LoadDeviceFile(const std::filesystem::path& path);

}  // namespace quillscan::uzsim

/*
 * Produces the devices the simulator answers as, either computed from a number or read from JSON.
 * GeneratedDevice derives all five texts from one number; GenerateDevices and ExtraDevice pass it
 * numbers from separate ranges, which keeps their IP texts apart. On the file side LoadDeviceFile
 * reads the bytes, ParseDeviceList turns them into JSON and DevicesFromJson checks each entry
 * through ReadText. Bad input there becomes a DeviceFileError whose message gains its place on the
 * way up. No state is kept between calls.
 */
#include "uzsim/device_list.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace quillscan::uzsim {

namespace {

// The device number modulo the list's size picks the type, so adding or reordering entries changes
// the type of existing numbers.
constexpr std::array<std::string_view, 4> kDeviceTypes = {"UZ-100", "UZ-200", "UZ-300 Pro",
                                                          "UZ-410"};

// snprintf into a small buffer; every generated text fits its range.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    std::array<char, 32> buffer{};
    // snprintf returns the length without the final zero, and that length sizes the string. A new
    // format must stay within 31 characters, since for a longer text the returned length would
    // exceed the buffer.
    const int length = std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Each pair of digits becomes one byte: "555aff00" gives the four bytes 55 5A FF 00. The result
// may hold zero bytes, so its size counts, not a terminator.
std::string DecodeHex(std::string_view hex, const std::string& where) {
    // With an even count checked first, every substr below yields two digits.
    if (hex.size() % 2 != 0) {
        throw DeviceFileError(where + ": hex text has an odd number of digits");
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string_view pair = hex.substr(i, 2);
        unsigned value = 0;
        for (const char c : pair) {
            // The first digit moves to the high half when the second arrives: '5' then 'a' gives
            // 0x05, then 0x50 | 0x0A = 0x5A.
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                throw DeviceFileError(where + ": '" + std::string(pair) + "' is not a hex byte");
            }
        }
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// The limit counts bytes after decoding, so 32 hex digits just fit a 16-byte range, and a
// non-ASCII character in a plain string takes two or more.
std::string ReadText(const nlohmann::json& value, const std::string& where, std::size_t limit) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.contains("hex") &&
               value["hex"].is_string()) {
        text = DecodeHex(value["hex"].get<std::string>(), where);
    } else {
        throw DeviceFileError(where + ": expected a string or {\"hex\": \"...\"}");
    }
    if (text.size() > limit) {
        throw DeviceFileError(where + ": " + std::to_string(text.size()) + " bytes; at most " +
                              std::to_string(limit) + " fit");
    }
    return text;
}

}  // namespace

SimulatedDevice GeneratedDevice(std::size_t number) {
    SimulatedDevice device;
    device.ip = Format("10.%zu.%zu.%zu", number >> 16 & 0xFF, number >> 8 & 0xFF, number & 0xFF);
    device.mac = Format("0251%08zX", number & 0xFFFFFFFF);
    device.deviceType = std::string(kDeviceTypes[number % kDeviceTypes.size()]);
    device.osVersion = Format("V%zu.%zu.%zu", 2 + number % 3, number / 10 % 10, number % 10);
    device.serialNumber = Format("UZ%010zu", number % 10'000'000'000);
    return device;
}

std::vector<SimulatedDevice> GenerateDevices(std::size_t count) {
    if (count > kMaxGeneratedDevices) {
        throw std::length_error("at most " + std::to_string(kMaxGeneratedDevices) +
                                " devices can be generated");
    }
    std::vector<SimulatedDevice> devices;
    devices.reserve(count);
    for (std::size_t number = 1; number <= count; ++number) {
        devices.push_back(GeneratedDevice(number));
    }
    return devices;
}

SimulatedDevice ExtraDevice(ExtraKind kind, std::size_t index) {
    // Each kind numbers its devices from the start of its own /12 of 10.0.0.0/8.
    std::size_t base = 0;
    // The top byte of each base becomes the second part of the IP text: 0xD0 is 208, 0xE0 is 224,
    // 0xF0 is 240. WrongKey with index 300 is number 0xF0012D, thus 10.240.1.45.
    switch (kind) {
        case ExtraKind::NonReply:
            base = 0xD00000;
            break;
        case ExtraKind::Truncated:
            base = 0xE00000;
            break;
        case ExtraKind::WrongKey:
            base = 0xF00000;
            break;
    }
    // The last index let through, 0xFFFFE, gives base + 0xFFFFF, the end of the kind's range; one
    // more would leave it.
    if (index >= 0x100000 - 1) {
        throw std::length_error("too many extra frames of one kind");
    }
    return GeneratedDevice(base + index + 1);
}

std::vector<SimulatedDevice> DevicesFromJson(const nlohmann::json& document) {
    if (!document.is_array()) {
        throw DeviceFileError("the device file must hold a JSON array of devices");
    }
    std::vector<SimulatedDevice> devices;
    devices.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        const nlohmann::json& entry = document[i];
        // Positions count from 1 in messages, as in "device 2: mac: 17 bytes; at most 16 fit".
        const std::string where = "device " + std::to_string(i + 1);
        if (!entry.is_object()) {
            throw DeviceFileError(where + ": expected an object");
        }
        SimulatedDevice device;
        for (const auto& [key, value] : entry.items()) {
            const std::string field = where + ": " + key;
            if (key == "ip") {
                device.ip = ReadText(value, field, kIpTextRange.length);
            } else if (key == "mac") {
                device.mac = ReadText(value, field, kMacTextRange.length);
            } else if (key == "deviceType") {
                device.deviceType = ReadText(value, field, kDeviceTypeTextRange.length);
            } else if (key == "osVersion") {
                device.osVersion = ReadText(value, field, kOsVersionTextRange.length);
            } else if (key == "serialNumber") {
                device.serialNumber = ReadText(value, field, kSerialNumberTextRange.length);
            } else {
                // Without this a misspelt key would pass for a missing one and silently give an
                // empty text.
                throw DeviceFileError(where + ": unknown key \"" + key +
                                      "\" (known: ip, mac, deviceType, osVersion, serialNumber)");
            }
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<SimulatedDevice> ParseDeviceList(std::string_view jsonText) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(jsonText);
    } catch (const nlohmann::json::parse_error& error) {
        // Converted so that callers meet the same exception type for bad syntax as for bad
        // content.
        throw DeviceFileError(std::string("not valid JSON: ") + error.what());
    }
    return DevicesFromJson(document);
}

std::vector<SimulatedDevice> LoadDeviceFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw DeviceFileError("cannot read " + path.string());
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        throw DeviceFileError("cannot read " + path.string());
    }
    try {
        return ParseDeviceList(text);
    } catch (const DeviceFileError& error) {
        // Puts the path in front of a message that already names the entry or the syntax error.
        throw DeviceFileError(path.string() + ": " + error.what());
    }
}

}  // namespace quillscan::uzsim

// Generated devices, those of the extra frames, and the JSON device file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "uzsim/device_list.h"

namespace quillscan::uzsim {
namespace {

TEST(GeneratedDevices, FirstDevicesAreAsDocumented) {
    EXPECT_EQ(GeneratedDevice(1),
              (SimulatedDevice{"10.0.0.1", "025100000001", "UZ-200", "V3.0.1", "UZ0000000001"}));
    // The device number fills the last three octets: 256 is 0x000100, hence 0.1.0. The mac ends in
    // the same 24 bits, written as six hex digits.
    EXPECT_EQ(GeneratedDevice(256).ip, "10.0.1.0");
    EXPECT_EQ(GeneratedDevice(0x0A0B0C).ip, "10.10.11.12");
    EXPECT_EQ(GeneratedDevice(0x0A0B0C).mac, "0251000A0B0C");
}

TEST(GeneratedDevices, AreDistinctAndFitTheirRanges) {
    // Beyond the 50,000 devices of the largest benchmark.
    const std::vector<SimulatedDevice> devices = GenerateDevices(70'000);
    ASSERT_EQ(devices.size(), 70'000u);
    // A repeated ip would leave this set smaller than the device list, which the size check after
    // the loop catches.
    std::set<std::string> ips;
    for (const SimulatedDevice& device : devices) {
        ips.insert(device.ip);
        ASSERT_LE(device.ip.size(), kIpTextRange.length);
        ASSERT_LE(device.mac.size(), kMacTextRange.length);
        // The mac has to parse because BuildAnswer takes the frame's source address from it.
        ASSERT_TRUE(ParseHardwareAddress(device.mac).has_value()) << device.mac;
        ASSERT_LE(device.deviceType.size(), kDeviceTypeTextRange.length);
        ASSERT_LE(device.osVersion.size(), kOsVersionTextRange.length);
        ASSERT_LE(device.serialNumber.size(), kSerialNumberTextRange.length);
    }
    EXPECT_EQ(ips.size(), devices.size());
    // Two calls give equal lists, so a test can generate the devices again instead of keeping
    // them.
    EXPECT_EQ(GenerateDevices(5), GenerateDevices(5));
    EXPECT_TRUE(GenerateDevices(0).empty());
}

TEST(GeneratedDevices, StopBelowTheRangesOfExtraFrames) {
    EXPECT_EQ(GeneratedDevice(kMaxGeneratedDevices).ip, "10.207.255.255");
    EXPECT_THROW((void)GenerateDevices(kMaxGeneratedDevices + 1), std::length_error);
}

TEST(ExtraDevices, EachKindHasItsOwnRange) {
    EXPECT_EQ(ExtraDevice(ExtraKind::NonReply, 0).ip, "10.208.0.1");
    EXPECT_EQ(ExtraDevice(ExtraKind::Truncated, 0).ip, "10.224.0.1");
    EXPECT_EQ(ExtraDevice(ExtraKind::WrongKey, 0).ip, "10.240.0.1");
    // The index counts from zero and the address from one: index 256 becomes 257, or 0x0101, hence
    // 1.1.
    EXPECT_EQ(ExtraDevice(ExtraKind::WrongKey, 256).ip, "10.240.1.1");
    for (const std::size_t n : {std::size_t{0}, std::size_t{50'000}}) {
        const SimulatedDevice device = ExtraDevice(ExtraKind::NonReply, n);
        EXPECT_NE(device.ip, GeneratedDevice(n + 1).ip);
    }
}

TEST(DeviceFile, ReadsStringsAndHexBytes) {
    const std::vector<SimulatedDevice> devices = ParseDeviceList(R"([
        {"ip": "10.0.0.7", "mac": "025100000007", "deviceType": "UZ-200",
         "osVersion": "V2.1.0", "serialNumber": {"hex": "555aff00417f"}},
        {"ip": "192.168.100.200X", "deviceType": "\u00e9t\u00e9"},
        {}
    ])");
    ASSERT_EQ(devices.size(), 3u);
    // The length 6 is needed because the serial number holds a zero byte, where a plain literal
    // would end.
    EXPECT_EQ(devices[0], (SimulatedDevice{"10.0.0.7", "025100000007", "UZ-200", "V2.1.0",
                                           std::string("UZ\xff\0A\x7f", 6)}));
    // Sixteen characters fill the ip range exactly; strings are their UTF-8 bytes.
    EXPECT_EQ(devices[1], (SimulatedDevice{"192.168.100.200X", "", "\xc3\xa9t\xc3\xa9", "", ""}));
    // Keys left out of an entry give empty texts, not an error.
    EXPECT_EQ(devices[2], SimulatedDevice{});
    EXPECT_TRUE(ParseDeviceList("[]").empty());
}

// One refused file. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct BadFileCase {
    const char* name;
    const char* json;
    const char* message;  // a part of the error text
};

class DeviceFileErrors : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(DeviceFileErrors, AreRefusedWithTheirPlace) {
    try {
        (void)ParseDeviceList(GetParam().json);
        FAIL() << "accepted";
    } catch (const DeviceFileError& error) {
        // Only a part of the message is compared, so its wording around that part may change.
        // Devices are counted from one: the second entry is "device 2".
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// The length cases are one byte over their range, such as 17 for the ip or 31 for the serial
// number, and hex values count as decoded bytes. The mac with colons is refused here although
// ParseHardwareAddress reads that form.
INSTANTIATE_TEST_SUITE_P(
    Files, DeviceFileErrors,
    ::testing::Values(
        BadFileCase{"NotJson", "[{", "not valid JSON"},
        BadFileCase{"NotAnArray", R"({"ip": "10.0.0.1"})", "JSON array"},
        BadFileCase{"EntryNotObject", R"([{"ip": "1"}, "10.0.0.1"])",
                    "device 2: expected an object"},
        BadFileCase{"UnknownKey", R"([{"ip": "1", "serial": "x"}])", "unknown key \"serial\""},
        BadFileCase{"IpTooLong", R"([{"ip": "10.100.100.100.1X"}])", "device 1: ip: 17 bytes"},
        BadFileCase{"MacWithSeparators", R"([{"mac": "02:51:00:00:00:01"}])", "mac: 17 bytes"},
        BadFileCase{
            "SerialTooLongInHex",
            R"([{"serialNumber": {"hex": "00000000000000000000000000000000000000000000000000000000000000"}}])",
            "serialNumber: 31 bytes"},
        BadFileCase{"OddHex", R"([{"ip": {"hex": "313"}}])", "odd number"},
        BadFileCase{"BadHexDigit", R"([{"ip": {"hex": "3g"}}])", "'3g' is not a hex byte"},
        BadFileCase{"HexWithOtherKeys", R"([{"ip": {"hex": "31", "text": "1"}}])",
                    "expected a string"},
        BadFileCase{"Number", R"([{"ip": 10}])", "device 1: ip: expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceFile, LoadsFromDiskAndNamesTheFileInErrors) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                       ("uzsim-devices-" + std::to_string(getpid()) + ".json");
    {
        // The inner block closes the stream, so the text is on disk before the file is loaded.
        std::ofstream file(path);
        file << R"([{"ip": "10.0.0.9"}])";
    }
    EXPECT_EQ(LoadDeviceFile(path).at(0).ip, "10.0.0.9");
    {
        std::ofstream file(path, std::ios::trunc);
        file << R"([{"ip": 1}])";
    }
    try {
        (void)LoadDeviceFile(path);
        // ADD_FAILURE lets the test go on and remove the file, where FAIL would return at once.
        ADD_FAILURE() << "accepted";
    } catch (const DeviceFileError& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
    }
    std::filesystem::remove(path);
    // With the file gone, a failure to open it must arrive as the same exception type as bad
    // content.
    EXPECT_THROW((void)LoadDeviceFile(path), DeviceFileError);
}

}  // namespace
}  // namespace quillscan::uzsim

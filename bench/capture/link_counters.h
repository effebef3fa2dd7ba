// The kernel's packet counters of one interface in a namespace, so that the
// burst figures can tell frames lost on the veth pair from frames lost in the
// capture.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "netns/command.h"

namespace quillscan::bench {

struct LinkCounters {
    std::uint64_t rxPackets = 0;
    std::uint64_t rxDropped = 0;
    std::uint64_t txPackets = 0;
    std::uint64_t txDropped = 0;

    friend LinkCounters operator-(const LinkCounters& after, const LinkCounters& before) {
        return {after.rxPackets - before.rxPackets, after.rxDropped - before.rxDropped,
                after.txPackets - before.txPackets, after.txDropped - before.txDropped};
    }
};

// Throws std::runtime_error when ip fails or prints something unexpected.
inline LinkCounters ReadLinkCounters(const std::string& namespaceName,
                                     const std::string& interfaceName) {
    const netns::CommandResult result =
        netns::RunCommand({netns::IpCommand().string(), "-n", namespaceName, "-s", "-j", "link",
                           "show", "dev", interfaceName});
    if (!result.ok()) {
        throw std::runtime_error("ip link show failed: " + result.output);
    }
    try {
        const nlohmann::json stats = nlohmann::json::parse(result.output).at(0).at("stats64");
        return {stats.at("rx").at("packets").get<std::uint64_t>(),
                stats.at("rx").at("dropped").get<std::uint64_t>(),
                stats.at("tx").at("packets").get<std::uint64_t>(),
                stats.at("tx").at("dropped").get<std::uint64_t>()};
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("unexpected output of ip -j: ") + error.what());
    }
}

}  // namespace quillscan::bench

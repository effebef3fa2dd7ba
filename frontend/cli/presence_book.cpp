#include "cli/presence_book.h"

#include <algorithm>

namespace quillscan::cli {

void PresenceBook::Add(std::span<const PresenceEntry> added, Wall::time_point firstSeen) {
    devices_.reserve(devices_.size() + added.size());
    for (const PresenceEntry& entry : added) {
        // Its texts as printed: a change after this line counts.
        devices_.push_back({firstSeen, entry.changes, 0, false});
    }
}

std::vector<PresenceBook::Event> PresenceBook::EndRound(std::span<const PresenceEntry> entries,
                                                        Steady::time_point nextStart) {
    std::vector<Event> events;
    const std::size_t known = std::min(entries.size(), devices_.size());
    for (std::size_t index = 0; index < known; ++index) {
        const PresenceEntry& entry = entries[index];
        Device& device = devices_[index];
        if (entry.lastSeen >= roundStart_) {
            device.missed = 0;
            if (device.gone) {
                device.gone = false;
                events.push_back({index, DeviceEvent::Back});
            }
        } else {
            // Counted up to the bound only, so that a device silent for
            // years does not overflow it.
            device.missed = std::min(device.missed + 1, goneAfter_);
            if (!device.gone && device.missed >= goneAfter_) {
                device.gone = true;
                events.push_back({index, DeviceEvent::Gone});
            }
        }
        // A change comes with a reply, so a device that changed answered;
        // texts that switched and switched back count too: two boxes that
        // answer for one ip show every round.
        if (entry.changes != device.changesTold) {
            device.changesTold = entry.changes;
            events.push_back({index, DeviceEvent::Changed});
        }
    }
    roundStart_ = nextStart;
    return events;
}

void PresenceBook::Forget(std::span<const std::size_t> removed) {
    std::size_t next = 0;
    auto nextRemoved = removed.begin();
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        if (nextRemoved != removed.end() && *nextRemoved == index) {
            ++nextRemoved;
            continue;
        }
        devices_[next++] = devices_[index];
    }
    devices_.resize(next);
}

}  // namespace quillscan::cli

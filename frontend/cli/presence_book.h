// The watch's presence bookkeeping: which devices answer the rounds of
// requests, which have gone silent, which came back and which changed. It
// works on the table's PresenceFrom copy, one state per entry in table
// order, so that a round costs one pass over the devices.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cli/output_format.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

// The fewest and most requests without an answer after which a device is
// gone (--gone-after).
inline constexpr int kDefaultGoneAfter = 3;
inline constexpr int kMaxGoneAfter = 1000;

class PresenceBook {
  public:
    using Steady = std::chrono::steady_clock;
    using Wall = std::chrono::system_clock;

    // What the book knows of one device, by its index in the table.
    struct Device {
        Wall::time_point firstSeen{};
        // The table's change count when the device's texts were last told.
        std::uint64_t changesTold = 0;
        // Requests in a row that it has not answered.
        int missed = 0;
        bool gone = false;
    };

    struct Event {
        std::size_t index;  // in the table
        DeviceEvent event;
    };

    explicit PresenceBook(int goneAfter = kDefaultGoneAfter) : goneAfter_(goneAfter) {}

    // Takes in the devices that entered the table after those it knows,
    // printed (first seen) at `firstSeen`; `added` are the table's entries
    // from index devices().size() on.
    void Add(std::span<const PresenceEntry> added, Wall::time_point firstSeen);

    // Marks the start of the first round: replies stamped from `start` on
    // count for it. Read the clock before the first request goes out.
    void StartRound(Steady::time_point start) { roundStart_ = start; }

    // Ends the current round and starts the next at `nextStart`: `entries`
    // is the table's PresenceFrom(0), read after the clock gave
    // `nextStart`. A device answered the round when its last reply was
    // stamped at or after the round's start. (A reply stamped between
    // `nextStart` and the read counts for both rounds; none counts for
    // neither.) Returns the round's events in table order, a device's
    // "back" before its "changed"; entries the book does not know yet are
    // left for Add.
    std::vector<Event> EndRound(std::span<const PresenceEntry> entries,
                                Steady::time_point nextStart);

    // Forgets the devices at `removed` (ascending indices), as the table's
    // RemoveSilent does: the devices after them move down.
    void Forget(std::span<const std::size_t> removed);

    // Forgets every device, as the table's Clear does.
    void Clear() { devices_.clear(); }

    [[nodiscard]] const std::vector<Device>& devices() const { return devices_; }
    [[nodiscard]] int goneAfter() const { return goneAfter_; }

  private:
    int goneAfter_;
    Steady::time_point roundStart_{};
    std::vector<Device> devices_;
};

}  // namespace quillscan::cli

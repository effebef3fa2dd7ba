// The table of the devices that answered the current scan: an append-only
// sequence in order of arrival, one entry per `ip` text, behind one lock.
// A scan's table keeps each device's first reply. A watch's table can also
// keep presence (TrackPresence): when each device was last heard, and its
// latest texts; it takes no unreadable record (IsReadable), only counts
// them, and lets the watch remove the devices it forgot.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillscan/device_record.h"

namespace quillscan {

// The most entries a table takes by default. Far beyond any real Ethernet
// segment; it only keeps a flood of forged replies, each with an ip text of
// its own, from growing the table until memory runs out.
inline constexpr std::size_t kDeviceTableLimit = 1'000'000;

// The clock that stamps the replies of a table that keeps presence: a
// monotonic one, so that setting the calendar clock moves no device in or
// out of a round.
using PresenceClock = std::function<std::chrono::steady_clock::time_point()>;

// An entry of a table that keeps presence: the device's latest texts (the
// interface stays the one of its first reply), when it was last heard, and
// how many replies brought texts that differed from those before them.
struct PresenceEntry {
    DeviceEntry entry;
    std::chrono::steady_clock::time_point lastSeen{};
    std::uint64_t changes = 0;
};

// The replies a table that keeps presence left out as unreadable, on one
// interface.
struct UnreadableReplies {
    InterfaceName interfaceName{};
    std::uint64_t count = 0;

    friend bool operator==(const UnreadableReplies&, const UnreadableReplies&) = default;
};

class DeviceTable {
  public:
    // A table that takes at most `limit` entries between two Clear calls.
    explicit DeviceTable(std::size_t limit = kDeviceTableLimit);
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // Appends a copy of `record` unless an entry with the same `ip` text is
    // already there; then the table is left as it is. A new `ip` text that
    // finds the table full is refused and noted (limitReached); the entries
    // stay as they are. When memory runs out the record is dropped and the
    // table is unchanged.
    void AddIfNew(const DeviceRecord& record) noexcept;
    // The same, noting the interface the reply came in on with the entry.
    // In a table that keeps presence, a reply for a listed `ip` text is not
    // dropped: it stamps the entry with the clock's reading and, when any of
    // its texts differ from the entry's, the entry takes them and counts a
    // change.
    void AddIfNew(const DeviceRecord& record, const InterfaceName& heardOn) noexcept;

    // From now on keeps presence, stamping each reply with `clock` (read
    // outside the lock, once per reply). Call it before the first reply can
    // come in; a table that never calls it keeps the first-reply rule and
    // pays nothing for presence. From then on an unreadable record
    // (IsReadable) never enters the table, nor stamps or changes an entry:
    // it is counted for the interface it came in on (UnreadableCounts), so
    // that replies under another key can neither fill the table nor pass
    // for a device.
    void TrackPresence(PresenceClock clock);

    // The unreadable records left out since the last Clear, per interface,
    // in the order the interfaces first had one. Empty in a table that does
    // not keep presence.
    [[nodiscard]] std::vector<UnreadableReplies> UnreadableCounts() const;

    // Removes, from the entries at the indices `candidates` (ascending, each
    // below Size()), those that have not been heard since `silentBefore`
    // (their lastSeen earlier than it, read under the lock, so that a device
    // that answered in the meantime stays), and returns their indices
    // (ascending, as they were before the removal). The entries after a
    // removed one move down, keeping their order: an entry at index i is
    // then at i minus the removed indices below i. A removed ip text that
    // answers again is new. This makes room in a full table; a refusal
    // already noted (limitReached) stays noted. In a table that does not
    // keep presence it removes nothing. Not for a caller that reads the
    // table by index from another thread meanwhile.
    std::vector<std::size_t> RemoveSilent(std::span<const std::size_t> candidates,
                                          std::chrono::steady_clock::time_point silentBefore);

    // The entries from index `first` on, with their presence; otherwise as
    // EntriesFrom. In a table that does not keep presence every entry has
    // the default lastSeen and no change.
    [[nodiscard]] std::vector<PresenceEntry> PresenceFrom(std::size_t first) const;

    // A copy of every entry, in table order, owned by the caller.
    [[nodiscard]] std::vector<DeviceRecord> Snapshot() const;

    // A copy of the entries from index `first` on, in table order; empty when
    // the table holds no more than `first` entries. Between two Clear calls
    // the table only grows at its end, so this is the tail of Snapshot()
    // without copying the entries a caller has already seen.
    [[nodiscard]] std::vector<DeviceRecord> SnapshotFrom(std::size_t first) const;

    // The entries from index `first` on, each with the interface its reply
    // came in on; otherwise as SnapshotFrom.
    [[nodiscard]] std::vector<DeviceEntry> EntriesFrom(std::size_t first) const;

    // The number of entries.
    [[nodiscard]] std::size_t Size() const;

    // Waits until the table holds more than `count` entries, and returns
    // true when it does. The append that takes it past `count` wakes the
    // wait; nothing polls. The wait also ends, with the table's size deciding
    // the result, when `timeout` has passed, when `stop` is requested and
    // when a Clear empties the table (a caller that counts the entries it has
    // seen must then start again from 0). A full table grows no more: look
    // at limitReached() when the wait times out.
    [[nodiscard]] bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                       std::stop_token stop) const;

    // True once a record with a new `ip` text was refused because the table
    // was full; false again after Clear. A repeat of a listed `ip` text is
    // never a refusal.
    [[nodiscard]] bool limitReached() const;

    // Removes every entry, gives the storage back and forgets a refusal.
    void Clear();

  private:
    // The `ip` bytes up to the first zero byte, at most 16 of them, zero-filled:
    // two keys are equal exactly when the two `ip` texts are.
    using IpKey = std::array<char, 16>;
    struct IpKeyHash {
        std::size_t operator()(const IpKey& key) const noexcept {
            return std::hash<std::string_view>{}(std::string_view(key.data(), key.size()));
        }
    };
    static IpKey KeyOf(const DeviceRecord& record);
    struct Presence {
        std::chrono::steady_clock::time_point lastSeen{};
        std::uint64_t changes = 0;
    };
    // Appends when the key is new and the table has room, and otherwise, in
    // a table that keeps presence, stamps the entry that has the key with
    // `heard`; the lock is held. True when it appended.
    bool AppendIfNew(const IpKey& key, const DeviceEntry& entry,
                     std::chrono::steady_clock::time_point heard) noexcept;
    void NoteRepeat(std::size_t index, const DeviceRecord& record,
                    std::chrono::steady_clock::time_point heard) noexcept;
    void CountUnreadable(const InterfaceName& heardOn) noexcept;

    const std::size_t limit_;
    mutable std::mutex lock_;
    std::vector<DeviceEntry> entries_;
    // Kept beside the ordered sequence so that a large answer burst does not
    // turn every append into a scan of the whole table; it changes nothing
    // that a caller can observe. It holds exactly the keys of `entries_`,
    // each with the index of its entry, so the limit bounds it too.
    std::unordered_map<IpKey, std::size_t, IpKeyHash> ips_;
    // Set by TrackPresence; then `presence_` runs beside `entries_`, an
    // element for each entry. Empty and never grown otherwise.
    PresenceClock presenceClock_;
    std::vector<Presence> presence_;
    // Only in a table that keeps presence: one element per interface that
    // brought an unreadable record, so a handful.
    std::vector<UnreadableReplies> unreadable_;
    bool limitReached_ = false;
    // Woken by an append and by Clear, only while someone waits: without a
    // waiter an append pays for no notification.
    mutable std::condition_variable_any changed_;
    mutable std::size_t waiters_ = 0;
    std::uint64_t clears_ = 0;
};

}  // namespace quillscan

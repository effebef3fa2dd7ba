// The table of the devices that answered the current scan: an append-only
// sequence in order of arrival, one entry per `ip` text, behind one lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quillscan/device_record.h"

namespace quillscan {

// The most entries a table takes by default. Far beyond any real Ethernet
// segment; it only keeps a flood of forged replies, each with an ip text of
// its own, from growing the table until memory runs out.
inline constexpr std::size_t kDeviceTableLimit = 1'000'000;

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
    void AddIfNew(const DeviceRecord& record, const InterfaceName& heardOn) noexcept;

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
    // Appends when the key is new and the table has room; the lock is held.
    bool AppendIfNew(const IpKey& key, const DeviceEntry& entry) noexcept;

    const std::size_t limit_;
    mutable std::mutex lock_;
    std::vector<DeviceEntry> entries_;
    // Kept beside the ordered sequence so that a large answer burst does not
    // turn every append into a scan of the whole table; it changes nothing
    // that a caller can observe. It holds exactly the keys of `entries_`, so
    // the limit bounds it too.
    std::unordered_set<IpKey, IpKeyHash> ips_;
    bool limitReached_ = false;
    // Woken by an append and by Clear, only while someone waits: without a
    // waiter an append pays for no notification.
    mutable std::condition_variable_any changed_;
    mutable std::size_t waiters_ = 0;
    std::uint64_t clears_ = 0;
};

}  // namespace quillscan

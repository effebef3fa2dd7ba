#include "quillscan/device_table.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace quillscan {

namespace {

// Whether two replies for the same ip text carry other texts; bytes after a
// text's zero byte are no part of it.
bool TextsDiffer(const DeviceRecord& a, const DeviceRecord& b) {
    return FieldText(a.mac) != FieldText(b.mac) ||
           FieldText(a.deviceType) != FieldText(b.deviceType) ||
           FieldText(a.osVersion) != FieldText(b.osVersion) ||
           FieldText(a.serialNumber) != FieldText(b.serialNumber);
}

}  // namespace

DeviceTable::DeviceTable(std::size_t limit) : limit_(limit) {}

DeviceTable::IpKey DeviceTable::KeyOf(const DeviceRecord& record) {
    IpKey key{};
    const std::string_view ip = FieldText(record.ip);
    std::copy_n(ip.begin(), std::min(ip.size(), key.size()), key.begin());
    return key;
}

void DeviceTable::AddIfNew(const DeviceRecord& record) noexcept {
    AddIfNew(record, InterfaceName{});
}

void DeviceTable::AddIfNew(const DeviceRecord& record, const InterfaceName& heardOn) noexcept {
    const IpKey key = KeyOf(record);
    bool wake = false;
    {
        const std::lock_guard guard(lock_);
        if (presenceClock_ && !IsReadable(record)) {
            CountUnreadable(heardOn);
            return;
        }
        // Only a table that keeps presence reads the clock.
        const auto heard =
            presenceClock_ ? presenceClock_() : std::chrono::steady_clock::time_point{};
        wake = AppendIfNew(key, DeviceEntry{record, heardOn}, heard) && waiters_ != 0;
    }
    // Outside the lock, so that a woken waiter does not at once block on it.
    // condition_variable_any takes its own mutex before a waiter lets go of
    // the table's lock, so no wake-up falls between a waiter's test and its
    // sleep.
    if (wake) {
        changed_.notify_all();
    }
}

bool DeviceTable::AppendIfNew(const IpKey& key, const DeviceEntry& entry,
                              std::chrono::steady_clock::time_point heard) noexcept {
    if (entries_.size() >= limit_) {
        // Full: a listed device answering again is only a repeat. The key is
        // looked up, never inserted, so a flood of new texts allocates
        // nothing.
        if (const auto listed = ips_.find(key); listed == ips_.end()) {
            limitReached_ = true;
        } else if (presenceClock_) {
            NoteRepeat(listed->second, entry.record, heard);
        }
        return false;
    }
    try {
        const auto [position, inserted] = ips_.try_emplace(key, entries_.size());
        if (!inserted) {
            if (presenceClock_) {
                NoteRepeat(position->second, entry.record, heard);
            }
            return false;
        }
        try {
            if (entries_.size() == entries_.capacity()) {
                // Grow as push_back would, but never past the limit, so that
                // a full table holds no room it can never use.
                const std::size_t room =
                    std::min(limit_, std::max<std::size_t>(1, 2 * entries_.size()));
                entries_.reserve(room);
                if (presenceClock_) {
                    presence_.reserve(room);
                }
            }
            // The presence first: the entries have room, so that once it is
            // in, the entry's append cannot fail and the two sequences keep
            // the same length.
            if (presenceClock_) {
                presence_.push_back({heard, 0});
            }
            entries_.push_back(entry);
        } catch (...) {
            if (presence_.size() > entries_.size()) {
                presence_.pop_back();
            }
            ips_.erase(position);
            throw;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: this record is dropped and the table stays as it
        // was. The caller runs inside the capture loop and has nobody to
        // report to.
        return false;
    }
    return true;
}

void DeviceTable::NoteRepeat(std::size_t index, const DeviceRecord& record,
                             std::chrono::steady_clock::time_point heard) noexcept {
    Presence& presence = presence_[index];
    presence.lastSeen = heard;
    DeviceRecord& listed = entries_[index].record;
    if (TextsDiffer(listed, record)) {
        listed = record;
        ++presence.changes;
    }
}

void DeviceTable::CountUnreadable(const InterfaceName& heardOn) noexcept {
    const auto known = std::find_if(
        unreadable_.begin(), unreadable_.end(),
        [&heardOn](const UnreadableReplies& one) { return one.interfaceName == heardOn; });
    if (known != unreadable_.end()) {
        ++known->count;
        return;
    }
    try {
        unreadable_.push_back({heardOn, 1});
    } catch (const std::bad_alloc&) {
        // Not counted; the record is left out all the same.
    }
}

std::vector<UnreadableReplies> DeviceTable::UnreadableCounts() const {
    const std::lock_guard guard(lock_);
    return unreadable_;
}

std::vector<std::size_t> DeviceTable::RemoveSilent(
    std::span<const std::size_t> candidates, std::chrono::steady_clock::time_point silentBefore) {
    std::vector<std::size_t> removed;
    removed.reserve(candidates.size());
    const std::lock_guard guard(lock_);
    if (!presenceClock_) {
        return removed;
    }
    for (const std::size_t index : candidates) {
        if (index < entries_.size() && presence_[index].lastSeen < silentBefore &&
            (removed.empty() || removed.back() < index)) {
            removed.push_back(index);
        }
    }
    if (removed.empty()) {
        return removed;
    }
    for (const std::size_t index : removed) {
        ips_.erase(KeyOf(entries_[index].record));
    }
    // One pass moves every kept entry down over the removed ones, and points
    // its key at its new index.
    std::size_t next = removed.front();
    auto nextRemoved = removed.begin();
    for (std::size_t index = removed.front(); index < entries_.size(); ++index) {
        if (nextRemoved != removed.end() && *nextRemoved == index) {
            ++nextRemoved;
            continue;
        }
        entries_[next] = entries_[index];
        presence_[next] = presence_[index];
        ips_.find(KeyOf(entries_[next].record))->second = next;
        ++next;
    }
    entries_.resize(next);
    presence_.resize(next);
    return removed;
}

void DeviceTable::TrackPresence(PresenceClock clock) {
    const std::lock_guard guard(lock_);
    presenceClock_ = std::move(clock);
    // Entries already listed count as heard now.
    const auto now = presenceClock_ ? presenceClock_() : std::chrono::steady_clock::time_point{};
    presence_.assign(entries_.size(), Presence{now, 0});
}

std::vector<PresenceEntry> DeviceTable::PresenceFrom(std::size_t first) const {
    const std::lock_guard guard(lock_);
    std::vector<PresenceEntry> entries;
    if (first < entries_.size()) {
        entries.reserve(entries_.size() - first);
        for (std::size_t i = first; i < entries_.size(); ++i) {
            PresenceEntry& added = entries.emplace_back();
            added.entry = entries_[i];
            if (i < presence_.size()) {
                added.lastSeen = presence_[i].lastSeen;
                added.changes = presence_[i].changes;
            }
        }
    }
    return entries;
}

std::vector<DeviceRecord> DeviceTable::Snapshot() const {
    return SnapshotFrom(0);
}

std::vector<DeviceRecord> DeviceTable::SnapshotFrom(std::size_t first) const {
    const std::lock_guard guard(lock_);
    std::vector<DeviceRecord> records;
    if (first < entries_.size()) {
        records.reserve(entries_.size() - first);
        for (std::size_t i = first; i < entries_.size(); ++i) {
            records.push_back(entries_[i].record);
        }
    }
    return records;
}

std::vector<DeviceEntry> DeviceTable::EntriesFrom(std::size_t first) const {
    const std::lock_guard guard(lock_);
    if (first >= entries_.size()) {
        return {};
    }
    return {entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end()};
}

std::size_t DeviceTable::Size() const {
    const std::lock_guard guard(lock_);
    return entries_.size();
}

bool DeviceTable::WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                  std::stop_token stop) const {
    // The wait's deadline is the clock's reading plus the timeout; a longer
    // timeout than this would overflow it.
    constexpr auto kLongest =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(100));

    std::unique_lock guard(lock_);
    // Counted under the lock, and given back under it however the wait ends.
    struct Waiting {
        explicit Waiting(std::size_t& waiters) : waiters_(waiters) { ++waiters_; }
        ~Waiting() { --waiters_; }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        std::size_t& waiters_;
    };
    const Waiting waiting(waiters_);
    const std::uint64_t clears = clears_;
    changed_.wait_for(guard, std::move(stop), std::min(timeout, kLongest),
                      [&] { return entries_.size() > count || clears_ != clears; });
    return entries_.size() > count;
}

bool DeviceTable::limitReached() const {
    const std::lock_guard guard(lock_);
    return limitReached_;
}

void DeviceTable::Clear() {
    bool wake = false;
    {
        const std::lock_guard guard(lock_);
        std::vector<DeviceEntry>().swap(entries_);
        std::unordered_map<IpKey, std::size_t, IpKeyHash>().swap(ips_);
        std::vector<Presence>().swap(presence_);
        std::vector<UnreadableReplies>().swap(unreadable_);
        limitReached_ = false;
        ++clears_;
        wake = waiters_ != 0;
    }
    if (wake) {
        changed_.notify_all();
    }
}

}  // namespace quillscan

#include "quillscan/device_table.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace quillscan {

DeviceTable::DeviceTable(std::size_t limit) : limit_(limit) {}

DeviceTable::IpKey DeviceTable::KeyOf(const DeviceRecord& record) {
    IpKey key{};
    const std::string_view ip = FieldText(record.ip);
    std::copy_n(ip.begin(), std::min(ip.size(), key.size()), key.begin());
    return key;
}

void DeviceTable::AddIfNew(const DeviceRecord& record) noexcept {
    const IpKey key = KeyOf(record);
    const std::lock_guard guard(lock_);
    if (entries_.size() >= limit_) {
        // Full: a listed device answering again is only a repeat. The key is
        // looked up, never inserted, so a flood of new texts allocates
        // nothing.
        if (!ips_.contains(key)) {
            limitReached_ = true;
        }
        return;
    }
    try {
        const auto [position, inserted] = ips_.insert(key);
        if (!inserted) {
            return;
        }
        try {
            if (entries_.size() == entries_.capacity()) {
                // Grow as push_back would, but never past the limit, so that
                // a full table holds no room it can never use.
                entries_.reserve(std::min(limit_, std::max<std::size_t>(1, 2 * entries_.size())));
            }
            entries_.push_back(record);
        } catch (...) {
            ips_.erase(position);
            throw;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: this record is dropped and the table stays as it
        // was. The caller runs inside the capture loop and has nobody to
        // report to.
    }
}

std::vector<DeviceRecord> DeviceTable::Snapshot() const {
    const std::lock_guard guard(lock_);
    return {entries_.begin(), entries_.end()};
}

std::vector<DeviceRecord> DeviceTable::SnapshotFrom(std::size_t first) const {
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

bool DeviceTable::limitReached() const {
    const std::lock_guard guard(lock_);
    return limitReached_;
}

void DeviceTable::Clear() {
    const std::lock_guard guard(lock_);
    std::vector<DeviceRecord>().swap(entries_);
    std::unordered_set<IpKey, IpKeyHash>().swap(ips_);
    limitReached_ = false;
}

}  // namespace quillscan

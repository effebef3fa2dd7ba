/*
 * Turns the filter text into either an IPv4 network or a trimmed text and tests rows against
 * whichever is set. The constructor fills at most one of the two, and the tests look at the
 * network first. Parsing clears host bits with the same mask that InNetwork later applies, so the
 * two must stay in step.
 */
#include "common/device_filter.h"

#include <algorithm>

#include "common/device_order.h"

namespace quillscan {

namespace {

std::uint32_t MaskOf(int prefix) {
    // A shift by 32 is undefined; prefix 0 is the whole address space.
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

}  // namespace

DeviceFilter::DeviceFilter(const QString& text) {
    const QString trimmed = text.trimmed();
    network_ = NetworkOf(trimmed);
    if (!network_) {
        text_ = trimmed;
    }
}

std::optional<DeviceFilter::Network> DeviceFilter::NetworkOf(const QString& text) {
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0) {
        return std::nullopt;
    }
    const QStringView prefixText = QStringView(text).mid(slash + 1);
    // The digit test bars a sign such as "+8", which toInt would accept.
    if (prefixText.isEmpty() || prefixText.size() > 2 ||
        !std::all_of(prefixText.begin(), prefixText.end(),
                     [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    const int prefix = prefixText.toInt();
    if (prefix > 32) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> address = Ipv4Value(QStringView(text).left(slash));
    if (!address) {
        return std::nullopt;
    }
    return Network{*address & MaskOf(prefix), prefix};
}

// Call only when network_ is set: it is dereferenced unchecked.
bool DeviceFilter::InNetwork(std::uint32_t address) const {
    return (address & MaskOf(network_->prefix)) == network_->address;
}

bool DeviceFilter::Matches(const DeviceRow& row) const {
    if (network_) {
        const std::optional<std::uint32_t> address = Ipv4Value(row.texts[kIpColumn]);
        return address && InNetwork(*address);
    }
    if (text_.isEmpty()) {
        return true;
    }
    if (std::any_of(row.texts.begin(), row.texts.end(), [this](const QString& column) {
            return column.contains(text_, Qt::CaseInsensitive);
        })) {
        return true;
    }
    // The note as shown; for most rows a shared copy of the adapter's name.
    return NoteText(row).contains(text_, Qt::CaseInsensitive);
}

bool DeviceFilter::MatchesNote(const QString& note) const {
    return !network_ && !text_.isEmpty() && note.contains(text_, Qt::CaseInsensitive);
}

bool DeviceFilter::Narrows(const DeviceFilter& wider) const {
    if (wider.MatchesEveryRow()) {
        return true;
    }
    if (network_ && wider.network_) {
        return network_->prefix >= wider.network_->prefix && wider.InNetwork(network_->address);
    }
    if (!network_ && !wider.network_) {
        // "cam12" narrows "cam", since a column holding the longer text holds the shorter too.
        return text_.contains(wider.text_, Qt::CaseInsensitive);
    }
    return false;
}

}  // namespace quillscan

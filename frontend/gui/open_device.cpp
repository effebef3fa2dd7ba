#include "gui/open_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/device_order.h"
#include "gui/window_settings.h"

namespace quillscan::gui {

namespace {

constexpr QLatin1StringView kIpPlaceholder("{ip}");

// The longest IPv6 text inet_pton reads: eight groups and an IPv4 tail.
constexpr qsizetype kMaxIpv6Text = 45;

// The IPv6 address `text` written out again by the C library (RFC 5952's
// shortest form), or nullopt when it is no IPv6 address.
std::optional<QString> Ipv6Text(const QString& text) {
    if (text.isEmpty() || text.size() > kMaxIpv6Text ||
        !std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                   (c >= u'A' && c <= u'F') || c == u':' || c == u'.';
        })) {
        return std::nullopt;
    }
    const QByteArray latin = text.toLatin1();
    in6_addr address{};
    if (::inet_pton(AF_INET6, latin.constData(), &address) != 1) {
        return std::nullopt;
    }
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (::inet_ntop(AF_INET6, &address, written.data(), written.size()) == nullptr) {
        return std::nullopt;
    }
    return QString::fromLatin1(written.data());
}

}  // namespace

std::optional<QString> UrlHostOf(const QString& ipText) {
    if (const std::optional<std::uint32_t> value = Ipv4Value(ipText)) {
        return QStringLiteral("%1.%2.%3.%4")
            .arg(*value >> 24)
            .arg((*value >> 16) & 0xFF)
            .arg((*value >> 8) & 0xFF)
            .arg(*value & 0xFF);
    }
    if (const std::optional<QString> address = Ipv6Text(ipText)) {
        return u'[' + *address + u']';
    }
    return std::nullopt;
}

std::optional<QUrl> DeviceWebPage(const QString& ipText, const QString& urlTemplate,
                                  WebScheme scheme) {
    const std::optional<QString> host = UrlHostOf(ipText);
    if (!host || !urlTemplate.contains(kIpPlaceholder)) {
        return std::nullopt;
    }
    QString text = urlTemplate;
    text.replace(kIpPlaceholder, *host);
    // Only "{ip}" is a placeholder; what looks like another is a mistake.
    if (text.contains(u'{') || text.contains(u'}')) {
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString templateScheme = url.scheme().toLower();
    if (templateScheme != QLatin1String("http") && templateScheme != QLatin1String("https")) {
        return std::nullopt;
    }
    if (scheme == WebScheme::Https) {
        url.setScheme(QStringLiteral("https"));
    }
    // QUrl gives an IPv6 host without its brackets.
    const QString expectedHost = host->startsWith(u'[') ? host->mid(1, host->size() - 2) : *host;
    if (url.host().compare(expectedHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString LoadOpenUrlTemplate(const QString& settingsFile) {
    const QString value = LoadTextSetting(settingsFile, kOpenUrlSettingKey);
    return value.isEmpty() ? QString::fromLatin1(kDefaultOpenUrlTemplate) : value;
}

}  // namespace quillscan::gui

// Opening a device's web page. The address comes from the device's IP text
// parsed as an IPv4 or IPv6 address and written out again, never from the
// text itself, so that no reply can name another host, a file or a command.
// The page's address is made from a template (the settings file's
// "open/url", by default "http://{ip}/") in which "{ip}" alone is replaced.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillscan::gui {

inline constexpr char kOpenUrlSettingKey[] = "open/url";
inline constexpr char kDefaultOpenUrlTemplate[] = "http://{ip}/";

// The host part of a URL for a device's IP text: an IPv4 address in dotted
// decimal from its value, an IPv6 address in its shortest form, in
// brackets; nullopt for any other text (names, addresses with a prefix,
// a zone or anything around them).
[[nodiscard]] std::optional<QString> UrlHostOf(const QString& ipText);

enum class WebScheme { FromTemplate, Https };

// The web page of the device at `ipText`: `urlTemplate` with "{ip}"
// replaced by UrlHostOf(ipText), and with the scheme https when `scheme`
// asks for it. nullopt unless the result is an http or https URL, with no
// user name or password, whose host is the device's address: a template
// with any other brace, or one that puts the address anywhere but in the
// host, is refused.
[[nodiscard]] std::optional<QUrl> DeviceWebPage(const QString& ipText, const QString& urlTemplate,
                                                WebScheme scheme = WebScheme::FromTemplate);

// The template in the settings file, or the default when it holds none.
[[nodiscard]] QString LoadOpenUrlTemplate(const QString& settingsFile);

}  // namespace quillscan::gui

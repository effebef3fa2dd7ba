// What the window remembers between runs in the key store's settings file:
// its size, whether it was maximised, the device list's column widths and
// the order the list was shown in; and the text settings of its other parts
// (the chosen adapter, the web page's address, the inventory file).
#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

#include "common/device_order.h"

namespace quillscan::gui {

inline constexpr char kWindowSizeSettingKey[] = "window/size";
inline constexpr char kWindowMaximizedSettingKey[] = "window/maximized";
inline constexpr char kColumnWidthsSettingKey[] = "list/widths";
// "ip", "ip:desc", ...: SortColumnName, with ":desc" for the reverse order.
inline constexpr char kSortSettingKey[] = "list/sort";
// The inventory file the list is compared with; none when not set.
inline constexpr char kInventorySettingKey[] = "list/inventory";

struct WindowLayout {
    std::optional<QSize> size;  // the size of the window when not maximised
    bool maximized = false;
    std::vector<int> columnWidths;  // empty: the template's
};

// What was saved; a value that is missing or makes no sense (a size that is
// not positive, widths of another count of columns or out of range) is
// left out, and the window takes its template's.
[[nodiscard]] WindowLayout LoadWindowLayout(const QString& settingsFile, int columnCount);
// False when the settings file could not be written.
bool SaveWindowLayout(const QString& settingsFile, const WindowLayout& layout);

// "ip:desc" for IP in reverse, "sn" for SN; SortColumnName's names.
[[nodiscard]] QString SortOrderText(SortOrder order);
[[nodiscard]] SortOrder LoadSortOrder(const QString& settingsFile);
bool SaveSortOrder(const QString& settingsFile, SortOrder order);

// A text setting under `key`; empty when not set. Saving an empty text
// removes the key. False when the settings file could not be written.
[[nodiscard]] QString LoadTextSetting(const QString& settingsFile, const char* key);
bool SaveTextSetting(const QString& settingsFile, const char* key, const QString& value);

// The inventory file last compared with; empty when the comparison was
// ended or never made. Saving an empty path forgets it.
[[nodiscard]] QString LoadInventoryPath(const QString& settingsFile);
bool SaveInventoryPath(const QString& settingsFile, const QString& path);

}  // namespace quillscan::gui

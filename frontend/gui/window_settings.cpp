/*
 * Reads and writes the window's layout, its sort order and single text values, each under its own
 * key in the settings file the caller names. No state is shared between calls: each load or save
 * opens the file anew. A layout or sort order that fails its checks on loading is replaced by
 * unset or default values, without an error being reported.
 */
#include "gui/window_settings.h"

#include <QSettings>
#include <QVariantList>

#include <string>

namespace quillscan::gui {

namespace {

// Wider than any screen; a width past it is not one the window saved.
constexpr int kLargestColumnWidth = 10'000;
constexpr int kLargestWindowSide = 100'000;

}  // namespace

WindowLayout LoadWindowLayout(const QString& settingsFile, int columnCount) {
    const QSettings settings(settingsFile, QSettings::NativeFormat);
    WindowLayout layout;
    const QSize size = settings.value(QLatin1String(kWindowSizeSettingKey)).toSize();
    // A missing value converts to an invalid QSize with sides of -1, so it fails here like a zero
    // or oversized one, and the size stays unset.
    if (size.width() > 0 && size.height() > 0 && size.width() <= kLargestWindowSide &&
        size.height() <= kLargestWindowSide) {
        layout.size = size;
    }
    layout.maximized = settings.value(QLatin1String(kWindowMaximizedSettingKey)).toBool();
    const QVariantList widths = settings.value(QLatin1String(kColumnWidthsSettingKey)).toList();
    // Widths belong to columns by position alone, so a list of another length is dropped whole.
    if (widths.size() == columnCount) {
        for (const QVariant& value : widths) {
            bool number = false;
            const int width = value.toInt(&number);
            // One bad entry discards the widths already taken: 80, -1, 60 gives an empty list, not
            // 80. Zero is accepted.
            if (!number || width < 0 || width > kLargestColumnWidth) {
                layout.columnWidths.clear();
                break;
            }
            layout.columnWidths.push_back(width);
        }
    }
    return layout;
}

bool SaveWindowLayout(const QString& settingsFile, const WindowLayout& layout) {
    QSettings settings(settingsFile, QSettings::NativeFormat);
    // Without a size, the one stored earlier stays in the file; the two values below are
    // overwritten on every save.
    if (layout.size) {
        settings.setValue(QLatin1String(kWindowSizeSettingKey), *layout.size);
    }
    settings.setValue(QLatin1String(kWindowMaximizedSettingKey), layout.maximized);
    QVariantList widths;
    for (const int width : layout.columnWidths) {
        widths << width;
    }
    settings.setValue(QLatin1String(kColumnWidthsSettingKey), widths);
    // Writes the pending changes now, so that the status read next covers the write itself.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString SortOrderText(SortOrder order) {
    const std::string_view name = SortColumnName(order.column);
    // The length is passed because a string_view need not end in a null character.
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (order.descending) {
        text += QStringLiteral(":desc");
    }
    return text;
}

SortOrder LoadSortOrder(const QString& settingsFile) {
    const QSettings settings(settingsFile, QSettings::NativeFormat);
    const std::string text =
        settings.value(QLatin1String(kSortSettingKey)).toString().toStdString();
    return ParseSortOrder(text).value_or(SortOrder{});
}

bool SaveSortOrder(const QString& settingsFile, SortOrder order) {
    QSettings settings(settingsFile, QSettings::NativeFormat);
    // The default order is stored as no key at all.
    if (order == SortOrder{}) {
        settings.remove(QLatin1String(kSortSettingKey));
    } else {
        settings.setValue(QLatin1String(kSortSettingKey), SortOrderText(order));
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString LoadTextSetting(const QString& settingsFile, const char* key) {
    const QSettings settings(settingsFile, QSettings::NativeFormat);
    return settings.value(QLatin1String(key)).toString();
}

bool SaveTextSetting(const QString& settingsFile, const char* key, const QString& value) {
    QSettings settings(settingsFile, QSettings::NativeFormat);
    // A missing key loads as an empty string, so removing it reads back as the value given.
    if (value.isEmpty()) {
        settings.remove(QLatin1String(key));
    } else {
        settings.setValue(QLatin1String(key), value);
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString LoadInventoryPath(const QString& settingsFile) {
    return LoadTextSetting(settingsFile, kInventorySettingKey);
}

bool SaveInventoryPath(const QString& settingsFile, const QString& path) {
    return SaveTextSetting(settingsFile, kInventorySettingKey, path);
}

}  // namespace quillscan::gui

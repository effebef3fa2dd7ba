/*
 * Converts layouts given in dialog units to pixels and measures what texts and buttons need.
 * BaseUnitsOf measures a font, and both ToPixels overloads scale by its result, so the units must
 * come from the font the window uses. TextSize is the measure behind TextWidth, LargestText and
 * ButtonWidthFor; GrownToHold and WidenedLeftwards then fit a rectangle to such a size.
 */
#include "gui/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillscan::gui {

namespace {

// a * b / c rounded half away from zero, in 64 bits.
int MulDiv(int a, int b, int c) {
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    // Integer division truncates toward zero, so half of c is added with the product's sign: 7 * 6
    // / 4 gives (42 + 2) / 4 = 11, and -7 * 6 / 4 gives -11. This needs a positive c.
    const std::int64_t half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

constexpr int kDialogPointSize = 9;

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {static_cast<int>(std::lround(alphabet / 52.0)), metrics.height()};
}

QRect ToPixels(const DialogBaseUnits& units, const QRect& dialogUnits) {
    const int left = MulDiv(dialogUnits.x(), units.x, 4);
    const int top = MulDiv(dialogUnits.y(), units.y, 8);
    // The right edge is scaled from the sum, not the width alone. With units.x = 6, x = 1 and
    // width = 1 give left 2 and right 3, just where a neighbour at x = 2 starts; a width scaled
    // alone would be 2 and overlap it.
    const int right = MulDiv(dialogUnits.x() + dialogUnits.width(), units.x, 4);
    const int bottom = MulDiv(dialogUnits.y() + dialogUnits.height(), units.y, 8);
    return {left, top, right - left, bottom - top};
}

QSize ToPixels(const DialogBaseUnits& units, const QSize& dialogUnits) {
    return ToPixels(units, QRect(QPoint(0, 0), dialogUnits)).size();
}

QFont MainWindowFont() {
    const QString family = QStringLiteral("Microsoft Sans Serif");
    if (QFontDatabase::hasFamily(family)) {
        return QFont(family, kDialogPointSize);
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(kDialogPointSize);
    return font;
}

QFont ChineseDialogFont() {
    // Fonts that Debian's CJK font packages install, most common first.
    static constexpr const char* kChineseFamilies[] = {"Noto Sans CJK SC", "Source Han Sans SC",
                                                       "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
                                                       "Droid Sans Fallback"};
    for (const char* family : kChineseFamilies) {
        // Asked first because QFont accepts a missing family and silently substitutes another.
        if (QFontDatabase::hasFamily(QLatin1String(family))) {
            return QFont(QLatin1String(family), kDialogPointSize);
        }
    }
    return MainWindowFont();
}

QSize TextSize(const QFont& font, const QString& text) {
    // The laid-out line, as a label draws it: the advance rounded up to
    // whole pixels, and the height of the tallest font the line falls back
    // to.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 1 << 20, 1 << 10), Qt::AlignLeft | Qt::TextSingleLine, text)
        .size();
}

int TextWidth(const QFont& font, const QString& text) {
    return TextSize(font, text).width();
}

QRect GrownToHold(const QRect& rect, const QSize& size) {
    QRect grown = rect;
    grown.setHeight(std::max(rect.height(), size.height()));
    return WidenedLeftwards(grown, size.width());
}

QSize LargestText(const QFont& font, const QStringList& texts) {
    // Starts as the invalid size (-1, -1), which any text's size replaces; an empty list returns
    // it unchanged.
    QSize largest;
    for (const QString& text : texts) {
        largest = largest.expandedTo(TextSize(font, text));
    }
    return largest;
}

int ButtonWidthFor(const QPushButton& button, const QString& text) {
    QStyleOptionButton option;
    option.initFrom(&button);
    // An auto-default button counts even while it is not the default, so the width includes the
    // indicator's room.
    if (button.autoDefault() || button.isDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    const QStyle* style = button.style();
    int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &button);
    if (option.features & QStyleOptionButton::AutoDefaultButton) {
        frame += 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, &button);
    }
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
    return TextWidth(button.font(), text) + margin + frame;
}

QRect WidenedLeftwards(const QRect& rect, int width) {
    if (rect.width() >= width) {
        return rect;
    }
    QRect widened = rect;
    // QRect's right() is left + width - 1, hence the + 1: left 10 and width 20 widened to 30 gives
    // 29 + 1 - 30 = 0.
    widened.setLeft(rect.right() + 1 - width);
    return widened;
}

}  // namespace quillscan::gui

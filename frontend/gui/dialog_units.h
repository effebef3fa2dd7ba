// Window geometry given in dialog units, as the window's templates give it.
// A horizontal unit is a quarter of the dialog font's average character
// width, a vertical unit an eighth of its height, so the windows grow with
// the font and with the screen's DPI.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

class QPushButton;

namespace quillscan::gui {

// The dialog font's average character width and height in pixels.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};

// The average width is measured over the 52 letters A-Z and a-z and
// rounded, as dialogs on the system the templates were drawn for measure it.
[[nodiscard]] DialogBaseUnits BaseUnitsOf(const QFont& font);

// Maps each edge of `dialogUnits` to pixels, rounding like MulDiv, so that
// adjacent controls stay adjacent.
[[nodiscard]] QRect ToPixels(const DialogBaseUnits& units, const QRect& dialogUnits);
[[nodiscard]] QSize ToPixels(const DialogBaseUnits& units, const QSize& dialogUnits);

// The main window's font: 9 point "Microsoft Sans Serif", or the system's
// sans-serif where that is missing.
[[nodiscard]] QFont MainWindowFont();

// The about box's font. Its texts are Chinese; the font that the system
// uses for Chinese gives both the glyphs and the units, so no line is
// taller than the unit height it was laid out in.
[[nodiscard]] QFont ChineseDialogFont();

// The size of `text` laid out in one line in `font`, in pixels.
[[nodiscard]] QSize TextSize(const QFont& font, const QString& text);
[[nodiscard]] int TextWidth(const QFont& font, const QString& text);

// The width of the widest and the height of the tallest of `texts` in
// `font`, in pixels.
[[nodiscard]] QSize LargestText(const QFont& font, const QStringList& texts);

// The width a push button needs so that `text` is drawn whole: the text and
// the style's margins and frame.
[[nodiscard]] int ButtonWidthFor(const QPushButton& button, const QString& text);

// `rect`, widened to `width` by moving its left edge when it is narrower.
[[nodiscard]] QRect WidenedLeftwards(const QRect& rect, int width);

// `rect`, grown to hold `size`: leftwards, like WidenedLeftwards, and
// downwards.
[[nodiscard]] QRect GrownToHold(const QRect& rect, const QSize& size);

}  // namespace quillscan::gui

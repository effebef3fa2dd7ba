// How a text from outside (a device's, or a kernel interface name) is shown
// where a control character would act rather than show: on a terminal, and
// in the window's tooltips.
#pragma once

#include <QString>

namespace quillscan {

// `text` with every control character (C0, DEL, C1) written as a visible
// escape \xNN, every character that overrides the direction of text (U+202A
// to U+202E, U+2066 to U+2069) as \uNNNN, and every backslash doubled, so
// that no text of a reply can move the cursor or change the terminal, show
// itself or what follows it in another order, nor pass itself off as an
// escape.
[[nodiscard]] QString TerminalSafe(const QString& text);

// TerminalSafe line by line: a message's own line ends stay line ends, every
// other character is shown as TerminalSafe shows it.
[[nodiscard]] QString TerminalSafeLines(const QString& text);

}  // namespace quillscan

#include "common/terminal_safe.h"

#include <QStringList>

namespace quillscan {

namespace {

// The embeddings, overrides and isolates of the bidirectional algorithm,
// with their closing marks: each reorders the text after it on the line.
bool OverridesDirection(char16_t unit) {
    return (unit >= 0x202a && unit <= 0x202e) || (unit >= 0x2066 && unit <= 0x2069);
}

}  // namespace

QString TerminalSafe(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == u'\\') {
            safe += QStringLiteral("\\\\");
        } else if (character.category() == QChar::Other_Control) {
            // C0, DEL and C1: all of them below 0x100.
            safe += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        } else if (OverridesDirection(unit)) {
            safe += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        } else {
            safe += character;
        }
    }
    return safe;
}

QString TerminalSafeLines(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        line = TerminalSafe(line);
    }
    return lines.join(u'\n');
}

}  // namespace quillscan

#include "gui/program_icon.h"

#include <QString>

// The resources live in a static library, whose initialiser the linker
// would drop unless something refers to it.
static void InitResources() {
    Q_INIT_RESOURCE(quillscan);
}

namespace quillscan::gui {

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    for (const int size : {48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/quillscan-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace quillscan::gui

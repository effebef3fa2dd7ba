// The program's icon at each size it is drawn in, from the resources built
// into the program.
#pragma once

#include <QIcon>

namespace quillscan::gui {

[[nodiscard]] QIcon ProgramIcon();

}  // namespace quillscan::gui

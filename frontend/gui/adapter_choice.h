// The window's adapter choice: "All adapters" or one adapter to pin the
// scans to. The list is read from the kernel each time it opens; adapters
// that are down or have no cable are listed but cannot be picked. The choice
// is kept in the settings file; QUILLSCAN_INTERFACE, when set, overrides it.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quillscan/adapters.h"
#include "quillscan/capture_link.h"

namespace quillscan::gui {

// Where the choice reads the machine's adapters; tests put in a fixed list.
using AdapterSource = std::function<std::optional<std::vector<Adapter>>()>;

inline constexpr char kAllAdaptersText[] = QT_TRANSLATE_NOOP("AdapterChoice", "All adapters");
// The settings file's key of the chosen adapter's name; absent or empty for
// every usable adapter.
inline constexpr char kAdapterSettingKey[] = "scan/adapter";

// The adapters the choice offers, in the kernel's order: those that the
// scan's rule would use if they were up and had a carrier. Loopback, other
// link layers, bridge and bond ports (their bridge or bond is offered) and
// virtual adapters without an IPv4 address (container plumbing) are left
// out, as a scan of every adapter leaves them out.
[[nodiscard]] std::vector<Adapter> OfferedAdapters(std::span<const Adapter> adapters);

// "eth0 — 192.168.1.10/24", "eth0 — 192.168.1.10/24 (+1)" with more
// networks, "eth0 — no IPv4"; an adapter that cannot be picked says why:
// "eth0 — no IPv4 (down)".
[[nodiscard]] QString AdapterItemText(const Adapter& adapter);

// The adapter's networks, one a line, and its state; for the item's tooltip.
[[nodiscard]] QString AdapterItemToolTip(const Adapter& adapter);

// "eth1: capturing is not permitted" (AdapterProblemText), one line per
// adapter, under a heading; empty when no adapter failed.
[[nodiscard]] QString AdapterFailuresText(std::span<const AdapterStartFailure> failures);

// The remembered choice: an adapter's name, or empty for all of them.
[[nodiscard]] QString LoadAdapterChoice(const QString& settingsFile);
// False when the settings file could not be written.
bool SaveAdapterChoice(const QString& settingsFile, const QString& name);

// A combo box that asks for its items to be read again just before its list
// opens.
class AdapterComboBox final : public QComboBox {
  public:
    using QComboBox::QComboBox;

    void setBeforeOpening(std::function<void()> reload) { beforeOpening_ = std::move(reload); }
    void showPopup() override;

  private:
    std::function<void()> beforeOpening_;
};

}  // namespace quillscan::gui

/*
 * Turns the machine's adapters into what the window's choice shows: which are offered, the text
 * and tooltip of each, and a summary of those that failed to start. The offer ignores the link
 * state, while the texts judge the adapter as it really is, so one that is down is listed along
 * with the reason. The chosen name is loaded and saved under one settings key, and the combo box
 * runs its reload callback before the list opens.
 */
#include "gui/adapter_choice.h"

#include <QCoreApplication>
#include <QStringList>

#include <utility>

#include "common/start_failure.h"
#include "gui/window_settings.h"

namespace quillscan::gui {

namespace {

QString NameOf(const Adapter& adapter) {
    return AdapterNameText(adapter.name);
}

// A string_view need not end in a null, so its size is passed along.
QString TextOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::vector<Adapter> OfferedAdapters(std::span<const Adapter> adapters) {
    std::vector<Adapter> offered;
    for (const Adapter& adapter : adapters) {
        // The rule without its first two steps, the state of the link.
        Adapter linked = adapter;
        linked.up = true;
        linked.running = true;
        if (IsUsable(linked)) {
            // The original goes in, not the altered copy: the item's text and tooltip must still
            // see the real link state.
            offered.push_back(adapter);
        }
    }
    return offered;
}

QString AdapterItemText(const Adapter& adapter) {
    QString text = NameOf(adapter) + QStringLiteral(" — ");
    if (adapter.networks.empty()) {
        text += QCoreApplication::translate("AdapterChoice", "no IPv4");
    } else {
        text += QString::fromStdString(NetworkText(adapter.networks.front()));
        if (adapter.networks.size() > 1) {
            // The first network is already in the text, so three networks give "(+2)".
            text += QStringLiteral(" (+%1)").arg(adapter.networks.size() - 1);
        }
    }
    const AdapterVerdict verdict = JudgeAdapter(adapter);
    if (verdict != AdapterVerdict::Usable) {
        text += QStringLiteral(" (%1)").arg(TextOf(VerdictText(verdict)));
    }
    return text;
}

QString AdapterItemToolTip(const Adapter& adapter) {
    // Unlike the item's text, the tooltip states the verdict for a usable adapter too.
    QStringList lines{NameOf(adapter) + QStringLiteral(": ") +
                      TextOf(VerdictText(JudgeAdapter(adapter)))};
    if (adapter.networks.empty()) {
        lines << QCoreApplication::translate("AdapterChoice", "no IPv4 network");
    }
    for (const Ipv4Network& network : adapter.networks) {
        lines << QString::fromStdString(NetworkText(network));
    }
    return lines.join(QLatin1Char('\n'));
}

QString AdapterFailuresText(std::span<const AdapterStartFailure> failures) {
    // Without this return the heading would stand alone.
    if (failures.empty()) {
        return {};
    }
    QStringList lines{QCoreApplication::translate("AdapterChoice", "Adapters that failed:")};
    for (const AdapterStartFailure& failure : failures) {
        lines << AdapterNameText(failure.name) + QStringLiteral(": ") +
                     AdapterProblemText(failure.problem);
    }
    return lines.join(QLatin1Char('\n'));
}

QString LoadAdapterChoice(const QString& settingsFile) {
    return LoadTextSetting(settingsFile, kAdapterSettingKey);
}

bool SaveAdapterChoice(const QString& settingsFile, const QString& name) {
    return SaveTextSetting(settingsFile, kAdapterSettingKey, name);
}

void AdapterComboBox::showPopup() {
    // Calling an empty std::function would throw std::bad_function_call.
    if (beforeOpening_) {
        beforeOpening_();
    }
    QComboBox::showPopup();
}

}  // namespace quillscan::gui

// The main window: the device list, the adapter choice, "Refresh" and the
// status label. It starts a scan when it opens, one more at each press of
// "Refresh" and one when another adapter is chosen while no scan runs, and
// it is the view that the scan writes into: the scan's requests come from
// its own thread and are carried out here, on the window thread.
#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <memory>

#include "common/scan_job.h"
#include "gui/adapter_choice.h"
#include "gui/device_list_model.h"
#include "gui/scan_job_runner.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

namespace quillscan {
class KeyStore;
}

namespace quillscan::gui {

class Prompter;

inline constexpr char kWindowContext[] = "CQuillscanDlg";
inline constexpr char kThreadFailedText[] = QT_TRANSLATE_NOOP("CQuillscanDlg", "error happend");
inline constexpr char kAboutCommandText[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "关于 Quillscan(&A)...");
inline constexpr char kSaveListCommandText[] = QT_TRANSLATE_NOOP("CQuillscanDlg", "Save list as…");

// How the window runs its scans; tests shorten the period, put in a fake
// clock, a thread start that fails or a fixed list of adapters.
struct ScanSettings {
    ScanClock clock = ScanClock::System();
    std::chrono::seconds period = kListeningPeriod;
    ScanJobRunner::ThreadStarter startThread;  // empty: a std::jthread
    AdapterSource adapters;                    // empty: ReadAdapters
};

class CQuillscanDlg final : public QDialog {
  public:
    // Builds the window and starts the first scan, on the adapter chosen
    // last time (kept in the key store's settings file) unless
    // QUILLSCAN_INTERFACE pins one; when its thread cannot be started, says
    // "error happend" before the window shows.
    CQuillscanDlg(DiscoverySession& session, Prompter& prompter, const KeyStore& keys,
                  ScanSettings settings = {});
    // Stops and waits for a running scan.
    ~CQuillscanDlg() override;
    CQuillscanDlg(const CQuillscanDlg&) = delete;
    CQuillscanDlg& operator=(const CQuillscanDlg&) = delete;

    [[nodiscard]] QTableView* deviceList() const { return list_; }
    [[nodiscard]] QComboBox* adapterChoice() const { return choice_; }
    [[nodiscard]] QPushButton* refreshButton() const { return refresh_; }
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    [[nodiscard]] const DeviceListModel& devices() const { return model_; }
    [[nodiscard]] bool scanRunning() const { return runner_.running(); }

    // The context menu's commands, in menu order.
    [[nodiscard]] QAction* aboutAction() const { return about_; }
    [[nodiscard]] QAction* copyAction() const { return copy_; }
    [[nodiscard]] QAction* saveListAction() const { return saveList_; }
    [[nodiscard]] QAction* discoveryKeyAction() const { return discoveryKey_; }
    [[nodiscard]] std::unique_ptr<QMenu> MakeContextMenu();

    // The selected rows as plain text: one line per row in list order, the
    // columns of a saved list (NOTE last) separated by tabs.
    [[nodiscard]] QString SelectedRowsText() const;

    // Closing the window in any way (Enter, Escape, the close box) asks the
    // running scan to stop and waits for it.
    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    friend class WindowScanView;

    void BuildControls();
    void BuildCommands();
    ScanJobRunner::StartResult StartScan();
    // The scan's request. While a scan runs the button is disabled; when it
    // ends, a focus that the disabling took from the button goes back to it.
    void SetRefreshEnabled(bool enabled);
    void OnRefreshClicked();
    // Reads the adapters again and lists them, keeping the choice.
    void ReloadAdapters();
    void FitAdapterChoice();
    void OnAdapterChosen(int index);
    // Shows `text` in the status label, which grows to hold it.
    void ShowStatus(const QString& text);
    // The scan's adapters that failed to start, for the status's tooltip.
    void ShowAdapterFailures(const QString& text);

    void OnAbout();
    void OnCopy();
    void OnSaveList();
    void OnDiscoveryKey();

    // Whether the scan's requests may still change the window.
    [[nodiscard]] bool acceptsRequests() const { return !closing_; }

    DiscoverySession& session_;
    Prompter& prompter_;
    const KeyStore& keys_;
    ScanClock clock_;
    std::chrono::seconds period_;
    bool closing_ = false;
    // Where the focus went when disabling "Refresh" took it from the button.
    QPointer<QWidget> focusTakenTo_;
    // Where the save dialog starts: the folder and file type of the last
    // list saved.
    QString saveFolder_;
    QString saveFilter_;
    AdapterSource adapterSource_;
    // The adapter the scans are pinned to; empty for all of them.
    QString chosenAdapter_;
    // The adapters the session is pinned to (QUILLSCAN_INTERFACE), shown
    // instead of the choice; empty when the choice is free.
    QString pinnedAdapter_;
    // Where the choice's right edge and height come from, in pixels; it
    // grows leftwards to hold its longest item.
    QRect choiceTemplate_;
    // The status label's place in the template, in pixels, and the room it
    // takes for every text but a total with unreadable replies: it grows
    // leftwards, and only as far as the text it shows needs.
    QRect statusTemplate_;
    QSize statusRoom_;

    DeviceListModel model_;
    // Children of the window, which owns and deletes them.
    QTableView* list_ = nullptr;
    AdapterComboBox* choice_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* about_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* saveList_ = nullptr;
    QAction* discoveryKey_ = nullptr;

    // Last, so that it is destroyed first: a scan still running uses the
    // members above until it has been joined.
    ScanJobRunner runner_;
};

}  // namespace quillscan::gui

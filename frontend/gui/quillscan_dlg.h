// The main window: the filter field, the device list, the adapter choice,
// "Refresh" and the status label. It starts a scan when it opens, one more
// at each press of "Refresh" (or F5, Ctrl+R) and one when another adapter is
// chosen while no scan runs, and it is the view that the scan writes into:
// the scan's requests come from its own thread and are carried out here, on
// the window thread. The window can be resized from its template's size up;
// the list takes the room, the other controls keep to its edges.
#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "common/inventory.h"
#include "common/scan_job.h"
#include "gui/adapter_choice.h"
#include "gui/device_list_model.h"
#include "gui/open_device.h"
#include "gui/scan_job_runner.h"

namespace quillscan {
class CaptureRecording;
}

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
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
inline constexpr char kCompareCommandText[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "Compare with list…");
inline constexpr char kStopComparingCommandText[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "Stop comparing");
inline constexpr char kSaveCaptureCommandText[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "Save capture…");
inline constexpr char kOpenCaptureCommandText[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "Open capture…");
// The counts of a comparison, after the scan's status.
inline constexpr char kCountsFormat[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "%1 present, %2 changed, %3 missing, %4 new");
// The status of a list read from a recording, until the next scan.
inline constexpr char kFromCaptureFormat[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "From capture: %1 devices");
inline constexpr char kFilterName[] = QT_TRANSLATE_NOOP("CQuillscanDlg", "Filter devices");
inline constexpr char kDeviceListName[] = QT_TRANSLATE_NOOP("CQuillscanDlg", "Devices");
// The status while a filter hides rows: the rows shown, of all of them; during
// the countdown after the scan's own text.
inline constexpr char kShownFormat[] = QT_TRANSLATE_NOOP("CQuillscanDlg", "Shown: %1 of %2");
inline constexpr char kCountdownShownFormat[] =
    QT_TRANSLATE_NOOP("CQuillscanDlg", "%1  Shown: %2 of %3");

// Opens a web page in the desktop's browser; tests record the address.
using UrlOpener = std::function<bool(const QUrl&)>;

// How the window runs its scans; tests shorten the period, put in a fake
// clock, a thread start that fails or a fixed list of adapters.
struct ScanSettings {
    ScanClock clock = ScanClock::System();
    std::chrono::seconds period = kListeningPeriod;
    ScanJobRunner::ThreadStarter startThread;  // empty: a std::jthread
    AdapterSource adapters;                    // empty: ReadAdapters
    UrlOpener openUrl;                         // empty: QDesktopServices::openUrl
    // Keeps the frames of the scan that ran last, for "Save capture…";
    // null when the session records nothing.
    std::shared_ptr<CaptureRecording> recording;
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

    [[nodiscard]] QLineEdit* filterField() const { return filter_; }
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
    [[nodiscard]] QAction* compareAction() const { return compare_; }
    [[nodiscard]] QAction* stopComparingAction() const { return stopComparing_; }
    [[nodiscard]] QAction* saveCaptureAction() const { return saveCapture_; }
    [[nodiscard]] QAction* openCaptureAction() const { return openCapture_; }
    // Whether the list is compared with an inventory, and its file.
    [[nodiscard]] bool comparing() const { return inventory_.has_value(); }
    [[nodiscard]] const QString& inventoryPath() const { return inventoryPath_; }
    [[nodiscard]] QAction* discoveryKeyAction() const { return discoveryKey_; }
    [[nodiscard]] QAction* openPageAction() const { return openPage_; }
    [[nodiscard]] QAction* openSecurePageAction() const { return openSecurePage_; }
    // Commands of the window that the menu does not list: F5 and Ctrl+R
    // scan again, Ctrl+F goes to the filter field.
    [[nodiscard]] QAction* refreshAction() const { return refreshAction_; }
    [[nodiscard]] QAction* findAction() const { return find_; }
    // The menu for the list's current row.
    [[nodiscard]] std::unique_ptr<QMenu> MakeContextMenu();

    // The selected rows as plain text: one line per row in list order, the
    // columns of a saved list (NOTE last) separated by tabs.
    [[nodiscard]] QString SelectedRowsText() const;

    // Closing the window in any way (Escape, the close box) asks the running
    // scan to stop and waits for it, and keeps the window's size, its
    // columns' widths and the list's order in the settings file.
    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class WindowScanView;

    void BuildControls();
    void BuildCommands();
    // Puts every control in its place for the window's size: the template's
    // places, the list grown by the room past the template's size, the
    // controls at its right and bottom edges moved with them.
    void PlaceControls();
    [[nodiscard]] QSize ExtraRoom() const;
    void RestoreLayout();
    void SaveLayout() const;
    // A click on the heading of `section`: its order, then the reverse, then
    // the order of arrival.
    void OnHeadingClicked(int section);
    void ApplySortOrder(SortOrder order);
    void OnFilterEdited(const QString& text);
    // Keeps the current row in view across a change of the list, when it
    // was in view before.
    void NoteCurrentRowPlace();
    void KeepCurrentRowInView();
    // Opens the web page of shown row `row`, if its IP is an address.
    void OpenDevicePage(int row, WebScheme scheme);
    void OpenCurrentDevicePage(WebScheme scheme);
    // NOTE takes the room the other columns leave in the list, and never
    // less than its own width (the template's, or the one the user gave it).
    void FitNoteColumn();
    void OnSectionResized(int section, int newSize);
    ScanJobRunner::StartResult StartScan();
    // The scan's request. While a scan runs the button is disabled; when it
    // ends, a focus that the disabling took from the button goes back to it.
    void SetRefreshEnabled(bool enabled);
    void OnRefreshClicked();
    // Reads the adapters again and lists them, keeping the choice.
    void ReloadAdapters();
    void FitAdapterChoice();
    void OnAdapterChosen(int index);
    // Shows the scan's `text` in the status label, which grows to hold it,
    // with the count of the shown rows while a filter hides some.
    void ShowStatus(const QString& text);
    void UpdateStatus();
    // The scan's adapters that failed to start, for the status's tooltip.
    void ShowAdapterFailures(const QString& text);

    void OnAbout();
    void OnCopy();
    void OnSaveList();
    void OnDiscoveryKey();
    void OnCompare();
    void OnStopComparing();
    void OnSaveCapture();
    void OnOpenCapture();
    // Loads the inventory at `path` in place of the one compared with;
    // nullopt when it loaded, else why not (and nothing changed).
    std::optional<QString> LoadInventoryFile(const QString& path);
    // Compares the list's replies with the inventory and lists the missing
    // devices after them; with no inventory, ends the comparison. While a
    // scan runs it waits for its end.
    void ApplyComparison();
    // The status's tooltip: the adapters that failed, then a remembered
    // inventory that did not load.
    void UpdateStatusToolTip();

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
    UrlOpener openUrl_;
    // The window's template size in pixels: its smallest size.
    QSize templateSize_;
    QRect listTemplate_;
    QRect refreshTemplate_;
    // The inventory compared with, its file, and the missing devices listed
    // at the end of the rows in arrival order.
    std::optional<Inventory> inventory_;
    QString inventoryPath_;
    std::size_t missingRows_ = 0;
    std::optional<InventoryCounts> counts_;
    // Why the remembered inventory did not load at start; empty when it did.
    QString inventoryProblem_;
    QString adapterFailures_;
    QString inventoryFolder_;
    QString captureFolder_;
    std::shared_ptr<CaptureRecording> recording_;
    // The scan's last status text, shown alone while no filter hides rows.
    QString scanStatus_;
    // Whether the current row was in view before the list changed.
    bool currentWasInView_ = false;
    int noteWidth_ = 0;
    bool fittingNote_ = false;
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
    QLineEdit* filter_ = nullptr;
    QTableView* list_ = nullptr;
    AdapterComboBox* choice_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* about_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* saveList_ = nullptr;
    QAction* discoveryKey_ = nullptr;
    QAction* compare_ = nullptr;
    QAction* stopComparing_ = nullptr;
    QAction* saveCapture_ = nullptr;
    QAction* openCapture_ = nullptr;
    QAction* openPage_ = nullptr;
    QAction* openSecurePage_ = nullptr;
    QAction* refreshAction_ = nullptr;
    QAction* find_ = nullptr;

    // Last, so that it is destroyed first: a scan still running uses the
    // members above until it has been joined.
    ScanJobRunner runner_;
};

}  // namespace quillscan::gui

#include "gui/quillscan_dlg.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableView>
#include <QtGlobal>

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/capture_devices.h"
#include "common/device_writer.h"
#include "common/inventory.h"
#include "common/key_store.h"
#include "common/start_failure.h"
#include "common/terminal_safe.h"
#include "gui/about_dlg.h"
#include "gui/blocking_call.h"
#include "gui/dialog_units.h"
#include "gui/discovery_key_dlg.h"
#include "gui/list_file.h"
#include "gui/program_icon.h"
#include "gui/prompter.h"
#include "gui/window_settings.h"
#include "quillscan/capture_recording.h"

namespace quillscan::gui {

namespace {

// The main window's template, in dialog units.
constexpr QSize kWindowSize{428, 274};
constexpr QRect kListRect{19, 18, 389, 225};
constexpr QRect kRefreshRect{381, 244, 28, 22};
constexpr QRect kStatusRect{342, 4, 55, 8};
// The adapter choice, in the free space left of "Refresh", centred on it.
constexpr QRect kAdapterChoiceRect{277, 249, 100, 12};
constexpr int kChoiceGap = 4;
// The filter field: in the band above the list, from the list's left edge
// to this gap before the status label.
constexpr int kFilterGap = 4;

constexpr int kColumnWidth = 120;

// The longest texts the status label shows: the countdown at its start, a
// total as large as the device table can grow and a start that failed.
QStringList StatusSamples() {
    const auto formatted = [](const char* format, auto... values) {
        return QString::asprintf(ScanJobText(format).toUtf8().constData(), values...);
    };
    return {QCoreApplication::translate("CQuillscanDlg", "Static"), ScanJobText(kLoadingText),
            formatted(kCountdownFormat, static_cast<int>(kListeningPeriod.count())),
            formatted(kTotalFormat, 1'000'000), ScanJobText(kNotStartedText)};
}

// The heading's section that shows `column`; -1 for the order of arrival,
// which no heading shows.
int SectionOf(SortColumn column) {
    for (int section = 0; section < DeviceListModel::kColumnCount; ++section) {
        if (SortColumnAt(section) == column) {
            return section;
        }
    }
    return -1;
}

QString WindowText(const char* text) {
    return QCoreApplication::translate(kWindowContext, text);
}

// Runs `work`, which may take a moment, under the wait cursor. It returns
// the reason it failed, if it did; running out of memory is one.
template <typename Work>
std::optional<QString> WithWaitCursor(Work work) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return QCoreApplication::translate("CQuillscanDlg", "Not enough memory");
    }
}

}  // namespace

// The scan's side of the window: each request is posted to the window
// thread and waited for, unless the scan is stopping. The work carries
// copies of its arguments, so it is safe to run after the scan stopped
// waiting; it does nothing once the window is closing. No request throws:
// when memory runs out, the request is dropped.
class WindowScanView final : public ScanView {
  public:
    WindowScanView(CQuillscanDlg& window, std::stop_token stop)
        : window_(&window), stop_(std::move(stop)) {}

    void SetStatusText(const QString& text) override {
        Request([text](CQuillscanDlg& window) { window.ShowStatus(text); });
    }
    void SetRefreshEnabled(bool enabled) override {
        Request([enabled](CQuillscanDlg& window) { window.SetRefreshEnabled(enabled); });
    }
    void DeleteAllRows() override {
        // The rows' texts come back to be freed here, on the scan's thread:
        // freeing a list of tens of thousands of rows would hold up the
        // window.
        CQuillscanDlg* window = window_;
        const auto taken = CallAndWait(window, stop_, [window] {
            return window->acceptsRequests() ? window->model_.TakeAllRows()
                                             : std::vector<DeviceRow>();
        });
    }
    void ShowStartFailure(const QString& message, const QString& cause) override {
        Request([message, cause](CQuillscanDlg& window) {
            window.prompter_.Warn(&window, message, cause);
        });
    }
    std::size_t AddRows(std::vector<DeviceRow> rows) override {
        // Moved to the window thread, which only moves them into the list.
        CQuillscanDlg* window = window_;
        return CallAndWait(window, stop_,
                           [window, rows = std::move(rows)]() mutable -> std::size_t {
                               const std::size_t count = rows.size();
                               return window->acceptsRequests() &&
                                              window->model_.AddRows(std::move(rows))
                                          ? count
                                          : 0;
                           })
            .value_or(0);
    }
    // Read here, on the scan's thread, which started the session; the
    // window only gets the text.
    void OnStarted(const StartOutcome& start) override {
        QString text;
        try {
            text = AdapterFailuresText(start.leftOut);
        } catch (const std::bad_alloc&) {
            return;
        }
        if (!text.isEmpty()) {
            Request([text](CQuillscanDlg& window) { window.ShowAdapterFailures(text); });
        }
    }

  private:
    template <typename Change>
    void Request(Change change) {
        CQuillscanDlg* window = window_;
        CallAndWait(window, stop_, [window, change = std::move(change)]() mutable {
            if (window->acceptsRequests()) {
                change(*window);
            }
        });
    }

    CQuillscanDlg* window_;
    std::stop_token stop_;
};

CQuillscanDlg::CQuillscanDlg(DiscoverySession& session, Prompter& prompter, const KeyStore& keys,
                             ScanSettings settings)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint),
      session_(session),
      prompter_(prompter),
      keys_(keys),
      clock_(std::move(settings.clock)),
      period_(settings.period),
      adapterSource_(settings.adapters ? std::move(settings.adapters)
                                       : AdapterSource(ReadAdapters)),
      openUrl_(settings.openUrl ? std::move(settings.openUrl) : UrlOpener([](const QUrl& url) {
          return QDesktopServices::openUrl(url);
      })),
      recording_(std::move(settings.recording)),
      runner_(settings.startThread ? ScanJobRunner(std::move(settings.startThread))
                                   : ScanJobRunner()) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillscan"));
    setWindowIcon(ProgramIcon());
    setFont(MainWindowFont());
    if (const std::vector<std::string> pinned = session_.PinnedInterfaces(); !pinned.empty()) {
        QStringList names;
        for (const std::string& name : pinned) {
            names << AdapterNameText(name);
        }
        pinnedAdapter_ = names.join(QLatin1Char(' '));
    } else {
        chosenAdapter_ = LoadAdapterChoice(keys_.settingsFile());
        if (!chosenAdapter_.isEmpty()) {
            session_.ChooseInterfaces({chosenAdapter_.toLocal8Bit().toStdString()});
        }
    }
    BuildControls();
    BuildCommands();
    RestoreLayout();
    // The inventory compared with last time, if it still loads; if not, the
    // status's tooltip says so and it stays remembered.
    if (const QString remembered = LoadInventoryPath(keys_.settingsFile()); !remembered.isEmpty()) {
        if (const std::optional<QString> problem = LoadInventoryFile(remembered)) {
            inventoryProblem_ =
                QCoreApplication::translate("CQuillscanDlg",
                                            "The list to compare with, %1, did not load: %2")
                    .arg(TerminalSafe(QDir::toNativeSeparators(remembered)), *problem);
        }
    }

    if (StartScan() == ScanJobRunner::StartResult::ThreadFailed) {
        prompter_.Warn(this, QCoreApplication::translate(kWindowContext, kThreadFailedText), {});
    }
}

CQuillscanDlg::~CQuillscanDlg() {
    closing_ = true;
    runner_.RequestStop();
    runner_.Join();
}

void CQuillscanDlg::BuildControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    templateSize_ = ToPixels(units, kWindowSize);
    resize(templateSize_);
    setMinimumSize(templateSize_);
    setSizeGripEnabled(false);

    // Placed by PlaceControls rather than a layout, so that at the
    // template's size each control is exactly where the template has it.
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filterField"));
    filter_->setPlaceholderText(WindowText(kFilterName));
    filter_->setAccessibleName(WindowText(kFilterName));
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, this, &CQuillscanDlg::OnFilterEdited);

    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("deviceList"));
    list_->setAccessibleName(WindowText(kDeviceListName));
    listTemplate_ = ToPixels(units, kListRect);
    list_->setGeometry(listTemplate_);
    list_->setModel(&model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setShowGrid(true);
    // The heading's clicks choose the model's order (OnHeadingClicked); the
    // view itself does not sort.
    list_->setSortingEnabled(false);
    list_->setWordWrap(false);
    list_->setCornerButtonEnabled(false);
    // Tab leaves the list for the adapter choice instead of walking its
    // cells.
    list_->setTabKeyNavigation(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Tall enough for a line of device text in any script the fonts cover.
    const QFontMetrics metrics(list_->font());
    const int lineHeight =
        std::max(metrics.height(), metrics.boundingRect(QStringLiteral("Ag设备")).height());
    list_->verticalHeader()->setDefaultSectionSize(lineHeight + 4);
    QHeaderView* header = list_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    header->setDefaultSectionSize(kColumnWidth);
    for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
        header->resizeSection(column, kColumnWidth);
    }
    noteWidth_ = kColumnWidth;
    connect(
        header, &QHeaderView::sectionResized, this,
        [this](int section, int /*oldSize*/, int newSize) { OnSectionResized(section, newSize); });
    // The list's room changes with the window and with its scroll bar;
    // what is typed in it goes to the filter field.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this, &CQuillscanDlg::OnHeadingClicked);
    // The second click of two quick ones comes as a double click, which
    // QHeaderView does not count as a click: it reverses the order too.
    connect(header, &QHeaderView::sectionDoubleClicked, this, &CQuillscanDlg::OnHeadingClicked);
    // The current row stays in view as rows arrive or the order changes.
    connect(&model_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &CQuillscanDlg::NoteCurrentRowPlace);
    connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &CQuillscanDlg::NoteCurrentRowPlace);
    connect(&model_, &QAbstractItemModel::layoutChanged, this,
            &CQuillscanDlg::KeepCurrentRowInView);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &CQuillscanDlg::KeepCurrentRowInView);
    // The count of shown rows follows every change of the list.
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(&model_, signal, this, &CQuillscanDlg::UpdateStatus);
    }
    connect(&model_, &QAbstractItemModel::modelReset, this, &CQuillscanDlg::UpdateStatus);
    connect(&model_, &QAbstractItemModel::layoutChanged, this, &CQuillscanDlg::UpdateStatus);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        OpenDevicePage(index.row(), WebScheme::FromTemplate);
    });

    refresh_ = new QPushButton(QCoreApplication::translate("CQuillscanDlg", "Refresh"), this);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    // Where the template's button is too narrow for the text in this font,
    // it grows to the left, away from the window's edge.
    refreshTemplate_ = WidenedLeftwards(ToPixels(units, kRefreshRect),
                                        ButtonWidthFor(*refresh_, refresh_->text()));
    refresh_->setGeometry(refreshTemplate_);
    connect(refresh_, &QPushButton::clicked, this, &CQuillscanDlg::OnRefreshClicked);

    choice_ = new AdapterComboBox(this);
    choice_->setObjectName(QStringLiteral("adapterChoice"));
    choice_->setAccessibleName(QCoreApplication::translate("CQuillscanDlg", "Adapters to scan"));
    choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Its right edge keeps a gap to "Refresh" however wide that grew; it is
    // as tall as its style needs, centred on the button.
    QRect choiceRect = ToPixels(units, kAdapterChoiceRect);
    choiceRect.moveRight(refreshTemplate_.left() - ToPixels(units, QSize(kChoiceGap, 0)).width());
    const int choiceHeight = std::max(choiceRect.height(), choice_->sizeHint().height());
    choiceRect.setTop(refreshTemplate_.center().y() - choiceHeight / 2);
    choiceRect.setHeight(choiceHeight);
    choiceTemplate_ = choiceRect;
    if (pinnedAdapter_.isEmpty()) {
        ReloadAdapters();
        choice_->setBeforeOpening([this] { ReloadAdapters(); });
        connect(choice_, &QComboBox::activated, this, &CQuillscanDlg::OnAdapterChosen);
    } else {
        // The session's pin (QUILLSCAN_INTERFACE) overrides any choice; the
        // window shows it.
        choice_->addItem(pinnedAdapter_, pinnedAdapter_);
        choice_->setEnabled(false);
        choice_->setToolTip(
            QCoreApplication::translate("CQuillscanDlg", "Pinned by QUILLSCAN_INTERFACE=%1")
                .arg(TerminalSafe(pinnedAdapter_)));
        FitAdapterChoice();
    }

    status_ = new QLabel(QCoreApplication::translate("CQuillscanDlg", "Static"), this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Grown to the left like "Refresh", so that the countdown fits.
    statusTemplate_ = ToPixels(units, kStatusRect);
    statusRoom_ = LargestText(font(), StatusSamples());
    scanStatus_ = status_->text();

    setTabOrder(filter_, list_);
    setTabOrder(list_, choice_);
    setTabOrder(choice_, refresh_);
    PlaceControls();
    list_->setFocus();
}

QSize CQuillscanDlg::ExtraRoom() const {
    return (size() - templateSize_).expandedTo(QSize(0, 0));
}

void CQuillscanDlg::PlaceControls() {
    if (list_ == nullptr || status_ == nullptr) {
        return;  // still being built
    }
    const QSize extra = ExtraRoom();
    list_->setGeometry(listTemplate_.adjusted(0, 0, extra.width(), extra.height()));
    refresh_->setGeometry(refreshTemplate_.translated(extra.width(), extra.height()));
    FitAdapterChoice();
    const QRect status = GrownToHold(statusTemplate_.translated(extra.width(), 0),
                                     statusRoom_.expandedTo(TextSize(font(), status_->text())));
    status_->setGeometry(status);
    // The field fills the band above the list up to the status label, as
    // tall as its style needs and centred on the label's template line,
    // never reaching into the list.
    const DialogBaseUnits units = BaseUnitsOf(font());
    const int gap = ToPixels(units, QSize(kFilterGap, 0)).width();
    const int listTop = list_->geometry().top();
    const int height = std::min(filter_->sizeHint().height(), listTop - 2);
    const int top = std::clamp(statusTemplate_.center().y() - height / 2, 0, listTop - 1 - height);
    const int left = list_->geometry().left();
    filter_->setGeometry(left, top, std::max(0, status.left() - gap - left), height);
}

void CQuillscanDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

bool CQuillscanDlg::eventFilter(QObject* watched, QEvent* event) {
    if (list_ == nullptr) {
        return QDialog::eventFilter(watched, event);
    }
    if (watched == list_->viewport() && event->type() == QEvent::Resize) {
        FitNoteColumn();
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        // Text typed in the list goes to the filter field, which matches it
        // in every column, rather than to a jump to the row whose first
        // column starts with it.
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        const bool typing =
            (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
        if (typing && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace()) {
            filter_->setFocus(Qt::OtherFocusReason);
            filter_->insert(text);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CQuillscanDlg::FitNoteColumn() {
    QHeaderView* header = list_->horizontalHeader();
    int others = 0;
    for (int column = 0; column < DeviceListModel::kNoteColumn; ++column) {
        others += header->sectionSize(column);
    }
    const int width = std::max(noteWidth_, list_->viewport()->width() - others);
    if (header->sectionSize(DeviceListModel::kNoteColumn) == width) {
        return;
    }
    fittingNote_ = true;
    header->resizeSection(DeviceListModel::kNoteColumn, width);
    fittingNote_ = false;
}

void CQuillscanDlg::OnSectionResized(int section, int newSize) {
    if (fittingNote_) {
        return;
    }
    if (section == DeviceListModel::kNoteColumn) {
        // The user's own width for NOTE is its least from now on.
        noteWidth_ = newSize;
        return;
    }
    FitNoteColumn();
}

void CQuillscanDlg::RestoreLayout() {
    const QString file = keys_.settingsFile();
    const WindowLayout layout = LoadWindowLayout(file, DeviceListModel::kColumnCount);
    QHeaderView* header = list_->horizontalHeader();
    for (std::size_t column = 0; column < layout.columnWidths.size(); ++column) {
        header->resizeSection(static_cast<int>(column), layout.columnWidths[column]);
    }
    FitNoteColumn();
    if (layout.size) {
        // No larger than the screen has room for now (it may be another
        // screen than the one the size was kept on), and no smaller than the
        // template.
        QSize size = *layout.size;
        if (const QScreen* shown = screen(); shown != nullptr) {
            size = size.boundedTo(shown->availableSize());
        }
        resize(size.expandedTo(templateSize_));
    }
    if (layout.maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    ApplySortOrder(LoadSortOrder(file));
}

void CQuillscanDlg::SaveLayout() const {
    WindowLayout layout;
    layout.maximized = isMaximized();
    const QSize normal =
        layout.maximized && normalGeometry().isValid() ? normalGeometry().size() : size();
    layout.size = normal.expandedTo(templateSize_);
    const QHeaderView* header = list_->horizontalHeader();
    for (int column = 0; column < DeviceListModel::kNoteColumn; ++column) {
        layout.columnWidths.push_back(header->sectionSize(column));
    }
    // NOTE's own width, not the room it took.
    layout.columnWidths.push_back(noteWidth_);
    SaveWindowLayout(keys_.settingsFile(), layout);
}

void CQuillscanDlg::OnHeadingClicked(int section) {
    const std::optional<SortColumn> column = SortColumnAt(section);
    if (!column) {
        return;
    }
    SortOrder order = model_.sortOrder();
    if (order.column != *column) {
        order = {*column, false};
    } else if (!order.descending) {
        order.descending = true;
    } else {
        order = {};
    }
    ApplySortOrder(order);
    SaveSortOrder(keys_.settingsFile(), order);
}

void CQuillscanDlg::ApplySortOrder(SortOrder order) {
    NoteCurrentRowPlace();
    model_.SetSortOrder(order);
    // QHeaderView flips its indicator on a click by itself; it shows the
    // model's order instead.
    list_->horizontalHeader()->setSortIndicator(
        SectionOf(order.column), order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    KeepCurrentRowInView();
}

void CQuillscanDlg::OnFilterEdited(const QString& text) {
    NoteCurrentRowPlace();
    model_.SetFilterText(text);
    KeepCurrentRowInView();
    UpdateStatus();
}

void CQuillscanDlg::NoteCurrentRowPlace() {
    const QModelIndex current = list_->currentIndex();
    currentWasInView_ =
        current.isValid() && list_->viewport()->rect().intersects(list_->visualRect(current));
}

void CQuillscanDlg::KeepCurrentRowInView() {
    const QModelIndex current = list_->currentIndex();
    if (currentWasInView_ && current.isValid()) {
        list_->scrollTo(current, QAbstractItemView::EnsureVisible);
    }
}

void CQuillscanDlg::BuildCommands() {
    about_ = new QAction(QCoreApplication::translate(kWindowContext, kAboutCommandText), this);
    about_->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about_, &QAction::triggered, this, &CQuillscanDlg::OnAbout);

    copy_ = new QAction(QCoreApplication::translate("CQuillscanDlg", "Copy"), this);
    copy_->setShortcut(QKeySequence::Copy);
    connect(copy_, &QAction::triggered, this, &CQuillscanDlg::OnCopy);

    saveList_ =
        new QAction(QCoreApplication::translate(kWindowContext, kSaveListCommandText), this);
    saveList_->setShortcut(QKeySequence::Save);
    connect(saveList_, &QAction::triggered, this, &CQuillscanDlg::OnSaveList);

    compare_ = new QAction(WindowText(kCompareCommandText), this);
    compare_->setShortcut(QKeySequence::Open);
    connect(compare_, &QAction::triggered, this, &CQuillscanDlg::OnCompare);
    stopComparing_ = new QAction(WindowText(kStopComparingCommandText), this);
    stopComparing_->setEnabled(false);
    connect(stopComparing_, &QAction::triggered, this, &CQuillscanDlg::OnStopComparing);

    saveCapture_ = new QAction(WindowText(kSaveCaptureCommandText), this);
    saveCapture_->setEnabled(false);
    connect(saveCapture_, &QAction::triggered, this, &CQuillscanDlg::OnSaveCapture);
    openCapture_ = new QAction(WindowText(kOpenCaptureCommandText), this);
    connect(openCapture_, &QAction::triggered, this, &CQuillscanDlg::OnOpenCapture);

    discoveryKey_ =
        new QAction(QCoreApplication::translate("CQuillscanDlg", "Discovery key…"), this);
    connect(discoveryKey_, &QAction::triggered, this, &CQuillscanDlg::OnDiscoveryKey);

    openPage_ = new QAction(QCoreApplication::translate("CQuillscanDlg", "Open web page"), this);
    connect(openPage_, &QAction::triggered, this,
            [this] { OpenCurrentDevicePage(WebScheme::FromTemplate); });
    openSecurePage_ =
        new QAction(QCoreApplication::translate("CQuillscanDlg", "Open web page (https)"), this);
    connect(openSecurePage_, &QAction::triggered, this,
            [this] { OpenCurrentDevicePage(WebScheme::Https); });

    refreshAction_ = new QAction(refresh_->text(), this);
    refreshAction_->setShortcuts(
        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::ControlModifier | Qt::Key_R)});
    connect(refreshAction_, &QAction::triggered, this, &CQuillscanDlg::OnRefreshClicked);

    find_ = new QAction(WindowText(kFilterName), this);
    find_->setShortcut(QKeySequence::Find);
    connect(find_, &QAction::triggered, this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });

    // The shortcuts work wherever the focus is in the window.
    addActions({about_, copy_, saveList_, compare_, discoveryKey_, refreshAction_, find_});
}

std::unique_ptr<QMenu> CQuillscanDlg::MakeContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(about_);
    menu->addSeparator();
    // Commands on the list's rows. A page is offered for a row whose IP is
    // an address.
    const QModelIndex current = list_->currentIndex();
    const bool page = current.isValid() && UrlHostOf(model_.RowTexts(current.row())[0]).has_value();
    openPage_->setEnabled(page);
    openSecurePage_->setEnabled(page);
    menu->addAction(openPage_);
    menu->addAction(openSecurePage_);
    menu->addSeparator();
    menu->addAction(copy_);
    menu->addAction(saveList_);
    menu->addSeparator();
    // Comparing with an inventory; the recording of the last scan.
    menu->addAction(compare_);
    menu->addAction(stopComparing_);
    saveCapture_->setEnabled(recording_ != nullptr && refresh_->isEnabled() &&
                             recording_->Summary().frames > 0);
    openCapture_->setEnabled(refresh_->isEnabled());
    menu->addAction(saveCapture_);
    menu->addAction(openCapture_);
    menu->addSeparator();
    menu->addAction(discoveryKey_);
    return menu;
}

void CQuillscanDlg::contextMenuEvent(QContextMenuEvent* event) {
    MakeContextMenu()->exec(event->globalPos());
}

void CQuillscanDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain && focusWidget() != filter_ &&
        qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
        // Enter on a row opens its page; nowhere does it close the window,
        // which would lose the list.
        if (focusWidget() == list_) {
            OpenCurrentDevicePage(WebScheme::FromTemplate);
        }
        return;
    }
    if (focusWidget() == filter_ && plain && (enter || event->key() == Qt::Key_Down)) {
        // From the field on to the rows it leaves, at the first one.
        list_->setFocus(Qt::OtherFocusReason);
        if (!list_->currentIndex().isValid() && model_.rowCount() > 0) {
            list_->setCurrentIndex(model_.index(0, 0));
        }
        return;
    }
    if (event->key() == Qt::Key_Escape && plain && focusWidget() == filter_) {
        // Escape in the filter field clears it; once it is empty, the next
        // goes on to the list, from where Escape closes the window.
        if (filter_->text().isEmpty()) {
            list_->setFocus(Qt::OtherFocusReason);
        } else {
            filter_->clear();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuillscanDlg::done(int result) {
    // The scan stops waiting on this thread before it is joined.
    closing_ = true;
    runner_.RequestStop();
    SaveLayout();
    QDialog::done(result);
    runner_.Join();
}

ScanJobRunner::StartResult CQuillscanDlg::StartScan() {
    if (closing_) {
        return ScanJobRunner::StartResult::Busy;
    }
    // The recording keeps the frames of this scan alone. Its capture
    // workers are idle between scans, and it takes frames from any thread.
    if (recording_ != nullptr && refresh_->isEnabled()) {
        recording_->Clear();
    }
    const ScanJobRunner::StartResult result = runner_.Start(
        [this, &session = session_, clock = clock_, period = period_](std::stop_token stop) {
            WindowScanView view(*this, stop);
            ScanJob job(session, view, clock, period);
            job.Run(stop);
        });
    if (result == ScanJobRunner::StartResult::Started) {
        // The new scan names the adapters that fail at its start; its rows
        // are compared when it ends.
        adapterFailures_.clear();
        UpdateStatusToolTip();
        missingRows_ = 0;
        counts_.reset();
    }
    return result;
}

void CQuillscanDlg::SetRefreshEnabled(bool enabled) {
    if (!enabled) {
        // Disabling the button that has the focus moves the focus on, to the
        // filter field or the list: remember where it went.
        const bool hadFocus = focusWidget() == refresh_;
        refresh_->setEnabled(false);
        focusTakenTo_ = hadFocus ? focusWidget() : nullptr;
        return;
    }
    refresh_->setEnabled(true);
    // The scan has ended: its rows are compared, the missing devices listed.
    ApplyComparison();
    UpdateStatus();
    // The focus goes back to the button, unless the user has moved it since.
    if (focusTakenTo_ != nullptr && focusWidget() == focusTakenTo_) {
        refresh_->setFocus(Qt::OtherFocusReason);
    }
    focusTakenTo_ = nullptr;
    // Enabling "Refresh" is the scan's last request: a press from now on
    // starts the next scan.
    runner_.MarkPastLastRequest();
}

void CQuillscanDlg::OnRefreshClicked() {
    // A press while a scan runs, or one whose thread cannot start, changes
    // nothing.
    StartScan();
}

void CQuillscanDlg::ReloadAdapters() {
    const std::optional<std::vector<Adapter>> read = adapterSource_();
    if (!read && choice_->count() > 0) {
        return;  // the kernel's list could not be read: keep the last one
    }
    const QSignalBlocker quiet(choice_);
    choice_->clear();
    choice_->addItem(QCoreApplication::translate("AdapterChoice", kAllAdaptersText), QString());
    auto* items = qobject_cast<QStandardItemModel*>(choice_->model());
    const auto addItem = [this, items](const QString& text, const QString& name,
                                       const QString& toolTip, bool pickable) {
        choice_->addItem(text, name);
        const int index = choice_->count() - 1;
        choice_->setItemData(index, toolTip, Qt::ToolTipRole);
        if (!pickable && items != nullptr) {
            items->item(index)->setEnabled(false);
        }
    };
    if (read) {
        for (const Adapter& adapter : OfferedAdapters(*read)) {
            addItem(AdapterItemText(adapter), QString::fromLocal8Bit(adapter.name),
                    AdapterItemToolTip(adapter), IsUsable(adapter));
        }
    }
    int current = choice_->findData(chosenAdapter_);
    if (current < 0) {
        // The chosen adapter is gone, or not one the list offers: it stays
        // the choice until another is made.
        addItem(QCoreApplication::translate("CQuillscanDlg", "%1 (not listed)").arg(chosenAdapter_),
                chosenAdapter_,
                QCoreApplication::translate("CQuillscanDlg",
                                            "%1 is not an adapter that can be scanned now.")
                    .arg(chosenAdapter_),
                false);
        current = choice_->count() - 1;
    }
    choice_->setCurrentIndex(current);
    FitAdapterChoice();
}

void CQuillscanDlg::FitAdapterChoice() {
    // Wide enough for its longest item, but never past the list's left edge.
    const QSize extra = ExtraRoom();
    const QRect place = choiceTemplate_.translated(extra.width(), extra.height());
    const int room = place.right() + 1 - listTemplate_.left();
    choice_->setGeometry(WidenedLeftwards(place, std::min(choice_->sizeHint().width(), room)));
}

void CQuillscanDlg::OnAdapterChosen(int index) {
    const QString name = choice_->itemData(index).toString();
    if (name == chosenAdapter_) {
        return;
    }
    chosenAdapter_ = name;
    SaveAdapterChoice(keys_.settingsFile(), name);
    std::vector<std::string> names;
    if (!name.isEmpty()) {
        names.push_back(name.toLocal8Bit().toStdString());
    }
    session_.ChooseInterfaces(std::move(names));
    // As a press of "Refresh": while a scan runs, the choice waits for the
    // next one.
    StartScan();
}

void CQuillscanDlg::ShowStatus(const QString& text) {
    scanStatus_ = text;
    UpdateStatus();
}

void CQuillscanDlg::UpdateStatus() {
    const int shown = model_.rowCount();
    const int total = model_.TotalCount();
    QString text = scanStatus_;
    if (shown < total) {
        // While the scan counts down, its text stays, with the counts after
        // it; once it has ended they take the total's place.
        const QString counts = !refresh_->isEnabled()
                                   ? WindowText(kCountdownShownFormat).arg(scanStatus_)
                                   : WindowText(kShownFormat);
        text = counts.arg(shown).arg(total);
    }
    if (counts_) {
        text += QStringLiteral("  ") + WindowText(kCountsFormat)
                                           .arg(counts_->present)
                                           .arg(counts_->changed)
                                           .arg(counts_->missing)
                                           .arg(counts_->added);
    }
    if (text == status_->text()) {
        return;
    }
    status_->setText(text);
    // A longer text (a total that counts unreadable replies, the counts of a
    // filter) grows the label leftwards for itself alone, so that every
    // other text keeps its place; the filter field gives way.
    PlaceControls();
}

void CQuillscanDlg::ShowAdapterFailures(const QString& text) {
    // It names interfaces, whose names may hold any byte.
    adapterFailures_ = TerminalSafeLines(text);
    UpdateStatusToolTip();
}

void CQuillscanDlg::UpdateStatusToolTip() {
    QStringList lines;
    for (const QString& line : {adapterFailures_, inventoryProblem_}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    status_->setToolTip(lines.join(QLatin1Char('\n')));
}

void CQuillscanDlg::OnAbout() {
    CAboutDlg about(this);
    prompter_.Run(about);
}

void CQuillscanDlg::OnCopy() {
    const QString text = SelectedRowsText();
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

void CQuillscanDlg::OnSaveList() {
    const ListFileType lastType =
        saveFilter_ == QLatin1String(kJsonFilter) ? ListFileType::Json : ListFileType::Csv;
    const QString startName = lastType == ListFileType::Json
                                  ? QStringLiteral("quillscan-devices.json")
                                  : QStringLiteral("quillscan-devices.csv");
    const QDir startFolder(saveFolder_.isEmpty() ? QDir::homePath() : saveFolder_);
    QString filter = FilterOf(lastType);
    // While the filter hides rows, only the shown ones are saved: the
    // dialog's caption says so.
    const int shown = model_.rowCount();
    const QString caption =
        shown < model_.TotalCount()
            ? QCoreApplication::translate("CQuillscanDlg",
                                          "Save list as (only the %1 shown devices of %2)")
                  .arg(shown)
                  .arg(model_.TotalCount())
            : QCoreApplication::translate("CQuillscanDlg", "Save list as");
    const QString chosen = prompter_.SaveFileName(this, caption, startFolder.filePath(startName),
                                                  ListFileFilters(), filter);
    if (chosen.isEmpty()) {
        return;
    }
    const ListFile target = ChooseListFile(chosen, filter);
    const QString shownPath = QDir::toNativeSeparators(target.path);
    // The dialog asked before replacing the name it was given, not the one
    // with the suffix added here.
    if (target.suffixAdded && QFileInfo::exists(target.path) &&
        !prompter_.Confirm(
            this, QCoreApplication::translate("CQuillscanDlg", "%1 already exists.").arg(shownPath),
            QCoreApplication::translate("CQuillscanDlg", "Do you want to replace it?"))) {
        return;
    }
    saveFolder_ = QFileInfo(target.path).absolutePath();
    saveFilter_ = FilterOf(target.type);

    // What the list shows now, in its order, as the name is confirmed: a
    // scan that is still running adds its later devices to the list, not to
    // this file.
    // Requests of the scan are carried out on this thread only, so the
    // rows cannot change while they are written out.
    // A long list takes a moment (some seconds for the largest table as
    // JSON).
    const std::optional<QString> failure = WithWaitCursor([&]() -> std::optional<QString> {
        const std::vector<const DeviceRow*> rows = model_.ShownRows();
        if (inventory_ && model_.compared()) {
            // The state and the label go with each device, so that the file
            // can be the next list to compare with.
            std::vector<std::optional<InventoryVerdict>> verdicts;
            verdicts.reserve(rows.size());
            for (const RowComparison* part : model_.ShownComparisons()) {
                verdicts.push_back(part != nullptr ? part->verdict : std::nullopt);
            }
            return WriteWholeFile(target.path,
                                  FormatComparedListFile(rows, verdicts, *inventory_, target.type));
        }
        return WriteWholeFile(target.path, FormatListFile(rows, target.type));
    });
    if (failure) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "The list could not be saved as %1.")
                .arg(shownPath),
            *failure);
    }
}

void CQuillscanDlg::OpenCurrentDevicePage(WebScheme scheme) {
    const QModelIndex current = list_->currentIndex();
    if (current.isValid()) {
        OpenDevicePage(current.row(), scheme);
    }
}

void CQuillscanDlg::OpenDevicePage(int row, WebScheme scheme) {
    if (row < 0 || row >= model_.rowCount()) {
        return;
    }
    const QString& ip = model_.RowTexts(row)[0];
    if (!UrlHostOf(ip)) {
        return;  // no address: nothing to open
    }
    const QString urlTemplate = LoadOpenUrlTemplate(keys_.settingsFile());
    const std::optional<QUrl> url = DeviceWebPage(ip, urlTemplate, scheme);
    if (!url) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "The device's web page cannot be opened."),
            QCoreApplication::translate(
                "CQuillscanDlg",
                "The setting %1 (%2) does not make an http or https address of the device.")
                .arg(QLatin1String(kOpenUrlSettingKey), TerminalSafe(urlTemplate)));
        return;
    }
    if (!openUrl_(*url)) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "%1 could not be opened.")
                .arg(url->toString()),
            QCoreApplication::translate("CQuillscanDlg", "No web browser took the address."));
    }
}

void CQuillscanDlg::OnDiscoveryKey() {
    DiscoveryKeyDlg dialog(keys_, prompter_, this);
    prompter_.Run(dialog);
}

QString CQuillscanDlg::SelectedRowsText() const {
    // From the selection's ranges rather than one index per row: after
    // Ctrl+A the whole list is a single range.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : list_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Pasted into a spreadsheet, the lines become rows: the texts are those
    // of a saved CSV list, NOTE included, made safe for one as there.
    QString text;
    const bool compared = inventory_ && model_.compared();
    for (const int row : rows) {
        if (compared) {
            const RowComparison* part = model_.ComparisonAt(row);
            text += TabSeparatedLine(ComparedRowTexts(
                model_.Row(row), *inventory_, part != nullptr ? part->verdict : std::nullopt));
        } else {
            text += TabSeparatedLine(NotedTexts(model_.Row(row)));
        }
    }
    return text;
}

std::optional<QString> CQuillscanDlg::LoadInventoryFile(const QString& path) {
    InventoryLoad load = LoadInventory(path);
    if (const auto* error = std::get_if<InventoryError>(&load)) {
        return InventoryErrorText(*error);
    }
    inventory_ = std::move(std::get<Inventory>(load));
    inventoryPath_ = path;
    stopComparing_->setEnabled(true);
    ApplyComparison();
    return std::nullopt;
}

void CQuillscanDlg::OnCompare() {
    const QString start =
        inventoryPath_.isEmpty()
            ? QDir(inventoryFolder_.isEmpty() ? QDir::homePath() : inventoryFolder_).path()
            : inventoryPath_;
    const QString chosen = prompter_.OpenFileName(
        this, QCoreApplication::translate("CQuillscanDlg", "Compare with list"), start,
        {QCoreApplication::translate("CQuillscanDlg", "Device lists (*.csv *.json)"),
         QCoreApplication::translate("CQuillscanDlg", "All files (*)")});
    if (chosen.isEmpty()) {
        return;
    }
    inventoryFolder_ = QFileInfo(chosen).absolutePath();
    const std::optional<QString> problem =
        WithWaitCursor([this, &chosen] { return LoadInventoryFile(chosen); });
    if (problem) {
        // Refused as a whole: the comparison in place, if any, stays.
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "%1 is not a list to compare with.")
                .arg(TerminalSafe(QDir::toNativeSeparators(chosen))),
            *problem);
        return;
    }
    inventoryProblem_.clear();
    UpdateStatusToolTip();
    SaveInventoryPath(keys_.settingsFile(), chosen);
}

void CQuillscanDlg::OnStopComparing() {
    inventory_.reset();
    inventoryPath_.clear();
    inventoryProblem_.clear();
    UpdateStatusToolTip();
    stopComparing_->setEnabled(false);
    SaveInventoryPath(keys_.settingsFile(), {});
    ApplyComparison();
}

void CQuillscanDlg::ApplyComparison() {
    const std::size_t replies = static_cast<std::size_t>(model_.TotalCount()) - missingRows_;
    if (!inventory_) {
        if (model_.compared() || missingRows_ > 0) {
            model_.SetComparison(replies, {}, {});
        }
        missingRows_ = 0;
        counts_.reset();
        UpdateStatus();
        return;
    }
    if (!refresh_->isEnabled()) {
        return;  // compared when the scan ends
    }
    try {
        const std::span<const DeviceRow> answered = model_.RowsInArrivalOrder().first(replies);
        const InventoryComparison comparison = CompareWithInventory(*inventory_, answered);
        std::vector<RowComparison> parts;
        parts.reserve(replies + comparison.missing.size());
        const auto partOf = [this](const DeviceRow& row,
                                   const std::optional<InventoryVerdict>& verdict) {
            RowComparison part;
            part.verdict = verdict;
            if (verdict) {
                part.note =
                    ComparedNoteText(InventoryNoteText(*inventory_, *verdict), NoteText(row));
                if (verdict->item) {
                    part.label = inventory_->Label(*verdict->item);
                }
                part.missing = verdict->state == InventoryState::kMissing;
            }
            return part;
        };
        for (std::size_t i = 0; i < replies; ++i) {
            parts.push_back(partOf(answered[i], comparison.replies[i]));
        }
        std::vector<DeviceRow> missing;
        missing.reserve(comparison.missing.size());
        for (const std::size_t item : comparison.missing) {
            missing.push_back(MissingDeviceRow(*inventory_, item));
            parts.push_back(
                partOf(missing.back(), InventoryVerdict{InventoryState::kMissing, item, 0}));
        }
        const std::size_t added = missing.size();
        if (model_.SetComparison(replies, std::move(missing), std::move(parts))) {
            missingRows_ = added;
            counts_ = comparison.counts;
        }
    } catch (const std::bad_alloc&) {
        // The list stays as it was, without the comparison's news.
    }
    UpdateStatus();
}

void CQuillscanDlg::OnSaveCapture() {
    if (recording_ == nullptr || !refresh_->isEnabled()) {
        return;
    }
    const QDir startFolder(captureFolder_.isEmpty() ? QDir::homePath() : captureFolder_);
    QString filter = QCoreApplication::translate("CQuillscanDlg", "Capture files (*.pcapng)");
    const QString chosen = prompter_.SaveFileName(
        this, QCoreApplication::translate("CQuillscanDlg", "Save capture"),
        startFolder.filePath(QStringLiteral("quillscan-capture.pcapng")), {filter}, filter);
    if (chosen.isEmpty()) {
        return;
    }
    captureFolder_ = QFileInfo(chosen).absolutePath();
    const std::filesystem::path path(QFile::encodeName(chosen).toStdString());
    if (const std::optional<CaptureFileError> error = SaveCaptureFile(*recording_, path)) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "The capture could not be saved as %1.")
                .arg(TerminalSafe(QDir::toNativeSeparators(chosen))),
            QString::fromLocal8Bit(DescribeCaptureFileError(path, *error)));
    }
}

void CQuillscanDlg::OnOpenCapture() {
    // Refused while a scan runs: its rows would mix with the file's. The
    // menu offers the command only between scans.
    if (!refresh_->isEnabled()) {
        return;
    }
    const QString chosen = prompter_.OpenFileName(
        this, QCoreApplication::translate("CQuillscanDlg", "Open capture"),
        captureFolder_.isEmpty() ? QDir::homePath() : captureFolder_,
        {QCoreApplication::translate("CQuillscanDlg", "Capture files (*.pcapng *.pcap)"),
         QCoreApplication::translate("CQuillscanDlg", "All files (*)")});
    if (chosen.isEmpty()) {
        return;
    }
    captureFolder_ = QFileInfo(chosen).absolutePath();
    const QString shownPath = TerminalSafe(QDir::toNativeSeparators(chosen));
    const QString cannot =
        QCoreApplication::translate("CQuillscanDlg", "The capture %1 could not be read.")
            .arg(shownPath);
    KeyAnswer key = keys_.DiscoveryKey();
    const auto wipe = qScopeGuard([&key] {
        if (std::string* bytes = std::get_if<std::string>(&key)) {
            OPENSSL_cleanse(bytes->data(), bytes->size());
        }
    });
    CaptureDevices devices;
    if (const std::optional<QString> failure = WithWaitCursor([&]() -> std::optional<QString> {
            devices = ReadCaptureDevices(
                std::filesystem::path(QFile::encodeName(chosen).toStdString()), key);
            return std::nullopt;
        })) {
        prompter_.Warn(this, cannot, *failure);
        return;
    }
    switch (devices.outcome) {
        case CaptureDevices::Outcome::NoKey:
            prompter_.Warn(this, cannot,
                           QCoreApplication::translate(
                               "CQuillscanDlg",
                               "No discovery key is set: enter one with \"Discovery key…\"."));
            return;
        case CaptureDevices::Outcome::Unreadable:
            prompter_.Warn(this, cannot, TerminalSafe(QString::fromStdString(devices.reason)));
            return;
        case CaptureDevices::Outcome::Read:
        case CaptureDevices::Outcome::BrokenOff:
            break;
    }
    // The file's devices in place of the list, as a scan would list them.
    const std::size_t count = devices.rows.size();
    missingRows_ = 0;
    counts_.reset();
    const std::vector<DeviceRow> old = model_.TakeAllRows();
    model_.AddRows(std::move(devices.rows));
    ShowStatus(WindowText(kFromCaptureFormat).arg(count));
    ApplyComparison();
    if (devices.outcome == CaptureDevices::Outcome::BrokenOff) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("CQuillscanDlg", "The capture %1 was read only in part.")
                .arg(shownPath),
            TerminalSafe(QString::fromStdString(devices.reason)));
    }
}

}  // namespace quillscan::gui

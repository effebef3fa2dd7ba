// Scans in the window, with the real scan job and a fake session: rows
// newest on top, one job for a double click, closing in the middle of a
// scan, the failure message, a thread that cannot start, and a scan going on
// behind the about box.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gui/about_dlg.h"
#include "gui/quillscan_app.h"
#include "gui/quillscan_dlg.h"
#include "gui_test_support.h"

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::TemporaryKeyStore;

namespace {

QString IpAt(const CQuillscanDlg& window, int row) {
    return window.deviceList()->model()->index(row, 0).data().toString();
}

bool Counting(const CQuillscanDlg& window) {
    return window.statusLabel()->text().startsWith(QStringLiteral("Loading... left "));
}

// Opened by the window thread; scan threads wait for it.
class Gate {
  public:
    void Open() {
        {
            const std::scoped_lock guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void WaitOpen(std::chrono::milliseconds atMost) {
        std::unique_lock guard(lock_);
        opened_.wait_for(guard, atMost, [this] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Part of every copy of a scan clock. The scan job's own copy is destroyed
// on the scan's thread after its last request; there it holds the scan's
// return until the gate opens (at most a fifth of a second), so that the
// window sees the moment between that request and the thread's return.
class HeldReturn {
  public:
    explicit HeldReturn(std::shared_ptr<Gate> gate)
        : gate_(std::move(gate)), windowThread_(QThread::currentThread()) {}
    HeldReturn(const HeldReturn&) = default;
    HeldReturn& operator=(const HeldReturn&) = default;
    HeldReturn(HeldReturn&&) = default;
    HeldReturn& operator=(HeldReturn&&) = default;
    ~HeldReturn() {
        if (gate_ != nullptr && QThread::currentThread() != windowThread_) {
            gate_->WaitOpen(std::chrono::milliseconds(200));
        }
    }

  private:
    std::shared_ptr<Gate> gate_;
    QThread* windowThread_;
};

ScanSettings FastWithHeldReturn(std::shared_ptr<Gate> gate) {
    ScanSettings settings;
    settings.clock = test::FastClock();
    settings.clock.now = [now = std::move(settings.clock.now), held = HeldReturn(std::move(gate))] {
        return now();
    };
    return settings;
}

// Clicks a button once, as soon as it is enabled: the press comes right
// after the request that enabled it. Then opens the gate.
class ClickWhenEnabled final : public QObject {
  public:
    ClickWhenEnabled(QPushButton& button, std::shared_ptr<Gate> gate)
        : button_(button), gate_(std::move(gate)) {
        button_.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!clicked_ && event->type() == QEvent::EnabledChange && button_.isEnabled()) {
            clicked_ = true;
            QMetaObject::invokeMethod(
                &button_,
                [this] {
                    button_.click();
                    gate_->Open();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPushButton& button_;
    std::shared_ptr<Gate> gate_;
    bool clicked_ = false;
};

}  // namespace

class ScanWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<CQuillscanDlg> MakeWindow(ScanSettings settings = {}) {
        return std::make_unique<CQuillscanDlg>(session_, prompter_, keys_.keys(),
                                               std::move(settings));
    }
    static ScanSettings Fast() {
        ScanSettings settings;
        settings.clock = test::FastClock();
        return settings;
    }

    FakeSession session_;
    FakePrompter prompter_;
    TemporaryKeyStore keys_;

  private slots:
    void init() {
        session_.ReleaseStart();
        session_.AnswerAtStart({});
        session_.clears = 0;
        session_.starts = 0;
        session_.stops = 0;
        session_.startCode = kDiscoveryStarted;
        prompter_ = FakePrompter();
    }

    void rowsAppearNewestOnTop() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2")});
        const auto window = MakeWindow();
        window->show();
        QTRY_COMPARE(window->devices().rowCount(), 2);
        QCOMPARE(IpAt(*window, 0), QStringLiteral("10.0.0.2"));
        QCOMPARE(IpAt(*window, 1), QStringLiteral("10.0.0.1"));
        QVERIFY(Counting(*window));
        QVERIFY(!window->refreshButton()->isEnabled());

        session_.table.AddIfNew(AnsweringDevice("10.0.0.3"));
        QTRY_COMPARE(window->devices().rowCount(), 3);
        QCOMPARE(IpAt(*window, 0), QStringLiteral("10.0.0.3"));
        QCOMPARE(window->devices().RowTexts(0)[kSerialNumberColumn], QStringLiteral("SN-10.0.0.3"));
        QVERIFY(window->deviceList()->model()->index(0, 5).data().toString().isEmpty());
    }

    void scanEndsWithTheTotal() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2")});
        const auto window = MakeWindow(Fast());
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Total:  2"));
        QCOMPARE(session_.stops.load(), 1);
    }

    // The first press starts a job whose first request waits for the
    // window thread, which is still handling the double click: the button
    // is still enabled for the second press, and the runner refuses it.
    void doubleClickOnRefreshStartsExactlyOneJob() {
        const auto window = MakeWindow(Fast());
        window->show();
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_.starts.load(), 1);

        session_.HoldStart();
        const auto release = qScopeGuard([this] { session_.ReleaseStart(); });
        // Through the window, as the system delivers a double click: press,
        // release, press, double click, release.
        QPushButton* refresh = window->refreshButton();
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {},
                           refresh->mapTo(window.get(), refresh->rect().center()));
        QTRY_VERIFY(session_.startWaiting());
        session_.ReleaseStart();
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_.starts.load(), 2);
        QCOMPARE(session_.clears.load(), 2);
        QCOMPARE(session_.stops.load(), 2);
    }

    void enterOnRefreshStartsAScan() {
        const auto window = MakeWindow(Fast());
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(test::ScanEnded(*window));
        window->refreshButton()->setFocus();
        QTest::keyClick(window->refreshButton(), Qt::Key_Return);
        QTRY_COMPARE(session_.starts.load(), 2);
        QVERIFY(window->isVisible());
        QVERIFY(test::ScanEnded(*window));
    }

    // A keyboard user tabs past the adapter choice to "Refresh", presses
    // Enter, waits for the scan and presses Enter again. Disabling the
    // button for the scan moves the focus on to the filter field; the
    // scan's end gives the focus back to the button.
    void enterOnRefreshAgainAfterItsScanStartsAnother() {
        const auto window = MakeWindow(Fast());
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(test::ScanEnded(*window));
        QPushButton* refresh = window->refreshButton();
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QCOMPARE(window->focusWidget(), refresh);

        session_.HoldStart();
        const auto release = qScopeGuard([this] { session_.ReleaseStart(); });
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
        // The button was disabled before the start.
        QTRY_VERIFY(session_.startWaiting());
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(window->focusWidget(), window->filterField());
        session_.ReleaseStart();
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(window->focusWidget(), refresh);
        QVERIFY(refresh->hasFocus());

        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(session_.starts.load(), 3);
        QVERIFY(window->isVisible());
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(window->focusWidget(), refresh);
    }

    // The scan's last request enables "Refresh" a moment before its thread
    // returns; a press in that moment is not lost.
    void aPressAsSoonAsRefreshIsEnabledStartsAScan() {
        const auto gate = std::make_shared<Gate>();
        const auto window = MakeWindow(FastWithHeldReturn(gate));
        const ClickWhenEnabled pressAtOnce(*window->refreshButton(), gate);
        window->show();
        QTRY_COMPARE(session_.starts.load(), 2);
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_.stops.load(), 2);
    }

    // Escape and the close box each end the program in the middle of a
    // scan, at once, with the capture stopped. Enter in the list does not:
    // it opens the current row's page.
    void closingMidScanEndsTheProgram_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Escape") << 0;
        QTest::newRow("Enter in the list, then Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void closingMidScanEndsTheProgram() {
        QFETCH(int, how);
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1")});
        CQuillscanApp app(session_, prompter_, keys_.keys());
        QElapsedTimer sinceClose;
        bool closedByEnter = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            CQuillscanDlg* window = app.mainWindow();
            if (window == nullptr || !Counting(*window) || window->devices().rowCount() == 0) {
                return;
            }
            watch.stop();
            sinceClose.start();
            switch (how) {
                case 0:
                    QTest::keyClick(window->deviceList(), Qt::Key_Escape);
                    break;
                case 1:
                    QTest::keyClick(window->deviceList(), Qt::Key_Return);
                    closedByEnter = !window->isVisible();
                    if (!closedByEnter) {
                        QTest::keyClick(window->deviceList(), Qt::Key_Escape);
                    }
                    break;
                default:
                    window->close();
                    break;
            }
        });
        watch.start(10);
        QCOMPARE(app.InitInstance(), 0);
        const qint64 closingMs = sinceClose.elapsed();
        QVERIFY(sinceClose.isValid());
        QVERIFY(!closedByEnter);
        QCOMPARE(session_.starts.load(), 1);
        QCOMPARE(session_.stops.load(), 1);
        // The scan would otherwise have gone on for most of its 15 seconds.
        QVERIFY2(closingMs < 2000, qPrintable(QStringLiteral("%1 ms").arg(closingMs)));
        QVERIFY(app.mainWindow() == nullptr);
    }

    void failedStartShowsTheMessageWithItsCause() {
        session_.startCode = kNoCaptureAdapter;
        const auto window = MakeWindow(Fast());
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(prompter_.warnings.size(), 1u);
        // This platform's heading: the capture helper and its install, under
        // which the cause says what failed.
        QCOMPARE(prompter_.warnings[0].text,
                 QStringLiteral("Quillscan could not start the scan. Make sure "
                                "quillscan-capture is installed properly."));
        QVERIFY(!prompter_.warnings[0].text.contains(QStringLiteral("WinPcap")));
        QCOMPARE(prompter_.warnings[0].informativeText, session_.cause);
        QCOMPARE(prompter_.warnings[0].parent, window.get());
        // No scan ran: the status does not show a total as if one had.
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Scan did not start"));
        QCOMPARE(window->devices().rowCount(), 0);
        QCOMPARE(session_.stops.load(), 1);
    }

    void threadThatCannotStartSaysErrorHappendOnlyAtFirst() {
        ScanSettings settings = Fast();
        settings.startThread = [](ScanJobRunner::Body) { return std::optional<std::jthread>(); };
        const auto window = MakeWindow(std::move(settings));
        QCOMPARE(prompter_.warnings.size(), 1u);
        QCOMPARE(prompter_.warnings[0].text, QStringLiteral("error happend"));
        QVERIFY(!window->isVisible());  // said before the window shows
        window->show();
        QCoreApplication::processEvents();
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Static"));
        QVERIFY(window->refreshButton()->isEnabled());

        window->refreshButton()->click();
        QCoreApplication::processEvents();
        QCOMPARE(prompter_.warnings.size(), 1u);
        QCOMPARE(session_.starts.load(), 0);
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Static"));
    }

    // The about box runs its own modal loop; the window thread still carries
    // out the scan's requests, so rows keep arriving behind it.
    void scanGoesOnBehindTheAboutBox() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(Counting(*window));
        bool modal = false;
        bool centred = false;
        bool rowArrived = false;
        prompter_.answer = [&](QDialog& dialog) {
            QTimer::singleShot(0, &dialog, [&] {
                modal = QApplication::activeModalWidget() == &dialog;
                centred =
                    (dialog.geometry().center() - window->geometry().center()).manhattanLength() <=
                    2;
                session_.table.AddIfNew(AnsweringDevice("10.0.0.7"));
                rowArrived = QTest::qWaitFor([&] { return window->devices().rowCount() == 1; });
                dialog.accept();
            });
            return dialog.exec();
        };
        window->aboutAction()->trigger();
        QCOMPARE(prompter_.dialogs, std::vector<QString>{QStringLiteral("aboutBox")});
        QVERIFY(modal);
        QVERIFY(centred);
        QVERIFY(rowArrived);
        QVERIFY(window->scanRunning());
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::ScanWindowTest)
#include "scan_window_test.moc"

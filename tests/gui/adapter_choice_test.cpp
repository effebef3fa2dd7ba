// The window's adapter choice: what it lists and what can be picked, that it
// reads the adapters again when it opens, that a choice starts a scan on
// that adapter or waits for the next one, that it is remembered, that the
// session's pin (QUILLSCAN_INTERFACE) overrides it, the tab order, that
// nothing is clipped, and the status label's tooltip naming the adapters
// that failed. The program runs these once more at a scale factor of 2.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/adapter_choice.h"
#include "gui/dialog_units.h"
#include "gui/quillscan_dlg.h"
#include "gui_test_support.h"

Q_DECLARE_METATYPE(std::vector<quillscan::AdapterStartFailure>)

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::TemporaryKeyStore;

namespace {

using Names = std::vector<std::string>;

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct AdapterFacts {
    const char* name;
    bool up = true;
    bool running = true;
    bool ethernet = true;
    bool loopback = false;
    bool hardware = true;
    bool port = false;
    std::vector<Ipv4Network> networks = {};
};

Adapter Make(const AdapterFacts& facts) {
    return {facts.name,     facts.up,       facts.running, facts.ethernet,
            facts.loopback, facts.hardware, facts.port,    facts.networks};
}

// A machine with one adapter of each kind the choice must tell apart.
std::vector<Adapter> Machine() {
    return {
        Make({.name = "lo",
              .loopback = true,
              .hardware = false,
              .networks = {{Ip(127, 0, 0, 1), 8}}}),
        Make({.name = "eth0", .networks = {{Ip(192, 168, 1, 10), 24}}}),
        Make({.name = "eth1", .up = false, .running = false}),
        Make({.name = "eth2", .running = false, .networks = {{Ip(10, 0, 0, 5), 8}}}),
        Make({.name = "br0",
              .hardware = false,
              .networks = {{Ip(192, 168, 2, 1), 24}, {Ip(192, 168, 3, 1), 24}}}),
        Make({.name = "eth3", .port = true}),
        Make({.name = "veth7", .hardware = false}),
        Make({.name = "wg0",
              .ethernet = false,
              .hardware = false,
              .networks = {{Ip(10, 9, 0, 1), 24}}}),
        Make({.name = "usb0"}),
    };
}

QStringList ItemTexts(const QComboBox& choice) {
    QStringList texts;
    for (int index = 0; index < choice.count(); ++index) {
        texts << choice.itemText(index);
    }
    return texts;
}

bool ItemEnabled(const QComboBox& choice, int index) {
    return choice.model()->flags(choice.model()->index(index, 0)).testFlag(Qt::ItemIsEnabled);
}

// The room the combo box gives the current item's text.
QRect TextRoom(const QComboBox& choice) {
    QStyleOptionComboBox option;
    option.initFrom(&choice);
    option.editable = false;
    option.frame = true;
    return choice.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                          QStyle::SC_ComboBoxEditField, &choice);
}

}  // namespace

class AdapterChoiceTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<CQuillscanDlg> MakeWindow() {
        ScanSettings settings;
        settings.clock = test::FastClock();
        // Short scans: these tests are about which adapters they run on.
        settings.period = std::chrono::seconds(2);
        settings.adapters = [this] { return adapters_; };
        return std::make_unique<CQuillscanDlg>(*session_, prompter_, keys_->keys(), settings);
    }

    // Chooses the item `steps` below the current one by keyboard, as a
    // person does with the list closed.
    static void StepDown(QComboBox& choice, int steps = 1) {
        for (int step = 0; step < steps; ++step) {
            QTest::keyClick(&choice, Qt::Key_Down);
        }
    }

    std::unique_ptr<FakeSession> session_;
    FakePrompter prompter_;
    std::unique_ptr<TemporaryKeyStore> keys_;
    std::optional<std::vector<Adapter>> adapters_;

  private slots:
    void init() {
        session_ = std::make_unique<FakeSession>();
        prompter_ = FakePrompter();
        keys_ = std::make_unique<TemporaryKeyStore>();
        adapters_ = Machine();
    }

    // Ethernet adapters that a scan of all would use, and those that only
    // lack their link; loopback, other link layers, bridge ports and
    // address-less virtual adapters are not offered.
    void listsAllAdaptersFirstAndDisablesDownOnes() {
        const auto window = MakeWindow();
        const QComboBox& choice = *window->adapterChoice();
        QCOMPARE(ItemTexts(choice), QStringList({QStringLiteral("All adapters"),
                                                 QStringLiteral("eth0 — 192.168.1.10/24"),
                                                 QStringLiteral("eth1 — no IPv4 (down)"),
                                                 QStringLiteral("eth2 — 10.0.0.5/8 (no carrier)"),
                                                 QStringLiteral("br0 — 192.168.2.1/24 (+1)"),
                                                 QStringLiteral("usb0 — no IPv4")}));
        const QList<bool> enabled{true, true, false, false, true, true};
        for (int index = 0; index < choice.count(); ++index) {
            QVERIFY2(ItemEnabled(choice, index) == enabled[index],
                     qPrintable(choice.itemText(index)));
        }
        QCOMPARE(choice.currentIndex(), 0);
        QVERIFY(choice.isEnabled());
        // Every network of the adapter is in its item's tooltip.
        const QString brTip = choice.itemData(4, Qt::ToolTipRole).toString();
        QVERIFY2(brTip.contains(QStringLiteral("192.168.2.1/24")) &&
                     brTip.contains(QStringLiteral("192.168.3.1/24")),
                 qPrintable(brTip));
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_->startedWith(), std::vector<Names>{Names{}});
    }

    // Down and disconnected adapters are skipped by the keys too.
    void disabledAdaptersCannotBePicked() {
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        QComboBox& choice = *window->adapterChoice();
        StepDown(choice, 2);
        QCOMPARE(choice.currentText(), QStringLiteral("br0 — 192.168.2.1/24 (+1)"));
    }

    void listIsReadAgainWhenItOpens() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(test::ScanEnded(*window));
        QComboBox& choice = *window->adapterChoice();
        StepDown(choice);
        QCOMPARE(choice.currentText(), QStringLiteral("eth0 — 192.168.1.10/24"));
        QVERIFY(test::ScanEnded(*window));

        // eth0 gets another address, eth1 comes up with one, usb0 is gone.
        adapters_ = {Make({.name = "eth0", .networks = {{Ip(192, 168, 1, 77), 24}}}),
                     Make({.name = "eth1", .networks = {{Ip(172, 16, 0, 2), 16}}})};
        choice.showPopup();
        QTRY_VERIFY(choice.view()->isVisible());
        QCOMPARE(ItemTexts(choice), QStringList({QStringLiteral("All adapters"),
                                                 QStringLiteral("eth0 — 192.168.1.77/24"),
                                                 QStringLiteral("eth1 — 172.16.0.2/16")}));
        QVERIFY(ItemEnabled(choice, 2));
        // The choice is kept where it is still listed.
        QCOMPARE(choice.currentIndex(), 1);
        choice.hidePopup();

        // Where it is no longer listed, it stays the choice, shown as such
        // and not to be picked again.
        adapters_ = {Make({.name = "eth1"})};
        choice.showPopup();
        QTRY_VERIFY(choice.view()->isVisible());
        QCOMPARE(ItemTexts(choice),
                 QStringList({QStringLiteral("All adapters"), QStringLiteral("eth1 — no IPv4"),
                              QStringLiteral("eth0 (not listed)")}));
        QCOMPARE(choice.currentIndex(), 2);
        QVERIFY(!ItemEnabled(choice, 2));
        choice.hidePopup();

        // A list that cannot be read leaves the last one.
        adapters_.reset();
        choice.showPopup();
        QTRY_VERIFY(choice.view()->isVisible());
        QCOMPARE(choice.count(), 3);
        choice.hidePopup();
        // Opening the list chose nothing.
        QCOMPARE(session_->startedWith().size(), std::size_t{2});
    }

    void choosingWhileIdleStartsAScanOnThatAdapter() {
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        QComboBox& choice = *window->adapterChoice();
        StepDown(choice);
        QTRY_COMPARE(session_->startedWith().size(), std::size_t{2});
        QCOMPARE(session_->startedWith().back(), Names{"eth0"});
        QVERIFY(test::ScanEnded(*window));

        // Back to all adapters.
        QTest::keyClick(&choice, Qt::Key_Up);
        QTRY_COMPARE(session_->startedWith().size(), std::size_t{3});
        QCOMPARE(session_->startedWith().back(), Names{});
        QVERIFY(test::ScanEnded(*window));

        // The same choice again changes nothing.
        const int choices = session_->choices();
        emit choice.activated(choice.currentIndex());
        QCOMPARE(session_->choices(), choices);
        // The next scan, started by another choice, is the next to start:
        // none came between.
        StepDown(choice);
        QTRY_COMPARE(session_->startedWith().size(), std::size_t{4});
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_->startedWith().back(), Names{"eth0"});
        QCOMPARE(session_->startedWith().size(), std::size_t{4});
    }

    void choosingDuringAScanAppliesToTheNext() {
        session_->HoldStart();
        const auto window = MakeWindow();
        QTRY_VERIFY(session_->startWaiting());
        QComboBox& choice = *window->adapterChoice();
        StepDown(choice, 2);  // eth0, then br0
        QCOMPARE(choice.currentText(), QStringLiteral("br0 — 192.168.2.1/24 (+1)"));
        session_->ReleaseStart();
        QVERIFY(test::ScanEnded(*window));
        // No scan was started by the choices; the running one kept its
        // adapters.
        QCOMPARE(session_->startedWith(), std::vector<Names>{Names{}});

        QTest::mouseClick(window->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(session_->startedWith().size(), std::size_t{2});
        QCOMPARE(session_->startedWith().back(), Names{"br0"});
        QVERIFY(test::ScanEnded(*window));
    }

    void choiceIsRememberedInTheSettingsFile() {
        {
            const auto window = MakeWindow();
            QVERIFY(test::ScanEnded(*window));
            StepDown(*window->adapterChoice());
            QVERIFY(test::ScanEnded(*window));
        }
        QCOMPARE(QSettings(keys_->path(), QSettings::NativeFormat)
                     .value(QLatin1String(kAdapterSettingKey))
                     .toString(),
                 QStringLiteral("eth0"));
        {
            const auto window = MakeWindow();
            QCOMPARE(window->adapterChoice()->currentText(),
                     QStringLiteral("eth0 — 192.168.1.10/24"));
            QVERIFY(test::ScanEnded(*window));
            // The first scan is already on it.
            QCOMPARE(session_->startedWith().back(), Names{"eth0"});
            QTest::keyClick(window->adapterChoice(), Qt::Key_Up);
            QVERIFY(test::ScanEnded(*window));
        }
        // "All adapters" is remembered as no adapter.
        QVERIFY(!QSettings(keys_->path(), QSettings::NativeFormat)
                     .contains(QLatin1String(kAdapterSettingKey)));
        const auto window = MakeWindow();
        QCOMPARE(window->adapterChoice()->currentIndex(), 0);
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(session_->startedWith().back(), Names{});
    }

    // The settings file keeps the key too: a choice leaves it, and the file's
    // owner-only mode, as they were.
    void rememberingKeepsTheKey() {
        QVERIFY(keys_->keys().Store(QStringLiteral("the key")).stored);
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        StepDown(*window->adapterChoice());
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(keys_->keys().StoredKey(), std::optional<QString>(QStringLiteral("the key")));
        QCOMPARE(LoadAdapterChoice(keys_->path()), QStringLiteral("eth0"));
        // Still readable by its owner only.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFile::permissions(keys_->path()) & others, QFileDevice::Permissions());
    }

    void environmentPinOverridesTheChoice() {
        QVERIFY(SaveAdapterChoice(keys_->path(), QStringLiteral("eth0")));
        session_->pinned = {"eth9"};
        const auto window = MakeWindow();
        const QComboBox& choice = *window->adapterChoice();
        QVERIFY(!choice.isEnabled());
        QCOMPARE(choice.currentText(), QStringLiteral("eth9"));
        QCOMPARE(choice.toolTip(), QStringLiteral("Pinned by QUILLSCAN_INTERFACE=eth9"));
        QVERIFY(test::ScanEnded(*window));
        // The session keeps its pin: the window chose nothing.
        QCOMPARE(session_->choices(), 0);
        QCOMPARE(LoadAdapterChoice(keys_->path()), QStringLiteral("eth0"));
    }

    void tabGoesFromTheListToTheChoiceToRefresh_data() {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("choice") << false;
        QTest::newRow("pinned by the environment") << true;
    }
    void tabGoesFromTheListToTheChoiceToRefresh() {
        QFETCH(bool, pinned);
        if (pinned) {
            session_->pinned = {"eth0"};
        }
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
        QList<QWidget*> expected{window->adapterChoice(), window->refreshButton(),
                                 window->filterField(), window->deviceList()};
        if (pinned) {
            // A disabled choice takes no focus.
            expected.removeFirst();
        }
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), window->filterField());
    }

    // At 9 point, and when the program runs again at a scale factor of 2.
    void nothingIsClipped_data() {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("longNames");
        QTest::newRow("machine") << false << false;
        QTest::newRow("longest names and addresses") << false << true;
        QTest::newRow("pinned") << true << true;
    }
    void nothingIsClipped() {
        QFETCH(bool, pinned);
        QFETCH(bool, longNames);
        if (longNames) {
            // 15 characters, the kernel's longest name.
            adapters_ = {Make({.name = "enx00e04c680a1b",
                               .networks = {{Ip(192, 168, 100, 200), 24}, {Ip(10, 0, 0, 1), 8}}}),
                         Make({.name = "enp0s31f6wwwwww", .up = false, .running = false})};
        }
        if (pinned) {
            session_->pinned = {"enx00e04c680a1b"};
        }
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->font().pointSize(), 9);
        QComboBox& choice = *window->adapterChoice();
        choice.showPopup();
        QTRY_VERIFY(pinned || choice.view()->isVisible());

        const QRect room = TextRoom(choice);
        for (int index = 0; index < choice.count(); ++index) {
            const QSize needed = TextSize(choice.font(), choice.itemText(index));
            QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                     qPrintable(QStringLiteral("%1 needs %2 x %3, has %4 x %5")
                                    .arg(choice.itemText(index))
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(room.width())
                                    .arg(room.height())));
            if (!pinned) {
                QVERIFY2(choice.view()->sizeHintForColumn(0) <= choice.view()->viewport()->width(),
                         qPrintable(choice.itemText(index)));
            }
        }
        choice.hidePopup();
        QVERIFY(choice.sizeHint().width() <= choice.width());
        QVERIFY(choice.sizeHint().height() <= choice.height());

        // In the free space below the list, left of "Refresh", inside the
        // window.
        const QRect box = choice.geometry();
        const QRect list = window->deviceList()->geometry();
        const QRect refresh = window->refreshButton()->geometry();
        QVERIFY(box.left() >= list.left());
        QVERIFY(box.top() > list.bottom());
        QVERIFY(box.right() < refresh.left());
        QVERIFY(box.bottom() < window->height());
        QVERIFY(!box.intersects(window->statusLabel()->geometry()));
        QVERIFY(ButtonWidthFor(*window->refreshButton(), QStringLiteral("Refresh")) <=
                refresh.width());
    }

    void statusToolTipNamesTheAdaptersThatFailed_data() {
        QTest::addColumn<int>("startResult");
        QTest::addColumn<std::vector<AdapterStartFailure>>("failures");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("all started") << 0 << std::vector<AdapterStartFailure>{} << QString();
        QTest::newRow("some failed")
            << 0
            << std::vector<AdapterStartFailure>{{"eth1", AdapterProblem::NotOpened},
                                                {"br0", AdapterProblem::RequestNotSent}}
            << QStringLiteral(
                   "Adapters that failed:\n"
                   "eth1: it does not exist or could not be opened\n"
                   "br0: the request could not be sent on it (it still listens)");
        QTest::newRow("none started")
            << kNoCaptureAdapter
            << std::vector<AdapterStartFailure>{{"eth0", AdapterProblem::NotPermitted},
                                                {"usb0", AdapterProblem::NotEthernet}}
            << QStringLiteral(
                   "Adapters that failed:\n"
                   "eth0: capturing is not permitted\n"
                   "usb0: it is not an Ethernet adapter");
    }
    void statusToolTipNamesTheAdaptersThatFailed() {
        QFETCH(int, startResult);
        QFETCH(std::vector<AdapterStartFailure>, failures);
        QFETCH(QString, toolTip);
        session_->startCode = startResult;
        session_->failures = failures;
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(window->statusLabel()->toolTip(), toolTip);
        QCOMPARE(prompter_.warnings.size(), std::size_t{startResult == 0 ? 0U : 1U});

        // The next scan, on every adapter, names none.
        session_->startCode = kDiscoveryStarted;
        session_->failures.clear();
        QTest::mouseClick(window->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(session_->startedWith().size(), std::size_t{2});
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(window->statusLabel()->toolTip(), QString());
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::AdapterChoiceTest)
#include "adapter_choice_test.moc"

// The device list's rows: newest on top, one insertion per poll giving the
// same list as one row at a time at the top, the "NOTE" column telling each
// row's place, with the adapter's networks in its tooltip.
#include <QSignalSpy>
#include <QTest>

#include <utility>
#include <vector>

#include "gui/device_list_model.h"

namespace quillscan::gui {
namespace {

DeviceRow Device(const QString& ip, DevicePlace place = {}) {
    return {{ip, QStringLiteral("mac-") + ip, QStringLiteral("UZ-200"), QStringLiteral("V3.0.1"),
             QStringLiteral("SN-") + ip},
            std::move(place)};
}

// The list as text, top row first, all six columns.
QStringList Rows(const DeviceListModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells << model.index(row, column).data().toString();
        }
        rows << cells.join(u'|');
    }
    return rows;
}

// The list as text after adding `devices` one at a time, each at the top
// with its five columns and its "NOTE": `list` as Rows gives it.
void AddOneByOne(QStringList& list, const std::vector<DeviceRow>& devices) {
    for (const DeviceRow& device : devices) {
        QStringList cells(device.texts.begin(), device.texts.end());
        cells << NoteText(device.place);
        list.prepend(cells.join(u'|'));
    }
}

}  // namespace

class DeviceListModelTest : public QObject {
    Q_OBJECT

  private slots:
    void headersInOrderLeftAligned() {
        const DeviceListModel model;
        const QStringList expected{QStringLiteral("IP"),      QStringLiteral("MAC"),
                                   QStringLiteral("UZ-TYPE"), QStringLiteral("OS-VER"),
                                   QStringLiteral("SN"),      QStringLiteral("NOTE")};
        QCOMPARE(model.columnCount(), expected.size());
        for (int column = 0; column < model.columnCount(); ++column) {
            QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                     expected[column]);
            const auto alignment = model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                                       .value<Qt::Alignment>();
            QVERIFY(alignment & Qt::AlignLeft);
        }
    }

    void newestOnTopOnePollAtATime() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1")), Device(QStringLiteral("10.0.0.2"))});
        model.AddRows({Device(QStringLiteral("10.0.0.3"))});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("10.0.0.3"));
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("10.0.0.2"));
        QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(model.index(1, 4).data().toString(), QStringLiteral("SN-10.0.0.2"));
    }

    void onePollIsOneInsertionAtTheTop() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1"))});
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.AddRows({Device(QStringLiteral("10.0.0.2")), Device(QStringLiteral("10.0.0.3")),
                       Device(QStringLiteral("10.0.0.4"))});
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 2);
    }

    void onePollEqualsOneRowAtATime_data() {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<int>("inPoll");
        QTest::newRow("empty list, one device") << 0 << 1;
        QTest::newRow("empty list, five devices") << 0 << 5;
        QTest::newRow("three listed, four more") << 3 << 4;
        QTest::newRow("an empty poll") << 2 << 0;
    }
    void onePollEqualsOneRowAtATime() {
        QFETCH(int, earlier);
        QFETCH(int, inPoll);
        std::vector<DeviceRow> before;
        std::vector<DeviceRow> poll;
        for (int i = 0; i < earlier; ++i) {
            // Every other one with a place, so that the notes move with
            // their rows.
            before.push_back(
                Device(QStringLiteral("10.0.1.%1").arg(i),
                       i % 2 == 0 ? DevicePlace{QStringLiteral("eth%1").arg(i), false, {}, true}
                                  : DevicePlace{}));
        }
        for (int i = 0; i < inPoll; ++i) {
            poll.push_back(Device(QStringLiteral("10.0.2.%1").arg(i)));
        }
        DeviceListModel byPoll;
        QStringList byRow;
        QVERIFY(byPoll.AddRows(before));
        AddOneByOne(byRow, before);
        QVERIFY(byPoll.AddRows(poll));
        AddOneByOne(byRow, poll);
        QCOMPARE(Rows(byPoll), byRow);
    }

    void noteColumnWithoutAPlaceStaysEmpty() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1")), Device(QStringLiteral("10.0.0.2"))});
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex note = model.index(row, DeviceListModel::kNoteColumn);
            QVERIFY(note.data().toString().isEmpty());
            QVERIFY(!note.data(Qt::ToolTipRole).isValid());
        }
        QVERIFY(!model.setData(model.index(0, DeviceListModel::kNoteColumn),
                               QStringLiteral("written")));
        QVERIFY(model.index(0, DeviceListModel::kNoteColumn).data().toString().isEmpty());
    }

    void noteColumnTellsThePlaceWithTheNetworksInItsToolTip() {
        DeviceListModel model;
        const DevicePlace inside{
            QStringLiteral("eth1"), true, {QStringLiteral("10.0.0.1/24")}, true};
        const DevicePlace outside{
            QStringLiteral("eth1"), false, {QStringLiteral("10.0.0.1/24")}, true};
        const DevicePlace noAddress{QStringLiteral("eth2"), false, {}, true};
        model.AddRows({Device(QStringLiteral("10.0.0.5"), inside),
                       Device(QStringLiteral("10.9.0.5"), outside),
                       Device(QStringLiteral("10.0.0.6"), noAddress)});
        const auto note = [&model](int row, int role) {
            return model.index(row, DeviceListModel::kNoteColumn).data(role).toString();
        };
        QCOMPARE(note(2, Qt::DisplayRole), QStringLiteral("eth1"));
        QCOMPARE(note(2, Qt::ToolTipRole), QStringLiteral("Answered on eth1 (10.0.0.1/24)"));
        QCOMPARE(note(1, Qt::DisplayRole), QStringLiteral("eth1 (other subnet)"));
        QVERIFY(note(1, Qt::ToolTipRole)
                    .startsWith(QStringLiteral("Answered on eth1 (10.0.0.1/24)\n")));
        QCOMPARE(note(0, Qt::DisplayRole), QStringLiteral("eth2 (other subnet)"));
        QVERIFY(note(0, Qt::ToolTipRole)
                    .startsWith(QStringLiteral("Answered on eth2 (no IPv4 address)")));
        // The device columns have no tooltip of their own.
        QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
        // Copied rows are the five device texts, as before.
        QCOMPARE(model.RowTexts(1)[kIpColumn], QStringLiteral("10.9.0.5"));
        QCOMPARE(model.RowsInArrivalOrder()[1].place, outside);
    }

    void deleteAllRowsEmptiesTheList() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1")), Device(QStringLiteral("10.0.0.2"))});
        model.DeleteAllRows();
        QCOMPARE(model.rowCount(), 0);
        model.AddRows({Device(QStringLiteral("10.0.0.9"))});
        QCOMPARE(Rows(model),
                 QStringList{QStringLiteral("10.0.0.9|mac-10.0.0.9|UZ-200|V3.0.1|SN-10.0.0.9|")});
    }
};

}  // namespace quillscan::gui

QTEST_GUILESS_MAIN(quillscan::gui::DeviceListModelTest)
#include "device_list_model_test.moc"

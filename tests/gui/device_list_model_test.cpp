// The device list's rows: newest on top, one insertion per poll giving the
// same list as one row at a time at the top, the "NOTE" column never filled.
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "gui/device_list_model.h"

namespace quillscan::gui {
namespace {

DeviceTexts Device(const QString& ip) {
    return {ip, QStringLiteral("mac-") + ip, QStringLiteral("UZ-200"), QStringLiteral("V3.0.1"),
            QStringLiteral("SN-") + ip};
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
// with its five columns and an empty "NOTE": `list` as Rows gives it.
void AddOneByOne(QStringList& list, const std::vector<DeviceTexts>& devices) {
    for (const DeviceTexts& device : devices) {
        QStringList cells(device.begin(), device.end());
        cells << QString();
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
        std::vector<DeviceTexts> before;
        std::vector<DeviceTexts> poll;
        for (int i = 0; i < earlier; ++i) {
            before.push_back(Device(QStringLiteral("10.0.1.%1").arg(i)));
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

    void noteColumnStaysEmpty() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1")), Device(QStringLiteral("10.0.0.2"))});
        for (int row = 0; row < model.rowCount(); ++row) {
            QVERIFY(model.index(row, DeviceListModel::kNoteColumn).data().toString().isEmpty());
        }
        QVERIFY(!model.setData(model.index(0, DeviceListModel::kNoteColumn),
                               QStringLiteral("written")));
        QVERIFY(model.index(0, DeviceListModel::kNoteColumn).data().toString().isEmpty());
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

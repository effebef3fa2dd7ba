// The device list's rows: newest on top, one insertion per poll giving the
// same list as one row at a time, the "NOTE" column never filled.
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

// Adds devices the way the plain requests do: a row at the top, then its
// columns 1 to 4.
void AddOneByOne(DeviceListModel& model, const std::vector<DeviceTexts>& devices) {
    for (const DeviceTexts& device : devices) {
        const int row = model.InsertRow(device[kIpColumn]);
        for (int column = 1; column < static_cast<int>(kDeviceColumnCount); ++column) {
            model.SetRowText(row, column, device[static_cast<std::size_t>(column)]);
        }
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
        DeviceListModel byRow;
        AddOneByOne(byPoll, before);
        AddOneByOne(byRow, before);
        byPoll.AddRows(poll);
        AddOneByOne(byRow, poll);
        QCOMPARE(Rows(byPoll), Rows(byRow));
    }

    void noteColumnStaysEmpty() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1"))});
        model.SetRowText(0, DeviceListModel::kNoteColumn, QStringLiteral("written"));
        QVERIFY(model.index(0, DeviceListModel::kNoteColumn).data().toString().isEmpty());
    }

    void rowTextOutsideTheListChangesNothing_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("row below the list") << 1 << 1;
        QTest::newRow("negative row") << -1 << 1;
        QTest::newRow("the ip column") << 0 << 0;
        QTest::newRow("past the columns") << 0 << 7;
    }
    void rowTextOutsideTheListChangesNothing() {
        QFETCH(int, row);
        QFETCH(int, column);
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1"))});
        const QStringList before = Rows(model);
        model.SetRowText(row, column, QStringLiteral("x"));
        QCOMPARE(Rows(model), before);
    }

    void deleteAllRowsEmptiesTheList() {
        DeviceListModel model;
        model.AddRows({Device(QStringLiteral("10.0.0.1")), Device(QStringLiteral("10.0.0.2"))});
        model.DeleteAllRows();
        QCOMPARE(model.rowCount(), 0);
        model.InsertRow(QStringLiteral("10.0.0.9"));
        QCOMPARE(Rows(model), QStringList{QStringLiteral("10.0.0.9|||||")});
    }
};

}  // namespace quillscan::gui

QTEST_GUILESS_MAIN(quillscan::gui::DeviceListModelTest)
#include "device_list_model_test.moc"

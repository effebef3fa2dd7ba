// The device list's rows: newest on top, one insertion per poll giving the
// same list as one row at a time at the top, the "NOTE" column telling each
// row's place, with the adapter's networks in its tooltip; in a column's
// order each new row at its sorted place; a filter; the selection and the
// current row staying on their devices through all of it.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "allocation_probe.h"
#include "common/device_filter.h"
#include "gui/device_list_model.h"

namespace quillscan::gui {
namespace {

using namespace Qt::StringLiterals;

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

// A device told apart by its serial number, with every other text chosen.
DeviceRow Unit(const QString& serial, const QString& ip, const QString& type = u"UZ-200"_s,
               const QString& os = u"V3.0.1"_s) {
    DeviceRow row;
    row.texts = {ip, u"02:51:00:00:00:01"_s, type, os, serial};
    row.place.interfaceName = u"eth0"_s;
    return row;
}

QStringList Serials(const std::vector<const DeviceRow*>& rows) {
    QStringList serials;
    for (const DeviceRow* row : rows) {
        serials << row->texts[kSerialNumberColumn];
    }
    return serials;
}

QStringList ShownSerials(const DeviceListModel& model) {
    return Serials(model.ShownRows());
}

// What the list must show: every row ever added, newest first, put in
// `order` by SortedPlaces (which keeps rows with equal keys in the order it
// is given: newest first), then filtered. Worked out apart from the model.
QStringList Expected(const std::vector<DeviceRow>& arrived, SortOrder order,
                     const QString& filter) {
    const std::vector<DeviceRow> newestFirst(arrived.rbegin(), arrived.rend());
    const DeviceFilter matching(filter);
    QStringList serials;
    for (const std::size_t place : SortedPlaces(newestFirst, order)) {
        if (matching.Matches(newestFirst[place])) {
            serials << newestFirst[place].texts[kSerialNumberColumn];
        }
    }
    return serials;
}

// Every shown row's serial number against a persistent index of its first
// column, so that a test can tell whether the indexes followed their rows.
using Tracked = std::vector<std::pair<QString, QPersistentModelIndex>>;

Tracked TrackEveryRow(const DeviceListModel& model) {
    Tracked tracked;
    for (int row = 0; row < model.rowCount(); ++row) {
        tracked.emplace_back(model.RowTexts(row)[kSerialNumberColumn], model.index(row, 0));
    }
    return tracked;
}

// Each tracked index points at its device's row, or is invalid when the
// device is no longer shown.
void VerifyTracked(const DeviceListModel& model, const Tracked& tracked) {
    const QStringList shown = ShownSerials(model);
    for (const auto& [serial, index] : tracked) {
        const qsizetype row = shown.indexOf(serial);
        if (row < 0) {
            QVERIFY2(!index.isValid(), qPrintable(serial));
        } else {
            QVERIFY2(index.isValid(), qPrintable(serial));
            QCOMPARE(index.row(), row);
        }
    }
}

QStringList SelectedSerials(const DeviceListModel& model, const QItemSelectionModel& selection) {
    QStringList serials;
    for (const QModelIndex& index : selection.selectedRows()) {
        serials << model.RowTexts(index.row())[kSerialNumberColumn];
    }
    serials.sort();
    return serials;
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

    // New rows go to their sorted place in every column's order, either way,
    // above the rows with an equal key, whatever the batches.
    void sortedInsertionMatchesAFullSort_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        for (const SortColumn column :
             {SortColumn::kArrival, SortColumn::kIp, SortColumn::kMac, SortColumn::kType,
              SortColumn::kOsVersion, SortColumn::kSerialNumber, SortColumn::kNote}) {
            for (const bool descending : {false, true}) {
                QTest::addRow("%s%s", SortColumnName(column).data(), descending ? ":desc" : "")
                    << static_cast<int>(column) << descending;
            }
        }
    }
    void sortedInsertionMatchesAFullSort() {
        QFETCH(int, column);
        QFETCH(bool, descending);
        const SortOrder order{static_cast<SortColumn>(column), descending};
        // Ties in every column: equal types, versions, notes and addresses.
        const std::vector<std::vector<DeviceRow>> polls{
            {Unit(u"s01"_s, u"10.0.0.10"_s, u"UZ-300"_s, u"V1.0.10"_s),
             Unit(u"s02"_s, u"10.0.0.2"_s, u"uz-200"_s, u"V1.0.9"_s)},
            {Unit(u"s03"_s, u"10.0.0.2"_s, u"UZ-200"_s, u"V1.0.9"_s)},
            {Unit(u"s04"_s, u"fe80::1"_s, u"NVR"_s, u"V2"_s),
             Unit(u"s05"_s, u"9.1.1.1"_s, u"UZ-300"_s, u"v1.0.10"_s),
             Unit(u"s06"_s, u"10.0.0.10"_s, u"Éclair"_s, u"V1.0.1"_s)},
            {Unit(u"S07"_s, u"10.0.0.3"_s, u"UZ-200"_s, u"V1.0.9"_s)}};
        std::vector<DeviceRow> arrived;
        for (std::vector<DeviceRow> poll : polls) {
            arrived.insert(arrived.end(), poll.begin(), poll.end());
        }
        arrived[1].texts[kMacColumn] = u"00-00-00-00-00-0A"_s;
        arrived[4].texts[kMacColumn] = u"not a mac"_s;
        arrived[5].place = {u"eth10"_s, false, {}, true};
        arrived[6].readable = false;
        // Both ways of telling the views: one insertion per place, and one
        // layout change.
        for (const std::size_t places : {std::size_t{1000}, std::size_t{0}}) {
            DeviceListModel model;
            QAbstractItemModelTester tester(&model,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.SetMaxInsertPlaces(places);
            model.SetSortOrder(order);
            QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
            std::size_t at = 0;
            for (const std::vector<DeviceRow>& poll : polls) {
                const Tracked tracked = TrackEveryRow(model);
                std::vector<DeviceRow> rows(
                    arrived.begin() + static_cast<std::ptrdiff_t>(at),
                    arrived.begin() + static_cast<std::ptrdiff_t>(at + poll.size()));
                at += poll.size();
                QVERIFY(model.AddRows(std::move(rows)));
                VerifyTracked(model, tracked);
                if (QTest::currentTestFailed()) {
                    return;
                }
                const std::vector<DeviceRow> sofar(
                    arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(at));
                QCOMPARE(ShownSerials(model), Expected(sofar, order, {}));
            }
            QCOMPARE(resets.size(), 0);
            // The same order set after the rows came gives the same list.
            DeviceListModel later;
            later.AddRows(arrived);
            later.SetSortOrder(order);
            QCOMPARE(ShownSerials(later), ShownSerials(model));
        }
    }

    // A known answer, worked out by hand: addresses by value, texts after.
    void ipOrderByValue() {
        DeviceListModel model;
        model.SetSortOrder({SortColumn::kIp, false});
        model.AddRows({Unit(u"a"_s, u"10.0.0.10"_s), Unit(u"b"_s, u"10.0.0.2"_s)});
        model.AddRows({Unit(u"c"_s, u"host"_s), Unit(u"d"_s, u"10.0.0.9"_s)});
        QCOMPARE(ShownSerials(model), (QStringList{u"b"_s, u"d"_s, u"a"_s, u"c"_s}));
        model.SetSortOrder({SortColumn::kIp, true});
        QCOMPARE(ShownSerials(model), (QStringList{u"c"_s, u"a"_s, u"d"_s, u"b"_s}));
        model.SetSortOrder({});
        QCOMPARE(ShownSerials(model), (QStringList{u"d"_s, u"c"_s, u"b"_s, u"a"_s}));
    }

    // Rows with equal keys stay newest first both ways, also after the
    // direction is turned over.
    void equalKeysNewestFirstBothWays() {
        DeviceListModel model;
        model.AddRows({Unit(u"1"_s, u"10.0.0.1"_s, u"IPC"_s), Unit(u"2"_s, u"10.0.0.2"_s, u"NVR"_s),
                       Unit(u"3"_s, u"10.0.0.3"_s, u"ipc"_s)});
        model.SetSortOrder({SortColumn::kType, false});
        model.AddRows({Unit(u"4"_s, u"10.0.0.4"_s, u"IPC"_s)});
        QCOMPARE(ShownSerials(model), (QStringList{u"4"_s, u"3"_s, u"1"_s, u"2"_s}));
        model.SetSortOrder({SortColumn::kType, true});
        QCOMPARE(ShownSerials(model), (QStringList{u"2"_s, u"4"_s, u"3"_s, u"1"_s}));
        model.SetSortOrder({SortColumn::kType, false});
        QCOMPARE(ShownSerials(model), (QStringList{u"4"_s, u"3"_s, u"1"_s, u"2"_s}));
    }

    void filterCountsAndKeepsHiddenRows() {
        DeviceListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.AddRows({Unit(u"a"_s, u"192.168.1.5"_s), Unit(u"b"_s, u"192.168.2.5"_s),
                       Unit(u"c"_s, u"10.0.0.1"_s, u"NVR"_s)});
        model.SetFilterText(u" 192.168.1.0/24 "_s);
        QCOMPARE(model.filterText(), u" 192.168.1.0/24 "_s);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.TotalCount(), 3);
        QCOMPARE(model.RowTexts(0)[kSerialNumberColumn], u"a"_s);
        // Rows the filter hides are kept, and new ones are shown only when
        // it matches them.
        model.AddRows({Unit(u"d"_s, u"192.168.1.9"_s), Unit(u"e"_s, u"172.16.0.1"_s)});
        QCOMPARE(ShownSerials(model), (QStringList{u"d"_s, u"a"_s}));
        QCOMPARE(model.TotalCount(), 5);
        QCOMPARE(model.RowsInArrivalOrder().size(), std::size_t{5});
        model.SetFilterText(u"nvr"_s);
        QCOMPARE(ShownSerials(model), QStringList{u"c"_s});
        model.SetFilterText(u"no such device"_s);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.TotalCount(), 5);
        model.SetFilterText({});
        QCOMPARE(ShownSerials(model), (QStringList{u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s}));
        // Deleting every row keeps the filter for the next scan.
        model.SetFilterText(u"192.168"_s);
        model.DeleteAllRows();
        QCOMPARE(model.TotalCount(), 0);
        model.AddRows({Unit(u"f"_s, u"10.1.1.1"_s), Unit(u"g"_s, u"192.168.7.7"_s)});
        QCOMPARE(ShownSerials(model), QStringList{u"g"_s});
    }

    // Typing one more character tests only the shown rows; the list must
    // be the same as a filter set from scratch, and so after a backspace.
    void narrowingThenWideningTheFilter() {
        std::vector<DeviceRow> arrived;
        for (int i = 0; i < 300; ++i) {
            arrived.push_back(Unit(QStringLiteral("s%1").arg(i),
                                   QStringLiteral("10.%1.%2.%3").arg(i % 3).arg(i % 7).arg(i)));
        }
        DeviceListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetSortOrder({SortColumn::kIp, false});
        model.AddRows(arrived);
        for (const QString& text :
             {u"1"_s, u"10.1"_s, u"10.1.1"_s, u"10.1.1.1"_s, u"10.1"_s, u"10.0.0.0/8"_s,
              u"10.1.0.0/16"_s, u"10.1.1.0/24"_s, u"10.1.1.0/2"_s, u"10.1.1.0/"_s, u""_s}) {
            const Tracked tracked = TrackEveryRow(model);
            model.SetFilterText(text);
            QCOMPARE(ShownSerials(model), Expected(arrived, model.sortOrder(), text));
            VerifyTracked(model, tracked);
        }
    }

    // The selection and the current row stay on their devices through new
    // rows, order changes and filter changes; a hidden row leaves the
    // selection.
    void selectionFollowsItsDevices() {
        for (const std::size_t places : {std::size_t{1000}, std::size_t{0}}) {
            DeviceListModel model;
            model.SetMaxInsertPlaces(places);
            QItemSelectionModel selection(&model);
            model.SetSortOrder({SortColumn::kIp, false});
            model.AddRows({Unit(u"a"_s, u"10.0.0.10"_s), Unit(u"b"_s, u"10.0.0.20"_s),
                           Unit(u"c"_s, u"10.0.0.30"_s, u"NVR"_s), Unit(u"d"_s, u"10.0.0.40"_s)});
            const auto rowOf = [&model](const QString& serial) {
                return static_cast<int>(ShownSerials(model).indexOf(serial));
            };
            const auto select = [&](const QString& serial) {
                selection.select(model.index(rowOf(serial), 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            };
            // b and c: one range; a alone.
            select(u"a"_s);
            select(u"b"_s);
            select(u"c"_s);
            selection.setCurrentIndex(model.index(rowOf(u"c"_s), 2), QItemSelectionModel::NoUpdate);
            const auto current = [&] {
                return selection.currentIndex().isValid()
                           ? model.RowTexts(selection.currentIndex().row())[kSerialNumberColumn]
                           : QString();
            };
            const QStringList abc{u"a"_s, u"b"_s, u"c"_s};

            // New rows between the selected ones, above and below them.
            model.AddRows({Unit(u"e"_s, u"10.0.0.15"_s), Unit(u"f"_s, u"10.0.0.25"_s),
                           Unit(u"g"_s, u"10.0.0.1"_s), Unit(u"h"_s, u"10.0.0.99"_s)});
            QCOMPARE(ShownSerials(model),
                     (QStringList{u"g"_s, u"a"_s, u"e"_s, u"b"_s, u"f"_s, u"c"_s, u"d"_s, u"h"_s}));
            QCOMPARE(SelectedSerials(model, selection), abc);
            QCOMPARE(current(), u"c"_s);
            QCOMPARE(selection.currentIndex().column(), 2);

            model.SetSortOrder({SortColumn::kIp, true});
            QCOMPARE(SelectedSerials(model, selection), abc);
            QCOMPARE(current(), u"c"_s);
            model.SetSortOrder({SortColumn::kSerialNumber, false});
            QCOMPARE(SelectedSerials(model, selection), abc);
            QCOMPARE(current(), u"c"_s);
            model.SetSortOrder({});
            QCOMPARE(SelectedSerials(model, selection), abc);
            QCOMPARE(current(), u"c"_s);

            // A filter that hides a: it leaves the selection for good.
            model.SetFilterText(u"10.0.0.2"_s);
            QCOMPARE(ShownSerials(model), (QStringList{u"f"_s, u"b"_s}));
            QCOMPARE(SelectedSerials(model, selection), QStringList{u"b"_s});
            QVERIFY(!selection.currentIndex().isValid());
            model.SetFilterText(u"10.0.0"_s);
            QCOMPARE(SelectedSerials(model, selection), QStringList{u"b"_s});
            model.SetFilterText({});
            QCOMPARE(SelectedSerials(model, selection), QStringList{u"b"_s});

            // The current row stays on its device while rows come above it.
            selection.setCurrentIndex(model.index(rowOf(u"d"_s), 0), QItemSelectionModel::NoUpdate);
            model.AddRows({Unit(u"i"_s, u"10.0.0.5"_s)});
            QCOMPARE(current(), u"d"_s);
            QCOMPARE(SelectedSerials(model, selection), QStringList{u"b"_s});
        }
    }

    // Random polls, orders and filters, checked against a full sort after
    // each step; persistent indexes checked to follow their rows. The
    // generator always starts from the same number; a few hundred rows.
    void randomizedAgainstAFullSort() {
        std::mt19937 random(20261218);
        const auto pick = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };
        const QStringList types{u"UZ-200"_s, u"uz-200"_s, u"UZ-300 Pro"_s, u"NVR"_s, u"Éclair"_s};
        const QStringList filters{u""_s,     u"10.0"_s,   u"10.0.1"_s,
                                  u"uz"_s,   u"pro"_s,    u"10.0.0.0/23"_s,
                                  u"eth1"_s, u"V1.0.1"_s, u"0.0.0.0/0"_s};
        const std::vector<SortColumn> columns{
            SortColumn::kArrival,   SortColumn::kIp,           SortColumn::kMac, SortColumn::kType,
            SortColumn::kOsVersion, SortColumn::kSerialNumber, SortColumn::kNote};
        for (const std::size_t places : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
            DeviceListModel model;
            QAbstractItemModelTester tester(&model,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.SetMaxInsertPlaces(places);
            std::vector<DeviceRow> arrived;
            QString filter;
            for (int step = 0; step < 60; ++step) {
                const Tracked tracked = TrackEveryRow(model);
                switch (pick(4)) {
                    case 0:
                        model.SetSortOrder(
                            {columns[static_cast<std::size_t>(pick(7))], pick(2) == 1});
                        break;
                    case 1:
                        filter = filters[pick(static_cast<int>(filters.size()))];
                        model.SetFilterText(filter);
                        break;
                    default: {
                        std::vector<DeviceRow> poll;
                        const int count = pick(12);
                        for (int i = 0; i < count; ++i) {
                            DeviceRow row =
                                Unit(QStringLiteral("s%1").arg(arrived.size() + poll.size()),
                                     pick(10) == 0
                                         ? u"host"_s
                                         : QStringLiteral("10.0.%1.%2").arg(pick(3)).arg(pick(20)),
                                     types[pick(static_cast<int>(types.size()))],
                                     QStringLiteral("V1.0.%1").arg(pick(12)));
                            row.place.interfaceName = QStringLiteral("eth%1").arg(pick(3));
                            row.texts[kMacColumn] = QStringLiteral("02:51:00:00:00:%1")
                                                        .arg(pick(30), 2, 16, QChar(u'0'));
                            poll.push_back(row);
                        }
                        arrived.insert(arrived.end(), poll.begin(), poll.end());
                        QVERIFY(model.AddRows(std::move(poll)));
                        break;
                    }
                }
                QCOMPARE(ShownSerials(model), Expected(arrived, model.sortOrder(), filter));
                QCOMPARE(model.TotalCount(), static_cast<int>(arrived.size()));
                VerifyTracked(model, tracked);
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
        }
    }

    // Memory that runs out halfway through adding a poll leaves the list
    // as it was, and tells the views nothing; the poll can be added again.
    // A comparison: the rows after `keep` give way to the missing ones, the
    // compared NOTE is what is shown, filtered and sorted on, selections stay
    // on the rows that stay, and ending it brings back the rows' own notes.
    void comparisonReplacesTheMissingRowsAndKeepsTheSelection() {
        DeviceListModel model;
        QItemSelectionModel selection(&model);
        model.AddRows({Unit(u"a"_s, u"10.0.0.1"_s), Unit(u"b"_s, u"10.0.0.2"_s)});
        const auto parts = [](std::initializer_list<const char*> notes) {
            std::vector<RowComparison> made;
            for (const char* note : notes) {
                RowComparison part;
                part.note = QString::fromUtf8(note);
                part.missing = part.note.startsWith(u"missing"_s);
                made.push_back(part);
            }
            return made;
        };
        selection.select(model.index(1, 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(ShownSerials(model), (QStringList{u"b"_s, u"a"_s}));
        // A missing device answered on no adapter.
        DeviceRow missing = Unit(u"m"_s, u"10.0.0.9"_s);
        missing.place = {};
        QVERIFY(
            model.SetComparison(2, {missing}, parts({"present; eth0", "new; eth0", "missing"})));
        QCOMPARE(ShownSerials(model), (QStringList{u"m"_s, u"b"_s, u"a"_s}));
        QCOMPARE(model.index(0, DeviceListModel::kNoteColumn).data().toString(), u"missing"_s);
        QVERIFY(model.index(0, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(!model.index(1, 0).data(Qt::ForegroundRole).isValid());
        // "a" stays selected, now one row lower.
        QCOMPARE(selection.selectedRows().size(), 1);
        QCOMPARE(selection.selectedRows()[0].row(), 2);

        model.SetSortOrder({SortColumn::kNote, false});
        QCOMPARE(ShownSerials(model), (QStringList{u"m"_s, u"b"_s, u"a"_s}));
        model.SetFilterText(u"NEW"_s);
        QCOMPARE(ShownSerials(model), QStringList{u"b"_s});
        model.SetFilterText(u"eth0"_s);
        QCOMPARE(ShownSerials(model), (QStringList{u"b"_s, u"a"_s}));
        model.SetFilterText({});
        // The filter hid "a" and its selection with it: selected again.
        selection.select(model.index(static_cast<int>(ShownSerials(model).indexOf(u"a"_s)), 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // Counts that do not agree are refused, and nothing changes.
        QVERIFY(!model.SetComparison(3, {}, parts({"new"})));
        QCOMPARE(model.TotalCount(), 3);

        // Ended: the missing row goes, the rows' own notes come back.
        QVERIFY(model.SetComparison(2, {}, {}));
        QVERIFY(!model.compared());
        QCOMPARE(ShownSerials(model), (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(model.index(0, DeviceListModel::kNoteColumn).data().toString(), u"eth0"_s);
        QCOMPARE(selection.selectedRows().size(), 1);
        QCOMPARE(model.RowTexts(selection.selectedRows()[0].row())[kSerialNumberColumn], u"a"_s);

        // Rows that come after a comparison have no part until the next.
        QVERIFY(model.SetComparison(2, {}, parts({"present; eth0", "new; eth0"})));
        model.AddRows({Unit(u"c"_s, u"10.0.0.3"_s)});
        QCOMPARE(model.index(2, DeviceListModel::kNoteColumn).data().toString(),
                 u"present; eth0"_s);
        QCOMPARE(model.ComparisonAt(2)->note, u"present; eth0"_s);
        QCOMPARE(model.ComparisonAt(0), nullptr);
        QCOMPARE(model.index(0, DeviceListModel::kNoteColumn).data().toString(), u"eth0"_s);
    }

    void addRowsIsAtomicWhenMemoryRunsOut_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("filter");
        QTest::newRow("arrival") << static_cast<int>(SortColumn::kArrival) << QString();
        QTest::newRow("by ip, filtered") << static_cast<int>(SortColumn::kIp) << u"10.0.0"_s;
    }
    void addRowsIsAtomicWhenMemoryRunsOut() {
        QFETCH(int, column);
        QFETCH(QString, filter);
        bool added = false;
        for (std::size_t refused = 1; !added; ++refused) {
            QVERIFY(refused < 100);
            DeviceListModel model;
            model.SetSortOrder({static_cast<SortColumn>(column), false});
            model.SetFilterText(filter);
            model.AddRows({Unit(u"a"_s, u"10.0.0.5"_s), Unit(u"b"_s, u"10.0.0.7"_s),
                           Unit(u"c"_s, u"10.1.0.1"_s)});
            const QStringList before = Rows(model);
            const QPersistentModelIndex kept = model.index(1, 0);
            // Only the model's own work may fail: once it tells the views,
            // it has everything it needs. Connected before the spies, so
            // that theirs is not refused either.
            test::AllocationProbe* probe = nullptr;
            const auto telling = [&probe] {
                if (probe != nullptr) {
                    probe->RefuseNone();
                }
            };
            connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this, telling);
            connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, this, telling);
            QSignalSpy inserting(&model, &QAbstractItemModel::rowsAboutToBeInserted);
            QSignalSpy changing(&model, &QAbstractItemModel::layoutAboutToBeChanged);
            std::vector<DeviceRow> poll{Unit(u"d"_s, u"10.0.0.6"_s), Unit(u"e"_s, u"10.0.0.1"_s),
                                        Unit(u"f"_s, u"10.0.0.9"_s)};
            {
                test::AllocationProbe refusing;
                refusing.RefuseNth(refused);
                probe = &refusing;
                added = model.AddRows(std::move(poll));
                refusing.RefuseNone();
                probe = nullptr;
                if (added) {
                    QCOMPARE(refusing.counts().refused, std::size_t{0});
                }
            }
            if (added) {
                QCOMPARE(model.TotalCount(), 6);
                break;
            }
            QCOMPARE(Rows(model), before);
            QCOMPARE(model.TotalCount(), 3);
            QCOMPARE(inserting.size() + changing.size(), 0);
            QCOMPARE(kept.row(), 1);
            // The same rows again, with memory, go in as if nothing had
            // happened.
            QVERIFY(model.AddRows({Unit(u"d"_s, u"10.0.0.6"_s), Unit(u"e"_s, u"10.0.0.1"_s),
                                   Unit(u"f"_s, u"10.0.0.9"_s)}));
            const QStringList expected =
                column == static_cast<int>(SortColumn::kIp)
                    ? QStringList{u"e"_s, u"a"_s, u"d"_s, u"b"_s, u"f"_s}
                    : QStringList{u"f"_s, u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s};
            QCOMPARE(ShownSerials(model), expected);
        }
        QVERIFY(added);
    }
};

}  // namespace quillscan::gui

QTEST_GUILESS_MAIN(quillscan::gui::DeviceListModelTest)
#include "device_list_model_test.moc"

// The window's two catalogs against its sources: Qt's lupdate reads the
// sources again into copies of the catalogs, and every text the window
// translates must have a finished translation in both, with nothing stale.
// A translation keeps its text's numbered and printf conversions and its
// access key; English has no Chinese left, and the Chinese catalog keeps the
// window's Chinese texts as they are.
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace quillscan::gui {

namespace {

struct Message {
    QString translation;
    QString type;  // empty when finished
};

// (context, source) -> the message, from a .ts file.
using Catalog = QMap<std::pair<QString, QString>, Message>;

std::optional<Catalog> ReadCatalog(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Catalog catalog;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText();
            catalog.insert({context, source}, message);
        }
    }
    if (xml.hasError()) {
        return std::nullopt;
    }
    return catalog;
}

bool HasChinese(const QString& text) {
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return chinese.match(text).hasMatch();
}

// The parts a translation must keep: %1, %2, %d and the access key's "&".
QStringList Conversions(const QString& text) {
    static const QRegularExpression conversion(QStringLiteral("%[0-9]+|%d|&(?=[^ ])"));
    QStringList found;
    for (auto match = conversion.globalMatch(text); match.hasNext();) {
        found << match.next().captured();
    }
    found.sort();
    return found;
}

const QStringList kCatalogs{QStringLiteral("quillscan_en.ts"),
                            QStringLiteral("quillscan_zh_CN.ts")};

}  // namespace

class CatalogTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir updated_;

  private slots:
    // The checked-in catalogs, brought up to date from the sources in
    // copies.
    void initTestCase() {
        QVERIFY(updated_.isValid());
        QStringList arguments{QStringLiteral("-silent"),
                              QStringLiteral("-no-obsolete"),
                              QStringLiteral("-locations"),
                              QStringLiteral("none"),
                              QStringLiteral("@" QUILLSCAN_CATALOG_SOURCES),
                              QStringLiteral("-ts")};
        for (const QString& name : kCatalogs) {
            const QString copy = updated_.filePath(name);
            QVERIFY(QFile::copy(QStringLiteral(QUILLSCAN_CATALOG_DIR "/") + name, copy));
            QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
            arguments << copy;
        }
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::ForwardedChannels);
        lupdate.start(QStringLiteral(QUILLSCAN_LUPDATE), arguments);
        QVERIFY(lupdate.waitForFinished(60'000));
        QCOMPARE(lupdate.exitStatus(), QProcess::NormalExit);
        QCOMPARE(lupdate.exitCode(), 0);
    }

    void everyTextIsTranslatedAndNothingIsStale_data() {
        QTest::addColumn<QString>("name");
        for (const QString& name : kCatalogs) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }
    void everyTextIsTranslatedAndNothingIsStale() {
        QFETCH(QString, name);
        const std::optional<Catalog> checkedIn =
            ReadCatalog(QStringLiteral(QUILLSCAN_CATALOG_DIR "/") + name);
        const std::optional<Catalog> updated = ReadCatalog(updated_.filePath(name));
        QVERIFY(checkedIn && updated);
        // The window has some tens of texts; an empty read would pass the rest.
        QVERIFY(updated->size() > 40);
        for (auto message = updated->cbegin(); message != updated->cend(); ++message) {
            const QString where = message.key().first + QStringLiteral(": ") + message.key().second;
            QVERIFY2(message->type.isEmpty(),
                     qPrintable(message->type + QStringLiteral(" ") + where));
            QVERIFY2(!message->translation.isEmpty(), qPrintable(where));
            QVERIFY2(checkedIn->contains(message.key()), qPrintable(where));
        }
        // A text gone from the sources is gone from the catalog.
        QCOMPARE(checkedIn->keys(), updated->keys());
    }

    void translationsKeepConversionsAndAccessKeys() {
        for (const QString& name : kCatalogs) {
            const std::optional<Catalog> catalog = ReadCatalog(updated_.filePath(name));
            QVERIFY(catalog);
            for (auto message = catalog->cbegin(); message != catalog->cend(); ++message) {
                QVERIFY2(Conversions(message->translation) == Conversions(message.key().second),
                         qPrintable(name + QStringLiteral(": ") + message->translation));
            }
        }
    }

    void englishHasNoChineseAndChineseKeepsTheWindowsTexts() {
        const std::optional<Catalog> english =
            ReadCatalog(updated_.filePath(QStringLiteral("quillscan_en.ts")));
        const std::optional<Catalog> chinese =
            ReadCatalog(updated_.filePath(QStringLiteral("quillscan_zh_CN.ts")));
        QVERIFY(english && chinese);
        for (auto message = english->cbegin(); message != english->cend(); ++message) {
            QVERIFY2(!HasChinese(message->translation), qPrintable(message->translation));
        }
        // The template's placeholder is a name, like the column headers.
        const QStringList names{QStringLiteral("Static")};
        for (auto message = chinese->cbegin(); message != chinese->cend(); ++message) {
            const QString& source = message.key().second;
            if (HasChinese(source)) {
                QCOMPARE(message->translation, source);
            } else if (!names.contains(source)) {
                QVERIFY2(HasChinese(message->translation), qPrintable(source));
            }
        }
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::CatalogTest)
#include "catalog_test.moc"

#include "gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace quillscan::gui {

namespace {

// Where the build puts the compiled catalogs, in the program's resources.
constexpr char kCatalogFolder[] = ":/i18n";
constexpr char kCatalogName[] = "quillscan";
constexpr char kFallbackLanguage[] = "en";

}  // namespace

WindowLanguage::WindowLanguage(const QLocale& locale) {
    auto own = std::make_unique<QTranslator>();
    // The locale's languages in its order of preference, each also without
    // its country; a language with no catalog falls back to English, as
    // does the C locale.
    if (!own->load(locale, QLatin1String(kCatalogName), QStringLiteral("_"),
                   QLatin1String(kCatalogFolder)) &&
        !own->load(QStringLiteral("%1_%2").arg(QLatin1String(kCatalogName),
                                               QLatin1String(kFallbackLanguage)),
                   QLatin1String(kCatalogFolder))) {
        own.reset();
    }
    if (own) {
        language_ = own->language();
        QCoreApplication::installTranslator(own.get());
        translators_.push_back(std::move(own));
    }
    // Qt's own texts (the buttons of a box, the file dialog) in the same
    // language, where the system has Qt's catalog for it. Qt's are English
    // without one.
    if (!language_.isEmpty() && !language_.startsWith(QLatin1String(kFallbackLanguage))) {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QLocale(language_), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt.get());
            translators_.push_back(std::move(qt));
        }
    }
}

WindowLanguage::~WindowLanguage() {
    for (const std::unique_ptr<QTranslator>& translator : translators_) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

}  // namespace quillscan::gui

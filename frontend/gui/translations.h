// The window's language: its texts and Qt's own (the message boxes'
// buttons, the file dialog), in the language the locale asks for, English
// when there is no catalog for it.
#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>
#include <vector>

namespace quillscan::gui {

// The translators a language takes, installed in the application for as
// long as this lives.
class WindowLanguage {
  public:
    // Installs the catalogs for `locale`: the program's own (English when
    // it has none for that language) and Qt's, where the system has them.
    explicit WindowLanguage(const QLocale& locale = QLocale());
    ~WindowLanguage();
    WindowLanguage(const WindowLanguage&) = delete;
    WindowLanguage& operator=(const WindowLanguage&) = delete;

    // The program's catalog that was taken, such as "zh_CN" or "en".
    [[nodiscard]] QString language() const { return language_; }

  private:
    std::vector<std::unique_ptr<QTranslator>> translators_;
    QString language_;
};

}  // namespace quillscan::gui

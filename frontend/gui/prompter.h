// Every modal box and dialog of the window opens through a Prompter, so
// that tests answer them instead of a person and never hang on one.
#pragma once

#include <QString>

#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

namespace quillscan::gui {

class Prompter {
  public:
    virtual ~Prompter() = default;

    // A warning with a single OK button; returns when it has been closed.
    virtual void Warn(QWidget* parent, const QString& text, const QString& informativeText) = 0;

    // Runs `dialog` modally and returns its result code.
    virtual int Run(QDialog& dialog) = 0;
};

// The box that Warn shows: warning icon, `text`, `informativeText` below it
// when there is one, a single OK button, and the application's name as its
// caption.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* parent, const QString& text,
                                                          const QString& informativeText);

// Shows boxes and dialogs to the person at the screen.
class ScreenPrompter final : public Prompter {
  public:
    void Warn(QWidget* parent, const QString& text, const QString& informativeText) override;
    int Run(QDialog& dialog) override;
};

}  // namespace quillscan::gui

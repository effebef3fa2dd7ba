// Every modal box and dialog of the window opens through a Prompter, so
// that tests answer them instead of a person and never hang on one.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QFileDialog;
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

    // A question with Yes and No, No the default; true for Yes. A prompter
    // that cannot ask answers No.
    virtual bool Confirm(QWidget* parent, const QString& text, const QString& informativeText);

    // The name of a file to save to, from a save dialog that starts at
    // `startPath` and offers the file types `filters`. `selectedFilter` is
    // the type offered first, and on return the type that was chosen.
    // Empty when the dialog was cancelled, as it is by a prompter that
    // cannot ask.
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                 const QStringList& filters, QString& selectedFilter);

    // The name of an existing file to read, from an open dialog that starts
    // at `startPath` and offers the file types `filters`. Empty when the
    // dialog was cancelled, as it is by a prompter that cannot ask.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                 const QStringList& filters);
};

// The box that Warn shows: warning icon, `text`, `informativeText` below it
// when there is one, a single OK button, and the application's name as its
// caption. Both texts show as plain text, exactly as given: a text that
// looks like markup (a file name, a system's message) is not rendered, and
// holds no link to follow.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* parent, const QString& text,
                                                          const QString& informativeText);

// The box that ScreenPrompter::Confirm shows: question icon, the texts as
// MakeWarningBox shows them, Yes and No with No the default.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const QString& text,
                                                           const QString& informativeText);

// The save dialog that SaveFileName shows: the platform's or Qt's own, as
// QFileDialog::getSaveFileName would show it, with `selectedFilter` chosen.
// A name typed without a suffix gets the chosen type's, and the dialog asks
// before it replaces a file under that full name.
[[nodiscard]] std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent, const QString& caption,
                                                          const QString& startPath,
                                                          const QStringList& filters,
                                                          const QString& selectedFilter);

// Shows boxes and dialogs to the person at the screen.
class ScreenPrompter final : public Prompter {
  public:
    void Warn(QWidget* parent, const QString& text, const QString& informativeText) override;
    int Run(QDialog& dialog) override;
    bool Confirm(QWidget* parent, const QString& text, const QString& informativeText) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                         const QStringList& filters, QString& selectedFilter) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& startPath,
                         const QStringList& filters) override;
};

}  // namespace quillscan::gui

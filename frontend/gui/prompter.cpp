#include "gui/prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace quillscan::gui {

namespace {

// "csv" for "CSV (*.csv)": the suffix of the filter's first pattern, empty
// when that pattern is no plain "*.suffix".
QString SuffixOfFilter(const QString& filter) {
    static const QRegularExpression firstPattern(QStringLiteral(R"(\(\s*\*\.([^\s*?)]+)[\s)])"));
    return firstPattern.match(filter).captured(1);
}

}  // namespace

bool Prompter::Confirm(QWidget* /*parent*/, const QString& /*text*/,
                       const QString& /*informativeText*/) {
    return false;
}

QString Prompter::SaveFileName(QWidget* /*parent*/, const QString& /*caption*/,
                               const QString& /*startPath*/, const QStringList& /*filters*/,
                               QString& /*selectedFilter*/) {
    return {};
}

std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* parent, const QString& text,
                                            const QString& informativeText) {
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informativeText);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent, const QString& caption,
                                            const QString& startPath, const QStringList& filters,
                                            const QString& selectedFilter) {
    auto dialog = std::make_unique<QFileDialog>(parent, caption, startPath,
                                                filters.join(QStringLiteral(";;")));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (!selectedFilter.isEmpty()) {
        dialog->selectNameFilter(selectedFilter);
    }
    // The suffix goes on before the dialog checks for a file of that name,
    // so that its question about replacing one names the file written.
    dialog->setDefaultSuffix(SuffixOfFilter(dialog->selectedNameFilter()));
    QFileDialog* const self = dialog.get();
    QObject::connect(self, &QFileDialog::filterSelected, self, [self](const QString& filter) {
        self->setDefaultSuffix(SuffixOfFilter(filter));
    });
    return dialog;
}

void ScreenPrompter::Warn(QWidget* parent, const QString& text, const QString& informativeText) {
    MakeWarningBox(parent, text, informativeText)->exec();
}

int ScreenPrompter::Run(QDialog& dialog) {
    return dialog.exec();
}

bool ScreenPrompter::Confirm(QWidget* parent, const QString& text, const QString& informativeText) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString ScreenPrompter::SaveFileName(QWidget* parent, const QString& caption,
                                     const QString& startPath, const QStringList& filters,
                                     QString& selectedFilter) {
    const std::unique_ptr<QFileDialog> dialog =
        MakeSaveDialog(parent, caption, startPath, filters, selectedFilter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return {};
    }
    selectedFilter = dialog->selectedNameFilter();
    return dialog->selectedFiles().constFirst();
}

}  // namespace quillscan::gui

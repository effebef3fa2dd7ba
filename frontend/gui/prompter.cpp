#include "gui/prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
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

// A box with `text` and `informativeText` as plain text. The box's text
// format reaches only the label of its main text; setInformativeText makes
// a label of its own, which takes anything that looks like markup for rich
// text and opens its links. So every label of the box is made plain once
// both texts are set.
std::unique_ptr<QMessageBox> MakePlainBox(QMessageBox::Icon icon, QWidget* parent,
                                          const QString& text, const QString& informativeText,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton) {
    auto box = std::make_unique<QMessageBox>(icon, QCoreApplication::applicationName(), text,
                                             buttons, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informativeText);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    box->setDefaultButton(defaultButton);
    return box;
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

QString Prompter::OpenFileName(QWidget* /*parent*/, const QString& /*caption*/,
                               const QString& /*startPath*/, const QStringList& /*filters*/) {
    return {};
}

std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* parent, const QString& text,
                                            const QString& informativeText) {
    return MakePlainBox(QMessageBox::Warning, parent, text, informativeText, QMessageBox::Ok,
                        QMessageBox::Ok);
}

std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const QString& text,
                                             const QString& informativeText) {
    return MakePlainBox(QMessageBox::Question, parent, text, informativeText,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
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
    return MakeQuestionBox(parent, text, informativeText)->exec() == QMessageBox::Yes;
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

QString ScreenPrompter::OpenFileName(QWidget* parent, const QString& caption,
                                     const QString& startPath, const QStringList& filters) {
    QFileDialog dialog(parent, caption, startPath, filters.join(QStringLiteral(";;")));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace quillscan::gui

#include "gui/prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>

namespace quillscan::gui {

std::unique_ptr<QMessageBox> MakeWarningBox(QWidget* parent, const QString& text,
                                            const QString& informativeText) {
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informativeText);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

void ScreenPrompter::Warn(QWidget* parent, const QString& text, const QString& informativeText) {
    MakeWarningBox(parent, text, informativeText)->exec();
}

int ScreenPrompter::Run(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace quillscan::gui

/*
 * Asks for the discovery key twice and hands it to the key store once both entries agree. Each
 * edit runs UpdateOk, which enables OK when both fields hold text; accept() then compares them,
 * stores the key and closes the dialog only on success. A mismatch is shown in the dialog itself,
 * a failed store through the prompter. Both outcomes empty the fields, so the next try starts
 * afresh.
 */
#include "gui/discovery_key_dlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/key_store.h"
#include "gui/program_icon.h"
#include "gui/prompter.h"

namespace quillscan::gui {

namespace {

// The command line refuses longer keys too; only the first 16 bytes are
// used anyway.
constexpr int kMaxKeyLength = 1024;

QLineEdit* MakeSecretField(QWidget* parent, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(kMaxKeyLength);
    // Keeps the key away from input methods that learn or predict words.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    return field;
}

QLabel* MakeNote(QWidget* parent, const QString& name) {
    auto* note = new QLabel(parent);
    note->setObjectName(name);
    // Plain text keeps Qt from guessing that a message is rich text and interpreting characters in
    // it as markup.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    return note;
}

bool EnvironmentKeySet() {
    // A variable that is set but empty counts as not set here.
    return !qEnvironmentVariableIsEmpty(kDiscoveryKeyVariable);
}

}  // namespace

QString EnvironmentKeyNote() {
    return QCoreApplication::translate(
               "DiscoveryKeyDlg",
               "%1 is set: scans use its key, not the stored one, as long as it is set.")
        .arg(QLatin1String(kDiscoveryKeyVariable));
}

// The key store and the prompter are kept by reference, so both must outlive the dialog.
DiscoveryKeyDlg::DiscoveryKeyDlg(const KeyStore& keys, Prompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      keys_(keys),
      prompter_(prompter) {
    setObjectName(QStringLiteral("discoveryKeyDialog"));
    setWindowTitle(QCoreApplication::translate("DiscoveryKeyDlg", "Discovery key"));
    setWindowIcon(ProgramIcon());

    auto* intro = new QLabel(
        QCoreApplication::translate("DiscoveryKeyDlg",
                                    "The key that decrypts the devices' replies. It is stored "
                                    "in %1, readable by you only.")
            .arg(keys_.settingsFile()),
        this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);

    key_ = MakeSecretField(this, QStringLiteral("keyField"));
    repeat_ = MakeSecretField(this, QStringLiteral("repeatField"));
    auto* fields = new QFormLayout;
    fields->addRow(QCoreApplication::translate("DiscoveryKeyDlg", "&Key:"), key_);
    fields->addRow(QCoreApplication::translate("DiscoveryKeyDlg", "&Again:"), repeat_);

    environment_ = MakeNote(this, QStringLiteral("environmentNote"));
    if (EnvironmentKeySet()) {
        environment_->setText(EnvironmentKeyNote());
    } else {
        environment_->hide();
    }
    problem_ = MakeNote(this, QStringLiteral("problemNote"));
    problem_->hide();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &DiscoveryKeyDlg::accept);
    // QDialog::reject is virtual, so this connection still reaches the override that empties the
    // fields.
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textChanged, unlike textEdited, is also emitted when code changes the text, so ClearFields
    // disables OK again through UpdateOk.
    connect(key_, &QLineEdit::textChanged, this, &DiscoveryKeyDlg::UpdateOk);
    connect(repeat_, &QLineEdit::textChanged, this, &DiscoveryKeyDlg::UpdateOk);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addWidget(environment_);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);
    // Ties the dialog to its layout's size hint, so that it resizes itself when the problem note
    // appears; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wrapped labels have no natural width of their own; about 48 average characters is the least
    // each gets, for example 336 pixels at 7 pixels a character.
    intro->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
    environment_->setMinimumWidth(intro->minimumWidth());
    problem_->setMinimumWidth(intro->minimumWidth());

    // No textChanged has been emitted yet, so OK would otherwise start out enabled over empty
    // fields.
    UpdateOk();
    key_->setFocus();
}

void DiscoveryKeyDlg::accept() {
    // Two empty entries would pass the comparison below, and accept() can be called without the OK
    // button.
    if (key_->text().isEmpty()) {
        return;
    }
    if (key_->text() != repeat_->text()) {
        problem_->setText(QCoreApplication::translate(
            "DiscoveryKeyDlg", "The two entries differ; type the key again."));
        problem_->show();
        ClearFields();
        key_->setFocus();
        return;
    }
    const StoreKeyResult stored = keys_.Store(key_->text());
    // Emptied before the result is looked at, so the key is already gone from the fields while a
    // warning is shown.
    ClearFields();
    if (!stored.stored) {
        prompter_.Warn(
            this,
            QCoreApplication::translate("DiscoveryKeyDlg", "The discovery key was not stored."),
            stored.error);
        return;
    }
    QDialog::accept();
}

void DiscoveryKeyDlg::reject() {
    ClearFields();
    QDialog::reject();
}

void DiscoveryKeyDlg::ClearFields() {
    key_->clear();
    repeat_->clear();
}

void DiscoveryKeyDlg::UpdateOk() {
    // Only emptiness is tested here; differing entries leave OK enabled, so that accept() can say
    // what is wrong.
    buttons_->button(QDialogButtonBox::Ok)
        ->setEnabled(!key_->text().isEmpty() && !repeat_->text().isEmpty());
}

}  // namespace quillscan::gui

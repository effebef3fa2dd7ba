// Stores the discovery key in the user's settings file. The key is typed
// twice into masked fields and goes nowhere but the key store: it is never
// shown, printed or logged.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace quillscan {
class KeyStore;
}

namespace quillscan::gui {

class Prompter;

class DiscoveryKeyDlg final : public QDialog {
  public:
    DiscoveryKeyDlg(const KeyStore& keys, Prompter& prompter, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* keyField() const { return key_; }
    [[nodiscard]] QLineEdit* repeatField() const { return repeat_; }
    // Says that QUILLSCAN_DISCOVERY_KEY takes precedence; hidden when it is
    // not set.
    [[nodiscard]] QLabel* environmentLabel() const { return environment_; }
    // Says why the last OK did not store the key; hidden until then.
    [[nodiscard]] QLabel* problemLabel() const { return problem_; }
    [[nodiscard]] QDialogButtonBox* buttons() const { return buttons_; }

    // Stores the key when both entries agree; the dialog closes when it was
    // stored and stays open with a note otherwise. Either way the fields are
    // emptied.
    void accept() override;
    // Closes the dialog with the fields emptied, so that a key typed and
    // then abandoned is not kept until the dialog goes.
    void reject() override;

  private:
    void ClearFields();
    void UpdateOk();

    const KeyStore& keys_;
    Prompter& prompter_;
    QLineEdit* key_;
    QLineEdit* repeat_;
    QLabel* environment_;
    QLabel* problem_;
    QDialogButtonBox* buttons_;
};

// What the dialog says about the environment variable when it is set.
[[nodiscard]] QString EnvironmentKeyNote();

}  // namespace quillscan::gui

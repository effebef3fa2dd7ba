// The about box: the program's icon, name and version, a one-line notice
// and "确定".
#pragma once

#include <QCoreApplication>
#include <QDialog>

class QLabel;
class QPushButton;

namespace quillscan::gui {

// The box's source texts, in UTF-8; the catalogs give them in the window's
// language.
inline constexpr char kAboutContext[] = "CAboutDlg";
inline constexpr char kAboutCaption[] = QT_TRANSLATE_NOOP("CAboutDlg", "关于 Quillscan");
// %1: the program's version.
inline constexpr char kAboutVersionText[] = QT_TRANSLATE_NOOP("CAboutDlg", "Quillscan，%1 版");
inline constexpr char kAboutNotice[] = QT_TRANSLATE_NOOP("CAboutDlg", "在本网段查找 UZ 设备");
inline constexpr char kAboutOkText[] = QT_TRANSLATE_NOOP("CAboutDlg", "确定");

class CAboutDlg final : public QDialog {
  public:
    // Centred over `parent` when it opens.
    explicit CAboutDlg(QWidget* parent = nullptr);

    [[nodiscard]] QLabel* iconLabel() const { return icon_; }
    [[nodiscard]] QLabel* versionLabel() const { return version_; }
    [[nodiscard]] QLabel* noticeLabel() const { return notice_; }
    [[nodiscard]] QPushButton* okButton() const { return ok_; }

  private:
    QLabel* icon_;
    QLabel* version_;
    QLabel* notice_;
    QPushButton* ok_;
};

}  // namespace quillscan::gui

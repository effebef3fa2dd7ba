// The about box: the program's icon, name and version, a one-line notice
// and "确定".
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillscan::gui {

inline constexpr char16_t kAboutCaption[] = u"关于 Quillscan";
inline constexpr char16_t kAboutVersionText[] = u"Quillscan，1.0 版";
inline constexpr char16_t kAboutNotice[] = u"在本网段查找 UZ 设备";
inline constexpr char16_t kAboutOkText[] = u"确定";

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

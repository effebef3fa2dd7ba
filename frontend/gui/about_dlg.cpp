#include "gui/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "gui/dialog_units.h"
#include "gui/program_icon.h"

namespace quillscan::gui {

namespace {

// The about box's template, in dialog units.
constexpr QSize kAboutSize{170, 62};
constexpr QRect kIconRect{14, 14, 21, 20};
constexpr QRect kVersionRect{42, 14, 114, 8};
constexpr QRect kNoticeRect{42, 26, 114, 8};
constexpr QRect kOkRect{113, 41, 50, 14};

QString AboutText(const char* text) {
    return QCoreApplication::translate(kAboutContext, text);
}

QLabel* MakeTextLabel(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A line of Chinese can be a pixel taller than the unit height; the
    // label grows downwards into the gap below it rather than crop it.
    QRect room = geometry;
    room.setHeight(std::max(geometry.height(), TextSize(parent->font(), text).height()));
    label->setGeometry(room);
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(AboutText(kAboutCaption));
    setFont(ChineseDialogFont());
    const DialogBaseUnits units = BaseUnitsOf(font());

    // Widgets made with `this` as parent belong to the dialog (Qt's
    // ownership), so the members are plain pointers.
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("aboutIcon"));
    const QRect iconGeometry = ToPixels(units, kIconRect);
    const int side = std::min(iconGeometry.width(), iconGeometry.height());
    icon_->setGeometry(QRect(iconGeometry.topLeft(), QSize(side, side)));
    icon_->setPixmap(ProgramIcon().pixmap(QSize(side, side), devicePixelRatio()));

    version_ =
        MakeTextLabel(this, AboutText(kAboutVersionText).arg(QStringLiteral(QUILLSCAN_VERSION)),
                      ToPixels(units, kVersionRect));
    version_->setObjectName(QStringLiteral("aboutVersion"));
    notice_ = MakeTextLabel(this, AboutText(kAboutNotice), ToPixels(units, kNoticeRect));
    notice_->setObjectName(QStringLiteral("aboutNotice"));

    ok_ = new QPushButton(AboutText(kAboutOkText), this);
    ok_->setObjectName(QStringLiteral("aboutOk"));
    ok_->setGeometry(ToPixels(units, kOkRect));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(ToPixels(units, kAboutSize));
    ok_->setFocus();
}

}  // namespace quillscan::gui

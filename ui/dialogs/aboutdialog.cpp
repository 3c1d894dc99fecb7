/*
 * Builds the fixed-size About dialog. The icon sits on the left over four rows, with the title,
 * version, rights line and home-page link beside it. A rule, the legal notice and the OK button
 * run across both columns below. The title is AppTitle, or the product name when that is empty.
 * The rights line puts the current year before the product's rights holder, whose own leading year
 * is removed. Sizes scale by TouchScale, and the fixed-size layout lets the minimum widths given
 * to the rights line and the notice set the dialog's width.
 */
#include "ui/dialogs/aboutdialog.h"

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>

#include "engine/settings.h"
#include "engine/shell.h"
#include "ui/common/dialogs.h"
#include "ui/theme/colorscheme.h"
#include "ui/theme/glyphs.h"

namespace {

constexpr const char* kRightsTemplate = "Copyright \u00A9 %1 %2";
constexpr const char* kLegalNotice =
    "This program is provided as it is, without any warranty. The authors are not liable for any loss "
    "of data or other damage arising from its use. Convert only images you have the right to copy, "
    "and keep the originals until you have checked the converted files.";

// The holder part of the product's rights notice: a leading "Copyright (C) 2020" of its own gives way
// to the template's, which carries the current year.
QString RightsHolder(const std::string& copyright) {
  static const QRegularExpression lead(QStringLiteral("^\\s*(copyright\\s*)?(\\(c\\)|\u00A9)?\\s*(\\d{4}(\\s*[-\u2013]\\s*\\d{4})?)?\\s*"),
                                       QRegularExpression::CaseInsensitiveOption);
  return QString::fromStdString(copyright).remove(lead);
}

// The application's icon (start-up sets it; the program's own drawing otherwise).
QPixmap AppIconPixmap(int side) {
  const QIcon appIcon = QApplication::windowIcon();
  // An application icon with no available sizes is treated as unset.
  return (appIcon.availableSizes().isEmpty() ? AppIcon() : appIcon).pixmap(side, side);
}

}  // namespace

TFormAbout::TFormAbout(const TProductInfo& info, QWidget* parent)
    : TCenteredDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  const QString title = AppTitle().isEmpty() ? QString::fromStdString(info.Name) : AppTitle();
  setWindowTitle(tr("About %1").arg(title));
  setObjectName("FormAbout");
  UseHintFontFace(this);

  auto* icon = new QLabel(this);
  icon->setObjectName("ImageIcon");
  const int side = int(64 * TouchScale());
  icon->setPixmap(AppIconPixmap(side));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  auto* name = new QLabel(title, this);
  name->setObjectName("LabelAppName");
  QFont big = name->font();
  // The title is drawn 1.5 times the label's point size, in bold.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  name->setFont(big);

  auto* version = new QLabel(tr("Version %1").arg(QString::fromStdString(info.Version)), this);
  version->setObjectName("LabelVersion");

  const QString year = QString::number(QDate::currentDate().year());
  // The two-argument arg fills %1 with the year and %2 with the holder.
  auto* rights = new QLabel(QString::fromUtf8(kRightsTemplate).arg(year, RightsHolder(info.Copyright)), this);
  rights->setObjectName("LabelCopyRight");
  rights->setWordWrap(true);
  // The text width plus 4 keeps a short line on one line, and the cap of 560 scaled pixels makes a
  // longer one wrap. At TouchScale 1, a 300-pixel line gets 304, and a 700-pixel line is held at
  // 560.
  rights->setMinimumWidth(std::min(rights->fontMetrics().horizontalAdvance(rights->text()) + 4, int(560 * TouchScale())));

  const QString link = QString::fromStdString(info.HelpHomePageLink);
  auto* web = new QLabel(this);
  web->setObjectName("LabelWeb");
  // The address is HTML-escaped for both the href and the shown text.
  web->setText(QString("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), link.toHtmlEscaped()));
  web->setTextFormat(Qt::RichText);
  web->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  web->setCursor(Qt::PointingHandCursor);
  // Activation goes through OpenDocument with the address.
  connect(web, &QLabel::linkActivated, this, [](const QString& l) { OpenDocument(l.toStdString()); });

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* legal = new QLabel(tr(kLegalNotice), this);
  legal->setObjectName("LabelLegal");
  legal->setWordWrap(true);
  legal->setProperty("role", "muted");

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  // The icon spans rows 0 to 3, beside the four text lines.
  grid->addWidget(icon, 0, 0, 4, 1);
  grid->addWidget(name, 0, 1);
  grid->addWidget(version, 1, 1);
  grid->addWidget(rights, 2, 1);
  grid->addWidget(web, 3, 1);
  grid->addWidget(line, 4, 0, 1, 2);
  grid->addWidget(legal, 5, 0, 1, 2);
  grid->addWidget(buttons, 6, 0, 1, 2);
  legal->setMinimumWidth(int(470 * TouchScale()));
  // The dialog takes the layout's size hint and cannot be resized.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

/*
 * Builds a ribbon as a column of rows. From top to bottom: an optional self-drawn caption with
 * window buttons, a quick access row above the tabs, a tab row with a File button, a stacked set
 * of pages that each scroll sideways, and a quick access row below. Each tab's page holds groups,
 * which lay out large buttons and columns of up to three small ones and collect key tips. Key tips
 * are drawn by an overlay covering the whole window: typed characters narrow the tips, a full
 * match runs its tip, and a tab's tip switches to that tab and shows its groups' tips. Restyle
 * rebuilds one style sheet from the scheme colours and passes restyling on to groups and the quick
 * access bar. An event filter on the window updates the window buttons, keeps the overlay sized
 * and hides it, and the caption rows move or maximize the window.
 */
#include "ui/ribbon/ribbon.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWheelEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/theme/colorscheme.h"
#include "ui/theme/glyphs.h"

namespace {


// Scales by the touch factor, rounding to the nearest pixel.
int Px(int v) { return int(v * TouchScale() + 0.5); }

// A tab's groups in a strip that scrolls sideways when the window is narrower than they are, so the
// ribbon never makes the window wider than the screen (touch mode's larger buttons included).
class TRibbonPageScroll : public QScrollArea {
 public:
  explicit TRibbonPageScroll(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // A resizable widget lets the page stretch when the viewport is wider; when it is narrower,
    // the strip scrolls.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setWidget(page);
    page->setAutoFillBackground(false);
  }
  // A small minimum width lets the ribbon shrink below its groups' width, while the height always
  // stays full.
  QSize minimumSizeHint() const override { return QSize(Px(120), Height()); }
  QSize sizeHint() const override { return QSize(widget()->sizeHint().width(), Height()); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    const bool scrolls = width() < widget()->minimumSizeHint().width();
    // updateGeometry runs only when scrolling starts or stops, so Height adds or drops the scroll
    // bar's height and the bar never covers the buttons.
    if (scrolls != scrolls_) {
      scrolls_ = scrolls;
      updateGeometry();
    }
  }
  void wheelEvent(QWheelEvent* e) override {
    // The wheel moves the strip sideways, as there is nothing to scroll up and down.
    QScrollBar* bar = horizontalScrollBar();
    // A wheel turn down (y = -120) raises the value by 120, moving the strip toward its right end.
    bar->setValue(bar->value() - e->angleDelta().y());
    e->accept();
  }

 private:
  int Height() const {
    return widget()->sizeHint().height() + (scrolls_ ? horizontalScrollBar()->sizeHint().height() : 0);
  }
  bool scrolls_ = false;
};


// The ARGB form keeps the alpha of semi-transparent scheme colours in style sheets.
QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

// Text on the tab strip and caption: readable whatever the strip's colour.
QColor StripText() { return CurrentSchemeColors().RibbonTabText; }

// A lightness below 140 (out of 255) counts as a dark strip.
bool StripIsDark() { return CurrentSchemeColors().RibbonTabBar.lightness() < 140; }

}  // namespace

// ------------------------------------------------------------------------------------ key tips

class TKeyTipOverlay : public QWidget {
 public:
  explicit TKeyTipOverlay(QWidget* window) : QWidget(window) {
    // Mouse events pass through to the buttons beneath; a press on the window hides the tips
    // through TRibbon's event filter.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }
  void Show(const QVector<TKeyTip>& tips) {
    tips_ = tips;
    typed_.clear();
    // The overlay covers the whole parent window, so badges can sit over any target.
    setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
  }
  void Hide() {
    tips_.clear();
    typed_.clear();
    hide();
  }
  bool Active() const { return isVisible(); }
  // Adds a typed letter; runs the tip it completes. Returns false when no tip starts so.
  bool Type(const QString& letter) {
    // Typed letters are uppercased to match keys, which AddKeyTip and AddTab store in upper case.
    const QString typed = typed_ + letter.toUpper();
    QVector<TKeyTip> matching;
    for (const TKeyTip& t : tips_)
      if (t.Target && t.Keys.startsWith(typed)) matching.push_back(t);
    if (matching.isEmpty()) return false;
    for (const TKeyTip& t : matching)
      if (t.Keys == typed) {
        // run is copied before Hide clears tips_. Hiding first also keeps a run that calls Show,
        // as tab tips do, from being undone.
        const auto run = t.Run;
        Hide();
        if (run) run();
        return true;
      }
    // On a partial match the prefix is kept. With tips "AB" and "AC", typing A keeps both on show,
    // and then B runs AB.
    typed_ = typed;
    update();
    return true;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.9);
    p.setFont(f);
    const QFontMetrics fm(f);
    for (const TKeyTip& t : tips_) {
      // Badges are drawn only for visible targets whose keys still start with what has been typed.
      if (!t.Target || !t.Target->isVisible() || !t.Keys.startsWith(typed_)) continue;
      // The target's position is mapped into the window's coordinates, where the overlay draws.
      const QRect target(t.Target->mapTo(parentWidget(), QPoint(0, 0)), t.Target->size());
      const int w = fm.horizontalAdvance(t.Keys) + 8, h = fm.height() + 2;
      QRect badge(0, 0, w, h);
      // Under a large button's caption; over the glyph of a small one, leaving its caption readable.
      if (target.height() >= 2 * h + 8) badge.moveCenter(QPoint(target.center().x(), target.bottom() - h / 2 + 2));
      else badge.moveCenter(QPoint(target.left() + w / 2 + 1, target.center().y()));
      p.setPen(QColor("#505050"));
      p.setBrush(QColor("#fdfdf0"));
      p.drawRoundedRect(badge, 3, 3);
      p.setPen(t.Target->isEnabled() ? QColor("#202020") : QColor("#9a9a9a"));
      p.drawText(badge, Qt::AlignCenter, t.Keys);
    }
  }

 private:
  QVector<TKeyTip> tips_;
  QString typed_;
};

// --------------------------------------------------------------------------------------- groups

TRibbonGroup::TRibbonGroup(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
  setObjectName("RibbonGroup");
  row_ = new QHBoxLayout(this);
  row_->setSpacing(2);
  Restyle();
}

void TRibbonGroup::Restyle() {
  const QFontMetrics fm(font());
  // The bottom margin reserves room for the caption that paintEvent draws below the buttons.
  row_->setContentsMargins(Px(4), Px(3), Px(6), fm.height() + Px(6));
  for (QToolButton* b : large_) {
    b->setIconSize(QSize(LargeGlyphSize(), LargeGlyphSize()));
    // An explicit minimum replaces the size hint in layouts: never below what the caption needs.
    b->setMinimumWidth(0);
    b->setMinimumWidth(std::max(Px(52), b->sizeHint().width()));
    // Large buttons are tall enough for the glyph plus two lines of caption text.
    b->setMinimumHeight(LargeGlyphSize() + 2 * fm.height() + Px(10));
  }
  for (QToolButton* b : small_) {
    b->setIconSize(QSize(SmallGlyphSize(), SmallGlyphSize()));
    b->setMinimumHeight(SmallGlyphSize() + Px(6));
  }
  update();
}

QToolButton* TRibbonGroup::AddLarge(QAction* action, const QString& keyTip) {
  auto* b = new QToolButton(this);
  b->setDefaultAction(action);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setProperty("ribbonButton", "large");
  // Never squeezed below its caption: a ribbon that needs more room widens the window instead.
  b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
  b->setAutoRaise(true);
  large_.push_back(b);
  // A large button ends the current column of small buttons, so the next AddSmall starts a new
  // one.
  column_ = nullptr;
  row_->addWidget(b);
  AddKeyTip(b, keyTip, [action] { action->trigger(); });
  // Restyle runs on every addition, so the new button gets the current glyph and minimum sizes.
  Restyle();
  return b;
}

QToolButton* TRibbonGroup::AddSmall(QAction* action, const QString& keyTip) {
  // Small buttons stack three to a column, so five in a row make columns of 3 and 2.
  if (!column_ || inColumn_ == 3) {
    column_ = new QVBoxLayout;
    column_->setSpacing(0);
    column_->setContentsMargins(0, 0, 0, 0);
    row_->addLayout(column_);
    inColumn_ = 0;
  }
  auto* b = new QToolButton(this);
  b->setDefaultAction(action);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setProperty("ribbonButton", "small");
  b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
  b->setAutoRaise(true);
  small_.push_back(b);
  column_->addWidget(b);
  ++inColumn_;
  // A full column gets a stretch at its bottom.
  if (inColumn_ == 3) column_->addStretch();
  AddKeyTip(b, keyTip, [action] { action->trigger(); });
  Restyle();
  return b;
}

void TRibbonGroup::AddWidget(QWidget* widget) {
  // An added widget also ends the current small-button column.
  column_ = nullptr;
  widget->setParent(this);
  row_->addWidget(widget);
}

void TRibbonGroup::AddKeyTip(QWidget* target, const QString& keys, std::function<void()> run) {
  // Empty keys add no tip; keys are stored in upper case to match how Type uppercases input.
  if (!keys.isEmpty()) tips_.push_back({target, keys.toUpper(), std::move(run)});
}

void TRibbonGroup::paintEvent(QPaintEvent*) {
  const TSchemeColors& c = CurrentSchemeColors();
  QPainter p(this);
  const QFontMetrics fm(font());
  // The caption is drawn in the band the layout's bottom margin leaves free.
  const QRect captionRect(0, height() - fm.height() - Px(4), width() - Px(2), fm.height() + Px(2));
  p.setPen(c.GroupCaption);
  p.drawText(captionRect, Qt::AlignHCenter | Qt::AlignVCenter, caption_);
  p.setPen(c.Border);
  // A vertical line on the right edge separates this group from the next.
  p.drawLine(width() - 1, Px(4), width() - 1, height() - Px(4));
}

// ---------------------------------------------------------------------------- quick access bar

TQuickAccessBar::TQuickAccessBar(QWidget* parent) : QWidget(parent) {
  setObjectName("QuickAccessBar");
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(2, 1, 2, 1);
  layout_->setSpacing(1);
  customize_ = new QToolButton(this);
  customize_->setObjectName("QuickAccessCustomize");
  customize_->setText(QString::fromUtf8("\u25BE"));
  customize_->setToolTip("Customize Quick Access Toolbar");
  customize_->setAutoRaise(true);
  customize_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(customize_);
  customize_->setMenu(menu);
  // The menu is rebuilt each time it opens, so it reflects the current commands_ and hidden_.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    menu->clear();
    QAction* head = menu->addAction("Customize Quick Access Toolbar");
    head->setEnabled(false);
    for (QAction* a : commands_) {
      QAction* item = menu->addAction(a->icon(), a->text().remove('&'));
      item->setCheckable(true);
      // Checked means shown; hidden_ holds the actions' objectName values, not the actions
      // themselves.
      item->setChecked(!hidden_.contains(a->objectName()));
      connect(item, &QAction::toggled, this, [this, a](bool on) {
        if (on) hidden_.removeAll(a->objectName());
        else if (!hidden_.contains(a->objectName())) hidden_ << a->objectName();
        Rebuild();
        // Emitted after each toggle, once the buttons have been rebuilt.
        emit layoutChanged();
      });
    }
    // The position actions appear only when both have been set.
    if (above_ && below_) {
      menu->addSeparator();
      menu->addAction(above_);
      menu->addAction(below_);
    }
  });
}

void TQuickAccessBar::AddCommand(QAction* action) {
  commands_.push_back(action);
  Rebuild();
}

QStringList TQuickAccessBar::HiddenCommands() const { return hidden_; }

void TQuickAccessBar::SetHiddenCommands(const QStringList& names) {
  hidden_ = names;
  Rebuild();
}

QToolButton* TQuickAccessBar::ButtonOf(QAction* action) const {
  for (QToolButton* b : buttons_)
    if (b->defaultAction() == action) return b;
  return nullptr;
}

void TQuickAccessBar::Rebuild() {
  // Every button is deleted and recreated, so pointers returned earlier by ButtonOf no longer
  // hold.
  qDeleteAll(buttons_);
  buttons_.clear();
  // The customize button is taken out and added again at the end, so it stays last.
  layout_->removeWidget(customize_);
  for (QAction* a : commands_) {
    if (hidden_.contains(a->objectName())) continue;
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(SmallGlyphSize(), SmallGlyphSize()));
    b->setProperty("ribbonButton", "qat");
    buttons_.push_back(b);
    layout_->addWidget(b);
  }
  layout_->addWidget(customize_);
}

void TQuickAccessBar::Restyle(bool onDark) {
  for (QToolButton* b : buttons_) b->setIconSize(QSize(SmallGlyphSize(), SmallGlyphSize()));
  QPalette p = customize_->palette();
  p.setColor(QPalette::ButtonText, onDark ? QColor("#ffffff") : CurrentSchemeColors().Text);
  customize_->setPalette(p);
}

// ---------------------------------------------------------------------------------------- ribbon

TRibbon::TRibbon(QWidget* window) : QWidget(window), window_(window) {
  setObjectName("Ribbon");
  setAttribute(Qt::WA_StyledBackground);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  captionRow_ = new QWidget(this);
  captionRow_->setObjectName("RibbonCaption");
  captionRow_->setAttribute(Qt::WA_StyledBackground);
  // The filters on the caption and tab rows feed the window dragging in eventFilter.
  captionRow_->installEventFilter(this);
  captionLayout_ = new QHBoxLayout(captionRow_);
  captionLayout_->setContentsMargins(6, 0, 0, 0);
  captionLayout_->setSpacing(4);
  captionIcon_ = new QLabel(captionRow_);
  captionIcon_->setPixmap(AppIcon().pixmap(16, 16));
  captionLayout_->addWidget(captionIcon_);
  title_ = new QLabel(captionRow_);
  title_->setObjectName("RibbonTitle");
  title_->setAlignment(Qt::AlignCenter);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto windowButton = [this](const QString& name, const QString& tip) {
    auto* b = new QToolButton(captionRow_);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  minButton_ = windowButton("RibbonMinimize", "Minimize");
  maxButton_ = windowButton("RibbonMaximize", "Maximize");
  closeButton_ = windowButton("RibbonClose", "Close");
  connect(minButton_, &QToolButton::clicked, this, [this] { window_->showMinimized(); });
  connect(maxButton_, &QToolButton::clicked, this, [this] {
    if (window_->isMaximized()) window_->showNormal();
    else window_->showMaximized();
  });
  connect(closeButton_, &QToolButton::clicked, this, [this] { window_->close(); });
  v->addWidget(captionRow_);

  qatAboveRow_ = new QWidget(this);
  qatAboveRow_->setObjectName("RibbonQatAbove");
  qatAboveRow_->setAttribute(Qt::WA_StyledBackground);
  qatAboveLayout_ = new QHBoxLayout(qatAboveRow_);
  qatAboveLayout_->setContentsMargins(4, 0, 4, 0);
  v->addWidget(qatAboveRow_);

  tabRow_ = new QWidget(this);
  tabRow_->setObjectName("RibbonTabRow");
  tabRow_->setAttribute(Qt::WA_StyledBackground);
  tabRow_->installEventFilter(this);
  tabLayout_ = new QHBoxLayout(tabRow_);
  tabLayout_->setContentsMargins(0, 0, 0, 0);
  tabLayout_->setSpacing(2);
  appButton_ = new QToolButton(tabRow_);
  appButton_->setObjectName("RibbonApplicationButton");
  appButton_->setText("File");
  appButton_->setToolTip("Application menu");
  appButton_->setFocusPolicy(Qt::NoFocus);
  connect(appButton_, &QToolButton::clicked, this, [this] {
    // Without an application menu set, the File button does nothing.
    if (!appMenu_) return;
    appMenu_->adjustSize();
    // The popup opens just under the File button, aligned with its left edge.
    appMenu_->move(appButton_->mapToGlobal(QPoint(0, appButton_->height())));
    appMenu_->show();
    appMenu_->setFocus();
  });
  tabLayout_->addWidget(appButton_);
  tabLayout_->addSpacing(4);
  // Tabs are inserted before this trailing stretch, so they stay packed to the left.
  tabLayout_->addStretch();
  tabGroup_ = new QButtonGroup(this);
  tabGroup_->setExclusive(true);
  v->addWidget(tabRow_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName("RibbonPages");
  pages_->setAttribute(Qt::WA_StyledBackground);
  v->addWidget(pages_);

  qatBelowRow_ = new QWidget(this);
  qatBelowRow_->setObjectName("RibbonQatBelow");
  qatBelowRow_->setAttribute(Qt::WA_StyledBackground);
  qatBelowLayout_ = new QHBoxLayout(qatBelowRow_);
  qatBelowLayout_->setContentsMargins(4, 1, 4, 1);
  v->addWidget(qatBelowRow_);

  qat_ = new TQuickAccessBar(this);
  // The overlay is a child of the window, not of the ribbon, so badges can be painted anywhere in
  // the window.
  overlay_ = new TKeyTipOverlay(window);
  window->installEventFilter(this);
  // The caption starts hidden; PlaceQuickAccess and Restyle then lay out and colour the rows.
  SetDrawsCaption(false);
  PlaceQuickAccess();
  Restyle();
}

int TRibbon::AddTab(const QString& caption, const QString& keyTip) {
  TTab t;
  t.caption = caption;
  t.keyTip = keyTip.toUpper();
  t.button = new QToolButton(tabRow_);
  t.button->setObjectName("RibbonTab");
  t.button->setText(caption);
  t.button->setCheckable(true);
  t.button->setFocusPolicy(Qt::NoFocus);
  t.button->setAutoRaise(true);
  const int index = int(tabs_.size());
  // The button id, the tabs_ index and the pages_ index all match.
  tabGroup_->addButton(t.button, index);
  // Before the stretch at the end of the row.
  tabLayout_->insertWidget(tabLayout_->count() - 1, t.button);
  connect(t.button, &QToolButton::clicked, this, [this, index] { SetCurrentTab(index); });
  t.page = new QWidget;
  t.groups = new QHBoxLayout(t.page);
  t.groups->setContentsMargins(2, 2, 2, 0);
  t.groups->setSpacing(2);
  t.groups->addStretch();
  pages_->addWidget(new TRibbonPageScroll(t.page, pages_));
  tabs_.push_back(t);
  // The first tab added becomes current automatically.
  if (index == 0) SetCurrentTab(0);
  return index;
}

TRibbonGroup* TRibbon::AddGroup(int tab, const QString& caption) {
  TTab& t = tabs_[tab];
  auto* g = new TRibbonGroup(caption, t.page);
  // Groups go before the page's stretch, so they pack to the left.
  t.groups->insertWidget(t.groups->count() - 1, g);
  t.groupList.push_back(g);
  return g;
}

// An out-of-range index gives an empty caption.
QString TRibbon::TabCaption(int tab) const { return tab >= 0 && tab < tabs_.size() ? tabs_[tab].caption : QString(); }

int TRibbon::CurrentTab() const { return pages_->currentIndex(); }

void TRibbon::SetCurrentTab(int tab) {
  if (tab < 0 || tab >= tabs_.size()) return;
  tabs_[tab].button->setChecked(true);
  // The button is checked in every case, but currentTabChanged fires only on a real change.
  if (pages_->currentIndex() != tab) {
    pages_->setCurrentIndex(tab);
    emit currentTabChanged(tab);
  }
}

void TRibbon::SetApplicationMenu(QWidget* popup) { appMenu_ = popup; }

void TRibbon::SetApplicationButtonVisible(bool visible) {
  appButtonVisible_ = visible;
  appButton_->setVisible(visible);
}

void TRibbon::SetDrawsCaption(bool on) {
  drawsCaption_ = on;
  captionRow_->setVisible(on);
  PlaceQuickAccess();
  UpdateWindowButtons();
}

void TRibbon::SetTitle(const QString& title) { title_->setText(title); }

int TRibbon::CaptionHeight() const { return drawsCaption_ ? captionRow_->sizeHint().height() : 0; }

void TRibbon::SetQuickAccessVisible(bool visible) {
  qatVisible_ = visible;
  PlaceQuickAccess();
}

void TRibbon::SetQuickAccessPosition(int position) {
  // Any value other than 1 means above.
  qatPosition_ = position == 1 ? 1 : 0;
  PlaceQuickAccess();
}

void TRibbon::PlaceQuickAccess() {
  captionLayout_->removeWidget(qat_);
  qatAboveLayout_->removeWidget(qat_);
  qatBelowLayout_->removeWidget(qat_);
  // The caption row: icon, toolbar (when above), title across the middle, window buttons.
  while (captionLayout_->count() > 0) captionLayout_->takeAt(0);
  captionLayout_->addWidget(captionIcon_);
  const bool above = qatVisible_ && qatPosition_ == 0;
  const bool below = qatVisible_ && qatPosition_ == 1;
  // When the caption is drawn, the toolbar placed above sits in the caption row; otherwise it gets
  // its own row over the tabs.
  if (above && drawsCaption_) captionLayout_->addWidget(qat_);
  captionLayout_->addWidget(title_, 1);
  captionLayout_->addWidget(minButton_);
  captionLayout_->addWidget(maxButton_);
  captionLayout_->addWidget(closeButton_);
  if (above && !drawsCaption_) qatAboveLayout_->addWidget(qat_, 0, Qt::AlignLeft);
  if (below) qatBelowLayout_->addWidget(qat_, 0, Qt::AlignLeft);
  qatAboveRow_->setVisible(above && !drawsCaption_);
  qatBelowRow_->setVisible(below);
  qat_->setVisible(qatVisible_);
  // Light text on a dark strip is used only when the toolbar sits on the strip, above the tabs.
  qat_->Restyle(above && StripIsDark());
}

void TRibbon::UpdateWindowButtons() {
  const bool max = window_->isMaximized();
  // The glyph and tooltip follow the maximized state; this is called on each WindowStateChange.
  maxButton_->setText(max ? QString::fromUtf8("\u2750") : QString::fromUtf8("\u2610"));
  maxButton_->setToolTip(max ? "Restore Down" : "Maximize");
  minButton_->setText(QString::fromUtf8("\u2013"));
  closeButton_->setText(QString::fromUtf8("\u2715"));
}

void TRibbon::Restyle() {
  const TSchemeColors& c = CurrentSchemeColors();
  const QColor strip = c.RibbonTabBar, stripText = StripText();
  // The hover shade is lighter by 35% on a dark strip and darker by 6% on a light one.
  const QColor tabHover = StripIsDark() ? strip.lighter(135) : strip.darker(106);
  // The first arg call fills %1 to %9. The second then fills the remaining lowest placeholders,
  // %10 to %17, in order.
  const QString css = QString(
      "#RibbonCaption, #RibbonTabRow, #RibbonQatAbove { background: %1; }"
      "#RibbonTitle { color: %2; }"
      "#RibbonCaption QToolButton { color: %2; border: none; padding: %10 %11; font-size: %12pt; }"
      "#RibbonCaption QToolButton:hover { background: %3; }"
      "#RibbonClose:hover { background: #d9362b; color: #ffffff; }"
      "QToolButton#RibbonTab { color: %2; border: 1px solid transparent; border-bottom: none;"
      " padding: %4 %5; margin-top: 2px; }"
      "QToolButton#RibbonTab:hover:!checked { background: %3; }"
      "QToolButton#RibbonTab:checked { background: %6; color: %7; border-color: %8; border-top: 2px solid %9; }"
      "QToolButton#RibbonApplicationButton { background: %9; color: #ffffff; border: none; padding: %4 %5;"
      " font-weight: bold; }"
      "QToolButton#RibbonApplicationButton:hover { background: %13; }"
      "#RibbonPages { background: %6; border-top: 1px solid %8; border-bottom: 1px solid %8; }"
      "#RibbonPages QToolButton { color: %7; border: 1px solid transparent; border-radius: 2px; padding: 1px 3px; }"
      "#RibbonPages QToolButton:hover { background: %14; border-color: %15; }"
      "#RibbonPages QToolButton:checked, #RibbonPages QToolButton:pressed { background: %16; border-color: %15; }"
      "#RibbonPages QToolButton:disabled { color: %17; }"
      "#RibbonQatBelow { background: %6; border-bottom: 1px solid %8; }"
      "#QuickAccessBar QToolButton { border: 1px solid transparent; padding: 1px; }"
      "#QuickAccessBar QToolButton:hover { background: %3; }")
      .arg(Css(strip), Css(stripText), Css(tabHover), QString::number(Px(4)) + "px", QString::number(Px(14)) + "px",
           Css(c.Ribbon), Css(c.Text), Css(c.Border), Css(c.Accent))
      .arg(QString::number(Px(3)) + "px", QString::number(Px(12)) + "px", QString::number(TouchModeOn() ? 13 : 10),
           Css(c.Accent.lighter(115)), Css(c.Hover), Css(c.Pressed.darker(108)), Css(c.Pressed),
           Css(c.Dark ? QColor("#7a7a7a") : QColor("#a4a4a4")));
  setStyleSheet(css);
  // Groups are restyled so button sizes follow any change of touch scale.
  for (TTab& t : tabs_)
    for (TRibbonGroup* g : t.groupList) g->Restyle();
  captionRow_->setMinimumHeight(Px(30));
  // PlaceQuickAccess runs again so the toolbar's text colour follows the new strip darkness.
  PlaceQuickAccess();
  UpdateWindowButtons();
}

// ------------------------------------------------------------------------------- key tips

QVector<TKeyTip> TRibbon::TopLevelTips() const {
  QVector<TKeyTip> tips;
  // The File button gets "F" only while it is visible.
  if (appButtonVisible_) tips.push_back({appButton_, "F", [this] { appButton_->click(); }});
  for (int i = 0; i < tabs_.size(); ++i) {
    // The cast lets the tip's lambda change the current tab and show tips when it runs later.
    auto* self = const_cast<TRibbon*>(this);
    tips.push_back({tabs_[i].button, tabs_[i].keyTip, [self, i] {
                      self->SetCurrentTab(i);
                      QVector<TKeyTip> inner = self->TabTips(i);
                      // The tab's group tips replace the top-level set on the overlay.
                      self->overlay_->Show(inner);
                    }});
  }
  if (qatVisible_) {
    // Quick access tips are numbered from 1 in command order, skipping hidden commands (ButtonOf
    // gives null). With A, B, C and B hidden, A gets "1" and C gets "2".
    int n = 1;
    for (QAction* a : qat_->Commands())
      if (QToolButton* b = qat_->ButtonOf(a)) tips.push_back({b, QString::number(n++), [a] { a->trigger(); }});
  }
  return tips;
}

QVector<TKeyTip> TRibbon::TabTips(int tab) const {
  QVector<TKeyTip> tips;
  for (TRibbonGroup* g : tabs_[tab].groupList) tips += g->KeyTips();
  return tips;
}

bool TRibbon::KeyTipsShown() const { return overlay_->Active(); }

void TRibbon::ShowKeyTips() { overlay_->Show(TopLevelTips()); }

void TRibbon::HideKeyTips() { overlay_->Hide(); }

bool TRibbon::KeyTipKeyPress(int key, const QString& text) {
  // When tips are not shown the key is left for normal handling.
  if (!overlay_->Active()) return false;
  if (key == Qt::Key_Escape) {
    HideKeyTips();
    return true;
  }
  // Any other key closes the tips and returns false, so it is still handled as usual.
  if (text.isEmpty() || !text[0].isLetterOrNumber()) {
    HideKeyTips();
    return false;
  }
  // A key that matches no tip beeps, and is still consumed; the typed prefix stays as it was.
  if (!overlay_->Type(text)) QApplication::beep();
  return true;
}

// ----------------------------------------------------------------------- caption interaction

bool TRibbon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::WindowStateChange) UpdateWindowButtons();
    // The overlay follows the window's size while it is shown.
    if (event->type() == QEvent::Resize && overlay_->Active()) overlay_->setGeometry(window_->rect());
    // A press the window itself receives hides the key tips.
    if (event->type() == QEvent::MouseButtonPress && overlay_->Active()) HideKeyTips();
    // Returning false lets the window still handle its own events.
    return false;
  }
  // Dragging the caption (or the empty part of the tab strip) moves a window whose caption we draw.
  if (drawsCaption_ && (watched == captionRow_ || watched == tabRow_)) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      // The window system performs the move; this needs a native window handle.
      if (me->button() == Qt::LeftButton && window_->windowHandle()) {
        window_->windowHandle()->startSystemMove();
        return true;
      }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      // A double click on the caption or tab strip toggles between maximized and normal.
      if (window_->isMaximized()) window_->showNormal();
      else window_->showMaximized();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

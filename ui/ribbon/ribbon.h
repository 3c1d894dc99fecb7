// The ribbon: tabs of grouped command buttons with key tips, an application button with its menu, a
// quick access toolbar above or below, and (optionally) the window caption drawn by the ribbon itself.
// Buttons are bound to the window's actions, so enabling and checked states come from the actions.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QVector>
#include <QWidget>
#include <functional>

class QAction;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// One target of a key tip: the widget it is drawn on and what typing it does.
struct TKeyTip {
  QPointer<QWidget> Target;
  QString Keys;  // one or two letters
  std::function<void()> Run;
};

class TRibbonGroup : public QWidget {
  Q_OBJECT
 public:
  TRibbonGroup(const QString& caption, QWidget* parent);
  const QString& Caption() const { return caption_; }
  // A large button (glyph above the caption); iconText of the action may hold a line break.
  QToolButton* AddLarge(QAction* action, const QString& keyTip);
  // Small buttons stack three to a column.
  QToolButton* AddSmall(QAction* action, const QString& keyTip);
  void AddWidget(QWidget* widget);
  const QVector<TKeyTip>& KeyTips() const { return tips_; }
  void AddKeyTip(QWidget* target, const QString& keys, std::function<void()> run);
  void Restyle();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString caption_;
  QHBoxLayout* row_;
  QVBoxLayout* column_ = nullptr;
  int inColumn_ = 0;
  QVector<QToolButton*> large_, small_;
  QVector<TKeyTip> tips_;
};

// The quick access toolbar: small icon buttons and a menu to choose which show and where.
class TQuickAccessBar : public QWidget {
  Q_OBJECT
 public:
  explicit TQuickAccessBar(QWidget* parent);
  void AddCommand(QAction* action);
  QVector<QAction*> Commands() const { return commands_; }
  // Which commands show (by object name), kept with the bar layout.
  QStringList HiddenCommands() const;
  void SetHiddenCommands(const QStringList& names);
  QToolButton* ButtonOf(QAction* action) const;
  QToolButton* CustomizeButton() const { return customize_; }
  void SetPositionActions(QAction* above, QAction* below) { above_ = above, below_ = below; }
  void Restyle(bool onDark);

 signals:
  void layoutChanged();

 private:
  void Rebuild();
  QHBoxLayout* layout_;
  QVector<QAction*> commands_;
  QVector<QToolButton*> buttons_;
  QStringList hidden_;
  QToolButton* customize_;
  QAction* above_ = nullptr;
  QAction* below_ = nullptr;
};

class TRibbon : public QWidget {
  Q_OBJECT
 public:
  explicit TRibbon(QWidget* window);

  int AddTab(const QString& caption, const QString& keyTip);
  TRibbonGroup* AddGroup(int tab, const QString& caption);
  int TabCount() const { return int(tabs_.size()); }
  QString TabCaption(int tab) const;
  int CurrentTab() const;
  void SetCurrentTab(int tab);

  // The application button ("File") opens this popup under itself.
  void SetApplicationMenu(QWidget* popup);
  void SetApplicationButtonVisible(bool visible);
  bool ApplicationButtonVisible() const { return appButtonVisible_; }
  QToolButton* ApplicationButton() const { return appButton_; }

  // The ribbon draws the window caption (title, window buttons, dragging) when on.
  void SetDrawsCaption(bool on);
  bool DrawsCaption() const { return drawsCaption_; }
  void SetTitle(const QString& title);
  // Height of the ribbon's own caption row (0 when the system draws the caption).
  int CaptionHeight() const;

  TQuickAccessBar* QuickAccess() const { return qat_; }
  void SetQuickAccessVisible(bool visible);
  bool QuickAccessVisible() const { return qatVisible_; }
  void SetQuickAccessPosition(int position);  // 0 above the ribbon, 1 below
  int QuickAccessPosition() const { return qatPosition_; }

  // After a colour scheme or touch-mode change: colours, glyphs and sizes.
  void Restyle();

  // Key tips: shown with Alt or F10; typing a tip runs it.
  bool KeyTipsShown() const;
  void ShowKeyTips();
  void HideKeyTips();
  // Handles a key press while tips are shown; true when the key was used.
  bool KeyTipKeyPress(int key, const QString& text);

 signals:
  void currentTabChanged(int tab);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TTab {
    QString caption, keyTip;
    QToolButton* button = nullptr;
    QWidget* page = nullptr;
    QHBoxLayout* groups = nullptr;
    QVector<TRibbonGroup*> groupList;
  };
  void PlaceQuickAccess();
  void UpdateWindowButtons();
  QVector<TKeyTip> TopLevelTips() const;
  QVector<TKeyTip> TabTips(int tab) const;

  QWidget* window_;
  QVector<TTab> tabs_;
  QWidget* captionRow_;
  QHBoxLayout* captionLayout_;
  QLabel* title_;
  QToolButton* minButton_;
  QToolButton* maxButton_;
  QToolButton* closeButton_;
  QLabel* captionIcon_;
  QWidget* qatAboveRow_;
  QHBoxLayout* qatAboveLayout_;
  QWidget* tabRow_;
  QHBoxLayout* tabLayout_;
  QToolButton* appButton_;
  QButtonGroup* tabGroup_;
  QStackedWidget* pages_;
  QWidget* qatBelowRow_;
  QHBoxLayout* qatBelowLayout_;
  TQuickAccessBar* qat_;
  QPointer<QWidget> appMenu_;
  bool appButtonVisible_ = true;
  bool drawsCaption_ = false;
  bool qatVisible_ = true;
  int qatPosition_ = 0;
  class TKeyTipOverlay* overlay_;
};

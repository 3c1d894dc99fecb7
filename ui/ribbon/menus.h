// The ribbon's popups: the application menu (commands with Options and Exit at its foot), the radial
// menu (a round menu of commands around a centre that closes it) and the mini toolbar (a context menu
// with a strip of icon buttons on top).
#pragma once

#include <QFrame>
#include <QMenu>
#include <QVector>

class QAction;

class TApplicationMenu : public QFrame {
  Q_OBJECT
 public:
  TApplicationMenu(const QVector<QAction*>& commands, QAction* options, QAction* exit, QWidget* parent);
  void Restyle();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

class TRadialMenu : public QWidget {
  Q_OBJECT
 public:
  TRadialMenu(const QVector<QAction*>& commands, QWidget* parent);
  // Opens centred on a screen position.
  void PopupAt(const QPoint& globalCenter);
  int HoveredItem() const { return hovered_; }
  QRect ItemRect(int index) const;  // in widget coordinates
  int Diameter() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  int ItemAt(const QPoint& p) const;
  void Choose(int item);
  QVector<QAction*> commands_;
  int hovered_ = -1;
  // The release of the click that opened the menu lands on its centre; only a press made on the
  // open menu makes the centre close it.
  bool pressedHere_ = false;
  QPoint openedAt_;  // global; a release there without a drag chooses nothing
};

class TMiniToolbarMenu : public QMenu {
  Q_OBJECT
 public:
  // toolbar: the commands of the icon strip; commands: the menu's items.
  TMiniToolbarMenu(const QVector<QAction*>& toolbar, const QVector<QAction*>& commands, QWidget* parent);
};

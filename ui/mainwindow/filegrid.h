// The file list's view: one card per row (the grid's slide style): thumbnail, bold file name, and the
// folder, size and dates each after its label. Uniform row heights keep long lists smooth.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>

class TSlideDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  static int ThumbnailSize();
};

class TFileGrid : public QListView {
  Q_OBJECT
 public:
  explicit TFileGrid(QWidget* parent = nullptr);
  // The selected row, -1 when none.
  int SelectedRow() const;
  int SelectedCount() const;
  void SelectRow(int row);

 signals:
  void rowClicked(int row);
  void rowDoubleClicked(int row);
  void contextMenuAt(const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
};

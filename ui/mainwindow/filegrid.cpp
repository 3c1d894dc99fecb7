/*
 * Paints each row of the file list as a card and hosts it in a single-selection list view. The
 * delegate is handed one index per row and reads that row's other columns from the model, so one
 * card shows the thumbnail, name, size, folder, dates and the last run's mark. TFileGrid turns
 * left clicks, double clicks and right clicks into row-number and position signals, selecting the
 * clicked row before a context menu is requested.
 */
#include "ui/mainwindow/filegrid.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/mainwindow/filelistmodel.h"
#include "ui/theme/colorscheme.h"

namespace {
// Scales by the touch factor and rounds to the nearest pixel: 14 at 1.25 gives 17.5 + 0.5, which
// is 18.
int Px(int v) { return int(v * TouchScale() + 0.5); }
}  // namespace

int TSlideDelegate::ThumbnailSize() { return Px(64); }

QSize TSlideDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QFontMetrics fm(option.font);
  // The card is the taller of four text lines plus padding and the thumbnail plus its margin; with
  // a 16 px font at scale 1 that is 78 against 76, so 78.
  const int lines = 4 * fm.height() + Px(14);
  return QSize(Px(360), std::max(ThumbnailSize() + Px(12), lines));
}

void TSlideDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TSchemeColors& c = CurrentSchemeColors();
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  p->save();
  // Unselected rows alternate between two panel colours by row parity.
  p->fillRect(r, selected ? c.Accent : (index.row() % 2 ? c.PanelAlt : c.Panel));
  // Hover reaches here only because the grid turns mouse tracking on; selected cards keep the
  // accent colour.
  if (!selected && (option.state & QStyle::State_MouseOver)) p->fillRect(r, c.Hover);
  p->setPen(c.Border);
  p->drawLine(r.bottomLeft(), r.bottomRight());
  // What the last run made of the file: a stripe down the card's left edge, the reason at its foot.
  const auto mark = TRunMark(index.data(TFileListModel::MarkRole).toInt());
  const QColor failedColor(selected ? QColor("#ffb4a8") : QColor("#d2403a"));
  const QColor convertedColor(selected ? QColor("#b8f0c4") : QColor("#2e9b48"));
  // The stripe stops one pixel short so the bottom border line stays visible.
  if (mark != TRunMark::None)
    p->fillRect(QRect(r.left(), r.top(), Px(4), r.height() - 1), mark == TRunMark::Failed ? failedColor : convertedColor);

  const QAbstractItemModel* m = index.model();
  // Reads another column of the same row, since the view passes only one index per card.
  auto cell = [&](int column, int role = Qt::DisplayRole) { return m->index(index.row(), column).data(role); };
  const int ts = ThumbnailSize();
  const QRect thumbBox(r.left() + Px(6), r.top() + (r.height() - ts) / 2, ts, ts);
  const QVariant deco = cell(TFileListModel::ColumnImage, Qt::DecorationRole);
  // A ready thumbnail arrives as a pixmap; until then the model returns an icon, which is drawn
  // inset by a sixth of the box on each side.
  if (deco.canConvert<QPixmap>() && !deco.value<QPixmap>().isNull()) {
    const QPixmap pm = deco.value<QPixmap>();
    // Keeps the aspect ratio inside the square: a 300x150 pixmap in a 64 px box becomes 64x32,
    // centred vertically.
    const QSize s = pm.deviceIndependentSize().toSize().scaled(thumbBox.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), s.boundedTo(thumbBox.size()));
    target.moveCenter(thumbBox.center());
    p->drawPixmap(target, pm);
  } else if (deco.canConvert<QIcon>()) {
    deco.value<QIcon>().paint(p, thumbBox.adjusted(ts / 6, ts / 6, -ts / 6, -ts / 6));
  }

  const QColor text = selected ? c.AccentText : c.Text;
  const QColor label = selected ? c.AccentText : c.MutedText;
  const QFontMetrics fm(option.font);
  const int x = thumbBox.right() + Px(10);
  const int w = r.right() - x - Px(6);
  int y = r.top() + Px(6);
  // Draws a muted label and then the value, middle-elided to whatever width the label leaves; it
  // returns the label plus the full value width.
  auto labelled = [&](int column, int lx, int ly, int lw) {
    const QString lab = TFileListModel::LabelOf(column);
    const int labW = fm.horizontalAdvance(lab);
    p->setPen(label);
    p->drawText(QRect(lx, ly, labW, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, lab);
    p->setPen(text);
    const int vw = std::max(0, lw - labW);
    p->drawText(QRect(lx + labW, ly, vw, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(cell(column).toString(), Qt::ElideMiddle, vw));
    return labW + fm.horizontalAdvance(cell(column).toString());
  };
  // The name in bold with the size at the right of its line; folder and dates on lines of their own.
  const QString sizeLabel = TFileListModel::LabelOf(TFileListModel::ColumnSize);
  // The size field gets room for its label and value plus 4 px; the bold name takes what is left
  // after a further 12 px gap.
  const int sizeW = fm.horizontalAdvance(sizeLabel + cell(TFileListModel::ColumnSize).toString()) + Px(4);
  QFont bold = option.font;
  bold.setBold(true);
  p->setFont(bold);
  p->setPen(text);
  // Clamped at zero so a very narrow card never passes a negative width to the eliding.
  const int nameW = std::max(0, w - sizeW - Px(12));
  p->drawText(QRect(x, y, nameW, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(bold).elidedText(cell(TFileListModel::ColumnFileName).toString(), Qt::ElideMiddle, nameW));
  p->setFont(option.font);
  labelled(TFileListModel::ColumnSize, x + w - sizeW, y, sizeW);
  y += fm.height() + Px(2);
  labelled(TFileListModel::ColumnPath, x, y, w);
  y += fm.height();
  labelled(TFileListModel::ColumnDateModified, x, y, w);
  y += fm.height();
  int dateW = w;
  // The status shares the last line with the created date: it takes at most half the width, and
  // the date is squeezed into the rest minus an 8 px gap.
  if (mark != TRunMark::None) {
    const QString status = mark == TRunMark::Failed ? "Failed: " + index.data(TFileListModel::MarkTextRole).toString()
                                                     : QString("Converted");
    const int statusW = std::min(fm.horizontalAdvance(status) + Px(4), w / 2);
    dateW = w - statusW - Px(8);
    p->setPen(mark == TRunMark::Failed ? failedColor : convertedColor);
    p->drawText(QRect(x + w - statusW, y, statusW, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                fm.elidedText(status, Qt::ElideRight, statusW));
  }
  labelled(TFileListModel::ColumnDateCreated, x, y, dateW);
  p->restore();
}

TFileGrid::TFileGrid(QWidget* parent) : QListView(parent) {
  setObjectName("FileGrid");
  setItemDelegate(new TSlideDelegate(this));
  // Equal card heights let the view skip asking each row for its size hint.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  setAcceptDrops(false);  // drops go to the window
  // Turns the index into a plain row number for listeners.
  connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& i) { emit rowDoubleClicked(i.row()); });
}

int TFileGrid::SelectedRow() const {
  // selectedRows reports column 0 of each fully selected row; with no selection model the result
  // is -1.
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

int TFileGrid::SelectedCount() const {
  return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0;
}

void TFileGrid::SelectRow(int row) {
  // An out-of-range row or a missing model clears the selection instead of selecting.
  if (!model() || row < 0 || row >= model()->rowCount()) {
    clearSelection();
    return;
  }
  const QModelIndex i = model()->index(row, 0);
  // Moves the current index as well as the selection, so listeners on currentChanged react to
  // programmatic selection too.
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(i);
}

void TFileGrid::mousePressEvent(QMouseEvent* e) {
  // The base handler runs first, so the selection already holds the clicked row when rowClicked is
  // emitted.
  QListView::mousePressEvent(e);
  const QModelIndex i = indexAt(e->pos());
  if (i.isValid() && e->button() == Qt::LeftButton) emit rowClicked(i.row());
}

void TFileGrid::contextMenuEvent(QContextMenuEvent* e) {
  const QModelIndex i = indexAt(e->pos());
  // Selecting the row under the pointer first makes menu commands act on it; a click on empty
  // space keeps the selection and still emits.
  if (i.isValid()) SelectRow(i.row());
  emit contextMenuAt(e->globalPos());
}

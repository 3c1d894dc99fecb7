/*
 * Holds the listed files in files_, one row each. keys_ (folder, a NUL, then name) rejects a file
 * already listed. rowOfPath_ maps paths to rows for the conversion run's lookups; every edit of
 * the rows empties it and RowOf rebuilds it on demand. Thumbnails are asked for lazily from
 * data(), tracked in requested_ until the thumbnailer answers or drops them, and kept in a bounded
 * cache. Run marks are set by path and repaint the affected rows.
 */
#include "ui/mainwindow/filelistmodel.h"

#include <QFileInfo>
#include <QFont>
#include <QLocale>

#include "engine/filelist.h"
#include "ui/mainwindow/thumbnailer.h"
#include "ui/theme/glyphs.h"

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A flat table: an index with a parent has no children.
int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(files_.size()); }

// Six columns, matching the Column enum.
int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QString TFileListModel::LabelOf(int column) {
  switch (column) {
    // The trailing spaces give the gap between label and value in the painted card.
    case ColumnPath: return "Containing Folder:   ";
    case ColumnSize: return "Size (KB):   ";
    case ColumnDateModified: return "Date Modified:   ";
    case ColumnDateCreated: return "Date Created:   ";
    default: return {};
  }
}

QString TFileListModel::SizeText(qint64 bytes) {
  // 1536 bytes gives 1.5, formatted with two decimals as "1.50 KB", using a comma in locales that
  // write one.
  const QString number = QLocale::system().toString(double(bytes) / 1024.0, 'f', 2);
  return number.rightJustified(4, ' ') + " KB";
}

QString TFileListModel::DateText(const QDateTime& t) { return QLocale::system().toString(t, QLocale::ShortFormat); }

bool TFileListModel::Describe(const QString& path, TListedFile& out) {
  const QFileInfo info(path);
  // Missing paths and folders are rejected, leaving out untouched.
  if (!info.exists() || !info.isFile()) return false;
  out.Name = info.fileName();
  out.Folder = info.absolutePath();
  // absolutePath uses '/' and has no trailing one, so it is added here to make Path() a plain
  // concatenation.
  if (!out.Folder.endsWith('/')) out.Folder += '/';
  out.Size = info.size();
  // Two-second steps, as file dates were kept; unreadable times stand as now.
  auto packed = [](QDateTime t) {
    if (!t.isValid()) t = QDateTime::currentDateTime();
    t = t.toLocalTime();
    const QTime time = t.time();
    // Clearing the lowest bit of the seconds rounds down to even: 13:05:37 becomes 13:05:36.
    t.setTime(QTime(time.hour(), time.minute(), time.second() & ~1));
    return t;
  };
  out.Modified = packed(info.lastModified());
  out.Created = packed(info.birthTime());
  return true;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  // Guards against stale indexes after rows were removed.
  if (!index.isValid() || index.row() >= files_.size()) return {};
  const TListedFile& f = files_[index.row()];
  const int col = index.column();
  if (role == LabelRole) return LabelOf(col);
  if (role == Qt::FontRole && col == ColumnFileName) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  if (role == Qt::DecorationRole && col == ColumnImage) {
    const QString path = f.Path();
    // A cached thumbnail wins; otherwise each path is requested once until it is answered or
    // dropped, and the fixed icon stands in.
    if (QPixmap* p = thumbs_.object(path)) return *p;
    if (thumbnailer_ && !requested_.contains(path)) {
      requested_.insert(path);
      thumbnailer_->Request(path);
    }
    return GlyphIcon(TGlyph::AddFiles);
  }
  if (role == MarkRole) return int(f.Mark);
  if (role == MarkTextRole) return f.MarkText;
  if (role == Qt::ToolTipRole) {
    if (f.Mark == TRunMark::Failed) return f.Path() + "\nFailed: " + f.MarkText;
    if (f.Mark == TRunMark::Converted) return f.Path() + "\nConverted to " + f.MarkText;
    return f.Path();
  }
  if (role != Qt::DisplayRole) return {};
  switch (col) {
    case ColumnImage: return 0;  // the icon index
    case ColumnFileName: return f.Name;
    case ColumnPath: return f.Folder;
    case ColumnSize: return SizeText(f.Size);
    case ColumnDateModified: return DateText(f.Modified);
    case ColumnDateCreated: return DateText(f.Created);
    default: return {};
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* names[6] = {"", "File Name", "Containing Folder", "Size (KB)", "Date Modified", "Date Created"};
  return section >= 0 && section < 6 ? QString(names[section]) : QVariant();
}

bool TFileListModel::Contains(const QString& folder, const QString& name) const {
  return keys_.contains(Key(folder, name));
}

bool TFileListModel::Append(const TListedFile& file) { return AppendMany({file}) == 1; }

int TFileListModel::AppendMany(const QVector<TListedFile>& files) {
  QVector<TListedFile> fresh;
  for (const TListedFile& f : files) {
    const QString key = Key(f.Folder, f.Name);
    // Marking the key as seen inside the loop also drops duplicates within the batch itself.
    if (keys_.contains(key)) continue;
    keys_.insert(key);
    fresh.push_back(f);
  }
  if (fresh.isEmpty()) return 0;
  const int first = int(files_.size());
  // One insertion for the whole batch: 10 listed plus 3 new gives rows 10 to 12.
  beginInsertRows({}, first, first + int(fresh.size()) - 1);
  files_ += fresh;
  // Any change of rows invalidates the path index; RowOf rebuilds it on its next call.
  rowOfPath_.clear();
  endInsertRows();
  return int(fresh.size());
}

void TFileListModel::RemoveAt(int row) {
  if (row < 0 || row >= files_.size()) return;
  beginRemoveRows({}, row, row);
  // Dropping the key lets the same file be added again later.
  keys_.remove(Key(files_[row].Folder, files_[row].Name));
  files_.removeAt(row);
  rowOfPath_.clear();
  endRemoveRows();
}

void TFileListModel::Clear() {
  beginResetModel();
  files_.clear();
  keys_.clear();
  rowOfPath_.clear();
  endResetModel();
}

void TFileListModel::Swap(int a, int b) {
  if (a < 0 || b < 0 || a >= files_.size() || b >= files_.size() || a == b) return;
  std::swap(files_[a], files_[b]);
  rowOfPath_.clear();
  // Covers every row between the two and all six columns: Swap(2, 7) repaints rows 2 to 7.
  emit dataChanged(index(std::min(a, b), 0), index(std::max(a, b), 5));
}

std::vector<TFileRow> TFileListModel::Rows() const {
  std::vector<TFileRow> rows;
  rows.reserve(size_t(files_.size()));
  // Each row is rebuilt from its full path and the folder it was found under.
  for (const TListedFile& f : files_) rows.push_back(SplitFileRow(f.Path().toStdString(), f.SearchRoot.toStdString()));
  return rows;
}

void TFileListModel::SetThumbnailer(TThumbnailer* thumbnailer) {
  thumbnailer_ = thumbnailer;
  connect(thumbnailer, &TThumbnailer::Ready, this, &TFileListModel::ThumbnailReady);
  connect(thumbnailer, &TThumbnailer::Dropped, this, [this](const QString& path) { requested_.remove(path); });
}

void TFileListModel::ThumbnailReady(const QString& path, const QImage& image) {
  requested_.remove(path);
  if (image.isNull()) {
    // Unreadable: keep the fixed icon and do not ask again.
    thumbs_.insert(path, new QPixmap(GlyphPixmap(TGlyph::AddFiles, 48)));
  } else {
    thumbs_.insert(path, new QPixmap(QPixmap::fromImage(image)));
  }
  // Views repaint only the rows they show.
  if (!files_.isEmpty()) emit dataChanged(index(0, ColumnImage), index(int(files_.size()) - 1, ColumnImage), {Qt::DecorationRole});
}

int TFileListModel::RowOf(const QString& path) const {
  // A run reports thousands of rows: they are looked up by path, the index rebuilt after list edits.
  if (rowOfPath_.isEmpty())
    for (int i = 0; i < files_.size(); ++i) rowOfPath_.insert(files_[i].Path(), i);
  return rowOfPath_.value(path, -1);
}

bool TFileListModel::SetMark(const QString& path, TRunMark mark, const QString& text) {
  const int i = RowOf(path);
  if (i < 0) return false;
  files_[i].Mark = mark;
  files_[i].MarkText = text;
  // The whole row changes because the stripe, the status text and the tooltip all depend on the
  // mark.
  emit dataChanged(index(i, 0), index(i, columnCount() - 1));
  return true;
}

TRunMark TFileListModel::MarkOf(const QString& path) const {
  const int i = RowOf(path);
  return i < 0 ? TRunMark::None : files_[i].Mark;
}

void TFileListModel::ClearMarks() {
  bool any = false;
  for (TListedFile& f : files_) {
    // Tracks whether any mark was set, so an already clean list emits nothing.
    any = any || f.Mark != TRunMark::None;
    f.Mark = TRunMark::None;
    f.MarkText.clear();
  }
  if (any && !files_.isEmpty()) emit dataChanged(index(0, 0), index(int(files_.size()) - 1, columnCount() - 1));
}

QVector<int> TFileListModel::RowsMarked(TRunMark mark) const {
  QVector<int> rows;
  for (int i = 0; i < files_.size(); ++i)
    if (files_[i].Mark == mark) rows << i;
  return rows;
}

// The file list: one row per file with its name, folder, size and dates (the six columns the
// conversion run and the details read), no two rows for the same folder and name.
#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QVector>
#include <vector>

#include "engine/conversion.h"

// What the last conversion made of a row.
enum class TRunMark : uint8_t { None, Converted, Failed };

struct TListedFile {
  QString Name;    // with extension
  QString Folder;  // with the trailing separator
  qint64 Size = 0;
  QDateTime Modified, Created;
  // The folder the user added when the file was found by searching it; empty for files added alone.
  // With the folder tree kept, the output goes to the file's sub-folder below it.
  QString SearchRoot;
  TRunMark Mark = TRunMark::None;
  QString MarkText;  // the output written, or why the row failed
  QString Path() const { return Folder + Name; }
};

class TThumbnailer;

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ColumnImage, ColumnFileName, ColumnPath, ColumnSize, ColumnDateModified, ColumnDateCreated };
  enum Role {
    LabelRole = Qt::UserRole + 1,  // the label shown before a value ("Size (KB):   ")
    MarkRole,                      // TRunMark of the row, as an int
    MarkTextRole,                  // the output written or the reason of the failure
  };

  explicit TFileListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Size and dates of an existing regular file; false for anything else.
  static bool Describe(const QString& path, TListedFile& out);
  static QString SizeText(qint64 bytes);        // "%4.2f KB" with the locale's decimal separator
  static QString DateText(const QDateTime& t);  // local time, the locale's short format
  static QString LabelOf(int column);

  bool Contains(const QString& folder, const QString& name) const;
  // Appends unless the same folder and name is listed (compared exactly); false for a duplicate.
  bool Append(const TListedFile& file);
  // Appends a batch in one insertion; returns how many were new.
  int AppendMany(const QVector<TListedFile>& files);
  void RemoveAt(int row);
  void Clear();
  void Swap(int a, int b);
  // Marks the row of a path with what the last conversion made of it; false when it is not listed.
  bool SetMark(const QString& path, TRunMark mark, const QString& text);
  // The mark of the row of a path (None when it is not listed).
  TRunMark MarkOf(const QString& path) const;
  void ClearMarks();
  // The row of a path, -1 when it is not listed.
  int RowOf(const QString& path) const;
  // Rows with the mark, in list order.
  QVector<int> RowsMarked(TRunMark mark) const;

  const TListedFile& At(int row) const { return files_[row]; }
  int Count() const { return int(files_.size()); }
  // The rows as the conversion run reads them (name and folder cells).
  std::vector<TFileRow> Rows() const;

  // Column 0 shows a thumbnail once the thumbnailer made it; until then a fixed icon.
  void SetThumbnailer(TThumbnailer* thumbnailer);

 private:
  static QString Key(const QString& folder, const QString& name) { return folder + QChar(0) + name; }
  void ThumbnailReady(const QString& path, const QImage& image);

  QVector<TListedFile> files_;
  QSet<QString> keys_;
  mutable QHash<QString, int> rowOfPath_;  // for RowOf; empty after any change of the rows
  TThumbnailer* thumbnailer_ = nullptr;
  mutable QCache<QString, QPixmap> thumbs_{4000};
  mutable QSet<QString> requested_;
};

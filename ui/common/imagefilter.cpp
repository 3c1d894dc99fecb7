/*
 * Builds the open-dialog filter and the "All graphics" extension list from one fixed table of
 * formats, followed by every other format the image library reports. Library formats go through
 * IELowerCase and IsListableExt, and an extension already taken is skipped, so the fixed table
 * keeps its order. Any extension the table shares with a library format is listed only under the
 * table's entry. ImageOpenFilter builds its first entry from ImageOpenExtensions and then walks
 * the same two sources again for the per-format entries, so the two stay in step.
 */
#include "ui/common/imagefilter.h"

#include <QStringList>

#include "engine/filelist.h"
#include "imaging/core/registry.h"

namespace {

// Label and extensions of each entry.
struct TFilterEntry {
  const char* Label;
  // Lower case, without dots, matching what IELowerCase gives for library formats.
  const char* Extensions;  // separated by ';'
};

constexpr TFilterEntry kFilters[] = {
    {"TIFF Bitmap (TIF;TIFF;FAX;G3N;G3F)", "tif;tiff;fax;g3n;g3f"},
    {"CompuServe Bitmap (GIF)", "gif"},
    {"JPEG Bitmap (JPG;JPEG;JPE)", "jpg;jpeg;jpe"},
    {"PaintBrush (PCX)", "pcx"},
    {"Windows Bitmap (BMP;DIB;RLE)", "bmp;dib;rle"},
    {"Windows Icon (ICO)", "ico"},
    {"Windows Cursor (CUR)", "cur"},
    {"Portable Network Graphics (PNG)", "png"},
    {"Windows Metafile (WMF)", "wmf"},
    {"Enhanced Windows Metafile (EMF)", "emf"},
    {"Targa Bitmap (TGA;TARGA;VDA;ICB;VST;PIX)", "tga;targa;vda;icb;vst;pix"},
    {"Portable Pixmap, GreyMap, BitMap (PXM;PPM;PGM;PBM;PNM;PAM)", "pxm;ppm;pgm;pbm;pnm;pam"},
    {"JPEG2000 (JP2)", "jp2"},
    {"JPEG2000 Code Stream (J2K;JPC;J2C)", "j2k;jpc;j2c"},
    {"Video for Windows (AVI)", "avi"},
    {"WebP (WEBP)", "webp"},
    {"HEIF Photo (HEIC;HEIF)", "heic;heif"},
    {"AV1 Image (AVIF)", "avif"},
    {"JPEG XL (JXL)", "jxl"},
};

// {"jpg", "jpe"} gives "*.jpg *.jpe".
QString Masks(const QStringList& extensions) {
  QStringList masks;
  for (const QString& e : extensions) masks << "*." + e;
  return masks.join(' ');
}

}  // namespace

QStringList ImageOpenExtensions() {
  // The listed formats first, in their order; then every other format the library reads, so that the
  // dialog offers what a folder search or a drop lists.
  QStringList all;
  // Table extensions are taken as they are, without IsListableExt.
  for (const TFilterEntry& f : kFilters) all << QString::fromLatin1(f.Extensions).split(';');
  for (const TIEFileFormatInfo* fi : IEFileFormats())
    for (const QString& e : QString::fromStdString(IELowerCase(fi->Extensions)).split(';', Qt::SkipEmptyParts))
      if (!all.contains(e) && IsListableExt("." + e.toStdString())) all << e;
  return all;
}

QString ImageOpenFilter() {
  QStringList entries;
  // Entries are joined with ";;", QFileDialog's separator between filters.
  entries << QString("All graphics (%1)").arg(Masks(ImageOpenExtensions()));
  QStringList listed;
  for (const TFilterEntry& f : kFilters) {
    const QStringList exts = QString::fromLatin1(f.Extensions).split(';');
    listed << exts;
    entries << QString("%1 (%2)").arg(QString::fromLatin1(f.Label), Masks(exts));
  }
  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    QStringList exts;
    for (const QString& e : QString::fromStdString(IELowerCase(fi->Extensions)).split(';', Qt::SkipEmptyParts))
      if (!listed.contains(e) && IsListableExt("." + e.toStdString())) exts << e;
    // A format whose extensions are all taken or not listable gets no entry.
    if (exts.isEmpty()) continue;
    // Added to listed so that a later format sharing an extension does not list it again.
    listed << exts;
    // Extensions "abc" and "abd" of a format give "<FullName> (ABC;ABD) (*.abc *.abd)".
    entries << QString("%1 (%2)").arg(QString::fromStdString(fi->FullName), exts.join(';').toUpper()) + " (" + Masks(exts) + ")";
  }
  return entries.join(";;");
}

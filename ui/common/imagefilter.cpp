#include "ui/common/imagefilter.h"

#include <QStringList>

namespace {

// Label and extensions of each entry.
struct TFilterEntry {
  const char* Label;
  const char* Extensions;  // separated by ';'
};

constexpr TFilterEntry kFilters[] = {
    {"TIFF Bitmap (TIF;TIFF;FAX;G3N;G3F)", "tif;tiff;fax;g3n;g3f"},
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
};

// "All graphics" lists the extensions in this order.
constexpr const char* kAllGraphics =
    "tif;tiff;fax;g3n;g3f;jpg;jpeg;jpe;pcx;bmp;dib;rle;ico;cur;png;wmf;emf;tga;targa;vda;icb;vst;pix;pxm;ppm;"
    "pgm;pbm;pnm;pam;jp2;j2k;jpc;j2c;avi";

QString Masks(const char* extensions) {
  QStringList masks;
  for (const QString& e : QString::fromLatin1(extensions).split(';')) masks << "*." + e;
  return masks.join(' ');
}

}  // namespace

QString ImageOpenFilter() {
  QStringList entries;
  entries << QString("All graphics (%1)").arg(Masks(kAllGraphics));
  for (const TFilterEntry& f : kFilters) entries << QString("%1 (%2)").arg(QString::fromLatin1(f.Label), Masks(f.Extensions));
  return entries.join(";;");
}

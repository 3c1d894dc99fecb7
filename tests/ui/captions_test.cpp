// Every word a user reads in the windows (captions, buttons, tabs, group titles, commands) is spelt
// as the dictionary spells it, or is one of the program's own terms.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>

#include "engine/effects.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "tests/ui/uitest.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/formatsettingsdialog.h"
#include "ui/dialogs/optionsdialog.h"
#include "ui/dialogs/outputnamesdialog.h"
#include "ui/mainwindow/mainwindow.h"

namespace {

// Names of formats, filters, fonts and the like, which no dictionary holds.
const QSet<QString> kOwnTerms = {
    "avif", "bicubic", "bilinear", "bitmap", "bitmaps", "bmp", "ccitt", "colour", "colours", "compuserve", "dcx",
    "dib", "dicom", "emf", "exif", "fastlinear", "gif", "greymap", "grayscale", "heic", "heif", "hermite", "icb",
    "ico", "jpe", "jpeg", "jpg", "jxl", "korvanto", "lanczos", "lossless", "lzw", "metafile", "mitchell",
    "monodimensional", "bidimensional", "bilevel", "packbits", "paeth", "pbm", "pcx", "pgm", "pix", "pixmap",
    "png", "pnm", "ppm", "pxm", "rle", "srgb", "targa", "tga", "tif", "tiff", "vda", "vst", "webp", "wbmp",
    "wmf", "jpc", "pam", "xmp", "iptc", "gps", "subfolders", "resize", "resized", "resizing", "resampling", "centre",
    "favour", "behaviour", "colourise", "verdana", "unsharp", "metadata", "filename", "optimise", "optimised", "optimises",
    "ext",
};

// Returns an empty set when the word list cannot be opened; the test below treats a small set as
// no list at all. Words are trimmed and lowercased to match the lookups in Misspelt.
QSet<QString> Dictionary() {
  QSet<QString> words;
  QFile f("/usr/share/dict/words");
  if (!f.open(QIODevice::ReadOnly)) return words;
  while (!f.atEnd()) words.insert(QString::fromUtf8(f.readLine()).trimmed().toLower());
  return words;
}

// The texts a person reads in a window and its children.
QStringList Captions(QWidget& w) {
  // The window title counts too, not only the child widgets.
  QStringList texts{w.windowTitle()};
  for (auto* l : w.findChildren<QLabel*>()) texts << l->text();
  // Tooltips are checked with the button texts because users read them as well.
  for (auto* b : w.findChildren<QAbstractButton*>()) texts << b->text() << b->toolTip();
  for (auto* g : w.findChildren<QGroupBox*>()) texts << g->title();
  for (auto* t : w.findChildren<QTabWidget*>())
    for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
  for (auto* a : w.findChildren<QAction*>()) texts << a->text() << a->iconText() << a->toolTip();
  return texts;
}

QStringList Misspelt(const QStringList& texts, const QSet<QString>& dictionary) {
  QStringList bad;
  // The word pattern keeps a lowercase suffix after an apostrophe, so a contraction such as don't
  // stays one word.
  static const QRegularExpression tags("<[^>]*>"), word("[A-Za-z]+(?:'[a-z]+)?");
  for (QString t : texts) {
    // An ampersand marks a keyboard mnemonic, and removing it joins the word back together;
    // rich-text tags are removed so their names are not checked.
    t.remove('&');
    t.remove(tags);
    for (auto it = word.globalMatch(t); it.hasNext();) {
      const QString w = it.next().captured();
      // For example OK and PNG are skipped, but Png is checked.
      if (w.size() < 3 || w == w.toUpper()) continue;  // short words and acronyms
      const QString lower = w.toLower();
      // Capitalised words are lowercased first, so Bicubic matches the own-terms entry bicubic.
      if (dictionary.contains(lower) || kOwnTerms.contains(lower)) continue;
      // Plurals and verb forms the word list leaves out.
      if ((lower.endsWith('s') && dictionary.contains(lower.chopped(1))) ||
          (lower.endsWith("ed") && dictionary.contains(lower.chopped(2))))
        continue;
      // The text around the word is kept so a failure shows where the word was found.
      bad << w + " (in \"" + t + "\")";
    }
  }
  // A word repeated in the same text, or shared by widgets with the same caption, is reported
  // once.
  bad.removeDuplicates();
  return bad;
}

}  // namespace

TEST(Captions, AreSpeltRightInEveryWindow) {
  const QSet<QString> dictionary = Dictionary();
  // Fewer than 10000 words means the list is missing or too small to judge spelling, so the test
  // skips instead of failing.
  if (dictionary.size() < 10000) GTEST_SKIP() << "no word list at /usr/share/dict/words";
  TStartup startup;
  startup.Product.Name = "Captions Test";
  startup.Product.Version = "1.0";
  startup.ProgramFolder = ProgramFolder();
  TFormMain main(startup);
  TAppSettings settings;
  TEffectSettings effects;
  SetEffectDefaults(effects, ProgramFolder());
  TFormConversionPreview preview;
  TFormOptions options(settings);
  TFormFormatsettings encoders(settings);
  // The preview must be built before this dialog, which takes it by reference; the lambda gives it
  // no file name to preview.
  TFormEffects effectsDialog(effects, [] { return std::string(); }, preview);
  TFormAbout about(startup.Product);
  TFormOutputNames names(settings, effects, {});
  // This is set after encoders was built, so encoders shows the default type's captions and lossy,
  // built next, shows the lossy ones.
  settings.OutputFormat = 1;  // the size target shows with the lossy types
  TFormFormatsettings lossy(settings);
  for (QWidget* w : std::initializer_list<QWidget*>{&main, &options, &encoders, &effectsDialog, &about, &preview,
                                                    &names, &lossy}) {
    const QStringList bad = Misspelt(Captions(*w), dictionary);
    // The object name tells which window failed.
    EXPECT_TRUE(bad.isEmpty()) << w->objectName().toStdString() << ": " << bad.join("; ").toStdString();
  }
}

// The filter list of the dialogs that open images ("All graphics" first, then one entry per format),
// in QFileDialog's form. Use with QFileDialog::HideNameFilterDetails so the labels read as listed.
#pragma once

#include <QString>
#include <QStringList>

QString ImageOpenFilter();
// The extensions of "All graphics" (lower case, no dot): every extension the file list takes.
QStringList ImageOpenExtensions();

// The filter list of the dialogs that open images ("All graphics" first, then one entry per format),
// in QFileDialog's form. Use with QFileDialog::HideNameFilterDetails so the labels read as listed.
#pragma once

#include <QString>

QString ImageOpenFilter();

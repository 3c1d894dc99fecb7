// Output Format Settings: one tab per output type with an encoder setting (BMP, JPG with its optimised
// and progressive switches, PNG with its row filter and reduction, TIF, GIF, then WebP, JPEG XL and
// AVIF with a quality and a lossless switch), only the current output type's tab shown; below the
// lossy types' tabs the size target. OK stores every tab, Cancel nothing.
#pragma once

#include <cstdint>

#include "ui/dialogs/centereddialog.h"

struct TAppSettings;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

class TFormFormatsettings : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormFormatsettings(TAppSettings& settings, QWidget* parent = nullptr);

  void accept() override;
  // The tab of an output type; -1 for the types without an encoder setting.
  static int TabOf(int32_t outputFormat);

 private:
  TAppSettings& settings_;
  QTabWidget* tabs_;
  QComboBox* lists_[5];
  QComboBox* pngFilter_;
  QCheckBox* pngReduce_;
  QCheckBox* jpegOptimize_;
  QCheckBox* jpegProgressive_;
  QSpinBox* quality_[3];
  QCheckBox* lossless_[3];
  QCheckBox* jxlFromJpeg_;

  // The size target (formatsettings_size.cpp): a limit in KB for JPEG, WebP, JPEG XL and AVIF.
  void AddSizeTarget(QVBoxLayout* layout);
  void StoreSizeTarget();
  QWidget* sizeRow_ = nullptr;
  QCheckBox* sizeOn_ = nullptr;
  QSpinBox* sizeKb_ = nullptr;
};

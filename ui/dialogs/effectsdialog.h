// Effects: edits the effect settings (crop, resize and sharpen, flip, rotate, colour adjustments,
// canvas, image and text watermark) with live previews of both watermarks, and previews the effects
// on one listed file in the Conversion Preview. The tabs stand in the order the effects apply.
//
// The settings are stored on OK and at every Preview (so a preview and then Cancel keeps what was
// previewed); the watermark image's size is stored as soon as it is loaded. Modal to its parent
// window only, so the Conversion Preview (a window without parent) stays usable while it is open.
#pragma once

#include "ui/dialogs/centereddialog.h"
#include <QFont>
#include <functional>
#include <memory>
#include <string>

#include "engine/effects.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QWidget;
class TColorSwatch;
class TFormConversionPreview;
class TImageView;
class TImageVect;
class TImageViewWidget;
class TNumberEdit;

// The file Preview works on: the main window's selected row, else its first row; "" when the list
// is empty.
using TConversionPreviewSource = std::function<std::string()>;

class TFormEffects : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormEffects(TEffectSettings& fx, TConversionPreviewSource source, TFormConversionPreview& preview,
               QWidget* parent = nullptr);
  ~TFormEffects() override;

  void accept() override;  // stores the settings
  // The Preview button: validates, stores, and runs the effects on the source's file.
  void Preview();

  // The two watermark previews (for tests and screenshots).
  TImageViewWidget* WatermarkView() const { return wmView_; }
  TImageViewWidget* TextView() const { return txtView_; }
  TImageView* WatermarkImage() const { return wmImage_.get(); }
  TImageVect* TextImage() const { return txtImage_.get(); }
  // Index of the watermark layer in WatermarkImage(), -1 when none is loaded.
  int WatermarkLayer() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // Each effect's switch, in the order of switches_; a tab may hold two (resize and sharpen).
  enum TSwitch { swResize, swFlip, swRotate, swWatermark, swText, swCrop, swSharpen, swAdjust, swCanvas, swCount };

  // ---- construction (effectsdialog.cpp)
  QWidget* BuildResizeTab();
  QWidget* BuildFlipTab();
  QWidget* BuildRotateTab();
  QWidget* BuildWatermarkTab();
  QWidget* BuildTextTab();
  void Load();
  void Store();
  void UpdateSwitches();
  void PickSize(int index);
  void PickPercentage(int index);
  void PickSide(int index);
  bool Validate();
  TResizeMode ResizeMode() const;
  void ResizeModeChanged();

  // ---- sharpen, crop, adjustments, canvas (effectsretouch.cpp)
  QWidget* BuildSharpenGroup(QWidget* page);
  QWidget* BuildCropTab();
  QWidget* BuildAdjustTab();
  QWidget* BuildCanvasTab();
  void LoadRetouch();
  void StoreRetouch();
  QString ValidateRetouch() const;
  void CropModeChanged();
  void CanvasModeChanged();
  void PickCropAspect(int index);
  void PickCanvasAspect(int index);

  // ---- image watermark preview (effectswatermark.cpp)
  void LoadWatermark(const QString& fileName);
  void BrowseWatermark();
  TIEPoint WatermarkCorner() const;
  void WatermarkPositionChanged();
  void WatermarkOffsetChanged();
  void WatermarkLayerReleased();
  void WatermarkTransparencyMoved(int value);
  void WatermarkTransparencyTyped(int value);

  // ---- text watermark preview (effectstext.cpp)
  void RebuildTextPreview();
  TIEPoint TextCorner(int boxWidth, int boxHeight) const;
  void PlaceTextObject();
  void TextPositionChanged();
  void TextOffsetChanged();
  void TextBoxSizeChanged();
  void TextObjectReleased();
  void TextChanged();
  void AlignmentChanged();
  void ChooseFont();
  void BackgroundToggled();
  void BackgroundColorChosen();
  void ShadowToggled();
  void TextTransparencyMoved(int value);
  void TextTransparencyTyped(int value);
  void ShowCurrentFont();
  bool HasTextObject() const;
  TTextAlignment Alignment() const;

  TEffectSettings& fx_;
  TConversionPreviewSource source_;
  TFormConversionPreview& preview_;
  bool updating_ = false;  // a position, offset or transparency handler is updating the others
  bool loading_ = false;

  QTabWidget* tabs_;
  QWidget* tabBodies_[swCount];
  QCheckBox* switches_[swCount];
  QWidget* switchPage_[swCount];  // the tab page each switch is on
  QWidget* textPage_;

  // Resize
  QComboBox* filter_;
  QRadioButton* inPixels_;
  QRadioButton* inPercentage_;
  QRadioButton* resizeBased_;
  QRadioButton* fitInside_;
  QRadioButton* fill_;
  QRadioButton* megapixels_;
  QLabel* resizeHint_;
  QCheckBox* neverEnlarge_;
  QStackedWidget* resizePages_;
  QLabel* fillAnchorLabel_;
  QComboBox* fillAnchor_;
  QDoubleSpinBox* megapixelCount_;
  QComboBox* pickMegapixels_;
  TNumberEdit* newWidth_;
  TNumberEdit* newHeight_;
  QComboBox* pickSize_;
  TNumberEdit* percentage_;
  QComboBox* pickPercentage_;
  QComboBox* predefinedSide_;
  TNumberEdit* sideLength_;
  QComboBox* pickSide_;
  // Sharpen
  TNumberEdit* sharpenAmount_;
  QDoubleSpinBox* sharpenRadius_;
  TNumberEdit* sharpenThreshold_;
  // Crop
  QRadioButton* cropRect_;
  QRadioButton* cropAspect_;
  QRadioButton* cropTrim_;
  QStackedWidget* cropPages_;
  TNumberEdit* cropX_;
  TNumberEdit* cropY_;
  TNumberEdit* cropW_;
  TNumberEdit* cropH_;
  QComboBox* cropUnit_;
  QComboBox* pickCropAspect_;
  TNumberEdit* cropAspectW_;
  TNumberEdit* cropAspectH_;
  QComboBox* cropAnchor_;
  QDoubleSpinBox* trimTolerance_;
  // Adjustments
  QSlider* brightnessTrack_;
  TNumberEdit* brightness_;
  QSlider* contrastTrack_;
  TNumberEdit* contrast_;
  QSlider* saturationTrack_;
  TNumberEdit* saturation_;
  QDoubleSpinBox* gamma_;
  QCheckBox* autoLevels_;
  QCheckBox* autoLevelsPerChannel_;
  QRadioButton* toneNone_;
  QRadioButton* toneGray_;
  QRadioButton* toneSepia_;
  // Canvas
  QRadioButton* canvasBorder_;
  QRadioButton* canvasSize_;
  QRadioButton* canvasAspect_;
  QStackedWidget* canvasPages_;
  TNumberEdit* borderLeft_;
  TNumberEdit* borderTop_;
  TNumberEdit* borderRight_;
  TNumberEdit* borderBottom_;
  QComboBox* borderUnit_;
  TNumberEdit* canvasW_;
  TNumberEdit* canvasH_;
  QComboBox* pickCanvasAspect_;
  TNumberEdit* canvasAspectW_;
  TNumberEdit* canvasAspectH_;
  QComboBox* canvasAnchor_;
  TColorSwatch* canvasColor_;
  // Flip, rotate
  QCheckBox* flipH_;
  QCheckBox* flipV_;
  QRadioButton* rotateMinus90_;
  QRadioButton* rotate90_;
  QRadioButton* rotate180_;
  // Watermark image
  QLineEdit* wmFile_;
  QSlider* wmTrack_;
  TNumberEdit* wmTransparency_;
  QComboBox* wmPosition_;
  TNumberEdit* wmX_;
  TNumberEdit* wmY_;
  TImageViewWidget* wmView_;
  std::unique_ptr<TImageView> wmImage_;
  // Watermark text
  QPlainTextEdit* memo_;
  QToolButton* align_[3];
  QCheckBox* shadow_;
  QCheckBox* background_;
  TColorSwatch* swatch_;
  QLabel* currentFont_;
  QComboBox* txtPosition_;
  TNumberEdit* txtX_;
  TNumberEdit* txtY_;
  TNumberEdit* boxWidth_;
  TNumberEdit* boxHeight_;
  QSlider* txtTrack_;
  TNumberEdit* txtTransparency_;
  TImageViewWidget* txtView_;
  std::unique_ptr<TImageVect> txtImage_;
  QFont font_;          // face, size and style of the text
  uint32_t fontColor_;  // TColor of the text
};

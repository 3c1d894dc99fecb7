// Helpers the Effects dialog's source files share.
#pragma once

#include <QSize>
#include <cstdint>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QWidget;
class TNumberEdit;

// The nine position names, in the order of their values.
const QStringList& EffectsPositionNames();
// Size of both watermark previews; their backgrounds have exactly this size.
QSize EffectsPreviewSize();
// The preview backgrounds' colour (43, 48, 64).
constexpr uint32_t kEffectsPreviewBackground = 0x40302B;

TNumberEdit* MakeNumberEdit(QWidget* parent, const char* name, int minimum, int maximum, bool digitsOnly);
QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items);
// A tab page: the switch on top, the effect's controls below it in a body the switch shows or hides.
QWidget* TabPage(QCheckBox*& sw, QWidget*& body, const QString& caption, const char* name);

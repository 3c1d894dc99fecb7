// Small helpers every window uses: the application title as the caption of message boxes, and the
// placement of a modal dialog over the centre of its owner.
#pragma once

#include <QString>

class QWidget;

// The application title (from the product file), the caption of every message box.
QString AppTitle();
void SetAppTitle(const QString& title);

// Information message (one OK button).
void ShowInformation(QWidget* parent, const QString& text);
// Yes/no question; true for yes.
bool AskYesNo(QWidget* parent, const QString& text);
// Error message of a command that failed (what the platform's default error box showed).
void ShowError(QWidget* parent, const QString& text);

// Puts dialog over the centre of owner: top = owner top + (owner height - dialog height) div 2,
// left likewise (div truncating towards zero). Call after the dialog has its size.
void CenterOver(QWidget* dialog, const QWidget* owner);

class QDialog;
class QDialogButtonBox;
// "&OK" (the default button) and "&Cancel", wired to accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);

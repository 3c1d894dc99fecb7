// The desktop's services behind the engine's pluggable handlers and the window's own needs: busy
// cursor, folder picker, opening documents and links, showing a file in the file manager, the
// completion sound and the file lists that file managers put on the clipboard or drop.
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

// Installs the busy-cursor, folder-picker and open-document handlers of the engine.
void InstallDesktopServices();

// Opens a folder, file or link with the desktop's default application.
void OpenWithDesktop(const QString& pathOrLink);
// Opens the folder holding the file with the file selected, where the file manager supports it
// (Linux: the freedesktop FileManager1 interface; Windows: Explorer); otherwise opens the folder.
void ShowInFileManager(const QString& filePath);

// Plays a sound file without waiting for it; a missing or unplayable file plays nothing.
void PlaySoundAsync(const QString& file);

// ShowInFileManager and PlaySoundAsync differ by system: desktopservices_<system>.cpp.

// Local paths of a file list on the clipboard or in a drop (URI lists, and the copied-files format of
// GNOME-style file managers). maxLength: longer paths are cut to it, as the drop and paste limits say.
QStringList FileListOf(const QMimeData* data, int maxLength = 0);

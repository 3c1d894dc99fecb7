// The desktop's services on Linux: the freedesktop file manager interface over D-Bus, sounds
// through Qt Multimedia.
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QStringList>
#include <QUrl>

#ifdef IE_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "ui/platform/desktopservices.h"

void ShowInFileManager(const QString& filePath) {
#ifdef IE_HAVE_QTDBUS
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
#endif
  OpenWithDesktop(QFileInfo(filePath).absolutePath());
}

void PlaySoundAsync(const QString& file) {
  if (!QFileInfo::exists(file)) return;
  // One effect at a time, owned by the application, kept until the next sound.
  static QPointer<QSoundEffect> effect;
  if (effect) effect->deleteLater();
  effect = new QSoundEffect(qApp);
  effect->setSource(QUrl::fromLocalFile(file));
  effect->setVolume(0.8f);
  effect->play();
}

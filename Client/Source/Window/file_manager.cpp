#include "Client/Source/Window/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {

// The file manager may need a moment to start on first use.
constexpr int kBusTimeoutMs = 5000;

bool AskFileManager(const QString& fileName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(fileName).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool ShowInFileManager(const std::string& fileName) {
    const QString file = QString::fromStdString(fileName);
    if (AskFileManager(file)) return true;
    // The folder is one argument of the opener, whatever characters it holds.
    return QProcess::startDetached("xdg-open", {QFileInfo(file).absolutePath()});
}

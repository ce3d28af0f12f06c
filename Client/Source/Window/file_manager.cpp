/*
 * Reveals a file without blocking the caller. A ShowItems request goes out on the session bus, and
 * its reply decides later whether to fall back to opening the file's folder. When there is no bus,
 * the callback runs before the function returns; otherwise it runs from the watcher's finished
 * signal.
 */
#include "Client/Source/Window/file_manager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {

// A file manager that is not running yet may take a while to start.
constexpr int kBusTimeoutMs = 10000;

// absolutePath is the containing folder: /home/u/a.dwg opens /home/u.
TShowFileResult OpenFolder(const QString& fileName) {
    // The folder is one argument of the opener, whatever characters it holds.
    return QProcess::startDetached("xdg-open", {QFileInfo(fileName).absolutePath()}) ? TShowFileResult::sfFolderOpened
                                                                                     : TShowFileResult::sfFailed;
}

} // namespace

void ShowInFileManager(const std::string& fileName, std::function<void(TShowFileResult)> done) {
    const QString file = QString::fromStdString(fileName);
    auto finish = [done](TShowFileResult r) {
        if (done) done(r);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        finish(OpenFolder(file));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id; the id is left empty.
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Parented to the application so it outlives this call. An error reply, whether from a missing
    // service or the timeout, falls back to the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, file, finish](QDBusPendingCallWatcher*) {
                         finish(watcher->isError() ? OpenFolder(file) : TShowFileResult::sfFileManager);
                         watcher->deleteLater();
                     });
}

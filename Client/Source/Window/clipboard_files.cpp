/*
 * Collects local file paths from clipboard or drop data by trying three sources in turn: the URI
 * list, the GNOME copied-files format, then text that starts with the Nautilus marker line. The
 * first source that yields any local path wins, and later sources are not read.
 */
#include "Client/Source/Window/clipboard_files.h"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace {

const char* const kGnomeFiles = "x-special/gnome-copied-files";
const char* const kNautilusText = "x-special/nautilus-clipboard";

void AddLocal(const QUrl& url, std::vector<std::string>& out) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) out.push_back(url.toLocalFile().toStdString());
}

// "copy" or "cut" on the first line, one URI per line after it.
void AddActionList(const QString& text, std::vector<std::string>& out) {
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty()) return;
    const QString action = lines.takeFirst().trimmed();
    if (action != "copy" && action != "cut") return;
    for (const QString& line : lines) AddLocal(QUrl(line.trimmed(), QUrl::StrictMode), out);
}

} // namespace

std::vector<std::string> FileListFromMime(const QMimeData* data) {
    std::vector<std::string> out;
    if (!data) return out;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) AddLocal(url, out);
        if (!out.empty()) return out;
    }
    if (data->hasFormat(kGnomeFiles)) {
        AddActionList(QString::fromUtf8(data->data(kGnomeFiles)), out);
        if (!out.empty()) return out;
    }
    if (data->hasText()) {
        const QString text = data->text();
        if (text.startsWith(QLatin1String(kNautilusText) + '\n'))
            AddActionList(text.mid(int(qstrlen(kNautilusText)) + 1), out);
    }
    return out;
}

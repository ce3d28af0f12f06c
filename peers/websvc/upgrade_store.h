// The files that the reference upgrade manager hands out: a folder with a
// manifest, "manifest.txt", that names every file it may serve.
//
// Manifest: UTF-8 text, one file per line, fields separated by "|" and
// trimmed; blank lines and lines starting with "#" are skipped:
//
//   software class | version | file name | path below the folder [| MD5]
//
//   Vexdraw|1.0.0.14|ExeUpData.zip|Vexdraw\ExeUpData.zip
//   Quellis|1.0.0.2|Quellis.exe|Quellis.exe
//
// The path (either separator) is also the name by which clients ask for the
// file's pieces. A path that is absolute or has an empty, "." or ".." part is
// refused, so nothing outside the folder is ever served; a line whose file
// does not exist is skipped. The optional MD5 is announced in place of the
// file's own digest, so a publisher can state what the file must be (a file
// that no longer matches is then refused by every client).
//
// The manifest and the files are read at every request, so they can be
// changed while the service runs. Safe from several threads.
#pragma once

#include "webclients/upgrade_records.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TUpgradeEntry {
    std::string SoftClassify;
    std::string FileVersion;
    std::string FileName;
    std::string RelativePath; // as the manifest writes it
    std::string LocalPath;    // the file below the folder
    std::string StatedHash;   // empty: the file's own digest is announced
};

class TUpgradeStore {
public:
    // root: the folder; empty means nothing is offered.
    explicit TUpgradeStore(std::string root) : FRoot(std::move(root)) {}

    const std::string& Root() const { return FRoot; }
    // The usable lines of the manifest, in order.
    std::vector<TUpgradeEntry> Entries() const;
    // Appends to offer every file of the class (ASCII letter case ignored)
    // whose version is higher than installedVersion and that offer does not
    // hold yet.
    void AddOffer(const std::string& softClassify, const std::string& installedVersion,
                  TUpgradeFileList& offer) const;
    // The file a client names: by its path (either separator, letter case
    // ignored), else by its file name; only among the class's files when
    // softClassify is not empty. None for a name the manifest does not hold.
    std::optional<TUpgradeEntry> Find(const std::string& softClassify, const std::string& fileName) const;

    int64_t Size(const TUpgradeEntry& entry) const;
    // The announced digest: the stated one, else the file's MD5 text.
    std::string Hash(const TUpgradeEntry& entry) const;
    // Up to bytes bytes of the file from startPos; empty past its end.
    std::string Read(const TUpgradeEntry& entry, int64_t startPos, int32_t bytes) const;

private:
    std::string FRoot;
    // Digests by local path, kept while size and modification time stay.
    struct TDigest {
        int64_t Size;
        int64_t ModTime;
        std::string Md5;
    };
    mutable std::mutex FLock;
    mutable std::map<std::string, TDigest> FDigests;
};

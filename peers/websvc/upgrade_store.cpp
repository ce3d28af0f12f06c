/*
 * Serves upgrade files from a folder described by "manifest.txt". Entries rereads and parses the
 * manifest on every call. It keeps only lines whose path stays below the root and names an
 * existing regular file. AddOffer and Find each work on a fresh Entries list, so manifest edits
 * take effect at the next request. Size and Read go to the file directly. Hash prefers the digest
 * stated in the manifest; otherwise it caches each MD5 by local path under FLock and reuses it
 * while the file's size and modification time stay the same.
 */
#include "peers/websvc/upgrade_store.h"

#include "foundation/text/sys_utils.h"
#include "transfer/md5.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

// Every byte up to the space character counts as blank, so tabs and the CR of CRLF line ends are
// trimmed; bytes from 0x80 up are kept.
std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

// getline drops a trailing empty field, so it is added back: "a|b|" gives {"a","b",""} and fails
// the field-count check; "" gives no parts.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The file below root that path names, or "" when path could leave it.
std::string LocalPathOf(const std::string& root, const std::string& path) {
    const std::string p = Slashes(path);
    if (p.empty() || p.front() == '/')
        return {};
    for (const std::string& part : Split(p, '/'))
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos)
            return {};
    return TSysUtils::AddBackslash(root) + p;
}

// Only regular files count; directories and missing paths fail.
bool StatFile(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<TUpgradeEntry> TUpgradeStore::Entries() const {
    std::vector<TUpgradeEntry> entries;
    if (FRoot.empty())
        return entries;
    // A manifest that cannot be opened reads as having no lines, so the result is an empty list.
    std::ifstream in(TSysUtils::AddBackslash(FRoot) + "manifest.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        std::vector<std::string> f = Split(line, '|');
        // A line needs 4 or 5 fields: "a|b|c" is dropped, and so is a line with a sixth separator.
        if (f.size() < 4 || f.size() > 5)
            continue;
        for (std::string& s : f)
            s = Trim(s);
        TUpgradeEntry e{f[0], f[1], f[2], f[3], LocalPathOf(FRoot, f[3]), f.size() == 5 ? f[4] : ""};
        struct stat st {};
        // Entries is the only place that checks the file exists; callers get only lines whose file
        // existed at read time.
        if (e.FileName.empty() || e.LocalPath.empty() || !StatFile(e.LocalPath, st))
            continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

void TUpgradeStore::AddOffer(const std::string& softClassify, const std::string& installedVersion,
                             TUpgradeFileList& offer) const {
    for (const TUpgradeEntry& e : Entries()) {
        if (!TSysUtils::SameText(e.SoftClassify, softClassify))
            continue;
        // Only versions that CompareVersion ranks above the installed one are offered; equal or
        // lower versions are skipped.
        if (TSysUtils::CompareVersion(e.FileVersion, installedVersion) <= 0)
            continue;
        // Duplicates are matched on exact class and relative path, case-sensitively unlike the
        // class filter. Records from earlier calls count as well as earlier lines.
        bool held = false;
        for (int i = 0; i < offer.Count() && !held; ++i)
            held = offer.Items(i)->SoftClassify() == e.SoftClassify &&
                   offer.Items(i)->RelativePath() == e.RelativePath;
        if (held)
            continue;
        auto rec = std::make_unique<TUpgradeFileRec>();
        rec->SetFileName(e.FileName);
        rec->SetFileVersion(e.FileVersion);
        // Size and Hash stat the file again; Hash may compute an MD5 for a file that is not cached
        // yet.
        rec->SetFileSize(Size(e));
        rec->SetFileHash(Hash(e));
        rec->SetRelativePath(e.RelativePath);
        rec->SetSoftClassify(e.SoftClassify);
        offer.Add(std::move(rec));
    }
}

std::optional<TUpgradeEntry> TUpgradeStore::Find(const std::string& softClassify,
                                                 const std::string& fileName) const {
    const std::vector<TUpgradeEntry> entries = Entries();
    const std::string wanted = Slashes(fileName);
    // Every path is tried before any file name, so a path match on a later line beats a name match
    // on an earlier one.
    for (const bool byPath : {true, false}) {
        for (const TUpgradeEntry& e : entries) {
            // An empty softClassify searches every class.
            if (!softClassify.empty() && !TSysUtils::SameText(e.SoftClassify, softClassify))
                continue;
            // Both sides use forward slashes, so "vexdraw/exeupdata.zip" matches the manifest path
            // "Vexdraw\ExeUpData.zip".
            if (TSysUtils::SameText(byPath ? Slashes(e.RelativePath) : e.FileName, wanted))
                return e;
        }
    }
    return std::nullopt;
}

int64_t TUpgradeStore::Size(const TUpgradeEntry& entry) const {
    struct stat st {};
    // Gives 0 when the file is gone or is no longer a regular file.
    return StatFile(entry.LocalPath, st) ? static_cast<int64_t>(st.st_size) : 0;
}

std::string TUpgradeStore::Hash(const TUpgradeEntry& entry) const {
    // The stated digest is returned without reading the file.
    if (!entry.StatedHash.empty())
        return entry.StatedHash;
    struct stat st {};
    if (!StatFile(entry.LocalPath, st))
        return {};
    // Seconds and nanoseconds are folded into one nanosecond count, so a rewrite within the same
    // second still invalidates the cache.
    const int64_t modTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        // The lock guards only the map; the MD5 is computed unlocked, so two threads may hash the
        // same file at once and the later store wins.
        std::lock_guard lock(FLock);
        const auto it = FDigests.find(entry.LocalPath);
        if (it != FDigests.end() && it->second.Size == st.st_size && it->second.ModTime == modTime)
            return it->second.Md5;
    }
    const std::string md5 = FileMD5(entry.LocalPath);
    std::lock_guard lock(FLock);
    // Saves the size and time from the stat taken before hashing, so a change made during hashing
    // makes the next call hash again.
    FDigests[entry.LocalPath] = TDigest{static_cast<int64_t>(st.st_size), modTime, md5};
    return md5;
}

std::string TUpgradeStore::Read(const TUpgradeEntry& entry, int64_t startPos, int32_t bytes) const {
    std::string data;
    // A negative start or a count of zero or less reads nothing.
    if (startPos < 0 || bytes <= 0)
        return data;
    std::ifstream in(entry.LocalPath, std::ios::binary);
    if (!in.seekg(startPos))
        return data;
    // Reserves the full count and then shrinks to what was read: 100 bytes left with bytes 4096
    // returns 100 bytes.
    data.resize(static_cast<size_t>(bytes));
    in.read(data.data(), bytes);
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

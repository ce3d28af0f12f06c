/*
 * Implements whole-file reads and the locked read, change and replace cycle behind UpdateFile.
 * UpdateFile follows a symbolic link and may create the missing folders. It then locks the folder
 * with flock, reads the content with ReadWholeFile and takes the existing file's mode. Next it
 * hands the content to the caller's change function, writes the result to a temporary file in the
 * same folder, syncs it and renames it over the target. TFd closes each descriptor when its scope
 * ends, so the folder lock is released on every return and throw.
 */
#include "platform/file_update.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed on every path.
class TFd {
public:
    // Takes ownership of the descriptor; a negative value from a failed open is kept, so Get can
    // be checked, and is never closed.
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Unlike FileFolderOf, gives the folder without a trailing "/": "/p/a.reg" -> "/p", "/a" -> "/", a
// bare "a" -> ".".
std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on from done; on failure errno is left
// for the caller to report.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Follows a symbolic link, so that the update replaces the file it names.
std::string ResolveLink(const std::string& fileName) {
    // The error_code forms never throw; when canonical fails (for example a dangling link), the
    // given name is used unchanged.
    std::error_code ec;
    if (std::filesystem::is_symlink(fileName, ec)) {
        const auto target = std::filesystem::canonical(fileName, ec);
        if (!ec) return target.string();
    }
    return fileName;
}

// Creates the missing folders of path, each with mode 0700; failures show up
// when the folder is opened.
void MakeFolders(const std::string& path) {
    // Searching from index 1 keeps a leading "/" from giving an empty first part: "/a/b" makes
    // "/a", then the whole "/a/b" (substr with npos), then stops. A failure other than EEXIST ends
    // the loop early.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (pos == std::string::npos) return;
    }
}

} // namespace

int ReadWholeFile(const std::string& fileName, std::string& contents) {
    contents.clear();
    TFd fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    // The open's errno is returned at once, so a missing file gives ENOENT with contents already
    // empty.
    if (fd.Get() < 0) return errno;
    char buf[16384];
    while (true) {
        const ssize_t n = read(fd.Get(), buf, sizeof buf);
        // A read of zero bytes is the end of the file.
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // A partial read is dropped, so the caller never sees only the start of the file.
            contents.clear();
            return err;
        }
        contents.append(buf, size_t(n));
    }
}

void UpdateFile(const std::string& fileNameGiven, mode_t newMode, bool createFolders,
                const std::function<bool(std::string& contents, bool exists)>& change) {
    // Resolving first puts the folder, the lock and the temporary file beside the link's target,
    // so the rename replaces the target and not the link.
    const std::string fileName = ResolveLink(fileNameGiven);
    const std::string folder = FolderOf(fileName);
    if (createFolders) MakeFolders(folder);
    // The lock is on the folder and not on the file, because the rename puts a new inode in the
    // file's place and a lock on the old one would not cover the next updater.
    TFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) throw EFCreateError(fileName, SysErrorMessage(errno));
    // flock is retried when a signal interrupts the wait.
    while (flock(dir.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw EFCreateError(fileName, SysErrorMessage(errno));
    }
    // The lock goes with the folder's descriptor, on every path out.

    std::string contents;
    const int readErr = ReadWholeFile(fileName, contents);
    const bool exists = readErr == 0;
    // Any read failure other than a missing file stops before change runs.
    if (readErr != 0 && readErr != ENOENT) throw EFOpenError(fileName, SysErrorMessage(readErr));
    mode_t mode = newMode;
    if (exists) {
        // Replacing the file must not get round its own write protection.
        TFd probe(open(fileName.c_str(), O_WRONLY | O_CLOEXEC));
        // A file that cannot be opened for writing (for example without write permission) throws
        // here, before change runs.
        if (probe.Get() < 0) throw EFCreateError(fileName, SysErrorMessage(errno));
        struct stat st {};
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits;
        // if fstat fails, newMode is used.
        if (fstat(probe.Get(), &st) == 0) mode = st.st_mode & 07777;
    }
    // When change reports no change, the function returns without writing, and the folder
    // descriptor's destructor releases the lock.
    if (!change(contents, exists)) return;

    const size_t slash = fileName.rfind('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // Hidden and named after the process: "/p/x.reg" in process 42 gives "/p/.x.reg.42.tmp".
    // Threads of one process share the name, but the folder lock lets only one of them write at a
    // time.
    const std::string temp = folder + "/." + base + "." + std::to_string(getpid()) + ".tmp";
    TFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (out.Get() < 0) throw EFCreateError(fileName, SysErrorMessage(errno));
    // open applies the umask to mode, and O_TRUNC on a leftover temporary file keeps that file's
    // old mode, so the mode is set again explicitly.
    fchmod(out.Get(), mode);
    // The data must be on disk before the rename makes it the file. errno is saved before unlink
    // can overwrite it.
    if (!WriteAll(out.Get(), contents) || fsync(out.Get()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        throw EFCreateError(fileName, SysErrorMessage(err));
    }
    // rename within one folder replaces the old file in a single step, so readers see either the
    // whole old file or the whole new one.
    if (rename(temp.c_str(), fileName.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        throw EFCreateError(fileName, SysErrorMessage(err));
    }
    // Syncing the folder makes the rename itself durable; its result is not checked.
    fsync(dir.Get());
}

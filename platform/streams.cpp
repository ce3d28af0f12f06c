/*
 * Implements byte streams over memory and over files. TStream builds exact-count transfers,
 * CopyFrom and a default Size on the Read, Write and Seek of each subclass. TFileStream enforces
 * share modes with open-file-description locks on bytes far past the data. Each open records its
 * access and denials as read locks, but first checks the other opens' records while holding a
 * blocking write lock on a meta byte.
 */
#include "platform/streams.h"

#include "platform/errors.h"

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Seeks to the end and back, so the position is unchanged; subclasses that know their size
// override this.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

// Clamped at zero because a memory stream's position may lie past its end.
int64_t TStream::Remaining() {
    return std::max<int64_t>(0, Size() - Position());
}

// Read may move fewer bytes than asked, hence the loop; a zero return before count is reached
// means the data ended.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0) throw EReadError();
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Read(p, count);
        if (n <= 0) throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0) throw EWriteError();
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError();
        p += n;
        count -= n;
    }
}

// Copies through a buffer of at most 1 MiB, so count 3145728 runs as three chunks of 1048576
// bytes. A source that ends early makes ReadBuffer throw after the earlier chunks were already
// written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // avail is negative past the end, and clamping makes such a read return 0; size 8, position 5
    // and count 10 give n 3.
    const int64_t avail = static_cast<int64_t>(FData.size()) - FPosition;
    const int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(avail, 0));
    if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = FPosition + count;
    // Writing past the end grows the data and zero-fills any gap.
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = static_cast<int64_t>(FData.size()) + offset; break;
    }
    // Only negative positions are clamped; positions beyond the end are kept.
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    // A shrink pulls the position back to the new end.
    if (FPosition > newSize) FPosition = std::max<int64_t>(newSize, 0);
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    std::vector<uint8_t> out;
    out.swap(FData);
    FPosition = 0;
    return out;
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

// Loads all of source from its start; ReadBuffer throws if fewer than Size bytes arrive.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    FData.resize(static_cast<size_t>(n));
    source.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) {
    target.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // Share value 0 (compat) counts as exclusive.
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---- TFileStream

namespace {

// Share-mode lock bytes, far beyond any real file size. Each open holds a read
// lock on the bytes that describe it; another open tests for them.
constexpr off_t kLockBase = off_t(1) << 62;
enum LockByte : off_t { kMeta = 0, kHasRead = 1, kHasWrite = 2, kDenyRead = 3, kDenyWrite = 4 };

// With wait the call blocks until the lock is granted; EINTR is retried either way.
bool SetLock(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// True when another open file description holds a lock on the byte.
bool Held(int fd, off_t byte) {
    // A write-lock probe conflicts with any read lock another description holds, while locks of
    // the same description never conflict, so this stream's own locks are not seen.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

const char* const kSharingViolation =
    "The process cannot access the file because it is being used by another process.";

} // namespace

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    // fmCreate fills the high byte and implies read and write; otherwise bits 0-1 give the access
    // and bits 4-7 the share value. For example, fmOpenRead | fmShareDenyWrite (0x0020) gives
    // wantRead and denyWrite.
    const bool create = (mode & 0xFF00) == fmCreate;
    const uint32_t access = create ? fmOpenReadWrite : (mode & 0x3);
    uint32_t share = mode & 0xF0;
    if (share == fmShareCompat) share = fmShareExclusive;

    const bool wantRead = access == fmOpenRead || access == fmOpenReadWrite;
    const bool wantWrite = access == fmOpenWrite || access == fmOpenReadWrite;
    const bool denyRead = share == fmShareExclusive || share == fmShareDenyRead;
    const bool denyWrite = share == fmShareExclusive || share == fmShareDenyWrite;

    int flags = O_CLOEXEC;
    flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (create) flags |= O_CREAT;
    auto fail = [&](const std::string& reason) -> void {
        if (create) throw EFCreateError(fileName, reason);
        throw EFOpenError(fileName, reason);
    };

    // No O_TRUNC here: emptying the file waits for the share check.
    FHandle = ::open(fileName.c_str(), flags, 0644);
    if (FHandle < 0) fail(SysErrorMessage(errno));
    struct stat st {};
    // A directory opens read-only without error, so it is rejected here.
    if (fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        fail(SysErrorMessage(EISDIR));
    }

    // One open at a time decides, so two conflicting opens cannot both pass.
    SetLock(FHandle, F_WRLCK, kMeta, true);
    // Each wish is checked against the other opens' matching denial, and each denial against their
    // existing access; the records are read locks, so many opens can share them.
    const bool conflict = (wantRead && Held(FHandle, kDenyRead)) || (wantWrite && Held(FHandle, kDenyWrite)) ||
                          (denyRead && Held(FHandle, kHasRead)) || (denyWrite && Held(FHandle, kHasWrite));
    if (!conflict) {
        if (wantRead) SetLock(FHandle, F_RDLCK, kHasRead, false);
        if (wantWrite) SetLock(FHandle, F_RDLCK, kHasWrite, false);
        if (denyRead) SetLock(FHandle, F_RDLCK, kDenyRead, false);
        if (denyWrite) SetLock(FHandle, F_RDLCK, kDenyWrite, false);
    }
    // Released on success and refusal alike, so a refused open never blocks later ones.
    SetLock(FHandle, F_UNLCK, kMeta, false);
    if (conflict) {
        ::close(FHandle);
        FHandle = -1;
        fail(kSharingViolation);
    }
    // Truncating only after the check keeps a refused fmCreate from emptying a file another stream
    // holds.
    if (create && ftruncate(FHandle, 0) != 0) {
        const int err = errno;
        ::close(FHandle);
        FHandle = -1;
        fail(SysErrorMessage(err));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    ssize_t n;
    do {
        n = ::read(FHandle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    // Failure reports 0 moved bytes, which ReadBuffer turns into EReadError.
    return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    ssize_t n;
    do {
        n = ::write(FHandle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(FHandle, offset, whence);
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t newSize) {
    if (ftruncate(FHandle, newSize) != 0) throw EWriteError();
    if (Position() > newSize) SetPosition(newSize);
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (fstat(FHandle, &st) != 0) return 0;
    return st.st_size;
}

void TFileStream::Flush() {
    ::fsync(FHandle);
}

// Opens with fmShareDenyWrite through LoadFromFile, so it fails while another stream is writing
// the file.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    TMemoryStream m;
    m.LoadFromFile(fileName);
    return m.TakeBytes();
}

void SaveBytesAtomically(const std::string& fileName, const void* data, int64_t size) {
    // Hold the old file exclusively, as a plain create would, so a reader or
    // writer that has it open makes the save fail instead of racing it.
    std::unique_ptr<TFileStream> guard;
    // Only an existing file is guarded; any failure to open it exclusively is reported as a
    // sharing violation, and the guard stays open past the rename.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        try {
            guard = std::make_unique<TFileStream>(fileName, fmOpenReadWrite | fmShareExclusive);
        } catch (const EFOpenError&) {
            throw EFCreateError(fileName, kSharingViolation);
        }
    }
    // getrandom supplies the eight hex digits of the temporary suffix, with the process id used
    // when it falls short.
    uint32_t tag = 0;
    if (getrandom(&tag, sizeof tag, 0) != sizeof tag) tag = static_cast<uint32_t>(::getpid());
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".~%08x", tag);
    const std::string temp = fileName + suffix;
    // A fresh name of our own (O_EXCL): no other open can share it while it is written.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw EFCreateError(fileName, SysErrorMessage(errno));
    const auto* p = static_cast<const uint8_t*>(data);
    int64_t left = size;
    int err = 0;
    while (left > 0 && err == 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n > 0) {
            p += n;
            left -= n;
        } else if (n < 0 && errno != EINTR) {
            err = errno;
        }
    }
    // Syncing before the rename keeps the name from ever pointing at content not yet on disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err != 0) {
        ::unlink(temp.c_str());
        throw EFCreateError(fileName, SysErrorMessage(err));
    }
    // rename replaces the old file in one step; on failure the temporary file is removed and the
    // old content stays.
    if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw EFCreateError(fileName, SysErrorMessage(err));
    }
}

// The conversion server's storage: every user's files under one root folder
// (root/<user id>/<name parts>), and the transfer files that connections have
// open, shared so that two connections working on one file use one object
// under one lock and never corrupt it.
#pragma once

#include "foundation/registry/class_info.h"
#include "transfer/trans_file.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Largest block size granted; a client asking for more gets the default, so
// that no single "Put" can make the server hold more than this in memory.
constexpr int32_t MaxGrantedBlockSize = 4 * 1024 * 1024;
// Most blocks a file may have (its block map stays below a megabyte).
constexpr int64_t MaxFileBlocks = int64_t(1) << 22;

class TUserFileStore : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "TUserFileStore";
    static constexpr TGUID IID = {0x3C0D7E61, 0x52B4, 0x4E0F, {0x9A, 0x17, 0x6B, 0x21, 0xD4, 0x8E, 0x03, 0x5C}};

    // One file that connections have open: the transfer file and the lock
    // that every use of it takes.
    struct TEntry {
        std::mutex Lock;
        std::shared_ptr<TTransFile> File;
        std::string Path;
        int Users = 0; // handles on it; guarded by the store's lock
    };

    // root is created when missing. idleMs: handles unused for that long are
    // closed by their connection's file manager (0: never).
    TUserFileStore(const std::string& root, uint32_t idleMs);
    static TClass ClassType(); // constructed with (root: string, idle seconds: Integer)

    const std::string& Root() const { return FRoot; }
    uint32_t IdleMs() const { return FIdleMs; }

    // The storage path of a name as the service passes it ("u1\a.dwg",
    // "u1\Finished\x_T3.dwg", or "a.dwg" for no user); empty when the name is
    // not a plain relative name (it would leave the root or a user folder).
    std::string PathOf(const std::string& fileName) const;

    // The shared entry of an existing file (final or partial); none when
    // there is no such file or it cannot be opened.
    std::shared_ptr<TEntry> Open(const std::string& path);
    // The shared entry of a file, started as a new partial file when there is
    // none yet; none when it cannot be created.
    std::shared_ptr<TEntry> Create(const std::string& path, int64_t size, const std::string& hash,
                                   int32_t blockSize);
    // Gives back one use; the last one closes the transfer file (which
    // completes it or records its state in the partial file).
    void Release(const std::shared_ptr<TEntry>& entry);
    // Files open now.
    size_t OpenCount();

    // A handle number above 0 that no connection uses.
    int32_t NewHandle();

private:
    template <class Make>
    std::shared_ptr<TEntry> Acquire(const std::string& path, Make make);

    std::string FRoot;
    uint32_t FIdleMs;
    std::mutex FLock; // guards FEntries and each entry's Users
    std::map<std::string, std::shared_ptr<TEntry>> FEntries;
    std::atomic<int32_t> FNextHandle{0};
};

/*
 * Gives one connection integer handles to transfer files that the TUserFileStore shares among all
 * connections. Add takes a store entry and draws a number from the store's counter. It wraps the
 * entry in a TLockedTransFile view and records the service's name and a last-use tick. Each create
 * or open first closes this connection's handles that have been idle longer than the store's idle
 * time. Closing a handle removes it from the map and then gives the entry back to the store, whose
 * last release closes the shared file.
 */
#include "peers/convd/trans_file_manager.h"

#include "foundation/registry/windsor_container.h"
#include "platform/errors.h"
#include "platform/system.h"

namespace {

// The shared transfer file as one connection sees it: every call runs under
// the entry's lock; the block map is handed out as this view's own copy, so
// that it does not change under the caller while another connection writes.
class TLockedTransFile : public ITransFile {
public:
    // The view holds the entry by shared_ptr, so a caller that still has the view after the store
    // has dropped the entry reaches a null File rather than freed memory.
    explicit TLockedTransFile(std::shared_ptr<TUserFileStore::TEntry> entry) : FEntry(std::move(entry)) {}

    // Runs proc on the shared file under its lock.
    template <class Proc>
    decltype(auto) Locked(Proc&& proc) const {
        // This is the same lock Release takes before it resets File, so the check and the call
        // below see one file.
        std::lock_guard lock(FEntry->Lock);
        // After the last Release, any call through a view that is still held throws here.
        if (!FEntry->File) throw Exception("File is closed");
        return proc(static_cast<ITransFile&>(*FEntry->File));
    }

    void InitPartial(const std::string& hash, int32_t blockSize, int64_t size) override {
        Locked([&](ITransFile& f) { f.InitPartial(hash, blockSize, size); });
    }
    int64_t ReadData(TStream& target, int64_t start, int64_t count) override {
        return Locked([&](ITransFile& f) { return f.ReadData(target, start, count); });
    }
    int32_t CopyToFile(const std::string& fileName) override {
        return Locked([&](ITransFile& f) { return f.CopyToFile(fileName); });
    }
    int32_t WriteBlock(int32_t blockNo, TStream& source) override {
        return Locked([&](ITransFile& f) { return f.WriteBlock(blockNo, source); });
    }
    bool Close() override {
        return Locked([&](ITransFile& f) { return f.Close(); });
    }
    TBitsEx& GetBlockInfo() override {
        // The shared map is copied under the lock. The returned reference stays valid for the life
        // of this view and changes only on its next GetBlockInfo.
        Locked([&](ITransFile& f) { FMap.AssignFrom(f.GetBlockInfo()); });
        return FMap;
    }
    std::string GetFileName() const override {
        return Locked([&](ITransFile& f) { return f.GetFileName(); });
    }
    std::string GetHash() const override {
        return Locked([&](ITransFile& f) { return f.GetHash(); });
    }
    bool GetFinished() const override {
        return Locked([&](ITransFile& f) { return f.GetFinished(); });
    }
    bool IsFinalFile() const override {
        return Locked([&](ITransFile& f) { return f.IsFinalFile(); });
    }
    bool IsOpen() const override {
        return Locked([&](ITransFile& f) { return f.IsOpen(); });
    }
    int64_t GetSize() const override {
        return Locked([&](ITransFile& f) { return f.GetSize(); });
    }
    int32_t GetBlockSize() const override {
        return Locked([&](ITransFile& f) { return f.GetBlockSize(); });
    }
    uint32_t GetActiveTime() const override {
        return Locked([&](ITransFile& f) { return f.GetActiveTime(); });
    }
    int32_t GetRefCount() const override {
        return Locked([&](ITransFile& f) { return f.GetRefCount(); });
    }
    std::shared_ptr<IFileTransNotify> GetNotify() const override {
        return Locked([&](ITransFile& f) { return f.GetNotify(); });
    }
    void SetNotify(std::shared_ptr<IFileTransNotify> notify) override {
        Locked([&](ITransFile& f) { f.SetNotify(std::move(notify)); });
    }

private:
    std::shared_ptr<TUserFileStore::TEntry> FEntry;
    // This view's snapshot of the block map, refreshed by each GetBlockInfo.
    TBitsEx FMap;
};

} // namespace

TConnTransFileManager::TConnTransFileManager(std::shared_ptr<TUserFileStore> store) : FStore(std::move(store)) {}

TConnTransFileManager::~TConnTransFileManager() {
    // Gives back every remaining handle so that the store's Users counts fall and unused files get
    // closed.
    CloseAll();
}

TClass TConnTransFileManager::ClassType() {
    // It is built with no constructor arguments by resolving the store from the container, so a
    // TUserFileStore must be registered first.
    static const TClassInfo info{"TConnTransFileManager", {}, [](IWindsorContainer& registry) {
                                     auto store = registry.ResolveAs<TUserFileStore>();
                                     if (!store) throw Exception("No TUserFileStore is registered");
                                     return std::make_shared<TConnTransFileManager>(store);
                                 }};
    return &info;
}

int32_t TConnTransFileManager::Add(std::shared_ptr<TUserFileStore::TEntry> entry, const std::string& name) {
    // A null entry means a bad name, a missing or refused file, or a size out of range. It yields
    // 0, which NewHandle never returns, so 0 means failure.
    if (!entry) return 0;
    const int32_t handle = FStore->NewHandle();
    auto view = std::make_shared<TLockedTransFile>(entry);
    // Acquire already counted this handle in the entry's Users. Opening one file twice gives two
    // handles and a count of 2.
    FHandles[handle] = THandle{std::move(entry), std::move(view), name, GetTickCount()};
    return handle;
}

int32_t TConnTransFileManager::CreateTransFile(const std::string& fileName, const std::string& hash, int64_t size,
                                               int32_t blockSize) {
    // With IdleMs 0 this does nothing.
    CloseIdleFiles(FStore->IdleMs());
    // PathOf returns empty for an unsafe name, and Acquire turns an empty path into null, so the
    // result is handle 0.
    return Add(FStore->Create(FStore->PathOf(fileName), size, hash, blockSize), fileName);
}

int32_t TConnTransFileManager::OpenTransFile(const std::string& fileName) {
    CloseIdleFiles(FStore->IdleMs());
    return Add(FStore->Open(FStore->PathOf(fileName)), fileName);
}

std::shared_ptr<ITransFile> TConnTransFileManager::GetTransFile(int32_t handle) {
    auto it = FHandles.find(handle);
    if (it == FHandles.end()) return nullptr;
    // Only this call refreshes LastUse, which is what keeps a handle from counting as idle.
    it->second.LastUse = GetTickCount();
    return it->second.File;
}

std::vector<std::string> TConnTransFileManager::GetFinishedList(int32_t handle) {
    auto it = FHandles.find(handle);
    if (it == FHandles.end() || !it->second.File->GetFinished()) return {};
    // For example, hash H and name u1\a.dwg give the single line "H,u1\a.dwg".
    return {it->second.File->GetHash() + "," + it->second.Name};
}

void TConnTransFileManager::CloseTransFile(int32_t handle) {
    auto it = FHandles.find(handle);
    if (it == FHandles.end()) return;
    // The entry is moved out before the erase, and Release runs only after the handle has left the
    // map.
    auto entry = std::move(it->second.Entry);
    FHandles.erase(it);
    FStore->Release(entry);
}

int32_t TConnTransFileManager::CloseIdleFiles(uint32_t idleMs) {
    if (idleMs == 0) return 0;
    const uint32_t now = GetTickCount();
    std::vector<int32_t> idle;
    for (const auto& [handle, h] : FHandles)
        if (now - h.LastUse >= idleMs) idle.push_back(handle);
    // Handles are collected first because CloseTransFile erases from FHandles, which would
    // invalidate the loop above.
    for (int32_t handle : idle) CloseTransFile(handle);
    return static_cast<int32_t>(idle.size());
}

int32_t TConnTransFileManager::GetFileCount() {
    return static_cast<int32_t>(FHandles.size());
}

// Each CloseTransFile erases the first key, so the loop ends when the map is empty.
void TConnTransFileManager::CloseAll() {
    while (!FHandles.empty()) CloseTransFile(FHandles.begin()->first);
}

#include "peers/convd/user_file_store.h"

#include "foundation/logging/log_utils.h"
#include "transfer/service/remote_names.h"

#include <filesystem>

namespace fs = std::filesystem;

TUserFileStore::TUserFileStore(const std::string& root, uint32_t idleMs) : FRoot(root), FIdleMs(idleMs) {
    fs::create_directories(FRoot);
}

TClass TUserFileStore::ClassType() {
    static const TClassInfo info{
        "TUserFileStore",
        {{"TUserFileStore", {TypeInfos::String, TypeInfos::Integer}, false,
          [](IWindsorContainer&, const std::vector<TValue>& a) {
              return std::make_shared<TUserFileStore>(a[0].AsString(),
                                                      static_cast<uint32_t>(a[1].AsOrdinal()) * 1000u);
          }}},
        [](IWindsorContainer&) { return std::make_shared<TUserFileStore>(".", 0); }};
    return &info;
}

std::string TUserFileStore::PathOf(const std::string& fileName) const {
    // The first part is the user folder (or, without a user, the name itself);
    // every part must be a plain name.
    if (!IsSafeRemoteName("u", fileName)) return {};
    fs::path p(FRoot);
    for (const auto& part : SplitRemoteName(fileName)) p /= part;
    return p.string();
}

template <class Make>
std::shared_ptr<TUserFileStore::TEntry> TUserFileStore::Acquire(const std::string& path, Make make) {
    if (path.empty()) return nullptr;
    std::lock_guard lock(FLock);
    auto it = FEntries.find(path);
    if (it != FEntries.end()) {
        ++it->second->Users;
        return it->second;
    }
    std::shared_ptr<TTransFile> file;
    try {
        file = make();
    } catch (const std::exception& e) {
        // Held by another program, or the disk refused it: the caller answers
        // as for a missing file.
        TLogUtils::Warn("", "TUserFileStore", path + " " + e.what());
        return nullptr;
    }
    if (!file || !file->IsOpen()) return nullptr;
    auto entry = std::make_shared<TEntry>();
    entry->File = std::move(file);
    entry->Path = path;
    entry->Users = 1;
    FEntries.emplace(path, entry);
    return entry;
}

std::shared_ptr<TUserFileStore::TEntry> TUserFileStore::Open(const std::string& path) {
    return Acquire(path, [&]() -> std::shared_ptr<TTransFile> {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) && !fs::is_regular_file(TTransFile::PartialName(path), ec))
            return nullptr;
        return TTransFile::Create(path, true);
    });
}

std::shared_ptr<TUserFileStore::TEntry> TUserFileStore::Create(const std::string& path, int64_t size,
                                                               const std::string& hash, int32_t blockSize) {
    if (blockSize > MaxGrantedBlockSize) blockSize = DefaultTransBlockSize;
    if (size <= 0 || blockSize <= 0 || (size + blockSize - 1) / blockSize > MaxFileBlocks) return nullptr;
    return Acquire(path, [&]() -> std::shared_ptr<TTransFile> {
        std::error_code ec;
        // A folder of that name is no file to write into.
        if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) return nullptr;
        return TTransFile::Create(path, true, size, hash, blockSize);
    });
}

void TUserFileStore::Release(const std::shared_ptr<TEntry>& entry) {
    if (!entry) return;
    std::lock_guard lock(FLock);
    if (--entry->Users > 0) return;
    FEntries.erase(entry->Path);
    // Closed under the store's lock, so that no new entry opens the file
    // before this one has let go of it.
    std::lock_guard fileLock(entry->Lock);
    entry->File.reset();
}

size_t TUserFileStore::OpenCount() {
    std::lock_guard lock(FLock);
    return FEntries.size();
}

int32_t TUserFileStore::NewHandle() {
    int32_t h;
    do {
        h = ++FNextHandle;
        if (h <= 0) {
            // Wrapped after two thousand million handles: start again at 1.
            int32_t expected = h;
            FNextHandle.compare_exchange_strong(expected, 0);
        }
    } while (h <= 0);
    return h;
}

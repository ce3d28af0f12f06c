// The file manager of one connection: hands out handles to the shared files
// of the store, closes the handles that stay unused longer than the store's
// idle time, and gives back every handle when the connection's service ends.
// A handle is known only to the connection that received it.
#pragma once

#include "peers/convd/user_file_store.h"
#include "transfer/service/trans_file_manager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TConnTransFileManager : public ITransFileManager {
public:
    explicit TConnTransFileManager(std::shared_ptr<TUserFileStore> store);
    ~TConnTransFileManager() override; // CloseAll
    // Built from the registry's TUserFileStore.
    static TClass ClassType();

    int32_t CreateTransFile(const std::string& fileName, const std::string& hash, int64_t size,
                            int32_t blockSize) override;
    int32_t OpenTransFile(const std::string& fileName) override;
    std::shared_ptr<ITransFile> GetTransFile(int32_t handle) override;
    // "<MD5 text>,<file name>" when the handle's file is finished.
    std::vector<std::string> GetFinishedList(int32_t handle) override;
    void CloseTransFile(int32_t handle) override;
    int32_t CloseIdleFiles(uint32_t idleMs) override;
    int32_t GetFileCount() override;
    void CloseAll() override;

private:
    struct THandle {
        std::shared_ptr<TUserFileStore::TEntry> Entry;
        std::shared_ptr<ITransFile> File; // the entry's file behind its lock
        std::string Name;                 // as the service named it
        uint32_t LastUse = 0;
    };
    int32_t Add(std::shared_ptr<TUserFileStore::TEntry> entry, const std::string& name);

    std::shared_ptr<TUserFileStore> FStore;
    std::map<int32_t, THandle> FHandles; // used by the connection's thread only
};

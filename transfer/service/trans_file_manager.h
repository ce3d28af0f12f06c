// What the block-file service needs from whoever keeps its files: a file
// manager that hands out handles to transfer files, and an optional checker
// that may refuse to open a file.
#pragma once

#include "foundation/registry/interfaced.h"
#include "transfer/trans_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ITransFileManager : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "ITransFileManager";
    static constexpr TGUID IID = {0x5AD392B8, 0x694E, 0x4E4A, {0xAF, 0xAD, 0xC6, 0xE5, 0x36, 0x0D, 0xCC, 0xB7}};

    // fileName is the user folder, "\" and the name (the name alone for no
    // user). A handle above 0, or 0 when the file could not be created.
    virtual int32_t CreateTransFile(const std::string& fileName, const std::string& hash, int64_t size,
                                    int32_t blockSize) = 0;
    // A handle above 0, or 0 when there is no such file.
    virtual int32_t OpenTransFile(const std::string& fileName) = 0;
    // The file of a handle, or none.
    virtual std::shared_ptr<ITransFile> GetTransFile(int32_t handle) = 0;
    // Texts "<tag>,<full file name>" of the files that the handle finished.
    virtual std::vector<std::string> GetFinishedList(int32_t handle) = 0;
    // Releases the handle.
    virtual void CloseTransFile(int32_t handle) = 0;
    // Releases every handle idle for at least idleMs milliseconds; returns how many.
    virtual int32_t CloseIdleFiles(uint32_t idleMs) = 0;
    // Handles currently given out.
    virtual int32_t GetFileCount() = 0;
    // Releases every handle.
    virtual void CloseAll() = 0;
};

class IFileChecker : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IFileChecker";
    static constexpr TGUID IID = {0x8EFDBF95, 0x31C5, 0x4B9A, {0x9B, 0x47, 0xD5, 0xF1, 0x13, 0x45, 0xBB, 0x25}};

    // True refuses the open of fileName (as the client named it) for userId;
    // the checker may put a text for the reply into value.
    virtual bool CheckOpen(const std::string& userId, const std::string& fileName, std::string& value) = 0;
};

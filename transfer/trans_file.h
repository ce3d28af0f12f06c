// One file at one end of a block transfer. While blocks are missing it lives
// as "<final name>.ppart": the received blocks at their final offsets, then
// the file information record, then the record's offset. When the last block
// arrives the file is cut to size, checked against its MD5 text and moved to
// its final name, from which it is then served read-only.
#pragma once

#include "platform/guid.h"
#include "platform/streams.h"
#include "transfer/bits_ex.h"
#include "transfer/file_info.h"

#include <cstdint>
#include <memory>
#include <string>

// Block size of every transfer this system starts, and of final files.
constexpr int32_t DefaultTransBlockSize = 131072;
// Appended to the final name while the file is incomplete.
inline const char* const PartialFileExt = ".ppart";

// Action codes of IFileTransNotify.
enum : int32_t {
    FileAction_Create = 1,       // service: a file was created
    FileAction_Open = 2,         // service: a file was opened
    FileAction_Complete = 3,     // a transfer file passed its check and got its final name
    FileAction_OpenNotFind = 4,  // service: a file to open does not exist
    FileAction_Finished = 9,     // service: a finished file was closed
};

inline const TGUID IID_IFileTransNotify = {0x66C7F085, 0x9869, 0x4116, {0x95, 0x2A, 0x6D, 0xA3, 0x69, 0x60, 0x20, 0x9A}};

// Hears of files that were created, opened, missing, completed or finished.
class IFileTransNotify {
public:
    virtual ~IFileTransNotify() = default;
    // Runs on the thread that worked on the file.
    virtual void Notify(int32_t action, const std::string& clientText, const std::string& userId,
                        const std::string& fileName) = 0;
};

// The file as the service side and the download engine reach it. Reference
// counted through std::shared_ptr; used by one thread at a time.
class ITransFile {
public:
    virtual ~ITransFile() = default;
    // Starts a new, empty partial file, replacing any file of that name.
    virtual void InitPartial(const std::string& hash, int32_t blockSize, int64_t size) = 0;
    // Copies bytes of a finished file into target; count <= 0, or a count
    // beyond the end, means the rest of the file. Returns the bytes copied.
    virtual int64_t ReadData(TStream& target, int64_t start, int64_t count) = 0;
    // Writes the Size bytes of the data region to fileName (a new file that
    // replaces the old one once complete); nothing when no file is attached.
    virtual int32_t CopyToFile(const std::string& fileName) = 0;
    // Stores one block from source (all of it, from its first byte); returns
    // the source's size. Completes the file when it was the last missing block.
    virtual int32_t WriteBlock(int32_t blockNo, TStream& source) = 0;
    // Completes the file when every block is present: check, move to the
    // final name, serve from there. True when that happened now.
    virtual bool Close() = 0;
    // The block map itself, not a copy.
    virtual TBitsEx& GetBlockInfo() = 0;
    virtual std::string GetFileName() const = 0;
    virtual std::string GetHash() const = 0;
    virtual bool GetFinished() const = 0;
    // A file is attached and it is not the partial file.
    virtual bool IsFinalFile() const = 0;
    virtual bool IsOpen() const = 0;
    virtual int64_t GetSize() const = 0;
    virtual int32_t GetBlockSize() const = 0;
    // Tick count (milliseconds) of the last activity.
    virtual uint32_t GetActiveTime() const = 0;
    virtual int32_t GetRefCount() const = 0;
    virtual std::shared_ptr<IFileTransNotify> GetNotify() const = 0;
    virtual void SetNotify(std::shared_ptr<IFileTransNotify> notify) = 0;
};

class TTransFile : public ITransFile, public std::enable_shared_from_this<TTransFile> {
    struct TToken {
        explicit TToken() = default;
    };

public:
    // Attaches the final file or the partial file of fileName, whichever
    // exists first; nothing when neither does or the partial file's record
    // cannot be read. Errors opening either file are raised.
    static std::shared_ptr<TTransFile> Create(const std::string& fileName, bool autoClose,
                                              std::shared_ptr<IFileTransNotify> notify = nullptr);
    // As above, then starts a new partial file of size, hash and blockSize when
    // nothing was attached. A final file is taken as it is; a partial file is
    // taken as it is unless its size or MD5 text differ from the ones given.
    static std::shared_ptr<TTransFile> Create(const std::string& fileName, bool autoClose, int64_t size,
                                              const std::string& hash, int32_t blockSize,
                                              std::shared_ptr<IFileTransNotify> notify = nullptr);

    TTransFile(TToken, const std::string& fileName, bool autoClose, std::shared_ptr<IFileTransNotify> notify);
    // Completes the file when auto-close is set, otherwise keeps its record
    // current in the partial file; never raises.
    ~TTransFile() override;
    TTransFile(const TTransFile&) = delete;
    TTransFile& operator=(const TTransFile&) = delete;

    void InitPartial(const std::string& hash, int32_t blockSize, int64_t size) override;
    int64_t ReadData(TStream& target, int64_t start, int64_t count) override;
    int32_t CopyToFile(const std::string& fileName) override;
    int32_t WriteBlock(int32_t blockNo, TStream& source) override;
    bool Close() override { return Close(true); }
    TBitsEx& GetBlockInfo() override;
    std::string GetFileName() const override { return FFileName; }
    std::string GetHash() const override { return FInfo.HashCode(); }
    bool GetFinished() const override { return FInfo.Finished(); }
    bool IsFinalFile() const override;
    bool IsOpen() const override { return FTagFile != nullptr; }
    int64_t GetSize() const override { return FInfo.Size(); }
    int32_t GetBlockSize() const override { return FInfo.BlockSize(); }
    uint32_t GetActiveTime() const override { return FActiveTime; }
    int32_t GetRefCount() const override;
    std::shared_ptr<IFileTransNotify> GetNotify() const override { return FNotify; }
    void SetNotify(std::shared_ptr<IFileTransNotify> notify) override { FNotify = std::move(notify); }

    // The name of the partial file of a final name.
    static std::string PartialName(const std::string& fileName) { return fileName + PartialFileExt; }

private:
    void Open(const std::string& fileName);
    // Reads the record at the end of the attached partial file into FInfo;
    // raises when it is missing, damaged or does not fit the file.
    void LoadRecord();
    // Writes FInfo and its offset after the data region.
    void WriteRecord();
    bool Close(bool reopen);
    void ReOpenFile(const std::string& fileName);
    void AttachFinal(const std::string& fileName);
    void Detach() { FTagFile.reset(); }
    // Renames the checked partial file and tells FNotify; false when the
    // rename failed (logged).
    bool MoveToFinal(const std::string& partial, const std::string& finalName);
    bool MissingBlocks() const { return FInfo.BlockInfo().OpenBit() < FInfo.BlockInfo().Size(); }
    // A partial file without a readable record that already holds the whole,
    // correct content (the completion died between cutting and moving it).
    bool RecoverCompletedPartial(int64_t size, const std::string& hash);

    std::string FFileName;
    TFileInfo FInfo;
    uint32_t FActiveTime = 0;
    std::unique_ptr<TFileStream> FTagFile;
    bool FChanged = false;
    bool FAutoClose = false;
    std::shared_ptr<IFileTransNotify> FNotify;
};

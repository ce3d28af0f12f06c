/*
 * Implements the block-transfer file. The partial file holds received blocks at their final
 * offsets, followed by a record rewritten after every block. Open attaches the final file if it
 * exists, otherwise the partial file; Create then keeps, salvages or restarts the partial file.
 * Once no block is missing, Close checks the MD5 text, cuts the record off, renames to the final
 * name and reattaches read-only. FChanged marks an in-memory record newer than the one on disk,
 * which the destructor writes back. FActiveTime is refreshed by block, read and copy calls for
 * idle detection.
 */
#include "transfer/trans_file.h"

#include "foundation/logging/log_utils.h"
#include "foundation/packets/kv_exception.h"
#include "foundation/packets/stream_io.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "transfer/md5.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void LogError(const std::string& action, const std::string& text) {
    TLogUtils::Error("", action, text);
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && AsciiSameText(text.substr(text.size() - tail.size()), tail);
}

bool FileExists(const std::string& name) {
    std::error_code ec;
    // The error_code overload turns an inaccessible path into false instead of an exception.
    return fs::exists(name, ec);
}

} // namespace

std::shared_ptr<TTransFile> TTransFile::Create(const std::string& fileName, bool autoClose,
                                               std::shared_ptr<IFileTransNotify> notify) {
    // TToken is private, so outside code can only build the object through Create and always gets
    // a shared_ptr, which GetRefCount relies on.
    return std::make_shared<TTransFile>(TToken{}, fileName, autoClose, std::move(notify));
}

std::shared_ptr<TTransFile> TTransFile::Create(const std::string& fileName, bool autoClose, int64_t size,
                                               const std::string& hash, int32_t blockSize,
                                               std::shared_ptr<IFileTransNotify> notify) {
    auto file = Create(fileName, autoClose, std::move(notify));
    // Blocks of another content (the remote file changed, or the record's own
    // size or MD5 text was damaged) can never pass the check: start over.
    if (file->IsOpen() && !file->IsFinalFile() &&
        (file->FInfo.Size() != size || (!hash.empty() && !AsciiSameText(file->FInfo.HashCode(), hash))))
        file->Detach();
    // Salvaging comes first, because InitPartial would truncate a partial file whose record is
    // lost but whose content is already whole and correct.
    if (!file->IsOpen() && !file->RecoverCompletedPartial(size, hash)) file->InitPartial(hash, blockSize, size);
    return file;
}

TTransFile::TTransFile(TToken, const std::string& fileName, bool autoClose, std::shared_ptr<IFileTransNotify> notify)
    : FActiveTime(GetTickCount()), FAutoClose(autoClose), FNotify(std::move(notify)) {
    // Opening in the constructor lets Create test IsOpen straight away.
    Open(fileName);
}

TTransFile::~TTransFile() {
    try {
        // Close(false) completes a fully received file without reattaching it, since the object is
        // going away.
        if (FAutoClose) Close(false);
    } catch (const std::exception& e) {
        LogError("TransFile.Close", e.what());
    }
    try {
        // Only the partial file carries a record; a final file has no trailer to update.
        if (FChanged && FTagFile && !IsFinalFile()) WriteRecord();
    } catch (const std::exception& e) {
        LogError("TransFile.Close", e.what());
    }
}

int32_t TTransFile::GetRefCount() const {
    // The weak pointer's use_count is the number of shared_ptr owners, and 0 if no shared_ptr owns
    // the object.
    return static_cast<int32_t>(weak_from_this().use_count());
}

bool TTransFile::IsFinalFile() const {
    // Only the ".ppart" suffix tells the files apart, so a stream opened under any other name
    // counts as final.
    return FTagFile && !EndsWithNoCase(FTagFile->FileName(), PartialFileExt);
}

TBitsEx& TTransFile::GetBlockInfo() {
    FActiveTime = GetTickCount();
    return FInfo.BlockInfo();
}

void TTransFile::AttachFinal(const std::string& fileName) {
    FTagFile = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    FInfo.Clear();
    FInfo.SetSize(FTagFile->Size());
    // The MD5 is computed over the whole file on every attach, so opening a large final file reads
    // it once in full.
    FInfo.SetHashCode(StreamMD5(*FTagFile));
    FInfo.SetFinished(true);
    FInfo.SetBlockSize(DefaultTransBlockSize);
    FInfo.SetBlockinfoSize(true);
}

void TTransFile::Open(const std::string& fileName) {
    FFileName = fileName;
    // Drops any attached stream first, so a probe that finds neither file leaves nothing attached.
    Detach();
    const std::string partial = PartialName(fileName);
    if (FileExists(fileName)) {
        AttachFinal(fileName);
    } else if (FileExists(partial)) {
        // An exclusive share keeps a second writer off the same partial file.
        FTagFile = std::make_unique<TFileStream>(partial, fmOpenReadWrite | fmShareExclusive);
        try {
            LoadRecord();
        } catch (const std::exception&) {
            // A damaged record leaves the object unattached; Create with a size then salvages or
            // restarts the partial file.
            Detach();
            FInfo.Clear();
        }
    }
    FChanged = false;
}

void TTransFile::LoadRecord() {
    TFileStream& f = *FTagFile;
    const int64_t fileSize = f.Size();
    // Fewer than 8 bytes cannot hold even the trailing offset.
    if (fileSize < 8) throw EReadError();
    f.SetPosition(fileSize - 8);
    // Layout: Size data bytes, then the record, then the record's start as an int64. Example: Size
    // 1000 and a 200-byte record give a 1208-byte file whose last 8 bytes read 1000.
    const int64_t offset = ReadInt64(f);
    // The offset is bounded before seeking, so a garbage value cannot move the read outside the
    // file.
    if (offset < 0 || offset > fileSize - 8) throw EReadError();
    f.SetPosition(offset);
    FInfo.LoadFromStream(f);
    // The record must fill the space before the offset exactly and describe
    // the data region in front of it; anything else is damage.
    if (f.Position() != fileSize - 8 || FInfo.Size() != offset || FInfo.BlockSize() <= 0 ||
        FInfo.HashCode().empty() || FInfo.BlockInfo().Size() != FInfo.BlockCount())
        throw EReadError();
    // A file that still carries its suffix has not passed its check.
    FInfo.SetFinished(false);
}

void TTransFile::WriteRecord() {
    TMemoryStream record;
    FInfo.SaveToStream(record);
    // The offset written is the data size itself, because the record always starts right after the
    // data region.
    WriteInt64(record, FInfo.Size());
    // One write: a process that dies leaves the old record or the new one.
    FTagFile->SetPosition(FInfo.Size());
    FTagFile->WriteBuffer(record.Memory(), record.Size());
    const int64_t end = FInfo.Size() + record.Size();
    // A record shorter than the previous one leaves stale bytes after it. Cutting them keeps the
    // offset in the last 8 bytes, where LoadRecord looks for it.
    if (FTagFile->Size() > end) {
        FTagFile->SetSize(end);
        LogError("TTransFile 签名错 ", FTagFile->FileName() + " " + FInfo.HashCode());
    }
}

void TTransFile::InitPartial(const std::string& hash, int32_t blockSize, int64_t size) {
    if (blockSize <= 0) throw KvException("错误参数 blockSize = " + std::to_string(blockSize));
    // The block count is ceil(size / blockSize) and must fit int32. Example: size 300000 and
    // blockSize 131072 give 2 + 1 = 3 blocks.
    if (size < 0 || size / blockSize + (size % blockSize != 0) > INT32_MAX)
        throw KvException("错误参数 size = " + std::to_string(size));
    Detach();
    FInfo.Clear();
    FInfo.SetSize(size);
    FInfo.SetHashCode(hash);
    FInfo.SetBlockSize(blockSize);
    FInfo.SetFinished(false);
    FInfo.SetBlockinfoSize(false);
    const fs::path folder = fs::path(FFileName).parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec); // a failure shows in the create below
    // fmCreate replaces any file of that name, together with whatever blocks it held.
    FTagFile = std::make_unique<TFileStream>(PartialName(FFileName), fmCreate | fmShareExclusive);
    // Set so that the destructor writes a first record even if no block ever arrives.
    FChanged = true;
}

int32_t TTransFile::WriteBlock(int32_t blockNo, TStream& source) {
    FActiveTime = GetTickCount();
    TBitsEx& map = FInfo.BlockInfo();
    // map.Size() is the number of blocks.
    if (blockNo < 0 || blockNo >= map.Size()) throw KvException("错误参数 blockNum = " + std::to_string(blockNo));
    const int64_t sourceSize = source.Size();
    const bool last = blockNo == map.Size() - 1;
    // Every block but the last must be exactly BlockSize bytes; the last may be shorter. Example:
    // 300000 bytes in 131072-byte blocks leave 37856 bytes for block 2.
    if ((!last && sourceSize != FInfo.BlockSize()) || (last && sourceSize > FInfo.BlockSize()))
        throw KvException("错误参数 stream.size = " + std::to_string(sourceSize));
    // A block already held is not written again; a repeated send only gets its size back.
    if (map.GetBit(blockNo)) return static_cast<int32_t>(sourceSize);
    if (!FTagFile || IsFinalFile()) throw KvException("文件未打开不能写数据.");

    FTagFile->SetPosition(int64_t(blockNo) * FInfo.BlockSize());
    // Count 0 copies the whole source from its first byte; an empty source is skipped.
    const int64_t copied = sourceSize > 0 ? FTagFile->CopyFrom(source, 0) : 0;
    map.SetBit(blockNo, true);
    FChanged = true;
    // The block's bytes are in the file before the record that claims them:
    // a process that dies now loses at most the block in flight.
    WriteRecord();
    FChanged = false;

    if (!MissingBlocks()) {
        if (IsRelease11()) {
            FInfo.SetFinished(true);
        } else {
            const bool completed = Close(true);
            // Finished only when completion happened. A failed MD5 check clears the map, so
            // MissingBlocks is true again.
            FInfo.SetFinished(completed && !MissingBlocks());
        }
    }
    return static_cast<int32_t>(copied);
}

bool TTransFile::Close(bool reopen) {
    // Returns false with nothing changed when no file is attached, the file is already final, or
    // blocks are still missing.
    if (!FTagFile) return false;
    // A final file never has changes: there is nothing to complete.
    if (IsFinalFile()) return false;
    if (MissingBlocks()) return false;

    const std::string partial = FTagFile->FileName();
    // Hash before cutting: a process that dies while hashing keeps its record.
    if (StreamMD5(*FTagFile, FInfo.Size()) != FInfo.HashCode()) {
        FInfo.SetFinished(false);
        if (IsRelease11()) return false;
        // After a failed check every block is marked missing and the record is rewritten, so a
        // resumed transfer sends all the blocks again.
        FTagFile->SetSize(0);
        FInfo.BlockInfo().InitialValue(false);
        LogError("TTransFile 传输失败 ", partial + " " + FInfo.HashCode());
        FChanged = true;
        WriteRecord();
        FChanged = false;
        return false;
    }

    // Cuts the record off, leaving exactly Size data bytes under the name that is about to become
    // final.
    FTagFile->SetSize(FInfo.Size());
    FTagFile->Flush(); // the content is on disk before the final name appears
    Detach();
    // Strips the 6-character ".ppart" suffix.
    const std::string finalName = partial.substr(0, partial.size() - 6);
    FChanged = false;
    if (!MoveToFinal(partial, finalName)) {
        // A failed rename leaves the checked content under the partial name without a record;
        // RecoverCompletedPartial can move it later.
        FFileName = finalName;
        return false;
    }
    if (!reopen)
        FFileName = finalName;
    else if (IsRelease11())
        Open(finalName);
    else
        ReOpenFile(finalName);
    FChanged = false;
    return true;
}

bool TTransFile::MoveToFinal(const std::string& partial, const std::string& finalName) {
    // A final file that appeared meanwhile is replaced: this content has just
    // passed its check.
    if (std::rename(partial.c_str(), finalName.c_str()) != 0) {
        // errno is read right after the failed rename, before any other call can change it.
        LogError("TransFile.Close", finalName + " " + SysErrorMessage(errno));
        return false;
    }
    if (FNotify) {
        try {
            // A throwing listener is only logged. The rename has already happened, so the
            // completion still counts.
            FNotify->Notify(FileAction_Complete, "", "", finalName);
        } catch (const std::exception& e) {
            LogError("TransFile.Close", e.what());
        }
    }
    return true;
}

void TTransFile::ReOpenFile(const std::string& fileName) {
    FFileName = fileName;
    // The final file is served read-only, with every block marked present.
    if (FileExists(fileName)) {
        FTagFile = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
        FInfo.SetFinished(true);
        FInfo.BlockInfo().InitialValue(true);
    } else {
        // When the final file is missing, this is logged and the object stays unattached.
        LogError("ReOpenFile Fault", fileName);
    }
    FChanged = false;
}

bool TTransFile::RecoverCompletedPartial(int64_t size, const std::string& hash) {
    const std::string partial = PartialName(FFileName);
    std::error_code ec;
    // Cheap checks come first: an empty hash cannot be verified, and a length other than size
    // cannot be the cut content. ec is tested last because file_size reports its failure through
    // it.
    if (hash.empty() || !fs::is_regular_file(partial, ec) || int64_t(fs::file_size(partial, ec)) != size || ec)
        return false;
    {
        // The block scope closes the stream before the rename.
        TFileStream f(partial, fmOpenReadWrite | fmShareExclusive);
        if (!AsciiSameText(StreamMD5(f), hash)) return false;
        f.Flush();
    }
    if (!MoveToFinal(partial, FFileName)) return false;
    // Open finds the final file now and attaches it read-only with its MD5 computed.
    Open(FFileName);
    return IsOpen();
}

int64_t TTransFile::ReadData(TStream& target, int64_t start, int64_t count) {
    FActiveTime = GetTickCount();
    if (!FInfo.Finished()) throw KvException("文件不完整不能读数据.");
    // start must lie inside the data, so an empty file cannot be read at all.
    if (start < 0 || start >= FInfo.Size()) throw KvException("错误参数 start = " + std::to_string(start));
    // Example: Size 1000, start 900 and a count of 500 or 0 give a count of 100.
    if (count <= 0 || count > FInfo.Size() - start) count = FInfo.Size() - start;
    if (!FTagFile) throw KvException("文件未打开不能读数据.");
    FTagFile->SetPosition(start);
    return target.CopyFrom(*FTagFile, count);
}

int32_t TTransFile::CopyToFile(const std::string& fileName) {
    FActiveTime = GetTickCount();
    if (!FTagFile) return 0;
    // Written beside the target and renamed over it, so that a failed copy
    // never leaves a cut-off file under the target's name.
    static std::atomic<unsigned> counter{0};
    // The process id plus a process-wide counter keep concurrent copies to the same target from
    // sharing a temporary name.
    const std::string temp = fileName + ".copy" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    try {
        {
            // The inner scope closes the output stream before the rename.
            TFileStream out(temp, fmCreate | fmShareExclusive);
            if (FInfo.Size() > 0) {
                FTagFile->SetPosition(0);
                out.CopyFrom(*FTagFile, FInfo.Size());
            }
        }
        if (std::rename(temp.c_str(), fileName.c_str()) != 0) throw EFCreateError(fileName, SysErrorMessage(errno));
    } catch (...) {
        // On any failure the temporary file is removed and the error raised again.
        std::remove(temp.c_str());
        throw;
    }
    return 0;
}

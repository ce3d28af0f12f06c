// Byte streams: the abstract stream with its exact-count reads and writes,
// a memory stream, and a file stream whose share modes hold between threads
// and processes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Moves up to count bytes; returns how many were moved (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t newSize) = 0;
    virtual int64_t Size();

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end; loaders check announced lengths against it.
    int64_t Remaining();

    // Exactly count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies all of source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);

protected:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(TMemoryStream&& other) noexcept
        : FData(std::move(other.FData)), FPosition(std::exchange(other.FPosition, 0)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    std::vector<uint8_t> TakeBytes();
    void Clear();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// Open modes: one access value combined with one share value, or fmCreate
// (create or truncate, read and write access) combined with a share value.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000, // as exclusive
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A file opened with a Windows-style share mode. The mode is enforced against
// every other TFileStream on the same file, in this process or another, with
// open-file-description locks; an open that conflicts fails with EFOpenError
// (EFCreateError for fmCreate) and leaves the file untouched.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }
    // Forces written data to the disk.
    void Flush();

private:
    std::string FFileName;
    int FHandle = -1;
};

// Replaces a file's content without ever leaving it empty or half written:
// the bytes go to a new file beside it (held exclusively while written and
// flushed to disk), which is then renamed over the old one. A full disk or a
// crash leaves the old content. Fails with EFCreateError, touching nothing,
// when another stream holds the file or the folder is not writable.
void SaveBytesAtomically(const std::string& fileName, const void* data, int64_t size);

// Reads a whole file into memory (others may read it meanwhile, not write it).
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

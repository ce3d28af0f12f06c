// Transfer jobs: one TFileAttrib per drawing handed to the client, and the
// job list TFileAttribs that the controller owns and keeps in "ActiveFiles.db".
#pragma once

#include "foundation/packets/data_packet.h"
#include "platform/date_time.h"

#include <cstdint>
#include <functional>
#include <string>

class TFileAttrib : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TFileAttrib)
public:
    // Status-word bits of the six job flags.
    enum : int { kBitUploaded = 8, kBitFinished, kBitInUpload, kBitInDownload, kBitInPause, kBitBlack };

    TFileAttrib();

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& v) { FFilename = v; }
    int64_t Size() const { return FSize; }
    void SetSize(int64_t v) { FSize = v; }
    const std::string& HashCode() const { return FHashCode; }
    void SetHashCode(const std::string& v) { FHashCode = v; }
    int32_t DataVer() const { return FDataVer; }
    void SetDataVer(int32_t v) { FDataVer = v; }
    const std::string& LastModi() const { return FLastModi; }
    void SetLastModi(const std::string& v) { FLastModi = v; }
    const std::string& LastLock() const { return FLastLock; }
    void SetLastLock(const std::string& v) { FLastLock = v; }
    TDateTime ModiDate() const { return FModiDate; }
    void SetModiDate(TDateTime v) { FModiDate = v; }
    int32_t RightMask() const { return FRightMask; }
    void SetRightMask(int32_t v) { FRightMask = v; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& v) { FHost = v; }
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t v) { FImageIndex = v; }
    double Progress() const { return FProgress; }
    void SetProgress(double v) { FProgress = v; }
    int32_t TryCount() const { return FTryCount; }
    void SetTryCount(int32_t v) { FTryCount = v; }

    bool IsUploaded() const { return GetStatusBit(kBitUploaded); }
    void SetIsUploaded(bool v) { SetStatusBit(kBitUploaded, v); }
    bool IsFinished() const { return GetStatusBit(kBitFinished); }
    void SetIsFinished(bool v) { SetStatusBit(kBitFinished, v); }
    bool InUpload() const { return GetStatusBit(kBitInUpload); }
    void SetInUpload(bool v) { SetStatusBit(kBitInUpload, v); }
    bool InDownload() const { return GetStatusBit(kBitInDownload); }
    void SetInDownload(bool v) { SetStatusBit(kBitInDownload, v); }
    bool InPause() const { return GetStatusBit(kBitInPause); }
    void SetInPause(bool v) { SetStatusBit(kBitInPause, v); }
    bool IsBlack() const { return GetStatusBit(kBitBlack); }
    void SetIsBlack(bool v) { SetStatusBit(kBitBlack, v); }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FFilename;
    int64_t FSize = 0;
    std::string FHashCode;
    int32_t FDataVer = 0;
    std::string FLastModi;
    std::string FLastLock;
    TDateTime FModiDate = 0;
    int32_t FRightMask = 0;
    std::string FHost;
    // Not persisted.
    int32_t FImageIndex = 0;
    double FProgress = 0;
    int32_t FTryCount = 0;
};

class TFileAttribs : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TFileAttribs)
public:
    TFileAttribs();

    TFileAttrib* Items(int index) const { return ItemAs<TFileAttrib>(index); }
    TFileAttrib* AddNewJob() { return static_cast<TFileAttrib*>(AddNew()); }
    // The first job whose Filename equals fileName, ASCII letters without
    // regard to case, every other character exactly; nullptr when none.
    TFileAttrib* Find(const std::string& fileName) const;
    TFileAttrib* FindHash(const std::string& hash) const;
    // Calls func for every job in order; returns how many calls gave true.
    // Takes no lock: callers hold the controller's lock on the list.
    int EnmuItems(const std::function<bool(TFileAttrib*)>& func) const;
};

// The job list file's name.
inline constexpr const char* kActiveFilesName = "ActiveFiles.db";

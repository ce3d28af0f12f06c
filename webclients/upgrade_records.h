// The records of the upgrade manager: what is installed (TUpgradeFilePara),
// a file the service offers (TUpgradeFileRec), the download progress of one
// software class (TDownLoadFileRec), and their lists.
#pragma once

#include "foundation/packets/data_packet.h"

#include <cstdint>
#include <string>

// One file the service offers. XML: child elements "FileName",
// "FileVersion", "FileSize", "FileHash", "RelativePath", "SoftClassify";
// empty texts and a zero size are left out.
class TUpgradeFileRec : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TUpgradeFileRec)
public:
    TUpgradeFileRec() = default;

    // Name in the local download folder; for the updater also its name on the service.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    // Version label: shown as the file's name and compared as a version.
    const std::string& FileVersion() const { return FFileVersion; }
    void SetFileVersion(const std::string& v) { FFileVersion = v; }
    int64_t FileSize() const { return FFileSize; }
    void SetFileSize(int64_t v) { FFileSize = v; }
    // MD5 of the whole file, 32 hexadecimal digits in either letter case.
    const std::string& FileHash() const { return FFileHash; }
    void SetFileHash(const std::string& v) { FFileHash = v; }
    // The file's name on the service when its pieces are fetched.
    const std::string& RelativePath() const { return FRelativePath; }
    void SetRelativePath(const std::string& v) { FRelativePath = v; }
    const std::string& SoftClassify() const { return FSoftClassify; }
    void SetSoftClassify(const std::string& v) { FSoftClassify = v; }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FFileName;
    std::string FFileVersion;
    int64_t FFileSize = 0;
    std::string FFileHash;
    std::string FRelativePath;
    std::string FSoftClassify;
};

// One installed product as the service is told about it. Eight texts; in
// XML one child element per field, each left out when empty.
class TUpgradeFilePara : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TUpgradeFilePara)
public:
    TUpgradeFilePara() = default;

    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& v) { FUserName = v; }
    // Library family: empty for the program, "Wurl" or "Zimb" for a library.
    const std::string& RelativePath() const { return FRelativePath; }
    void SetRelativePath(const std::string& v) { FRelativePath = v; }
    const std::string& SoftClassify() const { return FSoftClassify; }
    void SetSoftClassify(const std::string& v) { FSoftClassify = v; }
    const std::string& SoftName() const { return FSoftName; }
    void SetSoftName(const std::string& v) { FSoftName = v; }
    const std::string& SoftVersion() const { return FSoftVersion; }
    void SetSoftVersion(const std::string& v) { FSoftVersion = v; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    const std::string& UserIp() const { return FUserIp; }
    void SetUserIp(const std::string& v) { FUserIp = v; }
    const std::string& UserKey() const { return FUserKey; }
    void SetUserKey(const std::string& v) { FUserKey = v; }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FUserName;
    std::string FRelativePath;
    std::string FSoftClassify;
    std::string FSoftName;
    std::string FSoftVersion;
    std::string FFileName;
    std::string FUserIp;
    std::string FUserKey;
};

// Download progress of one software class. XML: child elements named as the
// fields; zeros and empty texts are left out.
class TDownLoadFileRec : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TDownLoadFileRec)
public:
    TDownLoadFileRec() = default;

    // Shown for the class: the highest version label among its files.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    // Total bytes of the class's files.
    int32_t FileSize() const { return FFileSize; }
    void SetFileSize(int32_t v) { FFileSize = v; }
    // Bytes of the class's files counted as received.
    int32_t ReceiveSize() const { return FReceiveSize; }
    void SetReceiveSize(int32_t v) { FReceiveSize = v; }
    // Position, in the offer, of the class's first file.
    int32_t ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int32_t v) { FItemIndex = v; }
    const std::string& FileHash() const { return FFileHash; }
    void SetFileHash(const std::string& v) { FFileHash = v; }
    // The last error text of the class's downloads.
    const std::string& ErrorMsg() const { return FErrorMsg; }
    void SetErrorMsg(const std::string& v) { FErrorMsg = v; }
    const std::string& SoftClassify() const { return FSoftClassify; }
    void SetSoftClassify(const std::string& v) { FSoftClassify = v; }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FFileName;
    int32_t FFileSize = 0;
    int32_t FReceiveSize = 0;
    int32_t FItemIndex = 0;
    std::string FFileHash;
    std::string FErrorMsg;
    std::string FSoftClassify;
};

// The files the service offers; answered under the root "UpgradeFileList".
class TUpgradeFileList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TUpgradeFileList)
public:
    TUpgradeFileList() { SetNewRecordClass(ClassOf<TUpgradeFileRec>()); }
    TUpgradeFileRec* Items(int index) const { return ItemAs<TUpgradeFileRec>(index); }
};

class TUpgradeFileParaList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TUpgradeFileParaList)
public:
    TUpgradeFileParaList() { SetNewRecordClass(ClassOf<TUpgradeFilePara>()); }
    TUpgradeFilePara* Items(int index) const { return ItemAs<TUpgradeFilePara>(index); }
};

class TDownLoadFileList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TDownLoadFileList)
public:
    TDownLoadFileList() { SetNewRecordClass(ClassOf<TDownLoadFileRec>()); }
    TDownLoadFileRec* Items(int index) const { return ItemAs<TDownLoadFileRec>(index); }
};

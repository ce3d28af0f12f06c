// The client of the upgrade manager: which files are newer than what is
// installed, and those files' sizes, digests and pieces. Also the second
// encoding that most of its parameters get before the form escaping.
#pragma once

#include "webclients/http_client_base.h"
#include "webclients/upgrade_records.h"

#include <cstdint>
#include <string>
#include <string_view>

// The value's UTF-8 bytes with ASCII letters, digits and ! $ ' ( ) * - . @ _
// kept, a blank as "+", and every other byte as "%" and two lower-case
// hexadecimal digits. The form escaping then escapes the "%" and "+" once
// more, so the service decodes such a field twice.
std::string EncodeParamValue(std::string_view value);
// The inverse: "+" becomes a blank and "%" with two hexadecimal digits
// (either letter case) the byte they name; anything else stays as it is.
std::string DecodeParamValue(std::string_view value);

// Every operation returns 0 for success. How each reports a failure differs
// (see the operations): the service contract is kept as it is.
class IUpgradeManageSvr : public virtual IAppHttpClient {
public:
    static constexpr const char* InterfaceName = "IUpgradeManageSvr";
    static constexpr TGUID IID = {
        0x4EC61A77, 0xDE2F, 0x40BF, {0xAB, 0x09, 0xA9, 0x38, 0xC2, 0x94, 0x97, 0x2A}};

    // The files of softClassify newer than softVersion, read into retValue.
    // Never raises: -1 when no answer came; a service error record is
    // dropped, leaving retValue as it was.
    virtual int32_t GetUpgradeList(const std::string& userName, const std::string& userIp,
                                   const std::string& UserKey, const std::string& softName,
                                   const std::string& softClassify, const std::string& softVersion,
                                   TUpgradeFileList& retValue) = 0;
    // The piece of a file from startPos, at most bytes long, as envelope code
    // text. retValue is emptied first. Never raises, as GetUpgradeList.
    virtual int32_t GetFileData(const std::string& userName, const std::string& userIp,
                                const std::string& UserKey, const std::string& softClassify,
                                const std::string& softName, const std::string& fileName, int32_t startPos,
                                int32_t bytes, std::string& retValue) = 0;
    // A file's size. Never raises, as GetUpgradeList.
    virtual int32_t GetFileSize(const std::string& userName, const std::string& userIp,
                                const std::string& UserKey, const std::string& softClassify,
                                const std::string& softName, const std::string& fileName,
                                int64_t& retValue) = 0;
    // A file's digest. Raises Exception(ResultMessage(code)) when no answer
    // came and lets a service error record through; returns 0.
    virtual int32_t GetFileHash(const std::string& userName, const std::string& userIp,
                                const std::string& UserKey, const std::string& softClassify,
                                const std::string& softName, const std::string& fileName,
                                std::string& retValue) = 0;
    // The same four questions with the product described by para; each
    // raises as GetFileHash does and returns 0.
    virtual int32_t GetUpgradeListByPara(const TUpgradeFilePara& para, TUpgradeFileList& retValue) = 0;
    virtual int32_t GetFileDataByPara(const TUpgradeFilePara& para, int32_t startPos, int32_t bytes,
                                      std::string& retValue) = 0;
    virtual int32_t GetFileSizeByPara(const TUpgradeFilePara& para, int64_t& retValue) = 0;
    virtual int32_t GetFileHashByPara(const TUpgradeFilePara& para, std::string& retValue) = 0;
    // The files newer than any of the installed products. -1 when no answer
    // came; a service error record is let through.
    virtual int32_t GetUpgradeListByParaList(const std::string& userName, const std::string& userIp,
                                             const std::string& UserKey, const TUpgradeFileParaList& paraList,
                                             TUpgradeFileList& retValue) = 0;
};

// Holds nothing a call changes: one client serves several threads at once.
class TUpgradeManageSvr : public THttpClientbase, public virtual IUpgradeManageSvr {
public:
    using THttpClientbase::THttpClientbase;

    int32_t GetUpgradeList(const std::string& userName, const std::string& userIp, const std::string& UserKey,
                           const std::string& softName, const std::string& softClassify,
                           const std::string& softVersion, TUpgradeFileList& retValue) override;
    int32_t GetFileData(const std::string& userName, const std::string& userIp, const std::string& UserKey,
                        const std::string& softClassify, const std::string& softName,
                        const std::string& fileName, int32_t startPos, int32_t bytes,
                        std::string& retValue) override;
    int32_t GetFileSize(const std::string& userName, const std::string& userIp, const std::string& UserKey,
                        const std::string& softClassify, const std::string& softName,
                        const std::string& fileName, int64_t& retValue) override;
    int32_t GetFileHash(const std::string& userName, const std::string& userIp, const std::string& UserKey,
                        const std::string& softClassify, const std::string& softName,
                        const std::string& fileName, std::string& retValue) override;
    int32_t GetUpgradeListByPara(const TUpgradeFilePara& para, TUpgradeFileList& retValue) override;
    int32_t GetFileDataByPara(const TUpgradeFilePara& para, int32_t startPos, int32_t bytes,
                              std::string& retValue) override;
    int32_t GetFileSizeByPara(const TUpgradeFilePara& para, int64_t& retValue) override;
    int32_t GetFileHashByPara(const TUpgradeFilePara& para, std::string& retValue) override;
    int32_t GetUpgradeListByParaList(const std::string& userName, const std::string& userIp,
                                     const std::string& UserKey, const TUpgradeFileParaList& paraList,
                                     TUpgradeFileList& retValue) override;

private:
    // SendCommand, raising Exception(ResultMessage(code)) for a failed code.
    std::string SendOrRaise(const std::string& meth, const TStrings& params) const;
};

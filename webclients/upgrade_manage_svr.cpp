/*
 * Sends the upgrade service's commands with percent-encoded parameters and decodes the answers
 * into lists, strings and sizes. Two failure styles sit side by side. The user-field operations
 * other than GetFileHash go through SendDropping, which returns SendCommand's code and drops a
 * service error record. The ByPara operations and GetFileHash go through SendOrRaise and raise on
 * any failure. GetUpgradeListByParaList returns the code but lets a service error record through.
 * DecodeParamValue reverses EncodeParamValue.
 */
#include "webclients/upgrade_manage_svr.h"

#include "foundation/packets/kv_exception.h"
#include "platform/errors.h"

namespace {

bool KeptAsIs(unsigned char c) {
    // Letters, digits and the ten marks below pass unchanged; everything else, including '+', '/',
    // '=' and '&', is escaped, so a value cannot split the form's fields.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not a hex digit, which DecodeParamValue tests for before using
    // the value.
    return -1;
}

// "name=" followed by the value's second encoding.
std::string E(const char* name, std::string_view value) {
    return std::string(name) + EncodeParamValue(value);
}

// The fields of GetFileSize and GetFileHash: softName before softClassify.
TStrings FileFields(const std::string& userName, const std::string& userIp, const std::string& UserKey,
                    const std::string& softClassify, const std::string& softName,
                    const std::string& fileName) {
    // userName goes in as given, while every other field goes through EncodeParamValue.
    return {"userName=" + userName,           E("userIp=", userIp),
            E("UserKey=", UserKey),           E("softName=", softName),
            E("softClassify=", softClassify), E("fileName=", fileName)};
}

// The operations that never raise: SendCommand's code, and an answer that
// arrived decoded, a service error record dropped.
template <typename Decode>
int32_t SendDropping(const THttpClientbase& client, const std::string& meth, const TStrings& params,
                     Decode&& decode) {
    std::string ans;
    const int32_t result = client.SendCommand(meth, &params, ans);
    if (result == 0) {
        try {
            // Only Exception is caught; anything else thrown while decoding reaches the caller.
            decode(ans);
        } catch (const Exception&) {
            // The service's error record: the value keeps what was read.
        }
    }
    // The result is SendCommand's code whether or not decoding succeeded, so 0 with a dropped
    // error record still reads as success.
    return result;
}

} // namespace

std::string EncodeParamValue(std::string_view value) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptAsIs(c)) {
            out += ch;
        } else if (c == ' ') {
            // Each byte is handled on its own, so a multi-byte character becomes one escape per
            // byte in lowercase hex: "a b/c" gives "a+b%2fc".
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string DecodeParamValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
                   HexValue(value[i + 2]) >= 0) {
            // Only a '%' followed by two hex digits is decoded: "%41" gives "A", while "%4" at the
            // end or "%zz" is copied as it stands.
            out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string TUpgradeManageSvr::SendOrRaise(const std::string& meth, const TStrings& params) const {
    std::string ans;
    // Any nonzero code from SendCommand raises Exception with ResultMessage's text for that code,
    // before any decoding; an answer that arrived is returned for the caller to decode.
    if (const int32_t code = SendCommand(meth, &params, ans); code != 0)
        throw Exception(ResultMessage(code));
    return ans;
}

int32_t TUpgradeManageSvr::GetUpgradeList(const std::string& userName, const std::string& userIp,
                                          const std::string& UserKey, const std::string& softName,
                                          const std::string& softClassify, const std::string& softVersion,
                                          TUpgradeFileList& retValue) {
    // userName is sent as given and the other fields are encoded; softName comes before
    // softClassify here, as in FileFields.
    const TStrings params{"userName=" + userName,           E("userIp=", userIp),
                          E("UserKey=", UserKey),           E("softName=", softName),
                          E("softClassify=", softClassify), E("softVersion=", softVersion)};
    return SendDropping(*this, "GetUpgradeList", params,
                        [&](const std::string& ans) { DecodePacketAnswer(ans, retValue); });
}

int32_t TUpgradeManageSvr::GetFileData(const std::string& userName, const std::string& userIp,
                                       const std::string& UserKey, const std::string& softClassify,
                                       const std::string& softName, const std::string& fileName,
                                       int32_t startPos, int32_t bytes, std::string& retValue) {
    // Cleared first, so a failed send or a dropped error record leaves an empty string rather than
    // a previous chunk.
    retValue.clear();
    const TStrings params{"userName=" + userName,
                          E("userIp=", userIp),
                          E("UserKey=", UserKey),
                          E("softClassify=", softClassify),
                          E("softName=", softName),
                          E("fileName=", fileName),
                          "startPos=" + std::to_string(startPos),
                          "bytes=" + std::to_string(bytes)};
    return SendDropping(*this, "GetFileData", params,
                        [&](const std::string& ans) { DecodeStringAnswer(ans, retValue); });
}

int32_t TUpgradeManageSvr::GetFileSize(const std::string& userName, const std::string& userIp,
                                       const std::string& UserKey, const std::string& softClassify,
                                       const std::string& softName, const std::string& fileName,
                                       int64_t& retValue) {
    // retValue is not reset here, so it keeps its earlier value when the send fails or the answer
    // holds no int64.
    return SendDropping(*this, "GetFileSize",
                        FileFields(userName, userIp, UserKey, softClassify, softName, fileName),
                        [&](const std::string& ans) { DecodeInt64Answer(ans, retValue); });
}

int32_t TUpgradeManageSvr::GetFileHash(const std::string& userName, const std::string& userIp,
                                       const std::string& UserKey, const std::string& softClassify,
                                       const std::string& softName, const std::string& fileName,
                                       std::string& retValue) {
    // A send failure raises through SendOrRaise and a service error record raises through
    // DecodeStringAnswer; the 0 below is returned only after both have passed.
    DecodeStringAnswer(
        SendOrRaise("GetFileHash", FileFields(userName, userIp, UserKey, softClassify, softName, fileName)),
        retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetUpgradeListByPara(const TUpgradeFilePara& para, TUpgradeFileList& retValue) {
    // The parameter is the packet's XML text, encoded as one value.
    DecodePacketAnswer(SendOrRaise("GetUpgradeListByPara", {E("para=", para.GetXMLText())}), retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetFileDataByPara(const TUpgradeFilePara& para, int32_t startPos, int32_t bytes,
                                             std::string& retValue) {
    // Cleared first, so retValue is empty when SendOrRaise raises.
    retValue.clear();
    const TStrings params{E("para=", para.GetXMLText()), "startPos=" + std::to_string(startPos),
                          "bytes=" + std::to_string(bytes)};
    DecodeStringAnswer(SendOrRaise("GetFileDataByPara", params), retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetFileSizeByPara(const TUpgradeFilePara& para, int64_t& retValue) {
    DecodeInt64Answer(SendOrRaise("GetFileSizeByPara", {E("para=", para.GetXMLText())}), retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetFileHashByPara(const TUpgradeFilePara& para, std::string& retValue) {
    DecodeStringAnswer(SendOrRaise("GetFileHashByPara", {E("para=", para.GetXMLText())}), retValue);
    return 0;
}

int32_t TUpgradeManageSvr::GetUpgradeListByParaList(const std::string& userName, const std::string& userIp,
                                                    const std::string& UserKey,
                                                    const TUpgradeFileParaList& paraList,
                                                    TUpgradeFileList& retValue) {
    // Unlike the other user-field operations, userName is encoded here too.
    const TStrings params{E("userName=", userName), E("userIp=", userIp), E("UserKey=", UserKey),
                          E("paraList=", paraList.GetXMLText())};
    std::string ans;
    const int32_t result = SendCommand("GetUpgradeListByParaList", &params, ans);
    // A service error record raised while decoding is not caught here and reaches the caller,
    // unlike in GetUpgradeList.
    if (result == 0)
        DecodePacketAnswer(ans, retValue);
    return result;
}

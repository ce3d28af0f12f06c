/*
 * Answers the upgrade-manager commands over HTTP. AddUpgradeManager registers one handler for both
 * GET and POST on the command route. That handler calls the observer and then
 * TUpgradeCommands::Answer with the captured command name. Answer chooses by that name, reads
 * plain fields or XML packets from the request, queries the shared store and passes each XML
 * answer and its status to the sender. The file commands all go through FileAnswer, which looks
 * the name up in the store before it answers a size, a hash or a capped piece of the file.
 */
#include "peers/websvc/upgrade_manager.h"

#include "foundation/envelope/en_data_packet.h"
#include "peers/peer_main.h"
#include "peers/websvc/web_answers.h"
#include "peers/websvc/websvc_server.h"
#include "webclients/upgrade_manage_svr.h"

#include <httplib.h>

#include <climits>

namespace {

// A field that the client encodes twice.
std::string EField(const httplib::Request& req, const char* name) {
    // httplib has already form-decoded the value once, so this is the second decoding; a missing
    // parameter gives httplib's empty string.
    return DecodeParamValue(req.get_param_value(name));
}

// Passes the int32 bounds to ParseNumber, so the cast below cannot narrow; out is left untouched
// when parsing fails.
bool ParseInt32(const std::string& text, int32_t& out) {
    long long n = 0;
    if (!ParseNumber(text.c_str(), INT32_MIN, INT32_MAX, n))
        return false;
    out = static_cast<int32_t>(n);
    return true;
}

// Keeps no per-request state: it holds only the shared store and the sender, and Answer is const.
class TUpgradeCommands {
public:
    TUpgradeCommands(std::shared_ptr<const TUpgradeStore> store, TUpgradeXmlSender send)
        : FStore(std::move(store)), FSend(std::move(send)) {}

    void Answer(const std::string& command, const httplib::Request& req, httplib::Response& res) const {
        if (command == "GetVersion")
            return Ok(res, StringAnswer(kWebSvcVersion));
        // An empty offer is still a 200 answer, holding a list with no records.
        if (command == "GetUpgradeList") {
            TUpgradeFileList offer;
            FStore->AddOffer(EField(req, "softClassify"), EField(req, "softVersion"), offer);
            return Ok(res, PacketAnswer(offer));
        }
        if (command == "GetUpgradeListByPara") {
            TUpgradeFilePara para;
            if (!ReadPacket(req, "para", para, res))
                return;
            TUpgradeFileList offer;
            FStore->AddOffer(para.SoftClassify(), para.SoftVersion(), offer);
            return Ok(res, PacketAnswer(offer));
        }
        // All items add to one offer, and AddOffer skips files that the offer already holds, so
        // two items of the same class list each file only once.
        if (command == "GetUpgradeListByParaList") {
            TUpgradeFileParaList paras;
            if (!ReadPacket(req, "paraList", paras, res))
                return;
            TUpgradeFileList offer;
            for (int i = 0; i < paras.Count(); ++i)
                FStore->AddOffer(paras.Items(i)->SoftClassify(), paras.Items(i)->SoftVersion(), offer);
            return Ok(res, PacketAnswer(offer));
        }
        // Here the file name is a double-encoded field, not an XML packet.
        if (command == "GetFileData" || command == "GetFileSize" || command == "GetFileHash")
            return FileAnswer(command, EField(req, "softClassify"), EField(req, "fileName"), req, res);
        if (command == "GetFileDataByPara" || command == "GetFileSizeByPara" ||
            command == "GetFileHashByPara") {
            TUpgradeFilePara para;
            if (!ReadPacket(req, "para", para, res))
                return;
            // When FileName is empty, RelativePath is used; Find tries any name first as a path
            // and then as a file name.
            const std::string name = para.FileName().empty() ? para.RelativePath() : para.FileName();
            // Drops the 6-letter "ByPara" suffix, so FileAnswer sees the plain command names:
            // "GetFileHashByPara" becomes "GetFileHash".
            return FileAnswer(command.substr(0, command.size() - 6), para.SoftClassify(), name, req, res);
        }
        // Any other name gets a 404 error record rather than an HTTP error page.
        Fail(res, 404, "没有这个命令：" + command);
    }

private:
    void Ok(httplib::Response& res, const std::string& xml) const { FSend(res, 200, xml); }
    // The status is repeated as the record's code, so 404 gives code "404".
    void Fail(httplib::Response& res, int status, const std::string& msg) const {
        FSend(res, status, ErrorAnswer(std::to_string(status), msg));
    }

    // The packet in the field's XML text; false (answered) when it is none.
    bool ReadPacket(const httplib::Request& req, const char* field, TDataPacket& packet,
                    httplib::Response& res) const {
        // Any std::exception from SetXMLText becomes a 400 answer naming the field; after that the
        // caller only returns.
        try {
            packet.SetXMLText(EField(req, field));
            return true;
        } catch (const std::exception&) {
            Fail(res, 400, std::string("参数不是有效的 XML：") + field);
            return false;
        }
    }

    // command: GetFileData, GetFileSize or GetFileHash.
    void FileAnswer(const std::string& command, const std::string& softClassify, const std::string& fileName,
                    const httplib::Request& req, httplib::Response& res) const {
        // Only names found in the manifest are served, because the request's name is looked up and
        // never joined to a path.
        const std::optional<TUpgradeEntry> entry = FStore->Find(softClassify, fileName);
        if (!entry)
            return Fail(res, 404, "没有这个文件：" + fileName);
        if (command == "GetFileSize")
            return Ok(res, Int64Answer(FStore->Size(*entry)));
        if (command == "GetFileHash")
            return Ok(res, StringAnswer(FStore->Hash(*entry)));
        // startPos and bytes are plain fields without the second decoding; a value that is
        // missing, not a number or negative gives 400.
        int32_t startPos = 0, bytes = 0;
        if (!ParseInt32(req.get_param_value("startPos"), startPos) ||
            !ParseInt32(req.get_param_value("bytes"), bytes) || startPos < 0 || bytes < 0)
            return Fail(res, 400, "startPos 和 bytes 须为非负整数");
        // A request for 10000000 bytes reads 4194304; a start past the end yields an empty piece,
        // which is still answered with 200.
        const std::string data = FStore->Read(*entry, startPos, std::min(bytes, kMaxUpgradePiece));
        // The raw bytes travel as envelope code text inside a string answer.
        Ok(res, StringAnswer(EncodeEnStr("", data, true)));
    }

    std::shared_ptr<const TUpgradeStore> FStore;
    TUpgradeXmlSender FSend;
};

} // namespace

void AddUpgradeManager(httplib::Server& server, std::shared_ptr<const TUpgradeStore> store,
                       TUpgradeRequestObserver observer, TUpgradeXmlSender send) {
    // The handler owns commands through this shared_ptr, which keeps the store and the sender
    // alive for as long as the server keeps the handler.
    auto commands = std::make_shared<TUpgradeCommands>(std::move(store), std::move(send));
    // The observer sees every request before it is answered, unknown commands included.
    const auto handler = [commands, observer](const httplib::Request& req, httplib::Response& res) {
        if (observer)
            observer(req);
        // matches[1] is the capture from CommandPattern: the path segment after the service path.
        commands->Answer(req.matches[1], req, res);
    };
    // GET and POST share one pattern, so a command answers the same way with query parameters or
    // form fields.
    const std::string pattern = CommandPattern(kUpgradeManagePath);
    server.Get(pattern, handler);
    server.Post(pattern, handler);
}

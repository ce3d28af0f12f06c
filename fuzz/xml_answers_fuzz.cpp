// XML from outside: the answers of the web services and the XML text of the
// records (SetXMLText). Reading must refuse or take any text, and what was
// taken must write and read back to the same XML.
#include "Client/Source/file_attrib.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "transfer/file_info.h"
#include "webclients/error_result.h"
#include "webclients/http_client_base.h"
#include "webclients/ip_location.h"
#include "webclients/upgrade_records.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

// The answer readers of the web service clients.
struct TAnswers : THttpClientbase {
    using THttpClientbase::DecodeInt64Answer;
    using THttpClientbase::DecodePacketAnswer;
    using THttpClientbase::DecodeStringAnswer;
};

const std::vector<std::function<std::unique_ptr<TDataPacket>()>>& Makers() {
    static const std::vector<std::function<std::unique_ptr<TDataPacket>()>> makers = {
        [] { return std::make_unique<TFileAttribs>(); },     [] { return std::make_unique<TFileAttrib>(); },
        [] { return std::make_unique<TFileInfo>(); },        [] { return std::make_unique<TIpLocation>(); },
        [] { return std::make_unique<TError_Result>(); },    [] { return std::make_unique<TUpgradeFileList>(); },
        [] { return std::make_unique<TUpgradeFilePara>(); }, [] { return std::make_unique<TDownLoadFileList>(); },
        [] { return std::make_unique<TUpgradeFileParaList>(); },
    };
    return makers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    const uint8_t kind = in.Byte();
    const std::string text = in.Rest();
    SetRelease(mode & 0x80 ? TRelease::R11 : TRelease::R13);
    const auto& makers = Makers();
    std::unique_ptr<TDataPacket> packet = makers[kind % makers.size()]();
    try {
        switch (mode & 3) {
        case 0: packet->SetXMLText(text); break;
        case 1: TAnswers::DecodePacketAnswer(text, *packet); break;
        case 2: {
            int64_t v = 7;
            TAnswers::DecodeInt64Answer(text, v);
            return 0;
        }
        default: {
            std::string s;
            TAnswers::DecodeStringAnswer(text, s);
            return 0;
        }
        }
    } catch (const Exception&) {
        return 0;
    }
    // Written and read back, a record that was taken stays what it is.
    const std::string once = packet->GetXMLText();
    std::unique_ptr<TDataPacket> back = makers[kind % makers.size()]();
    back->SetXMLText(once);
    FUZZ_CHECK(back->GetXMLText() == once);
    return 0;
}

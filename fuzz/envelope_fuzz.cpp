// Envelopes and code text from outside (the upgrade service sends file pieces
// as code text): decoding refuses or reads anything, and every byte string
// goes through encoding and decoding unchanged, with and without key and
// compression.
#include "foundation/envelope/code_text.h"
#include "foundation/envelope/en_data_packet.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    const std::string key = (mode & 4) ? in.Text() : std::string();
    const std::string rest = in.Rest();
    try {
        switch (mode & 3) {
        case 0: DecodeEnStr(key, rest); break;
        case 1: {
            // The code text alphabet is its own: decoding and encoding again
            // gives back text that decodes to the same bytes.
            const std::string bytes = TIdDecoderMIMEEx::DecodeString(rest);
            FUZZ_CHECK(TIdDecoderMIMEEx::DecodeString(TIdEncoderMIMEEx::Encode(bytes)) == bytes);
            break;
        }
        case 2: {
            TEnDataContainer box;
            box.SetEnCodeKey(key);
            TMemoryStream m;
            m.WriteBuffer(rest.data(), static_cast<int64_t>(rest.size()));
            m.SetPosition(0);
            box.LoadFromStreamEnCode(m, (mode & 8) != 0);
            break;
        }
        default: break;
        }
    } catch (const Exception&) {
        return 0;
    }
    if ((mode & 3) == 3) {
        // Our own envelope must never be refused.
        const std::string text = EncodeEnStr(key, rest, (mode & 8) != 0);
        FUZZ_CHECK(DecodeEnStr(key, text) == rest);
    }
    return 0;
}

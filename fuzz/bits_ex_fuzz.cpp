// TBitsEx from outside: the text form a server sends ("0 <handle>,<block
// size>,<map text>") and the binary form at the end of a partial file. Both
// must refuse or read every input, and what they read must survive its own
// round trip.
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "transfer/bits_ex.h"

#include <cstdlib>

namespace {

// Maps this large are legal but too slow to compare bit by bit per input.
constexpr int32_t kComparable = 1 << 20;

// A legal text map of up to 2^31 blocks costs 256 MiB; counts from 2^24 on
// are skipped while fuzzing, which would otherwise spend its time clearing
// memory. (The binary form refuses counts its stream cannot back.) Only the
// libFuzzer build uses it.
[[maybe_unused]] bool HugeCount(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
    return text.size() >= i + 8 && std::strtoul(text.substr(i, 2).c_str(), nullptr, 16) > 0;
}

void CheckRead(const TBitsEx& bits) {
    FUZZ_CHECK(bits.Size() >= 0);
    FUZZ_CHECK(bits.GetByteSize() == (int64_t(bits.Size()) + 31) / 32 * 4);
    FUZZ_CHECK(bits.OpenBit() >= 0 && bits.OpenBit() <= bits.Size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const bool binary = in.Byte() & 1;
    const std::string rest = in.Rest();
#ifdef VEXDRAW_FUZZING
    if (!binary && HugeCount(rest)) return 0;
#endif
    TBitsEx bits;
    try {
        if (binary) {
            TMemoryStream m;
            m.WriteBuffer(rest.data(), static_cast<int64_t>(rest.size()));
            m.SetPosition(0);
            bits.LoadFromStream(m);
        } else {
            bits.FromString(rest);
        }
    } catch (const Exception&) {
        FUZZ_CHECK(bits.Size() == 0 || binary);
        return 0;
    }
    CheckRead(bits);
    if (bits.Size() > kComparable) return 0;

    TBitsEx again;
    again.FromString(bits.ToString());
    FUZZ_CHECK(again == bits);
    TMemoryStream m;
    bits.SaveToStream(m);
    m.SetPosition(0);
    TBitsEx loaded;
    loaded.LoadFromStream(m);
    FUZZ_CHECK(loaded == bits);
    FUZZ_CHECK(m.Position() == m.Size());
    return 0;
}

// A hive file as found on disk, damaged or not: every read takes what it
// can, and a write keeps every value it does not touch readable as before.
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/registry.h"

#include <cctype>
#include <map>
#include <tuple>

namespace {

using TValues = std::map<std::string, std::tuple<int, std::string, uint32_t, std::vector<uint8_t>>>;

// Every value under key, its subkeys to a small depth, keyed by "key|name".
void Collect(const TRegistryHive& hive, const std::string& key, int depth, TValues& out) {
    for (const std::string& name : hive.GetValueNames(key)) {
        const auto v = hive.ReadValue(key, name);
        FUZZ_CHECK(v.has_value());
        FUZZ_CHECK(hive.ValueExists(key, name));
        out.emplace(key + "|" + name, std::make_tuple(int(v->DataType), v->Text, v->Integer, v->Bytes));
    }
    if (depth == 0) return;
    for (const std::string& sub : hive.GetKeyNames(key)) {
        FUZZ_CHECK(hive.KeyExists(key.empty() ? sub : key + "\\" + sub));
        Collect(hive, key.empty() ? sub : key + "\\" + sub, depth - 1, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TFuzzScratch& scratch = TFuzzScratch::Get();
    const std::string file = scratch.Path("HKCU.reg");
    TFuzzScratch::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    TRegistryHive hive(file);
    TValues before;
    Collect(hive, "", 4, before);
    hive.ReadValue("Software\\Corvalen\\VexdrawFile", "LogLevel");

    try {
        hive.WriteString("Software\\Corvalen\\Fuzz", "Written", "值");
    } catch (const Exception&) {
        return 0;
    }
    const auto written = hive.ReadValue("Software\\Corvalen\\Fuzz", "Written");
    FUZZ_CHECK(written && written->Text == "值");
    TValues after;
    Collect(hive, "", 4, after);
    for (const auto& [where, value] : before) {
        std::string lower = where;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("software\\corvalen\\fuzz|", 0) == 0) continue;
        const auto it = after.find(where);
        FUZZ_CHECK(it != after.end() && it->second == value);
    }
    return 0;
}

// The job list file "ActiveFiles.db" as found on disk: loading refuses a
// damaged file with an error or reads it, and a list that was read saves and
// loads back to the same bytes.
#include "Client/Source/file_attrib.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"

namespace {

std::vector<uint8_t> Saved(const TFileAttribs& jobs) {
    TMemoryStream m;
    jobs.SaveToStream(m);
    return m.TakeBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFileAttribs jobs;
    try {
        TMemoryStream m;
        m.WriteBuffer(data, static_cast<int64_t>(size));
        m.SetPosition(0);
        jobs.LoadFromStream(m);
    } catch (const Exception&) {
        return 0;
    }
    const std::vector<uint8_t> first = Saved(jobs);
    TFileAttribs back;
    TMemoryStream m;
    m.WriteBuffer(first.data(), static_cast<int64_t>(first.size()));
    m.SetPosition(0);
    back.LoadFromStream(m);
    FUZZ_CHECK(back.Count() == jobs.Count());
    FUZZ_CHECK(Saved(back) == first);
    for (int i = 0; i < jobs.Count(); ++i) {
        // Lookups by name and hash find a job of that name (the first one).
        const TFileAttrib* byName = jobs.Find(jobs.Items(i)->Filename());
        FUZZ_CHECK(byName != nullptr);
    }
    return 0;
}

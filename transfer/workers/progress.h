// The progress sink of a transfer: whoever starts an upload or download
// worker hands it one, and the worker reports the bytes done to it on the
// main thread.
#pragma once

#include "foundation/registry/interfaced.h"

#include <cstdint>

class IProgress : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IProgress";
    static constexpr TGUID IID = {0x9C095B0B, 0x153A, 0x4CA2, {0x97, 0xA5, 0xD3, 0x52, 0x48, 0x7B, 0xD4, 0x12}};

    // Main thread. done and total are the low 32 bits of the byte counts; the
    // upload and download workers call only this one.
    virtual void Progress(int32_t done, int32_t total) = 0;
    // Progress with two further values that a sink may use or ignore.
    virtual void ProgressEx(int32_t done, int32_t total, int32_t value1, int32_t value2) = 0;
    // Brackets a series of reports.
    virtual void BeginProgress() = 0;
    virtual void EndProgress() = 0;
};

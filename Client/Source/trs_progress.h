// TTrsProgress: the progress receiver handed to a transfer worker for one
// job; it forwards to the controller on the main thread.
#pragma once

#include "transfer/workers/progress.h"

#include <atomic>
#include <memory>

class TFileAttrib;
class IHostProgress;

// The progress receiver that also tells which job and direction it serves.
class IProgressEx : public IProgress {
public:
    virtual TFileAttrib* GetData() = 0;
    virtual int GetTyp() = 0;
};

class TTrsProgress : public IProgressEx {
public:
    // typ: 1 upload, 2 download. alive turns false when the host goes away;
    // progress arriving after that is dropped.
    TTrsProgress(IHostProgress* host, TFileAttrib* data, int typ, std::shared_ptr<std::atomic<bool>> alive)
        : FData(data), FTyp(typ), FHost(host), FAlive(std::move(alive)) {}
    void Progress(int32_t done, int32_t total) override;
    void ProgressEx(int32_t done, int32_t total, int32_t, int32_t) override { Progress(done, total); }
    void BeginProgress() override {}
    void EndProgress() override {}
    TFileAttrib* GetData() override { return FData; }
    int GetTyp() override { return FTyp; }

private:
    TFileAttrib* FData;
    int FTyp;
    IHostProgress* FHost;
    std::shared_ptr<std::atomic<bool>> FAlive;
};

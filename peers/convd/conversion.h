// The conversion step of the conversion server. It hears of finished files
// through the service's notifications and converts each uploaded drawing of a
// user into "Finished\<MD5 text>_T3.dwg" in that user's folder, on a worker
// thread of its own; as the file checker it refuses the converted name of a
// drawing whose conversion failed.
#pragma once

#include "peers/convd/user_file_store.h"
#include "transfer/service/trans_file_manager.h"
#include "transfer/trans_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Converts the drawing at input into output; false when it cannot.
using TConverter = std::function<bool(const std::string& input, const std::string& output)>;

// The built-in converter: checks that input is a drawing (it starts with
// "AC10") and writes it through unchanged.
bool PassThroughConverter(const std::string& input, const std::string& output);
// Runs program with the input and output paths as its two arguments (no
// shell); success is exit code 0 with an output file.
TConverter ExternalConverter(const std::string& program);

class TConversion : public IFileTransNotify, public IFileChecker {
public:
    static constexpr const char* InterfaceName = "TConversion";
    static constexpr TGUID IID = {0x7A52C4E0, 0x1D3B, 0x4C6A, {0xB8, 0x95, 0x2E, 0x40, 0x6F, 0x19, 0xA7, 0x3D}};

    // delay: how long each drawing waits before it is converted.
    TConversion(std::shared_ptr<TUserFileStore> store, TConverter converter, std::chrono::milliseconds delay);
    ~TConversion() override; // Stop

    // Action 9 (a finished file was closed): queues the drawing's conversion
    // unless its converted form is there or already on its way. Other
    // actions are only logged. Runs on the connection's thread.
    void Notify(int32_t action, const std::string& clientText, const std::string& userId,
                const std::string& fileName) override;
    // Refuses "Finished\<x>" when the conversion that should produce it failed.
    bool CheckOpen(const std::string& userId, const std::string& fileName, std::string& value) override;

    // Waits until no conversion is queued or running (for tests and shutdown).
    void WaitIdle();
    // Ends the worker after the running conversion; queued ones are dropped.
    void Stop();

    // The folder of converted drawings and the converted name of a hash.
    static constexpr const char* FinishedFolder = "Finished";
    static std::string ConvertedName(const std::string& hash) { return std::string(FinishedFolder) + "\\" + hash + "_T3.dwg"; }
    // Beside a converted name: marks its conversion as failed.
    static constexpr const char* FailedSuffix = ".failed";

private:
    struct TJob {
        std::string UserId, Name, Hash;
        std::chrono::steady_clock::time_point ReadyAt;
    };
    void Run();
    void Convert(const TJob& job);
    std::string UserPath(const std::string& userId, const std::string& name) const;

    std::shared_ptr<TUserFileStore> FStore;
    TConverter FConverter;
    std::chrono::milliseconds FDelay;
    std::mutex FLock; // guards the fields below
    std::condition_variable FChanged;
    std::deque<TJob> FQueue;
    std::set<std::string> FPending; // user + "\" + hash of queued and running jobs
    bool FStopping = false;
    std::thread FWorker;
};

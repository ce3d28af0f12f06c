// DoLocked: runs a procedure while holding the monitor lock of a guarded
// object. A monitor is re-entrant: the thread that holds it may enter again.
#pragma once

#include <mutex>
#include <utility>

using TMonitor = std::recursive_mutex;

// An object that can be guarded with DoLocked: it exposes its own monitor.
template <typename T>
concept Guarded = requires(T& t) {
    { t.Monitor() } -> std::same_as<TMonitor&>;
};

// Enters the monitor (waiting as long as needed), runs proc and leaves the
// monitor, also when proc throws; returns what proc returns.
template <typename Proc>
decltype(auto) DoLocked(TMonitor& monitor, Proc&& proc) {
    std::lock_guard<TMonitor> hold(monitor);
    return std::forward<Proc>(proc)();
}

template <Guarded T, typename Proc>
decltype(auto) DoLocked(T& object, Proc&& proc) {
    return DoLocked(object.Monitor(), std::forward<Proc>(proc));
}

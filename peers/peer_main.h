// What the reference peers' programs share: numeric options, the complaint
// about a bad command line, and stopping on SIGTERM or SIGINT.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>

// A whole decimal number from min to max.
inline bool ParseNumber(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= min && out <= max;
}

// Tells what is wrong with the command line; returns the exit code for it.
inline int FailUsage(const char* program, const std::string& message) {
    std::cerr << program << ": " << message << "\n(--help shows the options)\n";
    return 2;
}

// Blocks SIGTERM and SIGINT for this thread and every thread started after
// it, so that only WaitForStopSignal takes them; a peer that went away
// (SIGPIPE) must not end the server.
inline sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

// Waits for one of the signals that BlockStopSignals blocked; returns it.
inline int WaitForStopSignal(const sigset_t& stopSignals) {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return sig;
}

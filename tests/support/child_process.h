// A child program run by a test: its standard output is read line by line on
// a thread of its own, and it can be awaited, signalled or killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        FReader = std::thread([this, fd = fds[0]] {
            FILE* in = fdopen(fd, "r");
            char buf[4096];
            while (fgets(buf, sizeof buf, in)) {
                std::string line(buf);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                std::lock_guard<std::mutex> lock(FMutex);
                FLines.push_back(line);
                FChanged.notify_all();
            }
            fclose(in);
            std::lock_guard<std::mutex> lock(FMutex);
            FEof = true;
            FChanged.notify_all();
        });
    }
    ~TChildProcess() {
        if (FPid > 0 && !FReaped) {
            kill(FPid, SIGKILL);
            Wait();
        }
        if (FReader.joinable()) FReader.join();
    }
    // Waits until a line contains text; false after timeout or the end of output.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, timeout, [&] {
            for (const auto& l : FLines)
                if (l.find(text) != std::string::npos) return true;
            return FEof;
        }) && HasLine(text);
    }
    // Waits until pred holds for the lines read so far; false after timeout or the end of output.
    template <typename Pred> bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, timeout, [&] { return pred(FLines) || FEof; }) && pred(FLines);
    }
    void Signal(int sig) { kill(FPid, sig); }
    // The exit code (128 + signal when killed).
    int Wait() {
        if (FReaped) return FStatus;
        int status = 0;
        waitpid(FPid, &status, 0);
        FReaped = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FStatus;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLines;
    }

private:
    bool HasLine(const std::string& text) const {
        for (const auto& l : FLines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    pid_t FPid = -1;
    bool FReaped = false;
    int FStatus = -1;
    std::thread FReader;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FLines;
    bool FEof = false;
};

// Test helper: lets a test run as root see permission bits as an ordinary
// user does. While alive, the calling thread's effective capabilities lack
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER, so a read-only
// folder or an unreadable file refuses root too. Without root it does nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class TWithoutFileCaps {
public:
    TWithoutFileCaps() {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        FHeader.pid = 0;
        if (syscall(SYS_capget, &FHeader, FSaved) != 0) return;
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        FActive = syscall(SYS_capset, &FHeader, reduced) == 0;
    }
    ~TWithoutFileCaps() {
        if (FActive) syscall(SYS_capset, &FHeader, FSaved);
    }
    TWithoutFileCaps(const TWithoutFileCaps&) = delete;
    TWithoutFileCaps& operator=(const TWithoutFileCaps&) = delete;

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
    bool FActive = false;
};

// Test helper: runs code in child processes of the test, for checks between
// processes. Children only run body and exit; they never return to the test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Forks count children that start body(i) together (after all are forked) and
// exit with its result (1 when it throws). Returns how many exited with 0.
template <typename Body>
int RunTogetherInProcesses(int count, Body body) {
    int go[2];
    if (pipe(go) != 0) return 0;
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(2); // returns 0 once the parent closes the pipe
            int rc = 1;
            try {
                rc = body(i);
            } catch (...) {
            }
            _exit(rc);
        }
        if (pid > 0) pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    int succeeded = 0;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}

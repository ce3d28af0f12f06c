// Saving the job list when the process dies or the disk refuses the write at
// any point: the file is the old list or the new one, never empty or half
// written, because a save writes a new file and renames it over the old.
#include "tests/faults/fault_points.h"

#include "Client/Source/file_attrib.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void FillJobs(TFileAttribs& jobs, int count, const std::string& tag) {
    for (int i = 0; i < count; ++i) {
        TFileAttrib* j = jobs.AddNewJob();
        j->SetFilename("/图纸/" + tag + "/drawing " + std::to_string(i) + ".dwg");
        j->SetSize(1000 + i);
        j->SetHashCode(Md5Text(tag + std::to_string(i)));
        j->SetHost("127.0.0.1");
        j->SetIsUploaded(i % 2 == 0);
    }
}

std::string Bytes(const TFileAttribs& jobs) {
    TMemoryStream m;
    jobs.SaveToStream(m);
    return std::string(m.Bytes().begin(), m.Bytes().end());
}

class JobListSave : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        FillJobs(FOld, 3000, "old");
        FillJobs(FNew, 5000, "new");
        FFile = Path(kActiveFilesName);
        FOld.SaveToFile(FFile);
    }
    // The file holds exactly the old or the new list, and it loads.
    void ExpectOldOrNew(const std::string& when) {
        const std::string now = ReadAll(FFile);
        EXPECT_TRUE(now == Bytes(FOld) || now == Bytes(FNew)) << when << ": " << now.size() << " bytes";
        TFileAttribs back;
        EXPECT_NO_THROW(back.LoadFromFile(FFile)) << when;
    }
    TFileAttribs FOld, FNew;
    std::string FFile;
};

TEST_F(JobListSave, KilledAtSeededPointsLeavesTheOldOrTheNewList) {
    const int points = FaultPoints(20);
    std::mt19937 rng(936);
    for (int i = 0; i < points; ++i) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // Saves the two lists in turn until killed, telling of each save.
            close(ready[0]);
            try {
                for (int n = 0;; ++n) {
                    (void)!write(ready[1], "s", 1);
                    (n % 2 ? FOld : FNew).SaveToFile(FFile);
                }
            } catch (...) {
                _exit(1); // the parent sees the pipe close before its count
            }
        }
        close(ready[1]);
        // Killed during the k-th save, a seeded number of microseconds into it.
        const int k = std::uniform_int_distribution<int>(1, 4)(rng);
        char c;
        for (int n = 0; n < k; ++n) ASSERT_EQ(read(ready[0], &c, 1), 1);
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(rng));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(ready[0]);
        ExpectOldOrNew("kill " + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST_F(JobListSave, AWriteRefusedAtAnyPointKeepsTheOldListAndLeavesNoTemporaryFile) {
    const int64_t size = static_cast<int64_t>(Bytes(FNew).size());
    for (int64_t limit : {int64_t(0), int64_t(1), size / 2, size - 1}) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A full disk, as the file size limit of this process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &r);
            try {
                FNew.SaveToFile(FFile);
            } catch (const Exception&) {
                _exit(0);
            }
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail at " << limit;
        EXPECT_EQ(ReadAll(FFile), Bytes(FOld)) << "write refused after " << limit << " bytes";
        EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
    }
}

} // namespace

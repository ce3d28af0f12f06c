// Every test of this binary reads and writes a registry hive of its own
// instead of the user's (an empty hive in a temporary folder), and talks to
// its loopback peers without a proxy from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TSandboxHive : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-webclients-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        setenv("VEXDRAW_REGISTRY", (FDir + "/HKCU.reg").c_str(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

private:
    std::string FDir;
};

[[maybe_unused]] ::testing::Environment* const kSandbox = ::testing::AddGlobalTestEnvironment(new TSandboxHive);

} // namespace

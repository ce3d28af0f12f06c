// A temporary folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gives each test a new folder made by mkdtemp under /tmp and removes it, with everything inside,
// in TearDown. Path builds names inside that folder, and ReadAll and WriteAll read or write a
// whole file in binary mode.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        // ASSERT in SetUp stops the test when no folder can be made.
        ASSERT_NE(d, nullptr);
        FDir = d;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteAll(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string FDir;
};

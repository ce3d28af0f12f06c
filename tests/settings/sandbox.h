// Test fixture: a sandbox folder holding the program file's folder and the
// hive of the current user (VEXDRAW_REGISTRY points into it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/file_update.h"

// FDir and FProgDir end in '/', so tests append names to them directly.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-settings-XXXXXX";
        FDir = mkdtemp(tmpl);
        FDir += "/";
        FProgDir = FDir + "Prog/";
        std::filesystem::create_directories(FProgDir);
        FProgram = FProgDir + "VexdrawFile";
        FHiveFile = FDir + "HKCU.reg";
        // Sends every hive opened by default into the sandbox; the 1 overwrites any value already
        // set.
        setenv("VEXDRAW_REGISTRY", FHiveFile.c_str(), 1);
        // Tests may change the current folder, so TearDown returns here before deleting.
        FOldCwd = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(FOldCwd);
        unsetenv("VEXDRAW_REGISTRY");
        // Tests may leave folders read-only, so each one gets full owner access before remove_all
        // deletes its contents.
        for (const auto& e : std::filesystem::recursive_directory_iterator(FDir))
            if (e.is_directory()) std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all);
        std::filesystem::remove_all(FDir);
    }
    static std::string ReadText(const std::string& f) {
        std::string s;
        ReadWholeFile(f, s);
        return s;
    }
    static void WriteText(const std::string& f, const std::string& s) { std::ofstream(f, std::ios::binary) << s; }

    std::string FDir, FProgDir, FProgram, FHiveFile;
    std::filesystem::path FOldCwd;
};

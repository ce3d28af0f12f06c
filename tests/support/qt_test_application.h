// One Qt application for a whole test binary, without a display.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <functional>

class TQtTestApplication : public ::testing::Environment {
public:
    // beforeApplication runs once before the application is created (some
    // Qt parts must be set up first).
    explicit TQtTestApplication(std::function<void()> beforeApplication = {})
        : FBeforeApplication(std::move(beforeApplication)) {}

    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (FBeforeApplication) FBeforeApplication();
        FApp = new QApplication(FArgc, FArgv);
        // Tests close and reopen windows; the application stays.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
    }

private:
    std::function<void()> FBeforeApplication;
    int FArgc = 1;
    char FName[16] = "vexdraw_test";
    char* FArgv[2] = {FName, nullptr};
    QApplication* FApp = nullptr;
};

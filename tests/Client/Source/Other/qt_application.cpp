// One Qt application for the whole test binary, without a display: the
// chain test runs the real main window.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace {

class TQtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        FApp = new QApplication(FArgc, FArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
    }

private:
    int FArgc = 1;
    char FName[16] = "upgrade_test";
    char* FArgv[2] = {FName, nullptr};
    QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gQtApplication =
    ::testing::AddGlobalTestEnvironment(new TQtApplication);

} // namespace

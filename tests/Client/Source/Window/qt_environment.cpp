// One Qt application for the whole test binary, without a display.
#include "Client/Source/Window/hint_form.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PrepareHintBrowser();
        FApp = new QApplication(FArgc, FArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
    }

private:
    int FArgc = 1;
    char FName[16] = "window_test";
    char* FArgv[2] = {FName, nullptr};
    QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace

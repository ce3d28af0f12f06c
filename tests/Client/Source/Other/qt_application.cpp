// The chain test runs the real main window.
#include "tests/support/qt_test_application.h"

namespace {

[[maybe_unused]] ::testing::Environment* const gQtApplication =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication);

} // namespace

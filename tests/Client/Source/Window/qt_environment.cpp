// The window tests' Qt application; the hint panel's browser is prepared
// before it.
#include "Client/Source/Window/hint_form.h"
#include "tests/support/qt_test_application.h"

namespace {

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication(PrepareHintBrowser));

} // namespace

// The fakes are header-only; including them here compiles every one of them with the test
// support library, so a change to an interface breaks the build, not a later test.
#include "tests/support/fakes/fake_chat_presentation.h"
#include "tests/support/fakes/fake_feature_services.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"

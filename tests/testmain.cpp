// The test program's entry: the platform up once, offscreen unless told
// otherwise, and the settings in a folder of the run's own.
#include "platform/runloop.h"
#include "support/testsupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test reads or writes the user's own settings.
    const SettingsFolder settings;
    ::testing::InitGoogleTest(&argc, argv);
    TPlatform platform(argc, argv);
    return RUN_ALL_TESTS();
}

// The test program's entry: the platform up once, offscreen unless told otherwise.
#include "platform/runloop.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    TPlatform platform(argc, argv);
    return RUN_ALL_TESTS();
}

// Test entry point: local time is UTC so that Date lines are predictable, and the debug trace
// stays in the test's hands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("ORVANE_TRACE");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

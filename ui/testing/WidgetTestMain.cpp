// The one bootstrap of the widget tests: the program's own application object
// (its fonts, its last guard around event handlers), then every test.
#include "Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

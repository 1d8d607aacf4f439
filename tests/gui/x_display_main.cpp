// The main of a test program whose windows run on the X server of its own (x_display.h).
#include "tests/gui/x_display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new gm::test::XDisplay);
  return RUN_ALL_TESTS();
}

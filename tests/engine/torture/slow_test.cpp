// Table B on the built sizes: its small vectors run tens of thousands of
// iterations each.
#include "torture_fixture.h"

using SelfTestSlow = EngineDir;

TEST_F(SelfTestSlow, PassesOnEveryBuiltSizeWithTableB)
{
    EXPECT_GE(pass_built_sizes(2000), 1);
}

// One virtual display and one message manager for the whole program: the contexts need both.

#include "support/GuiEnvironment.h"

namespace
{
const bool environments = qel_test::addDisplayAndGuiEnvironments();
} // namespace

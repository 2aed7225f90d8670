#include "PagesFixture.h"

#include "support/XvfbDisplay.h"

#include "LoudnessContourType/LoudnessContourType.h"
#include "PluginFonts/PluginFonts.h"

using namespace pages_test;

namespace
{
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

class PageLayout : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

void setInt (Pages& p, PluginParamInt index, int value)
{
    p.engine().setInt (index, value, false, nullptr);
}

void setBool (Pages& p, PluginParamBool index, bool value)
{
    p.engine().setBool (index, value, false, nullptr);
}
} // namespace

TEST_F (PageLayout, SmokeEveryMainTab)
{
    Pages p;

    for (int tab = 0; tab < 7; ++tab)
    {
        p.gui.showTab (tab);
        EXPECT_EQ (p.gui.getPageKind(), 8 + (tab == 0 ? 0 : tab + 1)) << tab;
    }
}

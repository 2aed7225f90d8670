#include "PluginOptionalBase/PluginOptionalBase.h"

#include <gtest/gtest.h>

namespace
{
struct Owner;

// A feature that counts calls on its owner.
struct CountingFeature : PluginOptionalFeature<Owner, CountingFeature>
{
    int ownCalls = 0;
    void poke();
};

struct AbsentA;
struct AbsentB;
struct AbsentC;

struct Owner : PluginOptionalBase<CountingFeature, true>,
               PluginOptionalBase<AbsentA, false>,
               PluginOptionalBase<AbsentB, false>
{
    int pokes = 0;
};

void CountingFeature::poke()
{
    ++ownCalls;
    ++getOwner().pokes;
}

struct OnlyAbsent : PluginOptionalBase<AbsentA, false>, PluginOptionalBase<AbsentB, false>, PluginOptionalBase<AbsentC, false>
{
    int value = 0;
};
} // namespace

TEST (OptionalFeature, EnabledFeatureReachesItsOwnerAndDisabledOnesCostNothing)
{
    Owner owner;
    CountingFeature& feature = owner;
    feature.poke();
    feature.poke();
    EXPECT_EQ (feature.ownCalls, 2);
    EXPECT_EQ (owner.pokes, 2);

    // Disabled features are distinct empty bases: they add no storage to their owner.
    static_assert (sizeof (OnlyAbsent) == sizeof (int));
    static_assert (! std::is_base_of_v<CountingFeature, PluginOptionalBase<CountingFeature, false>>);
}

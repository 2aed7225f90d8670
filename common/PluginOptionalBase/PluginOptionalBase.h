#pragma once

/**
    Compile-time optional features. A feature is a class that adds behaviour and data to an owner;
    the owner lists it as a base through PluginOptionalBase<Feature, enabled>:

    - enabled: the base is the feature itself, so the owner is a Feature and carries its members;
    - disabled: the base is PluginOptionalBaseDisabled<Feature>, an empty class with no members
      and no operations (the feature's type need not even be complete). Each feature gets its own
      empty type, so any number of disabled features add no size to the owner.

    A feature that needs its owner derives from PluginOptionalFeature<Owner, Feature> and reaches
    the owner through getOwner(): the owner is the most derived class above the feature's base.
*/
template <typename Feature>
class PluginOptionalBaseDisabled
{
};

template <typename Feature, bool enabled>
class PluginOptionalBase;

template <typename Feature>
class PluginOptionalBase<Feature, true> : public Feature
{
public:
    using Feature::Feature;
};

template <typename Feature>
class PluginOptionalBase<Feature, false> : public PluginOptionalBaseDisabled<Feature>
{
};

template <typename Owner, typename Feature>
class PluginOptionalFeature
{
protected:
    PluginOptionalFeature() = default;
    ~PluginOptionalFeature() = default;

    /** The owner that lists PluginOptionalBase<Feature, true> as a base. Valid from the owner's
        constructor body on; the owner must be constructed as an Owner (not only as a Feature). */
    Owner& getOwner() noexcept
    {
        return static_cast<Owner&> (static_cast<PluginOptionalBase<Feature, true>&> (static_cast<Feature&> (*this)));
    }

    const Owner& getOwner() const noexcept
    {
        return static_cast<const Owner&> (
            static_cast<const PluginOptionalBase<Feature, true>&> (static_cast<const Feature&> (*this)));
    }
};

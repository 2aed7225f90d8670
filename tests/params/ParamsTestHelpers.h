/*
 * Test support that attaches a recorder to a parameter store and gathers its int, float and bool
 * notifications in one ordered list.
 */
#pragma once

#include "LoudnessParams/LoudnessParams.h"
#include "support/ParamIndex.h"

#include <vector>

// Records every notification of a store, in order.
struct RecordingListener : PluginParamsListener
{
    struct Change
    {
        int kind; // 0 int, 1 float, 2 bool
        int index;
        float oldValue;
        float newValue;
        bool changeSource;
    };

    std::vector<Change> changes;
    int reloads = 0;

    // The change source comes second here; in the int and bool callbacks it comes last.
    void paramFloatChanged (int index, bool source, float oldValue, float newValue) override
    {
        changes.push_back ({ 1, index, oldValue, newValue, source });
    }

    // The conversion to float is exact up to 2^24 in magnitude.
    void paramIntChanged (int index, int oldValue, int newValue, bool source) override
    {
        changes.push_back ({ 0, index, (float) oldValue, (float) newValue, source });
    }

    void paramBoolChanged (int index, bool oldValue, bool newValue, bool source) override
    {
        changes.push_back ({ 2, index, oldValue ? 1.0f : 0.0f, newValue ? 1.0f : 0.0f, source });
    }

    void paramsReloaded() override { ++reloads; }
};

// Registers a listener for the lifetime of the scope.
struct ScopedListener
{
    ScopedListener (PluginParams& s, PluginParamsListener& l) : store (s), listener (l) { store.addListener (&listener); }
    ~ScopedListener() { store.removeListener (&listener); }

    // Only references are held, so both objects must outlive this one.
    PluginParams& store;
    PluginParamsListener& listener;
};

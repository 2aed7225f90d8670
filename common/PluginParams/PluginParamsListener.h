#pragma once

// Told synchronously, on the thread that made the change, about every real
// change of a PluginParams value. Notifications run while the store holds the
// read side of its listener lock: keep them short, and never add or remove a
// listener of the same store from inside one (that throws std::system_error).
//
// The change source is passed through untouched: false for user edits, true
// for changes the program makes itself.
//
// Note the argument orders: the float notification takes the change source
// second, the int and bool ones last.
class PluginParamsListener
{
public:
    virtual ~PluginParamsListener() = default;

    virtual void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue)
    {
        (void) index;
        (void) changeSource;
        (void) oldValue;
        (void) newValue;
    }

    virtual void paramIntChanged (int index, int oldValue, int newValue, bool changeSource)
    {
        (void) index;
        (void) oldValue;
        (void) newValue;
        (void) changeSource;
    }

    virtual void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource)
    {
        (void) index;
        (void) oldValue;
        (void) newValue;
        (void) changeSource;
    }

    // A whole preset or theme has been applied.
    virtual void paramsReloaded() {}
};

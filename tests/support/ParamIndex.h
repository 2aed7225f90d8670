// The store index of a named parameter, for the calls that take a bare index (ranges, clamps, flags,
// the definition and label tables) and for the indices listeners are told.
#pragma once

template <typename Param>
constexpr int paramIndex (Param p)
{
    return static_cast<int> (p);
}

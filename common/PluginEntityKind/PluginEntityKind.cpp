#include "PluginEntityKind/PluginEntityKind.h"

std::string_view getEntityKindName (int kind) noexcept
{
    switch (kind)
    {
        case 1: return "Playback Region";
        case 2: return "Region Sequence";
        default: return "Audio Source";
    }
}

int getEntityKindNumber (int kind) noexcept
{
    switch (kind)
    {
        case 1: return 2;
        case 2: return 3;
        default: return 0;
    }
}

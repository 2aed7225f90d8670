#include "LoudnessParams/LoudnessParams.h"

const char* LoudnessParams::getFloatParamId (int index) noexcept          { return getDefinitions().getFloatId (index); }
const char* LoudnessParams::getFloatParamName (int index) noexcept        { return getDefinitions().getFloatName (index); }
const char* LoudnessParams::getFloatParamLabel (int index) noexcept       { return getDefinitions().getFloatLabel (index); }
const char* LoudnessParams::getFloatParamDescription (int index) noexcept { return getDefinitions().getFloatDescription (index); }

const char* LoudnessParams::getIntParamId (int index) noexcept            { return getDefinitions().getIntId (index); }
const char* LoudnessParams::getIntParamName (int index) noexcept          { return getDefinitions().getIntName (index); }
const char* LoudnessParams::getIntParamDescription (int index) noexcept   { return getDefinitions().getIntDescription (index); }

const char* LoudnessParams::getBoolParamId (int index) noexcept           { return getDefinitions().getBoolId (index); }
const char* LoudnessParams::getBoolParamName (int index) noexcept         { return getDefinitions().getBoolName (index); }
const char* LoudnessParams::getBoolParamLabel (int index) noexcept        { return getDefinitions().getBoolLabel (index); }
const char* LoudnessParams::getBoolParamDescription (int index) noexcept  { return getDefinitions().getBoolDescription (index); }

#include "LoudnessDistributionShape/LoudnessDistributionShape.h"

#include "LoudnessParams/LoudnessParams.h"

#include <boost/math/distributions/skew_normal.hpp>
#include <boost/math/distributions/uniform.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
constexpr double pMin = 0.000001, pMax = 0.999999;
}

void LoudnessDistributionShape::setShape (float shape)
{
    // The constructor raises the domain errors for a bad location, scale or shape.
    const boost::math::skew_normal_distribution<double> d (location, scale, shape);
    shapeValue = shape;
    cdfAtZero = (float) boost::math::cdf (d, 0.0);
    cdfAtOne = (float) boost::math::cdf (d, 1.0);
    mass = cdfAtOne - cdfAtZero;
    cachedShape = shape;
    cached = true;
}

void LoudnessDistributionShape::updateShape (float shape) const
{
    if (cached && shape == cachedShape)
        return;
    const_cast<LoudnessDistributionShape*> (this)->setShape (shape);
}

void LoudnessDistributionShape::follow() const
{
    updateShape (params != nullptr ? params->getFloat (PluginParamFloat::distributionSkew) : shapeValue);
}

float LoudnessDistributionShape::quantile (int type, float p) const
{
    switch (type)
    {
        case distributionUniform:
        case distributionSource:
        {
            const boost::math::uniform_distribution<double> d (uniformLower, uniformUpper);
            const double q = boost::math::quantile (d, std::clamp ((double) p, pMin, pMax));
            return (float) (2.0 * q - 1.0);
        }
        case distributionNormal:
        {
            follow();
            const boost::math::skew_normal_distribution<double> d (location, scale, shapeValue);
            const double q = std::clamp ((double) cdfAtZero + ((double) cdfAtOne - cdfAtZero) * p, pMin, pMax);
            return (float) (2.0 * boost::math::quantile (d, q) - 1.0);
        }
        case distributionReference:
            if (p < 0.0f)
                return -1.0f;
            if (p > 1.0f)
                return 1.0f;
            return 2.0f * p - 1.0f;
        default:
            return 2.0f * p - 1.0f;
    }
}

float LoudnessDistributionShape::quantileInRange (int type, float p, float a, float b) const
{
    return (b - a) / 2.0f * quantile (type, p) + (a + b) / 2.0f;
}

float LoudnessDistributionShape::density (int type, float v) const
{
    const double c = (v + 1.0) / 2.0;
    if (type == distributionReference)
        return 1.0f;
    if (type == distributionNormal)
    {
        follow();
        if (c < 0.0 || c > 1.0 || ! (mass > 0.0f))
            return 0.0f;
        const boost::math::skew_normal_distribution<double> d (location, scale, shapeValue);
        return (float) (boost::math::pdf (d, c) / mass);
    }
    if (c < uniformLower || c > uniformUpper || ! (uniformUpper > uniformLower))
        return 0.0f;
    return 1.0f / (uniformUpper - uniformLower);
}

float LoudnessDistributionShape::cumulative (int type, float c) const
{
    c = std::clamp (c, 0.0f, 1.0f);
    if (type == distributionReference)
        return c;
    if (type == distributionNormal)
    {
        follow();
        if (! (mass > 0.0f))
            return c;
        const boost::math::skew_normal_distribution<double> d (location, scale, shapeValue);
        return (float) std::clamp ((boost::math::cdf (d, (double) c) - cdfAtZero) / mass, 0.0, 1.0);
    }
    if (! (uniformUpper > uniformLower))
        return c;
    return std::clamp ((c - uniformLower) / (uniformUpper - uniformLower), 0.0f, 1.0f);
}

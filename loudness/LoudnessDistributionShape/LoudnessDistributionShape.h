#pragma once

class LoudnessParams;

/** "distributionType" values. */
enum LoudnessDistributionType : int
{
    distributionUniform = 0,
    distributionNormal = 1,
    distributionReference = 2,
    distributionSource = 3
};

/**
    The shapes a target distribution can take on the normalised axis c in [0, 1] (values v in
    [-1, 1] with c = (v + 1) / 2): uniform between two bounds, or a skew-normal truncated to
    [0, 1] whose shape follows "distributionSkew" (every evaluation compares the parameter with
    the cached shape and recomputes on a change).

    The uniform bounds are the whole axis and the skew normal is centred (location 0.5) with
    scale 0.25, so that skew 0 gives a bell whose truncation at 0 and 1 cuts two standard
    deviations on each side.

    Threading: one thread at a time (the cache is updated by const evaluations). Boost.Math's
    domain errors (std::domain_error) are raised for invalid parameters; probabilities are
    clamped to [0.000001, 0.999999] before quantiles, so p itself never raises one.
*/
class LoudnessDistributionShape
{
public:
    explicit LoudnessDistributionShape (const LoudnessParams* params = nullptr) : params (params) {}

    /** Stores the shape and caches the truncation; std::domain_error for a non-finite shape (or
        location, or a non-positive scale). */
    void setShape (float shape);
    /** Returns at once when the shape equals the cached one. */
    void updateShape (float shape) const;

    /** A value in [-1, 1] at probability p for the distribution type. */
    float quantile (int type, float p) const;
    /** (b - a) / 2 x quantile + (a + b) / 2. */
    float quantileInRange (int type, float p, float a, float b) const;
    /** Density at v in [-1, 1]. */
    float density (int type, float v) const;
    /** Cumulative probability at c in [0, 1] of the normalised axis (Normal: truncated skew
        normal; Reference: c; others uniform). */
    float cumulative (int type, float c) const;

    float getShape() const noexcept { return cachedShape; }

    float uniformLower = 0.0f;
    float uniformUpper = 1.0f;
    float location = 0.5f;
    float scale = 0.25f;

private:
    void follow() const;

    const LoudnessParams* params = nullptr;
    mutable float shapeValue = 0.0f;
    mutable float cdfAtZero = 0.0f;
    mutable float cdfAtOne = 1.0f;
    mutable float mass = 1.0f;
    mutable float cachedShape = 0.0f;
    mutable bool cached = false;
};

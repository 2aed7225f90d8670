#include "LoudnessPercentileHistogram/LoudnessPercentileHistogram.h"

#include <algorithm>

void LoudnessPercentileHistogram::add (int bin, int delta) noexcept
{
    bins[(std::size_t) bin] += delta;
    count += delta;
    sum += (int64_t) bin * delta;

    const auto size = countTree.size();
    for (std::size_t i = (std::size_t) bin + 1; i < size; i += i & (~i + 1))
    {
        countTree[i] += delta;
        sumTree[i] += (int64_t) bin * delta;
    }
}

int64_t LoudnessPercentileHistogram::prefix (const std::vector<int64_t>& tree, int b) const noexcept
{
    if (b <= 0 || tree.empty())
        return 0;
    std::size_t i = std::min ((std::size_t) b, tree.size() - 1);
    int64_t total = 0;
    for (; i > 0; i &= i - 1)
        total += tree[i];
    return total;
}

int64_t LoudnessPercentileHistogram::countBelow (int b) const noexcept { return prefix (countTree, b); }
int64_t LoudnessPercentileHistogram::sumBelow (int b) const noexcept { return prefix (sumTree, b); }

int LoudnessPercentileHistogram::searchStart() const noexcept
{
    const int n = getBinCount();
    int start = 1;
    while (start <= n / 2)
        start <<= 1;
    return start;
}

int LoudnessPercentileHistogram::binOfCount (int64_t n) const noexcept
{
    const int binCount = getBinCount();
    if (n <= 0)
        return 0;
    if (count < n)
        return std::max (binCount - 1, 0);

    int p = 0;
    int64_t accumulated = 0;
    for (int d = searchStart(); d >= 1; d >>= 1)
    {
        if (p + d <= binCount && accumulated + countTree[(std::size_t) (p + d)] < n)
        {
            p += d;
            accumulated += countTree[(std::size_t) p];
        }
    }
    return std::min (p, binCount - 1);
}

int LoudnessPercentileHistogram::binOfRank (int64_t r) const noexcept
{
    if (count < r + 1)
        return std::max (getBinCount() - 1, 0);
    return binOfCount (r + 1);
}

void LoudnessPercentileHistogram::reset (int binCount)
{
    binCount = std::max (binCount, 0);
    bins.assign ((std::size_t) binCount, 0);
    countTree.assign ((std::size_t) binCount + 1, 0);
    sumTree.assign ((std::size_t) binCount + 1, 0);
    count = sum = 0;
    marker = -std::numeric_limits<float>::infinity();
}

void LoudnessPercentileHistogram::release()
{
    std::vector<int32_t>().swap (bins);
    std::vector<int64_t>().swap (countTree);
    std::vector<int64_t>().swap (sumTree);
    count = sum = 0;
    marker = -std::numeric_limits<float>::infinity();
}

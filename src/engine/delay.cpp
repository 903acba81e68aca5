#include "delay.h"

#include <algorithm>

namespace qrv {

template <uint32_t GUARD>
void LineOf<GUARD>::init(double maxDelay)
{
    // Room for the longest read plus the interpolation reach. The request is
    // compared as a double so that a negative or NaN request gets the minimum
    // size instead of wrapping round to a huge unsigned count.
    const double want = std::trunc(maxDelay + 8.0);
    uint32_t count = 16;
    if (want > 16.0) {
        // Callers stay below 2^31 samples; the cap only keeps the doubling finite.
        const double n = std::min(want, 2147483648.0);
        while (count < n) count *= 2;
    }
    buf.assign(count + GUARD, 0.0f);  // reuses the storage when it is big enough
    mask = count - 1;
    pos = 0;
}

template <uint32_t GUARD>
void LineOf<GUARD>::clear()
{
    std::fill(buf.begin(), buf.end(), 0.0f);
    pos = 0;
}

template struct LineOf<0>;
template struct LineOf<2 * WINDOW>;

}  // namespace qrv

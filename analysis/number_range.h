#pragma once
// Numbers that come from outside the program (a row of the database that
// another program may have written, a device's record) made into an
// integer type. A plain cast of a value the type cannot hold is undefined
// behaviour and in practice wraps or gives 0; here such a value gives
// nothing, and the caller names it.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

// `v` truncated toward zero, as a cast does, when T holds the result;
// nothing for NaN, an infinity or a value beyond T's limits.
template <std::integral T>
std::optional<T> integerInRange(double v)
{
    // 2^digits is the first whole number past T's largest; a signed T's
    // smallest is its negative. Both are exact in a double, for every T.
    const double end = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double first = std::numeric_limits<T>::is_signed ? -end : 0.0;
    const double t = std::trunc(v);
    if (!(t >= first && t < end))
        return std::nullopt;
    return static_cast<T>(t);
}

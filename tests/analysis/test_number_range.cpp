// Numbers from outside the program made into integers and file names: a
// value out of range is named, never wrapped (the sanitizer build runs
// these with the float-cast-overflow check).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "analysis/number_range.h"
#include "analysis/result_files.h"

namespace {

// Checks two conversions of doubles: integerInRange, which cuts off the fraction and gives no
// value when the result does not fit the type, and positionText, which writes a depth as a count
// of millimetres or as a marked out-of-range text. Tables of input and expected result run through
// one template for three integer types; values too large for each of them, infinities and NaN are
// tried apart.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Both powers are exact as doubles, while the largest int64 and uint64 are not and would round up
// to them.
const double kTwo63 = std::ldexp(1.0, 63);
const double kTwo64 = std::ldexp(1.0, 64);

template <typename T>
struct Case {
    double v;
    std::optional<T> out;
};

template <typename T>
void check(std::initializer_list<Case<T>> cases)
{
    for (const Case<T>& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v);
        const std::optional<T> got = integerInRange<T>(c.v);
        // A failed assert leaves only this function, so the tables for the other types still run.
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.out);
        }
    }
}

// Beyond every integer type.
constexpr double kOutOfEvery[] = {1e30, 3e38, -1e30, -3e38, 1e300, -1e300, kNaN, kInf, -kInf};

TEST(NumberRange, IntegerInRange)
{
    for (double v : kOutOfEvery) {
        EXPECT_FALSE(integerInRange<int32_t>(v)) << v;
        EXPECT_FALSE(integerInRange<int64_t>(v)) << v;
        EXPECT_FALSE(integerInRange<uint64_t>(v)) << v;
    }
    // The limits apply after the fraction is cut off: 2147483647.9 still fits, 2147483648.0 does
    // not.
    check<int32_t>({
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, std::nullopt},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, std::nullopt},
        {-0.5, 0},
        {12.99, 12},
        {-12.99, -12},
    });
    // Doubles just below 2^63 are 1024 apart, hence the largest accepted value 2^63 - 1024.
    check<int64_t>({
        {std::nextafter(kTwo63, 0.0), int64_t(9223372036854774784)},
        {kTwo63, std::nullopt},
        {-kTwo63, INT64_MIN},
        {std::nextafter(-kTwo63, -kInf), std::nullopt},
    });
    // Here the step below 2^64 is 2048. -0.9 becomes 0 and fits an unsigned type; -1.0 does not.
    check<uint64_t>({
        {std::nextafter(kTwo64, 0.0), uint64_t(18446744073709549568ULL)},
        {kTwo64, std::nullopt},
        {-0.9, 0},
        {-1.0, std::nullopt},
        {61000000.0, 61000000},
    });
}

TEST(NumberRange, PositionText)
{
    // Eight digits are a minimum width, with the sign in front of them. At the limits the product
    // is rounded to a double: -9223372036854776 m gives exactly -2^63 mm, which fits, while the
    // same positive depth gives 2^63, which does not.
    const std::pair<double, const char*> cases[] = {
        {12.345, "00012345"},
        {1.5 + 0.2345, "00001734"},
        {100000.0, "100000000"},
        {0.0, "00000000"},
        {10.3, "00010300"},
        {-0.25, "-00000250"},
        {double(1.2f), "00001200"},
        {double(10.1f) + 0.15, "00010250"},
        // The limits of a 64-bit count of millimetres, and beyond.
        {-9223372036854776.0, "-9223372036854775808"},
        {-9223372036854778.0, "out-of-range_-9.22337204e+15"},
        {9223372036854774.0, "9223372036854773760"},
        {9223372036854776.0, "out-of-range_9.22337204e+15"},
        {1e30, "out-of-range_1e+30"},
        {double(1e30f), "out-of-range_1.00000002e+30"},
        {double(3e38f), "out-of-range_3.00000001e+38"},
        {-1e30, "out-of-range_-1e+30"},
        {1e300, "out-of-range_1e+300"},
        {kNaN, "out-of-range_nan"},
        {kInf, "out-of-range_inf"},
        {-kInf, "out-of-range_-inf"},
    };
    for (const auto& [depth, text] : cases)
        EXPECT_EQ(ResultFiles::positionText(depth).toStdString(), text) << depth;
}

} // namespace

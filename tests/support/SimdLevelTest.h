#pragma once

#include "simd/SimdLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace simd
{
/** How gtest prints a level in a test's parameter. */
inline void PrintTo (Level level, std::ostream* out) { *out << nameOf (level); }
} // namespace simd

/** A test run once per instruction set level, with the passes limited to it: a level the
    processor lacks is skipped, and the skip says which the processor has. */
class SimdLevelTest : public ::testing::TestWithParam<simd::Level>
{
protected:
    void SetUp() override
    {
        if (GetParam() > simd::detected())
            GTEST_SKIP() << "this processor has no " << simd::nameOf (GetParam()) << "; it runs up to " << simd::nameOf (simd::detected());
        simd::limitTo (GetParam());
    }

    void TearDown() override { simd::limitTo (simd::Level::avx2); }

public:
    /** The test's name for a level: SSE2, AVX2. */
    static std::string levelName (const ::testing::TestParamInfo<simd::Level>& info)
    {
        std::string name = simd::nameOf (info.param);
        name.erase (std::remove (name.begin(), name.end(), '-'), name.end());
        return name;
    }
};

// The voices' mix in AVX2 (this source is compiled with -mavx2): the steps of GrainMix.h in
// three-operand form, the same bits as the baseline's.
#include "simd/SimdBuild.h"

#if KORVEL_SIMD_X86
#include "dsp/GrainMix.h"

namespace
{
struct Avx2 {};
} // namespace

GrainEngine::Frame GrainEngine::mixVoicesAvx2 (GrainEngine& engine) noexcept
{
    return MixPass<Avx2>::mix (engine);
}
#endif

// The phase vocoder's frame passes in AVX2 (this source is compiled with -mavx2): the loops of
// SpectralHarmonyFrame.h eight lanes wide, the same bits as the baseline's.
#include "dsp/SpectralHarmonyFrame.h"

#if KORVEL_SIMD_X86
namespace
{
struct Avx2 {};
} // namespace

const SpectralHarmony::Passes SpectralHarmony::avx2Passes {
    &SpectralHarmony::processFrameFor<Avx2>,
    &SpectralHarmony::analyseBinsFor<Avx2>,
    &SpectralHarmony::snapRatiosFor<Avx2>,
    &SpectralHarmony::advanceSynthesisPhasesFor<Avx2>,
    &SpectralHarmony::noteSlotsFor<Avx2>,
};
#endif

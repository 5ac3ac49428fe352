// The phase vocoder's frame passes in AVX2 (this source is compiled with -mavx2): the loops of
// SpectralHarmonyFrame.h eight lanes wide, the same bits as the baseline's.
#include "dsp/SpectralHarmony.h"
#include "simd/SimdBuild.h"

#if KORVEL_SIMD_X86
 #include "dsp/support/FastMath.h"
 #include "dsp/support/Numeric.h"

 #include <algorithm>
 #include <cmath>
 #include <cstring>
 #include <emmintrin.h>

namespace spectralFrame::avx2
{
 #include "dsp/SpectralHarmonyFrame.h"
} // namespace spectralFrame::avx2

using spectralFrame::avx2::Kernel;

const SpectralHarmony::Passes SpectralHarmony::avx2Passes {
    &Kernel::processFrame,
    &Kernel::analyseBins,
    &Kernel::snapRatios,
    &Kernel::advanceSynthesisPhases,
    &Kernel::noteSlots,
};
#endif

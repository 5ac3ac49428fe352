// The ramp's four-pixel read in AVX2 as the blend's wide passes make it, for the tests.
#include "render/GradientRampWide.h"

#if KORVEL_SIMD_X86
void gradientRampReadFourAvx2 (const GradientRamp& ramp, int x, juce::uint32* four)
{
    const auto row = WideRow::of (ramp);
    __m128i colours;
    switch (ramp.reading())
    {
        case Read::oneARow:    colours = row.coloursAt4Wide<Read::oneARow> (x); break;
        case Read::withinEight: colours = row.coloursAt4Wide<Read::withinEight> (x); break;
        default:               colours = row.coloursAt4Wide<Read::gathered> (x); break;
    }
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (four), colours);
}
#endif

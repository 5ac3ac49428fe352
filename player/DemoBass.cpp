/*
 * Renders the demo bass as a function of the caller's running time. Time in seconds maps to an
 * eighth-note count at the fixed tempo, and that count picks the note from the looping table. Each
 * call synthesises one sample and advances the caller's time and phase.
 */
#include "DemoBass.h"

#include <cmath>

namespace
{
    // At 140 BPM one second is 140 / 60 * 2, about 4.67 eighths.
    double eighthsAt (double seconds) noexcept { return seconds * DemoBass::bpm / 60.0 * 2.0; }
}

int DemoBass::noteAt (double seconds) noexcept
{
    const auto step = static_cast<long long> (eighthsAt (seconds)) % numSteps;
    return notes[step];
}

float DemoBass::nextSample (double& seconds, double& phase, double sampleRate) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    const double e = eighthsAt (seconds);
    const int note = notes[static_cast<long long> (e) % numSteps];

    // The per-sample phase step is the note's frequency over the rate; note 36 gives 440 *
    // 2^(-33/12), about 65.4 Hz.
    phase += 440.0 * std::pow (2.0, (note - 69) / 12.0) / sampleRate;
    phase -= std::floor (phase);

    const double theta = phase * twoPi;
    // The envelope decays within each eighth, from 1 at its start to e^-4, about 0.018, at its
    // end.
    const auto envelope = static_cast<float> (std::exp (-4.0 * std::fmod (e, 1.0)));
    const double x = 1.7 * std::sin (2.0 * std::sin (5.0 * seconds) + 3.0 * theta) + 3.0 * std::sin (theta);
    const float y = envelope * 0.19f * std::tanh (static_cast<float> (x));

    seconds += 1.0 / sampleRate;
    return y;
}

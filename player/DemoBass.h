#pragma once

/** The player's built-in bass line: a phase-modulated tone in eighth notes at 140 BPM, looping
    a C minor figure of eight notes. Stateless: the caller owns the running time and phase, so
    stopping and restarting continues the same series. */
struct DemoBass
{
    static constexpr double bpm = 140.0;
    static constexpr int numSteps = 8;
    static constexpr int notes[numSteps] { 36, 36, 43, 39, 36, 46, 43, 39 };

    /** The MIDI note sounding at the given time in seconds. */
    static int noteAt (double seconds) noexcept;

    /** Renders one sample at the given rate and advances time (seconds) and phase (cycles, kept
        in [0, 1)) by one sample. */
    static float nextSample (double& seconds, double& phase, double sampleRate) noexcept;
};

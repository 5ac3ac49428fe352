#pragma once

#include <cstddef>

/** Real-input FFT of a fixed power-of-two size on FFTW (single precision).

    The instance owns two 64-byte aligned buffers: the time data (size floats) and the spectrum
    (size / 2 + 1 complex bins, interleaved re/im, bin 0 first). `forward` turns the time data into
    the spectrum with the sign convention of exp (-i w t) and no scaling; `inverse` turns the
    spectrum back into time data scaled by 1 / size, so inverse (forward (x)) == x. The imaginary
    parts of bin 0 and bin size / 2 are ignored by the inverse.

    Planning happens only in the constructor, under one lock shared by every instance, because
    the FFTW planner is not thread-safe. `forward` and `inverse` neither allocate nor lock and may
    run on any thread, one call at a time per instance. */
class RealFft
{
public:
    /** order 1..20: size = 2^order. */
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    float* getTimeData() noexcept { return time; }
    const float* getTimeData() const noexcept { return time; }
    /** 2 * getNumBins() floats: re0, im0, re1, im1, ... */
    float* getSpectrum() noexcept { return spectrum; }
    const float* getSpectrum() const noexcept { return spectrum; }

    /** Time data -> spectrum. The time data is left as it was. */
    void forward() noexcept;
    /** Spectrum -> time data, scaled by 1 / size. The spectrum is overwritten. */
    void inverse() noexcept;
    /** Same as inverse without the 1 / size scaling, for callers that fold it into a later gain. */
    void inverseUnscaled() noexcept;

private:
    void release() noexcept;

    int size;
    float* time = nullptr;
    float* spectrum = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

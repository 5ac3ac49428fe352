/*
 * Wraps a pair of single-precision FFTW plans, real-to-complex and complex-to-real, around two
 * zeroed 64-byte aligned buffers the instance owns. The constructor allocates the buffers and
 * plans against them under a process-wide lock; forward and inverse execute those plans on the
 * same buffers, and release destroys the plans before freeing the buffers.
 */
#include "dsp/support/RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace
{
// Every FFTW call except plan execution goes through this lock.
std::mutex& plannerLock()
{
    // A function-local static is built on first use, so the lock exists before any instance plans,
    // whatever the order of static initialisation.
    static std::mutex m;
    return m;
}

constexpr std::align_val_t bufferAlignment { 64 };

float* allocateFloats (size_t n)
{
    // Aligned operator new throws std::bad_alloc rather than returning null; the zero fill gives a
    // new instance silent buffers.
    auto* p = static_cast<float*> (::operator new (n * sizeof (float), bufferAlignment));
    std::memset (p, 0, n * sizeof (float));
    return p;
}

void freeFloats (float* p) noexcept
{
    if (p != nullptr)
        ::operator delete (p, bufferAlignment);
}
} // namespace

RealFft::RealFft (int order)
{
    if (order < 1 || order > 20)
        throw std::invalid_argument ("RealFft: order out of range");

    size = 1 << order;
    time = allocateFloats ((size_t) size);
    // Interleaved bins: order 10 gives 1024 time floats and 513 bins, so 1026 spectrum floats.
    spectrum = allocateFloats (2 * (size_t) getNumBins());

    auto* complexSpectrum = reinterpret_cast<fftwf_complex*> (spectrum);
    {
        // ESTIMATE leaves the buffers alone and gives the same plan on every run.
        const std::lock_guard<std::mutex> lock (plannerLock());
        forwardPlan = fftwf_plan_dft_r2c_1d (size, time, complexSpectrum, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (size, complexSpectrum, time, FFTW_ESTIMATE);
    }

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        // A constructor that throws gets no destructor call, so whichever plan was made and both
        // buffers are released here first.
        release();
        throw std::runtime_error ("RealFft: FFTW could not make a plan");
    }
}

RealFft::~RealFft() { release(); }

void RealFft::release() noexcept
{
    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    }
    forwardPlan = inversePlan = nullptr;
    freeFloats (time);
    freeFloats (spectrum);
    time = spectrum = nullptr;
}

void RealFft::forward() noexcept
{
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), time, reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverseUnscaled() noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (spectrum), time);
}

void RealFft::inverse() noexcept
{
    inverseUnscaled();
    // Size 1024 multiplies each sample by 1/1024, removing the gain of size that a
    // forward-then-unscaled-inverse pass leaves.
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        time[i] *= scale;
}

#pragma once

#include "render/ThinStrokes.h"
#include "simd/SimdLevel.h"

/** What ThinStrokes hands its coverage pass, and the passes, one per instruction set, each in a
    source of its own (render/ThinStrokesKernel.h is their common code). */
namespace thinStrokesDetail
{
/** Per-piece constants of one polyline, one array of each; invA and k include the 255 of a byte.
    The boxes are inclusive pixel bounds within the window; `covered` lists the pieces whose box
    is not empty and reaches the limit. */
struct PieceTable
{
    float* x0; float* y0; float* x1; float* y1;
    float* c; float* s; float* length; float* invA; float* w; float* m; float* k; float* reach;
    int* col0; int* col1; int* row0; int* row1;
    int* covered;
};

struct Job
{
    PieceTable pieces;
    int count;
    float halfWidth;
    int width, height;
    // Window-relative: pieces whose box misses all of them are left out.
    const juce::Rectangle<int>* limitRects;
    int numLimitRects;
    std::uint8_t* scratch;
    int stride;
    std::uint64_t* marks;
    int maskWords;
    MarkedArea* marked;
};

using CoverPass = void (*) (const Job&) noexcept;

void coverBaseline (const Job& job) noexcept;
#if KORVEL_SIMD_X86
void coverAvx2 (const Job& job) noexcept;
#endif

inline constexpr CoverPass coverPasses[simd::numLevels] = { coverBaseline, KORVEL_X86_PASS (coverAvx2) };
} // namespace thinStrokesDetail

#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>

/** The 16-step rhythm of the slicer: 3-bit step codes, packed into 48 bits or kept as a 16-digit
    text, plus the per-step detail word and the beat lock mask that travel with it. */
struct ChopPattern
{
    static constexpr int numSteps = 16;
    static constexpr int numPresets = 6;
    using Codes = std::array<int, numSteps>;

    enum Code { raw = 0, color = 1, tail = 2, rest = 3, ghost = 4, punch = 5, glass = 6, tear = 7 };

    static const char* codeLabel (int code) noexcept;
    static bool isFullHit (int code) noexcept;

    static Codes preset (int index) noexcept;
    static std::uint64_t pack (const Codes& codes) noexcept;
    static Codes unpack (std::uint64_t packed) noexcept;
    static juce::String toText (std::uint64_t packed);
    static std::uint64_t parseText (const juce::String& text);
};

/** Fields of one step's detail word. */
struct ChopStepDetail
{
    static constexpr int storedBits = 0xfffff;  // the state keeps the low 20 bits
    static constexpr int lockBits = 0xf;

    explicit ChopStepDetail (int word) noexcept : bits (word) {}

    int gateField() const noexcept       { return bits & 0x7f; }
    int depthField() const noexcept      { return (bits >> 7) & 0x7f; }
    int toneMotion() const noexcept      { return (bits >> 14) & 0x3; }
    bool split() const noexcept          { return ((bits >> 16) & 1) != 0; }
    bool reverseGhost() const noexcept   { return ((bits >> 17) & 1) != 0; }
    int ghostTiming() const noexcept     { return (bits >> 18) & 0x3; }

    /** Share of the step that sounds, 0 meaning the whole step. */
    float gate() const noexcept          { return fraction (gateField()); }
    /** Depth of the PUNCH / GLASS / TEAR shaping, 0 meaning full depth. */
    float depth() const noexcept         { return fraction (depthField()); }
    /** Where a ghost replay starts within its step: Late, Early, Middle (3 acts as Late). */
    float ghostStart() const noexcept
    {
        switch (ghostTiming())
        {
            case 1:  return 0.08f;
            case 2:  return 0.28f;
            default: return 0.5f;
        }
    }

    int bits;

private:
    static float fraction (int n) noexcept { return n == 0 ? 1.0f : juce::jmin ((float) n / 100.0f, 1.0f); }
};

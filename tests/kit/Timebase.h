#pragma once

/** The sample clock and the tempo that the test signal, the transport and the scenes run at. */
namespace testkit
{
constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0;
} // namespace testkit

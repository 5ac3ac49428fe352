// libFuzzer target for the state loader: every input is handed to setStateInformation as a host
// would hand over a stored blob, then the state is saved again; a refused input must leave the
// instance's saved state exactly as it was.
#include "KorvelQuenraProcessor.h"
#include "state/StateGuard.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: libFuzzer ends the run with exit(), when the framework's own
    // shutdown lists may already be gone, and destroying the initialiser then frees them twice.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new KorvelQuenraProcessor();
    juce::ignoreUnused (juceInitialiser);
    auto& processor = *instance;

    const int bytes = (int) std::min<std::size_t> (size, 1u << 26);
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    const bool acceptable = StateGuard::isAcceptableBlob (data, (std::size_t) bytes);
    const bool readable = KorvelQuenraProcessor::canReadState (data, bytes);
    if (readable && ! acceptable)
        std::abort();  // nothing may reach the parser past the guard

    processor.setStateInformation (data, bytes);

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    if (! readable && after != before)
        std::abort();

    // What we write we can read back, and it reads back to the same bytes.
    if (! StateGuard::isAcceptableBlob (after.getData(), after.getSize()))
        std::abort();
    processor.setStateInformation (after.getData(), (int) after.getSize());
    juce::MemoryBlock again;
    processor.getStateInformation (again);
    if (again != after)
        std::abort();
    return 0;
}

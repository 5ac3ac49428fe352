/*
 * Creates the processor the framework hosts and gives it the VST3 value sync before returning it.
 */
#include "KorvelQuenraProcessor.h"
#include "Vst3ValueSync.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new KorvelQuenraProcessor();
    processor->setHostValueSync (std::make_unique<Vst3ValueSync> (*processor));
    return processor;
}

#include "KorvelQuenraProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvelQuenraProcessor();
}

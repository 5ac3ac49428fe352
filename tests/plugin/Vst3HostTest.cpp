/*
 * Tests the built VST3 bundle from outside, as a host sees it, and only when the build defines the
 * bundle path. One test loads it through JUCE's VST3 format, checks its description, bus layouts
 * and parameter order against a fresh processor, then times an impulse against the reported
 * latency. Another opens the shared library by hand and checks the factory's class info,
 * identifiers and event bus. A third writes non-finite and out-of-range values to every parameter
 * and checks that the output stays finite, the state round-trips and the sound matches a fresh
 * instance. loadBundle gives a stereo instance prepared at 48 kHz with 512-sample blocks, and run
 * feeds it noise and returns the RMS.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "KorvelQuenraProcessor.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <dlfcn.h>
#include <limits>

#ifdef KORVEL_VST3_BUNDLE

namespace
{
// Every test starts from this path, which the build supplies through KORVEL_VST3_BUNDLE.
const juce::File bundle() { return juce::File (KORVEL_VST3_BUNDLE); }

// Linear search on names cut to 100 characters; it returns the first match or nullptr, and callers
// assert non-null before use.
juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* prm : plugin.getParameters())
        if (prm->getName (100) == name)
            return prm;
    return nullptr;
}
} // namespace

TEST (Vst3Host, LoadsTheBundleAndProcessesWithTheReportedLatency)
{
    // Flushes denormals on this thread for the whole test, as a host's audio thread would.
    juce::ScopedNoDenormals noDenormals;
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle().getFullPathName());
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Korvel Quenra Free");
    EXPECT_EQ (d.manufacturerName, "Korvel Audio");
    EXPECT_EQ (d.version, KORVEL_PLUGIN_VERSION);
    EXPECT_EQ (d.category, "Fx|Pitch|Shift|Modulation");
    EXPECT_FALSE (d.isInstrument);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (d, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "Korvel Quenra Free");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // The processor's own parameters come first and in order; the wrapper may add its own after them.
    const auto& list = plugin->getParameters();
    // Only the first ParameterSet::count entries are compared by index, so parameters the wrapper
    // appends after them do not matter.
    ASSERT_GE (list.size(), ParameterSet::count);
    KorvelQuenraProcessor reference;
    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_EQ (list[i]->getName (100), reference.getParameters()[i]->getName (100)) << i;

    juce::AudioProcessor::BusesLayout mono, stereo, mixed;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    mixed.inputBuses.add (juce::AudioChannelSet::mono());
    mixed.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (stereo));
    // Mono in with stereo out is expected to be refused: input and output widths must match.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (mixed));
    ASSERT_TRUE (plugin->setBusesLayout (stereo));

    auto* mix = findByName (*plugin, "Mix");
    auto* output = findByName (*plugin, "Output");
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (output, nullptr);
    // With Mix at 0 and Output at 0 dB, the check below expects the input back unchanged, only
    // delayed by the latency.
    mix->setValueNotifyingHost (0.0f);
    // On the range this test assumes, normalised 24/30 = 0.8 is 0 dB.
    output->setValueNotifyingHost (24.0f / 30.0f);  // 0 dB

    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 2048);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    // 4 * 512 + 100 = 2148, so the impulse goes into block 2148 / 512 = 4 at sample 2148 % 512 =
    // 100.
    const int impulseAt = 4 * 512 + 100;
    // 16 blocks give 8192 samples, enough to hold the delayed impulse at 2148 + 2048 = 4196.
    for (int b = 0; b < 16; ++b)
    {
        buffer.clear();
        if (b == impulseAt / 512)
            buffer.setSample (0, impulseAt % 512, 0.5f), buffer.setSample (1, impulseAt % 512, 0.5f);
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    plugin->releaseResources();

    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i]));
        // The strict comparison keeps the earliest sample when two magnitudes tie.
        if (std::abs (out[i]) > std::abs (out[peak]))
            peak = i;
    }
    EXPECT_EQ ((int) peak, impulseAt + 2048);
    EXPECT_NEAR (out[peak], 0.5f, 1e-4);
}

TEST (Vst3Host, FactoryClassesAndEventBuses)
{
    using namespace Steinberg;
    // This path assumes the bundle layout for 64-bit x86 Linux.
    const auto so = bundle().getChildFile ("Contents/x86_64-linux/Korvel Quenra Free.so");
    ASSERT_TRUE (so.existsAsFile());

    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than later in the
    // test.
    void* handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = IPluginFactory* (*)();
    auto entry = (EntryFn) dlsym (handle, "ModuleEntry");
    auto exitFn = (ExitFn) dlsym (handle, "ModuleExit");
    auto getFactory = (FactoryFn) dlsym (handle, "GetPluginFactory");
    ASSERT_TRUE (entry != nullptr && exitFn != nullptr && getFactory != nullptr);
    // ModuleEntry must succeed before the factory is fetched. ModuleExit runs only after every
    // object taken below has been released.
    ASSERT_TRUE (entry (handle));

    {
        IPluginFactory* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        PFactoryInfo info;
        ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
        EXPECT_STREQ (info.vendor, "Korvel Audio");
        EXPECT_STREQ (info.url, "");
        EXPECT_STREQ (info.email, "");
        EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

        IPluginFactory2* factory2 = nullptr;
        // queryInterface adds a reference to the factory, which is dropped again at the end of the
        // scope.
        ASSERT_EQ (factory->queryInterface (IPluginFactory2_iid, (void**) &factory2), kResultOk);
        ASSERT_EQ (factory->countClasses(), 2);

        // The two classes are expected in this order: the audio component at index 0, then its
        // controller.
        const char* categories[] = { "Audio Module Class", "Component Controller Class" };
        // Only the second identifier word differs between the component and the controller; the
        // other three are shared.
        const uint32 secondWords[] = { 0x9182FAEBu, 0x1234ABCDu };
        TUID componentId {};
        for (int32 k = 0; k < 2; ++k)
        {
            PClassInfo2 c;
            ASSERT_EQ (factory2->getClassInfo2 (k, &c), kResultOk);
            EXPECT_STREQ (c.category, categories[k]);
            EXPECT_STREQ (c.name, "Korvel Quenra Free");
            EXPECT_STREQ (c.subCategories, "Fx|Pitch|Shift|Modulation");
            EXPECT_STREQ (c.vendor, "Korvel Audio");
            EXPECT_STREQ (c.version, KORVEL_PLUGIN_VERSION);
            EXPECT_EQ (c.classFlags, 0u);
            EXPECT_EQ (c.cardinality, PClassInfo::kManyInstances);
            EXPECT_TRUE (juce::String (c.sdkVersion).startsWith ("VST 3.")) << c.sdkVersion;

            // Packs bytes 4i to 4i+3 of the class id into one word, first byte most significant.
            const auto word = [&c] (int i) {
                return ((uint32) (uint8) c.cid[4 * i] << 24) | ((uint32) (uint8) c.cid[4 * i + 1] << 16)
                     | ((uint32) (uint8) c.cid[4 * i + 2] << 8) | (uint32) (uint8) c.cid[4 * i + 3];
            };
            // This platform keeps the identifier words in reading (big-endian) order.
            EXPECT_EQ (word (0), 0xABCDEF01u);
            EXPECT_EQ (word (1), secondWords[k]);
            EXPECT_EQ (word (2), 0x4B6F7276u);  // "Korv"
            EXPECT_EQ (word (3), 0x4B643031u);  // "Kd01"
            // The component's identifier is kept so that createInstance can build that class.
            if (k == 0)
                std::memcpy (componentId, c.cid, sizeof (TUID));
        }

        Vst::IComponent* component = nullptr;
        ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent_iid, (void**) &component), kResultOk);
        ASSERT_NE (component, nullptr);
        // The component is initialised with no host context.
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
        EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
        Vst::BusInfo bus {};
        ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, bus), kResultOk);
        EXPECT_EQ (bus.channelCount, 16);
        // The bus name is a UTF-16 array, read through JUCE's UTF-16 pointer.
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) bus.name)), "MIDI Input");
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
        // terminate pairs with initialize and must come before the last release.
        component->terminate();
        component->release();
        factory2->release();
        factory->release();
    }

    // Runs after the scope has released the component and both factory interfaces.
    exitFn();
    dlclose (handle);
}

namespace
{
// Returns an empty pointer instead of asserting, so each caller asserts for itself. The
// setBusesLayout result is not checked.
std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle().getFullPathName());
    if (types.size() != 1)
        return {};
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    if (plugin == nullptr)
        return {};
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (stereo);
    plugin->prepareToPlay (48000.0, 512);
    return plugin;
}

/** Processes blocks of the given noise level; the RMS level, or NaN once any sample is not finite. */
float run (juce::AudioPluginInstance& plugin, int blocks, float level, juce::Random& random)
{
    // One buffer serves every block: each block refills both channels with noise in [-level/2,
    // level/2).
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * level);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                // The first non-finite sample ends the run at once, whatever blocks remain.
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return std::numeric_limits<float>::quiet_NaN();
                // Energy is summed in double; the RMS divides it by blocks * 1024, since each
                // block holds 2 channels of 512 samples.
                energy += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
            }
    }
    // The RMS level: unlike the peak, it does not depend on where the free-running oscillator
    // phases happen to stand.
    return blocks > 0 ? (float) std::sqrt (energy / (blocks * 1024.0)) : 0.0f;
}
} // namespace

TEST (Vst3Host, HostileParameterWritesLeaveTheInstanceWhole)
{
    juce::ScopedNoDenormals noDenormals;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock freshState;
    // Taken before any abuse, so that it can be loaded back at the end.
    plugin->getStateInformation (freshState);
    // A fixed seed makes the noise, and any failure, repeatable.
    juce::Random random (11);

    const float written[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.5f, 1.5f };
    const auto& list = plugin->getParameters();
    ASSERT_GE (list.size(), ParameterSet::count);
    for (int i = 0; i < ParameterSet::count; ++i)
        for (const float v : written)
        {
            // Each parameter receives all five values in turn through setValue, with one noise
            // block processed after each.
            list[i]->setValue (v);
            ASSERT_TRUE (std::isfinite (run (*plugin, 1, 0.3f, random))) << ParameterSet::id (i) << " = " << v;
        }

    // Saving, loading and saving again gives the same bytes: no NaN went into the state.
    juce::MemoryBlock saved, again;
    plugin->getStateInformation (saved);
    // If the saved state held a NaN or an out-of-range value, saving it again would not give the
    // same bytes.
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    plugin->getStateInformation (again);
    EXPECT_EQ (again, saved);

    // The fresh state back in, and the instance sounds like a fresh one once the abuse has rung out.
    plugin->setStateInformation (freshState.getData(), (int) freshState.getSize());
    // A second, untouched instance serves as the reference.
    auto fresh = loadBundle();
    ASSERT_NE (fresh, nullptr);
    juce::Random quiet (1);
    // 400 silent blocks are 400 * 512 / 48000 ≈ 4.27 s for any leftover tail to die away. With
    // level 0, the random source has no effect.
    run (*plugin, 400, 0.0f, quiet);
    run (*fresh, 400, 0.0f, quiet);
    // Over a whole period of the motion modulation (0.35 Hz by default), whose free-running phase
    // differs between the two instances and moves a short window's level by several per cent.
    juce::Random a (4), b (4);
    // 282 blocks are 282 * 512 / 48000 ≈ 3.01 s, just over one 0.35 Hz period of about 2.86 s.
    const float abused = run (*plugin, 282, 0.5f, a);
    const float reference = run (*fresh, 282, 0.5f, b);
    ASSERT_TRUE (std::isfinite (abused));
    // The tolerance is 5 % of the reference; the 1e-6 lets a silent reference still pass.
    EXPECT_NEAR (abused, reference, 0.05f * reference + 1e-6f);
}

#endif

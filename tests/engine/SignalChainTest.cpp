#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "kit/AudioFiles.h"
#include "kit/Transport.h"
#include <cmath>

// The processor drives every stage of the chain; these tests check that each stage is wired in.
namespace
{
void setPlain (KorvelQuenraProcessor& p, const char* id, float value)
{
    auto* prm = p.parameters.getParameter (id);
    ASSERT_NE (prm, nullptr) << id;
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

juce::AudioBuffer<float> noiseSample (int frames, int seed)
{
    juce::AudioBuffer<float> b (2, frames);
    juce::Random r (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, 0.5f * (r.nextFloat() * 2.0f - 1.0f));
    return b;
}

/** Runs a saw bass line through the processor and returns the left output. */
std::vector<float> render (KorvelQuenraProcessor& p, int blocks, testkit::Transport* head = nullptr, int blockSize = 512)
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    long t = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
        {
            const float phase = (float) std::fmod ((double) t * 55.0 / 48000.0, 1.0);
            const float v = 0.25f * (2.0f * phase - 1.0f);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
        if (head != nullptr)
            head->advance (blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            EXPECT_TRUE (std::isfinite (buffer.getSample (0, i)));
            out.push_back (buffer.getSample (0, i));
        }
    }
    return out;
}

double rmsDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += (double) (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / (double) (a.size() - from));
}
} // namespace

TEST (SignalChain, MonitorModesAreClamped)
{
    const auto run = [] (int mode)
    {
        KorvelQuenraProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.monitorMode = mode;
        return render (p, 24);
    };
    EXPECT_EQ (run (-1), run (0));
    EXPECT_EQ (run (7), run (4));
    EXPECT_GT (rmsDifference (run (0), run (1), 8192), 1e-4) << "dry differs from the full mix";
}

TEST (SignalChain, EachStageChangesTheSound)
{
    struct Case { const char* name; std::vector<std::pair<const char*, float>> settings; bool colourSample; bool customFrames; };
    const Case cases[] = {
        { "prism", { { "spectral", 1.0f } }, false, false },
        { "ruin", { { "morph", 1.0f } }, false, false },
        { "granular", { { "granEnabled", 1.0f }, { "granMix", 1.0f } }, false, false },
        { "chop", { { "chopEnabled", 1.0f } }, false, false },
        { "colour echo", { { "colorEcho", 1.0f } }, false, false },
        { "space", { { "spaceMode", 1.0f } }, false, false },
        { "sample layer", { { "layer", 1.0f } }, true, false },
        { "material imprint", { { "layer", 1.0f }, { "layerMode", 1.0f } }, true, false },
        { "colour wavetable", { { "colorWave", 2.0f } }, false, false },
        { "custom wavetable", { { "colorWave", 5.0f } }, false, true },
    };

    const auto makeReference = []
    {
        auto p = std::make_unique<KorvelQuenraProcessor>();
        setPlain (*p, "spectral", 0.0f);
        return p;
    };

    testkit::Transport referenceHead;
    auto reference = makeReference();
    reference->setPlayHead (&referenceHead);
    reference->prepareToPlay (48000.0, 512);
    const auto base = render (*reference, 60, &referenceHead);

    for (const auto& c : cases)
    {
        testkit::Transport head;
        auto p = makeReference();
        p->setPlayHead (&head);
        for (const auto& [id, v] : c.settings)
            setPlain (*p, id, v);
        if (c.colourSample)
        {
            ASSERT_TRUE (p->colorSample.restoreFromBlob (testkit::wavText (noiseSample (24000, 3), 48000.0), "noise"));
        }
        if (c.customFrames)
        {
            ColorWaveBank::FrameList frames;
            float cycle[korvelWave::cycleSize];
            for (int i = 0; i < korvelWave::cycleSize; ++i)
                cycle[i] = i < korvelWave::cycleSize / 2 ? 0.9f : -0.9f;
            frames.push_back (korvelWave::makeWave (cycle));
            ASSERT_TRUE (p->colorWaves.publishFrames (frames));
        }
        p->prepareToPlay (48000.0, 512);
        const auto out = render (*p, 60, &head);
        EXPECT_GT (rmsDifference (out, base, 4096), 1e-4) << c.name;
    }
}

TEST (SignalChain, ChopPublishesItsStepWithARunningHost)
{
    testkit::Transport head;
    KorvelQuenraProcessor p;
    p.setPlayHead (&head);
    setPlain (p, "chopEnabled", 1.0f);
    p.prepareToPlay (48000.0, 512);
    std::set<int> steps;
    for (int b = 0; b < 200; ++b)
    {
        render (p, 1, &head);
        steps.insert (p.chopStep.load());
    }
    EXPECT_GE (steps.size(), 12u);
    for (int s : steps)
        EXPECT_TRUE (s >= -1 && s <= 15) << s;
    p.reset();
    EXPECT_EQ (p.chopStep.load(), -1);
}

TEST (SignalChain, AmbienceStatusFollowsTheBed)
{
    KorvelQuenraProcessor p;
    setPlain (p, "spaceMode", 1.0f);
    setPlain (p, "spaceBed", 0.5f);
    p.prepareToPlay (48000.0, 512);
    render (p, 4);
    EXPECT_EQ (p.ambienceStatus.load(), 0) << "no sample";

    ASSERT_TRUE (p.ambienceSample.restoreFromBlob (testkit::wavText (noiseSample (48000, 5), 48000.0), "field"));
    render (p, 20);
    const int withInput = p.ambienceStatus.load();
    EXPECT_TRUE (withInput == 1 || withInput == 2 || withInput == 3) << withInput;

    setPlain (p, "bypass", 1.0f);
    render (p, 2);
    EXPECT_EQ (p.ambienceStatus.load(), 0) << "bypassed";
}

TEST (SignalChain, PlayedBackPositionTakeOverridesTheGrainStart)
{
    testkit::Transport head;
    KorvelQuenraProcessor p;
    p.setPlayHead (&head);
    setPlain (p, "gestureBars", 0.0f);  // one bar
    setPlain (p, "granEnabled", 1.0f);
    p.prepareToPlay (48000.0, 512);
    render (p, 4, &head);
    EXPECT_FALSE (p.engine.granular.isPositionOverrideActive());

    p.gestures.sendCommand (1, GestureCommand::recordStart);
    for (int b = 0; b < 400 && ! p.gestures.getLaneStatus (1).hasTake; ++b)
    {
        setPlain (p, "grainPosition", (float) (b % 50) / 50.0f);
        render (p, 1, &head);
    }
    ASSERT_TRUE (p.gestures.getLaneStatus (1).hasTake);
    render (p, 8, &head);
    EXPECT_TRUE (p.gestures.getLaneStatus (1).playing);
    EXPECT_TRUE (p.engine.granular.isPositionOverrideActive());
}

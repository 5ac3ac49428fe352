/*
 * Tests saving and restoring the processor's whole state: the PARAM children, root attributes for
 * UI, program and chop data, two samples, the colour wavetable and gesture takes. Helpers build
 * blobs by hand in the binary layout getStateInformation writes (blobOfText, blobOfBytes), or as a
 * root with PARAM children (blobWith, defaultParams); they also record a gesture take and make
 * test audio and wave frames. expectAllParametersSane checks every parameter and UI field lands in
 * its legal range. The tests cover a full round trip, the saved tree's shape, older blobs, refused
 * and crafted blobs, bad UTF-8 in the text, and PluginState's sanitising and detail parsing called
 * directly.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "kit/AudioFiles.h"
#include "state/PluginState.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using P = ParameterSet::Index;

void setPlain (KorvelQuenraProcessor& p, int index, float value) { p.setParameterFromUi (ParameterSet::id (index), value); }

juce::MemoryBlock stateOf (KorvelQuenraProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// Passes the block's pointer and size, as a host would.
void restore (KorvelQuenraProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

/** The framework's binary layout around any text: magic, length, text, zero. */
juce::MemoryBlock blobOfText (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    // The magic value comes first, then the length; MemoryOutputStream writes both as
    // little-endian 32-bit ints.
    out.writeInt (0x21324356);
    const auto utf8 = xmlText.toUTF8();
    // sizeInBytes counts the terminating zero, so "<A/>" gives 5 - 1 = 4.
    const auto length = (int) utf8.sizeInBytes() - 1;
    out.writeInt (length);
    out.write (utf8.getAddress(), (size_t) length);
    // The trailing zero after the text, part of the layout.
    out.writeByte (0);
    out.flush();
    return blob;
}

/** A state whose parameter children are given as (id, value text) pairs, plus raw attributes. */
juce::MemoryBlock blobWith (const std::vector<std::pair<juce::String, juce::String>>& params, const juce::String& attributes = {},
                            const juce::String& type = "KORVEL_QUENRA")
{
    // Attributes go in verbatim, so an empty string gives "<KORVEL_QUENRA >"; type lets tests try
    // other root names.
    juce::String xml = "<" + type + " " + attributes + ">";
    for (const auto& [id, value] : params)
        xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    xml << "</" << type << ">";
    return blobOfText (xml);
}

/** Every one of the 73 parameters with its default, as a complete older blob would hold them. */
std::vector<std::pair<juce::String, juce::String>> defaultParams (KorvelQuenraProcessor& p)
{
    std::vector<std::pair<juce::String, juce::String>> out;
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        // The plain default as juce::String formats a float.
        out.push_back ({ ParameterSet::id (i), juce::String (prm->convertFrom0to1 (prm->getDefaultValue())) });
    }
    return out;
}

// Legal ranges checked: each parameter inside its plain range, uiScale 0.7 to 1.3, uiPage 0 or 1,
// program 0 to 37, mutationScope 0 to 2, cutLocks in 4 bits and each cut detail in 20 bits.
void expectAllParametersSane (KorvelQuenraProcessor& p, const std::string& context)
{
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        const auto& range = prm->getNormalisableRange();
        const float v = p.rawValue (i);
        EXPECT_TRUE (std::isfinite (v)) << context << " " << ParameterSet::id (i);
        EXPECT_TRUE (v >= range.start && v <= range.end) << context << " " << ParameterSet::id (i) << " = " << v;
    }
    const float scale = p.uiScale.load();
    EXPECT_TRUE (scale >= 0.7f && scale <= 1.3f) << context;
    EXPECT_TRUE (p.uiPage.load() == 0 || p.uiPage.load() == 1) << context;
    EXPECT_TRUE (p.getCurrentProgram() >= 0 && p.getCurrentProgram() < 38) << context;
    EXPECT_TRUE (p.mutationScope.load() >= 0 && p.mutationScope.load() <= 2) << context;
    EXPECT_EQ (p.cutLocks.load() & ~0xf, 0) << context;
    for (int k = 0; k < ChopPattern::numSteps; ++k)
        EXPECT_EQ (p.cutDetails[k].load() & ~0xfffff, 0) << context;
}

juce::String wavText (int frames, float frequency)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.4f * std::sin (frequency * (float) i * (ch + 1) * 0.001f));
    return testkit::wavText (buffer, 48000.0, 16);
}

ColorWaveBank::FrameList someFrames()
{
    ColorWaveBank::FrameList list;
    for (int f = 0; f < 3; ++f)
    {
        std::vector<float> cycle ((size_t) korvelWave::cycleSize);
        for (int m = 0; m < korvelWave::cycleSize; ++m)
            cycle[(size_t) m] = 0.8f * std::sin (juce::MathConstants<float>::twoPi * (float) (m * (f + 1)) / (float) korvelWave::cycleSize);
        list.push_back (korvelWave::makeWave (cycle.data()));
    }
    return list;
}

/** A take on lane 0, recorded by driving a recorder the way the processor does. */
juce::ValueTree recordedTake()
{
    GestureRecorder rec;
    rec.sampleRate = 48000.0;
    rec.sendCommand (0, GestureCommand::recordStart);
    double ppq = 0.0;
    // Beats per 512-sample block at 120 bpm and 48 kHz: 512 × 2 / 48000 ≈ 0.0213, so 240 blocks
    // cover about 5.12 beats.
    const double beatsPerBlock = 512 * 120.0 / 60.0 / 48000.0;
    for (int b = 0; b < 240; ++b, ppq += beatsPerBlock)
    {
        rec.beginBlock (120.0, ppq, true, 1, true);
        for (int i = 0; i < 512; ++i)
            rec.processSample (0.5f + 0.4f * (float) std::sin (ppq * 3.0 + i * 0.001), 0.3f, 0.0f);
        rec.publishStatus();
    }
    return rec.toValueTree();
}

// Single-line XML lets two trees be compared as strings.
juce::String xmlOf (const juce::ValueTree& t) { return t.toXmlString (juce::XmlElement::TextFormat().singleLine()); }
} // namespace

TEST (PluginState, RoundTripBetweenTwoProcessorsKeepsEverything)
{
    KorvelQuenraProcessor a;
    a.setCurrentProgram (26);
    // Scope 2 and a mutation, so the saved processor carries both a scope and an undo record.
    a.mutationScope = 2;
    juce::Random random (4);
    a.mutate (random);
    setPlain (a, P::midi, 1);
    setPlain (a, P::sampleRoot, 41);
    setPlain (a, P::layerPosition, 0.37f);
    setPlain (a, P::gestureBars, 0);
    setPlain (a, P::rate, 1.234f);
    setPlain (a, P::spaceTime, 777);
    setPlain (a, P::performanceBed, 0.33f);
    setPlain (a, P::colorWave, 5);
    a.uiScale = 1.1f;
    a.uiPage = 1;
    a.uiSpace = false;
    a.uiChop = true;
    a.chopPattern = ChopPattern::parseText ("0123456701234567");
    for (int k = 0; k < ChopPattern::numSteps; ++k)
        a.cutDetails[k] = k * 65537 & 0xfffff;
    a.cutDetails[15] = 0xfffff;
    a.cutLocks = 9;
    // Monitor mode and audition step are set but not carried over: the restored processor shows 0
    // and -1.
    a.monitorMode = 2;
    a.chopAuditionStep = 3;
    ASSERT_TRUE (a.colorSample.restoreFromBlob (wavText (4800, 3.0f), "colour take.wav"));
    ASSERT_TRUE (a.ambienceSample.restoreFromBlob (wavText (9600, 1.0f), "field.wav"));
    ASSERT_TRUE (a.colorWaves.publishFrames (someFrames()));
    a.gestures.fromValueTree (recordedTake());
    ASSERT_EQ (a.gestures.toValueTree().getNumChildren(), 1);

    const auto blob = stateOf (a);

    KorvelQuenraProcessor b;
    juce::Random other (8);
    // b holds its own undo record, which the restore must drop.
    b.mutate (other);
    restore (b, blob);

    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_EQ (b.rawValue (i), a.rawValue (i)) << ParameterSet::id (i);
    EXPECT_EQ (b.getCurrentProgram(), 26);
    EXPECT_EQ (b.mutationScope.load(), 2);
    EXPECT_EQ (b.uiScale.load(), 1.1f);
    EXPECT_EQ (b.uiPage.load(), 1);
    EXPECT_FALSE (b.uiSpace.load());
    EXPECT_TRUE (b.uiChop.load());
    EXPECT_EQ (b.chopPattern.load(), a.chopPattern.load());
    for (int k = 0; k < ChopPattern::numSteps; ++k)
        EXPECT_EQ (b.cutDetails[k].load(), a.cutDetails[k].load()) << k;
    EXPECT_EQ (b.cutLocks.load(), 9);
    EXPECT_EQ (b.monitorMode.load(), 0);
    EXPECT_EQ (b.chopAuditionStep.load(), -1);
    EXPECT_FALSE (b.mutationUndo.isAvailable());

    // Both samples come back with their WAV text and file name, and the colour sample is loaded,
    // not only stored.
    EXPECT_EQ (b.colorSample.getBlob().wavText, a.colorSample.getBlob().wavText);
    EXPECT_EQ (b.colorSample.getBlob().name, "colour take.wav");
    EXPECT_EQ (b.ambienceSample.getBlob().wavText, a.ambienceSample.getBlob().wavText);
    EXPECT_EQ (b.ambienceSample.getBlob().name, "field.wav");
    EXPECT_TRUE (b.colorSample.getSnapshot().hasSample);
    EXPECT_EQ (b.colorWaves.copyFrames().size(), 3u);
    EXPECT_EQ (b.colorWaves.toText(), a.colorWaves.toText());
    EXPECT_EQ (xmlOf (b.gestures.toValueTree()), xmlOf (a.gestures.toValueTree()));

    // Hosts compare states: saving straight after a restore gives the same bytes, every time.
    const auto again = stateOf (b);
    // Each save is checked: b's, c's after a second restore, and a's again after its first save.
    EXPECT_EQ (again, blob);
    KorvelQuenraProcessor c;
    restore (c, again);
    EXPECT_EQ (stateOf (c), blob);
    EXPECT_EQ (stateOf (a), blob);
}

TEST (PluginState, SavedTreeHoldsTheParametersAndTheKeys)
{
    KorvelQuenraProcessor p;
    p.cutDetails[1] = 7;
    const auto blob = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    const auto tree = juce::ValueTree::fromXml (*xml);
    EXPECT_EQ (tree.getType().toString(), "KORVEL_QUENRA");
    // The saved schema number is 11.
    EXPECT_EQ ((int) tree["schema"], 11);
    // Sixteen comma-separated details with no spaces.
    EXPECT_EQ (tree["cutDetails"].toString(), "0,7,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    // A fresh processor saves preset 4's chop pattern, in the text form ChopPattern gives.
    EXPECT_EQ (tree["chopPattern"].toString(), ChopPattern::toText (ChopPattern::pack (ChopPattern::preset (4))));
    // With no sample loaded, sampleBlob is written as an empty string.
    EXPECT_EQ (tree["sampleBlob"].toString(), juce::String());
    // These keys are written even when they hold defaults.
    for (const char* key : { "program", "mutationScope", "sampleName", "colorWavetable", "uiScale", "uiPage",
                             "uiSpace", "uiChop", "cutLocks", "spaceSample", "spaceSampleName" })
        EXPECT_TRUE (tree.hasProperty (key)) << key;

    int params = 0, gestureChildren = 0;
    for (const auto& child : tree)
    {
        if (child.hasType ("PARAM"))
        {
            ++params;
            EXPECT_GE (ParameterSet::indexOf (child["id"].toString()), 0);
        }
        gestureChildren += child.hasType ("GESTURES") ? 1 : 0;
    }
    // One PARAM child per parameter, each with a known id, and exactly one GESTURES child.
    EXPECT_EQ (params, ParameterSet::count);
    EXPECT_EQ (gestureChildren, 1);

    // Saving twice never stacks a second "GESTURES" child.
    restore (p, blob);
    // stateOf runs twice here, so the pointer and the size come from two separate saves.
    const auto xml2 = juce::AudioProcessor::getXmlFromBinary (stateOf (p).getData(), (int) stateOf (p).getSize());
    // 73 PARAM children plus one GESTURES child, nothing more.
    EXPECT_EQ (juce::ValueTree::fromXml (*xml2).getNumChildren(), ParameterSet::count + 1);
}

TEST (PluginState, OlderBlobsGetTheLegacyDefaults)
{
    KorvelQuenraProcessor p;
    // The legacy table is the layout's defaults, except "life".
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        const float layoutDefault = prm->convertFrom0to1 (prm->getDefaultValue());
        // The first fifteen have no legacy default (NaN); from there on the table follows the
        // layout, except life, which is 0.
        if (i < PluginState::firstLegacyParameter)
            EXPECT_TRUE (std::isnan (PluginState::legacyDefault (i)));
        else if (i == P::life)
            EXPECT_EQ (PluginState::legacyDefault (i), 0.0f);
        else
            EXPECT_NEAR (PluginState::legacyDefault (i), layoutDefault, 1e-6f) << ParameterSet::id (i);
    }

    // Move everything, then load a blob that knows only the first fifteen parameters.
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        // Every parameter moved to 0.77 normalised, so each later value must come from the blob or
        // the legacy table.
        prm->setValueNotifyingHost (0.77f);
    }
    std::vector<std::pair<juce::String, juce::String>> oldParams;
    for (int i = 0; i < PluginState::firstLegacyParameter; ++i)
        oldParams.push_back ({ ParameterSet::id (i), i == P::decay ? "0.25" : "0" });
    restore (p, blobWith (oldParams, "program=\"3\""));

    EXPECT_EQ (p.rawValue (P::life), 0.0f);
    EXPECT_NEAR (p.rawValue (P::decay), 0.25f, 1e-6f);
    // The relative tolerance, at least 1e-4, matches a default passed through normalised form,
    // e.g. 0.036 for 360.
    for (int i = PluginState::firstLegacyParameter; i < ParameterSet::count; ++i)
        EXPECT_NEAR (p.rawValue (i), PluginState::legacyDefault (i), 1e-4f * juce::jmax (1.0f, std::abs (PluginState::legacyDefault (i))))
            << ParameterSet::id (i);
    EXPECT_EQ (p.getCurrentProgram(), 3);

    // The completed parameters are part of what is saved next.
    const auto saved = stateOf (p);
    KorvelQuenraProcessor q;
    restore (q, saved);
    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_EQ (q.rawValue (i), p.rawValue (i)) << ParameterSet::id (i);

    // A blob missing one of the first fifteen loads that parameter's default, and saves it.
    KorvelQuenraProcessor r;
    auto* widthParameter = r.parameters.getParameter (ParameterSet::id (P::width));
    const float widthDefault = widthParameter->convertFrom0to1 (widthParameter->getDefaultValue());
    // 0.11 must differ clearly from width's default, or the checks below would show nothing.
    ASSERT_GT (std::abs (widthDefault - 0.11f), 0.01f);
    setPlain (r, P::width, 0.11f);
    auto params = defaultParams (r);
    // defaultParams is in index order, so erasing at width's index removes exactly that child.
    params.erase (params.begin() + P::width);
    // The missing width loads its layout default, not the 0.11 set before.
    restore (r, blobWith (params));
    EXPECT_NEAR (r.rawValue (P::width), widthDefault, 1e-6f);
    KorvelQuenraProcessor s;
    setPlain (s, P::width, 0.11f);
    // s had 0.11 too; the default arrives through r's saved state, so the default was written.
    restore (s, stateOf (r));
    EXPECT_NEAR (s.rawValue (P::width), widthDefault, 1e-6f);
}

TEST (PluginState, RefusedBlobsChangeNothing)
{
    KorvelQuenraProcessor reference;
    const auto good = stateOf (reference);
    // The first half of a good blob.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock lyingLength = good;
    // The second 32-bit word is the length; here it claims the whole blob, more than follows the
    // header.
    static_cast<juce::uint32*> (lyingLength.getData())[1] = (juce::uint32) good.getSize();
    juce::MemoryBlock negativeLength = good;
    // The top bit set, so the length reads negative as a signed int.
    static_cast<juce::uint32*> (negativeLength.getData())[1] = 0x80000010u;
    // 4096 random bytes from a fixed seed.
    juce::MemoryBlock noise (4096);
    juce::Random random (1);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    const juce::String plainXml = "<KORVEL_QUENRA><PARAM id=\"colour\" value=\"0.1\"/></KORVEL_QUENRA>";
    // Plain XML with no magic or length in front.
    juce::MemoryBlock xmlWithoutHeader (plainXml.toRawUTF8(), plainXml.getNumBytesAsUTF8());

    const struct { const char* name; juce::MemoryBlock blob; } cases[] = {
        { "empty", {} },
        { "four bytes", juce::MemoryBlock (good.getData(), 4) },
        { "header only", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", truncated },
        { "declared length beyond the data", lyingLength },
        { "negative length", negativeLength },
        { "random bytes", noise },
        { "xml without the binary header", xmlWithoutHeader },
        { "not xml", blobOfText ("KORVEL_QUENRA colour=0.1") },
        { "unclosed xml", blobOfText ("<KORVEL_QUENRA><PARAM id=\"colour\" value=\"0.1\"/>") },
        { "another root type", blobWith ({ { "colour", "0.1" } }, "uiScale=\"1.2\"", "OTHER_PLUGIN") },
        { "the root type in another case", blobWith ({ { "colour", "0.1" } }, "uiScale=\"1.2\"", "korvel_quenra") },
    };

    for (const auto& tc : cases)
    {
        KorvelQuenraProcessor p;
        setPlain (p, P::colour, 0.5f);
        // Values a refused blob must leave alone; an accepted blob resets the first two, as the
        // crafted-value test shows.
        p.monitorMode = 3;
        p.chopAuditionStep = 4;
        p.uiScale = 1.0f;
        const auto before = stateOf (p);

        p.setStateInformation (tc.blob.getData(), (int) tc.blob.getSize());
        // The same bytes after the attempt, and the values the save leaves out are untouched as
        // well.
        EXPECT_EQ (stateOf (p), before) << tc.name;
        EXPECT_EQ (p.monitorMode.load(), 3) << tc.name;
        EXPECT_EQ (p.chopAuditionStep.load(), 4) << tc.name;
        expectAllParametersSane (p, tc.name);
    }

    KorvelQuenraProcessor p;
    // A null pointer with a size, then a negative size, must both leave every value in range.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (good.getData(), -5);
    expectAllParametersSane (p, "null data");
}

TEST (PluginState, CraftedValuesAreClampedOrFallBack)
{
    KorvelQuenraProcessor layout;
    // The plain layout default of parameter i, read from a separate processor.
    const auto defaultOf = [&layout] (int i) {
        auto* prm = layout.parameters.getParameter (ParameterSet::id (i));
        return prm->convertFrom0to1 (prm->getDefaultValue());
    };

    struct Case
    {
        const char* name;
        // Pairs that replace the default text of the matching child.
        std::vector<std::pair<juce::String, juce::String>> params;  // replacing the defaults
        // Root attributes, inserted verbatim.
        juce::String attributes;
        // Checks run on the processor after the restore.
        std::function<void (KorvelQuenraProcessor&)> check;
    };

    const std::vector<Case> cases = {
        { "nan and inf take the defaults", { { "colour", "nan" }, { "spaceTime", "inf" }, { "rate", "-inf" }, { "seed", "NaN" } }, {},
          [&] (KorvelQuenraProcessor& p) {
              EXPECT_NEAR (p.rawValue (P::colour), defaultOf (P::colour), 1e-6f);
              // inf gives spaceTime its default of 360 ms, and NaN gives seed its default of 17.
              EXPECT_NEAR (p.rawValue (P::spaceTime), 360.0f, 1e-3f);
              EXPECT_NEAR (p.rawValue (P::rate), defaultOf (P::rate), 1e-6f);
              EXPECT_EQ (p.rawValue (P::seed), 17.0f);
          } },
        { "out of range values are clamped", { { "spaceTime", "2000" }, { "colour", "-3" }, { "material", "9" }, { "seed", "-5" }, { "output", "1e39" }, { "lowcut", "-1e300" } }, {},
          [] (KorvelQuenraProcessor& p) {
              EXPECT_EQ (p.rawValue (P::spaceTime), 1250.0f);
              EXPECT_EQ (p.rawValue (P::colour), 0.0f);
              EXPECT_EQ (p.rawValue (P::material), 3.0f);
              EXPECT_EQ (p.rawValue (P::seed), 0.0f);
              // 1e39, beyond float's range, still clamps to the top of 6 dB; -1e300 clamps to
              // lowcut's 40.
              EXPECT_EQ (p.rawValue (P::output), 6.0f);
              EXPECT_EQ (p.rawValue (P::lowcut), 40.0f);
          } },
        { "text that is no number reads as zero", { { "decay", "abc" }, { "width", "" } }, {},
          [] (KorvelQuenraProcessor& p) {
              EXPECT_EQ (p.rawValue (P::decay), 0.0f);
              EXPECT_EQ (p.rawValue (P::width), 0.0f);
          } },
        { "ui scale nan", {}, "uiScale=\"nan\"", [] (KorvelQuenraProcessor& p) { EXPECT_EQ (p.uiScale.load(), 0.85f); } },
        { "ui scale inf", {}, "uiScale=\"inf\"", [] (KorvelQuenraProcessor& p) { EXPECT_EQ (p.uiScale.load(), 0.85f); } },
        { "ui values clamped", {}, "uiScale=\"2\" uiPage=\"5\" program=\"-3\" mutationScope=\"9\" cutLocks=\"255\"",
          [] (KorvelQuenraProcessor& p) {
              // 2 clamps to 1.3, 5 to page 1, -3 to program 0, 9 to scope 2, and cutLocks 255
              // keeps its low four bits, 15.
              EXPECT_EQ (p.uiScale.load(), 1.3f);
              EXPECT_EQ (p.uiPage.load(), 1);
              EXPECT_EQ (p.getCurrentProgram(), 0);
              EXPECT_EQ (p.mutationScope.load(), 2);
              EXPECT_EQ (p.cutLocks.load(), 15);
          } },
        { "small scale, large program", {}, "uiScale=\"0.5\" program=\"120\" uiPage=\"-2\" mutationScope=\"inf\"",
          [] (KorvelQuenraProcessor& p) {
              EXPECT_EQ (p.uiScale.load(), 0.7f);
              // 120 clamps to the last of the 38 programs, 37; inf is no integer text and reads 0.
              EXPECT_EQ (p.getCurrentProgram(), 37);
              EXPECT_EQ (p.uiPage.load(), 0);
              EXPECT_EQ (p.mutationScope.load(), 0);
          } },
        { "huge integers", {}, "program=\"99999999999999999999\" cutLocks=\"-1\" uiPage=\"1e300\"",
          [] (KorvelQuenraProcessor& p) {
              EXPECT_EQ (p.getCurrentProgram(), 37);
              // -1 has every bit set, so its low four bits give 15.
              EXPECT_EQ (p.cutLocks.load(), 15);
              // 1e300 reads only its leading integer, 1.
              EXPECT_EQ (p.uiPage.load(), 1);
          } },
        { "ints and bools read as the framework reads them", {},
          "program=\"7.9\" uiPage=\"1e-3\" mutationScope=\" +2\" uiSpace=\"yes\" uiChop=\"2.5\"",
          [] (KorvelQuenraProcessor& p) {
              // 7.9 reads as 7, its leading integer.
              EXPECT_EQ (p.getCurrentProgram(), 7);
              EXPECT_EQ (p.uiPage.load(), 1);       // the leading integer only
              EXPECT_EQ (p.mutationScope.load(), 0); // a plus sign is no digit
              // yes is a true word and 2.5 reads as 2, which is non-zero.
              EXPECT_TRUE (p.uiSpace.load());
              EXPECT_TRUE (p.uiChop.load());
          } },
        { "bools that read false", { { "spaceMode", "1" } }, "uiSpace=\"0.9\" uiChop=\"no\"",
          [] (KorvelQuenraProcessor& p) {
              // 0.9 reads as integer 0 and no is no true word, so both are false.
              EXPECT_FALSE (p.uiSpace.load());
              EXPECT_FALSE (p.uiChop.load());
          } },
        { "bools past 32 bits stay true", {}, "uiSpace=\" TRUE \" uiChop=\"4294967296\"",
          [] (KorvelQuenraProcessor& p) {
              // True is read with spaces and case ignored, and 4294967296, which is 2 to the 32nd,
              // still counts as true.
              EXPECT_TRUE (p.uiSpace.load());
              EXPECT_TRUE (p.uiChop.load());
          } },
        { "three step details", {}, "cutDetails=\"1,2,3\"",
          [] (KorvelQuenraProcessor& p) {
              // Fewer than 16 details: the rest are zero.
              EXPECT_EQ (p.cutDetails[0].load(), 1);
              EXPECT_EQ (p.cutDetails[1].load(), 2);
              EXPECT_EQ (p.cutDetails[2].load(), 3);
              for (int k = 3; k < 16; ++k)
                  EXPECT_EQ (p.cutDetails[k].load(), 0) << k;
          } },
        { "details masked to 20 bits", {}, "cutDetails=\"3145727,-1,x,,99999999999999999999999,7\"",
          [] (KorvelQuenraProcessor& p) {
              // 3145727 masked to 20 bits is 1048575, -1 becomes 0xfffff, and x and the empty
              // field read 0.
              EXPECT_EQ (p.cutDetails[0].load(), 1048575);
              EXPECT_EQ (p.cutDetails[1].load(), 0xfffff);
              EXPECT_EQ (p.cutDetails[2].load(), 0);
              EXPECT_EQ (p.cutDetails[3].load(), 0);
              EXPECT_EQ (p.cutDetails[5].load(), 7);
          } },
        { "details beyond 160 characters are cut", {},
          "cutDetails=\"" + juce::String::repeatedString ("000000001,", 15) + "123456789012\"",
          [] (KorvelQuenraProcessor& p) {
              // 15 tokens fill 150 characters; the cut leaves "1234567890" of the last one.
              for (int k = 0; k < 15; ++k)
                  EXPECT_EQ (p.cutDetails[k].load(), 1) << k;
              EXPECT_EQ (p.cutDetails[15].load(), 1234567890 & 0xfffff);
          } },
        { "space view follows spaceMode when unsaid", { { "spaceMode", "1" } }, {},
          [] (KorvelQuenraProcessor& p) { EXPECT_TRUE (p.uiSpace.load()); } },
        { "space view as saved", { { "spaceMode", "1" } }, "uiSpace=\"0\" uiChop=\"true\"",
          [] (KorvelQuenraProcessor& p) {
              EXPECT_FALSE (p.uiSpace.load());
              EXPECT_TRUE (p.uiChop.load());
          } },
        { "bad chop pattern gives row 0", {}, "chopPattern=\"01234567890\"",
          [] (KorvelQuenraProcessor& p) { EXPECT_EQ (p.chopPattern.load(), ChopPattern::pack (ChopPattern::preset (0))); } },
        { "refused sample text leaves the store empty", {}, "sampleBlob=\"@@not base64@@\" sampleName=\"x.wav\" colorWavetable=\"%%%\"",
          [] (KorvelQuenraProcessor& p) {
              // Bad base64 for the sample and bad wavetable text leave both stores empty.
              EXPECT_FALSE (p.colorSample.getSnapshot().hasSample);
              EXPECT_TRUE (p.colorWaves.copyFrames().empty());
          } },
    };

    for (const auto& tc : cases)
    {
        KorvelQuenraProcessor p;
        // Non-default values that an accepted blob resets: monitor mode to 0, audition step to -1.
        p.monitorMode = 4;
        p.chopAuditionStep = 2;
        // Preset 3 in place, so the bad-pattern case shows a switch to preset 0 rather than
        // keeping the old pattern.
        p.chopPattern = ChopPattern::pack (ChopPattern::preset (3));
        auto params = defaultParams (p);
        // defaultParams is in index order, so indexOf finds the child to replace.
        for (const auto& [id, value] : tc.params)
            params[(size_t) ParameterSet::indexOf (id)].second = value;

        const auto blob = blobWith (params, tc.attributes);
        restore (p, blob);
        // The trace labels the checks that follow with the case name.
        SCOPED_TRACE (tc.name);
        tc.check (p);
        expectAllParametersSane (p, tc.name);
        EXPECT_EQ (p.monitorMode.load(), 0);
        EXPECT_EQ (p.chopAuditionStep.load(), -1);

        // Whatever was read, the next save is stable.
        const auto saved = stateOf (p);
        KorvelQuenraProcessor q;
        restore (q, saved);
        EXPECT_EQ (stateOf (q), saved);
    }
}

TEST (PluginState, DuplicateAndOddChildren)
{
    KorvelQuenraProcessor p;
    auto params = defaultParams (p);
    params.push_back ({ "decay", "0.9" });  // the last child of an id wins, as in the framework
    juce::String xml = "<KORVEL_QUENRA future=\"kept\">";
    for (const auto& [id, value] : params)
        xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    // A PARAM with no value, one with an unknown id, and an element of another type.
    xml << "<PARAM id=\"morph\"/><PARAM id=\"unknownThing\" value=\"nan\"/><EXTRA a=\"1\"/></KORVEL_QUENRA>";
    // morph is moved first, so loading the default is visible.
    setPlain (p, P::morph, 0.6f);
    restore (p, blobOfText (xml));

    EXPECT_NEAR (p.rawValue (P::decay), 0.9f, 1e-6f);
    EXPECT_EQ (p.rawValue (P::morph), 0.0f) << "a child without a value loads the default";
    expectAllParametersSane (p, "duplicates");

    const auto saved = juce::AudioProcessor::getXmlFromBinary (stateOf (p).getData(), (int) stateOf (p).getSize());
    const auto tree = juce::ValueTree::fromXml (*saved);
    int decayChildren = 0;
    for (const auto& child : tree)
        decayChildren += child["id"].toString() == "decay" ? 1 : 0;
    // The duplicate decay child collapses to one on save.
    EXPECT_EQ (decayChildren, 1);
    // An unknown root attribute and the EXTRA child survive the round trip.
    EXPECT_EQ (tree["future"].toString(), "kept");
    EXPECT_TRUE (tree.getChildWithName ("EXTRA").isValid());
}

TEST (PluginStateText, DetailsTextRoundTrip)
{
    std::array<int, ChopPattern::numSteps> d {};
    for (int k = 0; k < 16; ++k)
        d[(size_t) k] = k * 4097;
    const auto text = PluginState::detailsText (d);
    // The commas are counted as the length lost when they are removed: 15 commas for 16 fields.
    EXPECT_EQ (text.length() - text.removeCharacters (",").length(), 15);
    EXPECT_FALSE (text.containsChar (' '));
    EXPECT_EQ (PluginState::parseDetails (text), d);
    // Empty text gives all zeros.
    EXPECT_EQ (PluginState::parseDetails ({}), (std::array<int, ChopPattern::numSteps> {}));
}

namespace
{
// Writes the bytes as given, with no UTF-8 conversion, so malformed sequences reach the reader
// unchanged.
juce::MemoryBlock blobOfBytes (const std::string& xml)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.size());
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    out.flush();
    return blob;
}

std::string repeatedText (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST (PluginState, HostileBlobsChangeNothing)
{
    KorvelQuenraProcessor source;
    source.setCurrentProgram (33);
    source.cutDetails[2] = 77;
    source.gestures.fromValueTree (recordedTake());
    juce::MemoryBlock goodBlob;
    source.getStateInformation (goodBlob);
    // The text starts at byte 8, and its length is the header's second word, read as
    // little-endian.
    const auto goodText = std::string (static_cast<const char*> (goodBlob.getData()) + 8,
                                       juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (goodBlob.getData(), 4)));
    const std::string root = "<KORVEL_QUENRA";

    std::vector<std::pair<std::string, std::string>> cases = {
        { "details with a lone continuation byte", root + " cutDetails=\"0,\xAC\"/>" },
        { "instruction and text inside the root", root + "><?a?>x</KORVEL_QUENRA>" },
        { "unterminated attribute", root + " uiScale=\"\xBB\xA6" },
        { "1000 levels", root + ">" + repeatedText ("<a>", 1000) + repeatedText ("</a>", 1000) + "</KORVEL_QUENRA>" },
        { "150,000 elements", root + ">" + repeatedText ("<PARAM id=\"colour\" value=\"0.1\"/>", 150000) + "</KORVEL_QUENRA>" },
        { "instruction before the root", "<?xml version=\"1.0\"?><?x y?>" + root + "/>" },
        { "doctype", "<!DOCTYPE KORVEL_QUENRA>" + root + "/>" },
        { "malformed id", root + "><PARAM id=\"col\xCA\" value=\"0.3\"/><PARAM id=\"\xC0\x80\" value=\"1\"/></KORVEL_QUENRA>" },
    };
    // Each attribute of a real blob (root keys, parameter ids and values, gesture takes) in turn
    // gets a malformed sequence: a lead byte without its continuation, right before the quote.
    for (size_t at = goodText.find ("=\""); at != std::string::npos; at = goodText.find ("=\"", at + 2))
    {
        // The attribute name starts after the last space before its equals sign.
        const auto nameStart = goodText.find_last_of (" ", at) + 1;
        const auto close = goodText.find ('"', at + 2);
        auto text = goodText;
        // The byte goes in right before the closing quote of the value.
        text.insert (close, "\xCA");
        cases.push_back ({ "invalid text in " + goodText.substr (nameStart, at - nameStart) + " at " + std::to_string (at), text });
    }
    // A real blob with a gesture take has over 90 attributes, so the loop above really covered
    // them.
    ASSERT_GT (cases.size(), 90u);

    for (const auto& [name, xml] : cases)
    {
        KorvelQuenraProcessor p;
        setPlain (p, P::colour, 0.5f);
        p.monitorMode = 3;
        p.chopAuditionStep = 4;
        p.cutDetails[1] = 5;
        // Non-default values a refused blob must leave, including a detail the save would show.
        const auto before = stateOf (p);

        const auto blob = blobOfBytes (xml);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (p), before) << name;
        EXPECT_EQ (p.monitorMode.load(), 3) << name;
        EXPECT_EQ (p.chopAuditionStep.load(), 4) << name;
    }

    KorvelQuenraProcessor p;
    restore (p, goodBlob);
    // The unbroken blob still loads and saves back to the same bytes.
    EXPECT_EQ (stateOf (p), goodBlob) << "the unbroken blob still loads";
}

TEST (PluginState, MalformedTextPastTheGuardIsHarmless)
{
    // Trees built in code, so nothing checks them first: every reader of a loaded text must stay
    // inside it, whatever bytes it holds (a lead byte right before the end is the worst case).
    // Built from both ends: the framework's own copying scans for the end by lead bytes.
    const auto raw = [] (const std::string& bytes) {
        // Built from start and end pointers, so the bytes are taken exactly as given.
        return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    };
    const char* const texts[] = { "\xCA", "1\xCA", "\xC0\x80", "0,\xAC,3", "\xE2\x98", "\x89\x89" "5", "\xF8\x88\x80\x80\x80" };

    for (const char* t : texts)
    {
        KorvelQuenraProcessor p;
        juce::ValueTree loaded ("KORVEL_QUENRA");
        // Every root key read on load gets the same malformed text.
        for (const auto* key : { "program", "uiScale", "uiPage", "uiSpace", "uiChop", "chopPattern", "cutDetails",
                                 "cutLocks", "mutationScope" })
            loaded.setProperty (juce::Identifier (key), raw (t), nullptr);
        // For each id, one child whose id has the bytes appended and two exact-id children with
        // the malformed value, so duplicates are covered too.
        for (const char* id : { "colour", "decay", "spaceMode", "unknown" })
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", raw (std::string (id) + t), nullptr);
            child.setProperty ("value", raw (t), nullptr);
            loaded.appendChild (child, nullptr);
            juce::ValueTree exact ("PARAM");
            exact.setProperty ("id", id, nullptr);
            exact.setProperty ("value", raw (t), nullptr);
            loaded.appendChild (exact, nullptr);
            loaded.appendChild (exact.createCopy(), nullptr);
        }

        // Calling sanitisedState and readValues directly skips the checks setStateInformation
        // makes first.
        const auto tree = PluginState::sanitisedState (loaded, p.parameters);
        const auto values = PluginState::readValues (loaded, tree);
        // Whatever the text, cutLocks keeps only four bits.
        EXPECT_EQ (values.cutLocks & ~0xf, 0) << t;
        // The sanitised tree replaces the parameter state, as a restore would.
        p.parameters.replaceState (tree);
        expectAllParametersSane (p, t);

        const auto saved = stateOf (p);
        KorvelQuenraProcessor q;
        restore (q, saved);
        // The failure message shows the bytes in hex, since they are not printable.
        EXPECT_EQ (stateOf (q), saved) << juce::String::toHexString (t, (int) std::strlen (t));
    }
}

TEST (PluginStateText, DetailsParserKeepsTheFrameworkReadingsOfValidText)
{
    using D = std::array<int, ChopPattern::numSteps>;
    // Fills the leading steps and leaves the rest at zero.
    const auto first = [] (std::initializer_list<int> v) { D d {}; std::copy (v.begin(), v.end(), d.begin()); return d; };
    // -1 and -2 keep their low 20 bits, 0xfffff and 0xffffe; 4294967297 is 2 to the 32nd plus 1
    // and reads 1; extra fields past 16 are dropped.
    const struct { const char* text; D expected; } cases[] = {
        { "1,2,3", first ({ 1, 2, 3 }) },
        { "-1,-2", first ({ 0xfffff, 0xffffe }) },
        { "3145727,,7", first ({ 0xfffff, 0, 7 }) },
        { "4294967297", first ({ 1 }) },                       // wraps like a 32-bit int
        { "x,12x,--3,1-2,+4", first ({ 0, 0, 0, 0, 4 }) },     // anything but digits and one sign reads 0
        { "0,\xAC,5", first ({ 0, 0, 5 }) },
        { "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", first ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }) },
    };
    for (const auto& tc : cases)
        EXPECT_EQ (PluginState::parseDetails (juce::String (juce::CharPointer_UTF8 (tc.text))), tc.expected) << tc.text;
}

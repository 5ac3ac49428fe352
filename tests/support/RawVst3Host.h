#pragma once

// A bare VST3 host for the built bundle: it loads the module itself and calls the component and the
// controller as a DAW does, in whatever order a test asks for, and records everything the plug-in
// reports back (edits, restarts, output parameter changes). The framework's own hosting hides
// exactly those calls.

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rawvst3
{
using namespace Steinberg;

/** COM objects owned by the host itself: reference counts mean nothing to them. */
#define KORVEL_RAW_VST3_UNCOUNTED                                                       \
    uint32 PLUGIN_API addRef() override { return 1; }                                    \
    uint32 PLUGIN_API release() override { return 1; }

/** Everything the plug-in tells the host, from any thread. */
class RecordingHandler final : public Vst::IComponentHandler
{
public:
    struct Edit
    {
        enum Kind { begin, perform, end } kind;
        Vst::ParamID id;
        double value;
    };

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    KORVEL_RAW_VST3_UNCOUNTED

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return add ({ Edit::begin, id, 0.0 }); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override { return add ({ Edit::perform, id, v }); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return add ({ Edit::end, id, 0.0 }); }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        restarts.push_back (flags);
        return kResultOk;
    }

    std::vector<Edit> takeEdits()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (edits, {});
    }
    std::vector<int32> takeRestarts()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (restarts, {});
    }

private:
    tresult add (Edit e)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        edits.push_back (e);
        return kResultOk;
    }

    std::mutex mutex;
    std::vector<Edit> edits;
    std::vector<int32> restarts;
};

/** A growable byte stream, for the component's and the controller's state. */
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> bytes) : data (std::move (bytes)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    KORVEL_RAW_VST3_UNCOUNTED

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<int64> (numBytes, (int64) data.size() - position);
        if (n > 0)
            std::memcpy (buffer, data.data() + position, (size_t) n);
        position += std::max (n, 0);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (n, 0);
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if ((int64) data.size() < position + numBytes)
            data.resize ((size_t) (position + numBytes));
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
        position = juce::jlimit<int64> (0, (int64) data.size(), base + pos);
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    std::vector<char> data;

private:
    int64 position = 0;
};

/** One parameter's points in a process call. */
class ValueQueue final : public Vst::IParamValueQueue
{
public:
    ValueQueue (Vst::ParamID parameterId, int32 offset, double value) : id (parameterId), point { offset, value } {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    KORVEL_RAW_VST3_UNCOUNTED

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index != 0)
            return kResultFalse;
        offset = point.first;
        value = point.second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id;
    std::pair<int32, double> point;
};

/** The parameter changes of one process call: given ones in, or the plug-in's out. */
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    KORVEL_RAW_VST3_UNCOUNTED

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return juce::isPositiveAndBelow (index, (int32) queues.size()) ? &queues[(size_t) index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // Reserved by the caller, so the plug-in's audio thread never makes this vector grow.
        if (queues.size() == queues.capacity())
            return nullptr;
        index = (int32) queues.size();
        queues.emplace_back (id, 0, 0.0);
        return &queues.back();
    }

    /** The output side keeps the value of the last point added. */
    std::vector<ValueQueue> queues;
};

/** The bundle's component and controller, initialised and connected as a host does. */
class Host
{
public:
    explicit Host (const juce::File& bundleFolder)
    {
        const auto so = bundleFolder.getChildFile ("Contents/x86_64-linux").getChildFile (bundleFolder.getFileNameWithoutExtension() + ".so");
        module = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return;
        using EntryFn = bool (*) (void*);
        using FactoryFn = IPluginFactory* (*)();
        auto entry = (EntryFn) dlsym (module, "ModuleEntry");
        auto getFactory = (FactoryFn) dlsym (module, "GetPluginFactory");
        if (entry == nullptr || getFactory == nullptr || ! entry (module) || (factory = getFactory()) == nullptr)
            return;

        for (int32 k = 0; k < factory->countClasses(); ++k)
        {
            PClassInfo info;
            if (factory->getClassInfo (k, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent_iid, (void**) &component);
        }
        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            return;
        TUID controllerId {};
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController_iid, (void**) &controller) != kResultOk
            || controller->initialize (nullptr) != kResultOk)
            return;
        controller->setComponentHandler (&handler);
        component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor);
        component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerPoint);
        if (processor == nullptr || componentPoint == nullptr || controllerPoint == nullptr)
            return;
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id, programSteps = info.stepCount;
            else
                infos.push_back (info);
        }
        ready = programSteps > 0;
    }

    ~Host()
    {
        if (processor != nullptr && active)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (FUnknown* p : { (FUnknown*) componentPoint, (FUnknown*) controllerPoint, (FUnknown*) processor })
            if (p != nullptr)
                p->release();
        if (controller != nullptr)
            controller->terminate(), controller->release();
        if (component != nullptr)
            component->terminate(), component->release();
        if (factory != nullptr)
            factory->release();
        if (module != nullptr)
        {
            if (auto exitFn = (bool (*)()) dlsym (module, "ModuleExit"))
                exitFn();
            dlclose (module);
        }
    }

    bool isReady() const { return ready; }

    void activate (double rate = 48000.0, int32 block = 512)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);
        blockSize = block;
        left.assign ((size_t) block, 0.0f);
        right.assign ((size_t) block, 0.0f);
        outLeft.assign ((size_t) block, 0.0f);
        outRight.assign ((size_t) block, 0.0f);
        output.queues.reserve (256);
        active = true;
    }

    /** One silent block with the given input parameter changes; the output changes are kept. */
    void process (std::vector<std::pair<Vst::ParamID, double>> changes = {})
    {
        input.queues.clear();
        input.queues.reserve (changes.size());
        for (const auto& [id, value] : changes)
            input.queues.emplace_back (id, 0, value);
        output.queues.clear();
        processPrepared();
    }

    /** The process call alone, with the inputs as they stand (for a real-time gate around it). */
    void processPrepared()
    {
        float* ins[2] = { left.data(), right.data() };
        float* outs[2] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = ins;
        outBus.channelBuffers32 = outs;
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &input;
        data.outputParameterChanges = &output;
        processor->process (data);
    }

    /** The state as a host saves it: the component's chunk. */
    std::vector<char> saveState()
    {
        MemoryStream stream;
        component->getState (&stream);
        return stream.data;
    }

    /** A restore as hosts do it: the chunk into the component, then into the controller. */
    void restoreState (const std::vector<char>& bytes)
    {
        MemoryStream forComponent (bytes), forController (bytes);
        component->setState (&forComponent);
        controller->setComponentState (&forController);
    }

    double programValue (int program) const { return (double) program / programSteps; }

    /** Waits for what the plug-in posts to its message loop (a thread of its own here). */
    std::vector<int32> restartsWithin (int milliseconds)
    {
        std::vector<int32> all;
        for (int waited = 0; waited < milliseconds && all.empty(); waited += 10)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            all = handler.takeRestarts();
        }
        return all;
    }

    RecordingHandler handler;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    std::vector<Vst::ParameterInfo> infos;  // every parameter but the program's, in order
    Vst::ParamID programId = Vst::kNoParamId;
    int32 programSteps = 0;
    ParameterChanges input, output;
    std::vector<std::pair<Vst::ParamID, double>> pending;  // a test's changes for a later block

private:
    void* module = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    int32 blockSize = 512;
    std::vector<float> left, right, outLeft, outRight;
    bool ready = false, active = false;
};

#undef KORVEL_RAW_VST3_UNCOUNTED
} // namespace rawvst3

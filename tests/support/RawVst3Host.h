#pragma once

// A bare VST3 host for the built bundle: it loads the module itself and calls the component and the
// controller as a DAW does, in whatever order a test asks for, and records everything the plug-in
// reports back (edits, restarts, output parameter changes). The framework's own hosting hides
// exactly those calls. With its lock in use (holdLockAcrossCalls) it is also a host that calls the
// plug-in under a lock of its own and takes that lock in its callbacks (HostLock).

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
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

/** The lock a host may hold across its own calls into the plug-in and take again in its
    component-handler callbacks, as Ardour does with its process lock. It is not recursive: a
    callback made from inside the call that holds it, on that call's thread, would wait for good in
    such a host. Here the callback waits a while and is then told it failed, so a test fails instead
    of hanging. The mutex only guards the flag; "held" is the lock itself, so no thread ever locks
    the mutex twice. */
class HostLock
{
public:
    /** The host's side, for the length of one call; `call` must be a literal. Callbacks already
        waiting go first, as they would once the host's thread lets go. */
    void hold (const char* call)
    {
        std::unique_lock<std::mutex> guard (mutex);
        changed.wait (guard, [this] { return ! held && waiting == 0; });
        held = true;
        holder = call;
        owner = std::this_thread::get_id();
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            held = false;
            holder = nullptr;
        }
        changed.notify_all();
    }

    struct Refusal
    {
        const char* heldBy = nullptr;
        bool onHoldersThread = false;
    };

    /** A callback's side: true once it holds the lock; false after `wait` with the lock still held,
        with the call that held it. */
    bool take (const char* callback, std::chrono::milliseconds wait, Refusal& refusal)
    {
        std::unique_lock<std::mutex> guard (mutex);
        ++waiting;
        const bool free = changed.wait_for (guard, wait, [this] { return ! held; });
        --waiting;
        if (! free)
        {
            refusal = { holder, owner == std::this_thread::get_id() };
            guard.unlock();
            changed.notify_all();
            return false;
        }
        held = true;
        holder = callback;
        owner = std::this_thread::get_id();
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    const char* holder = nullptr;
    std::thread::id owner;
    int waiting = 0;
};

/** Everything the plug-in tells the host, from any thread. With a host lock, each callback takes it
    first; one that cannot is kept as a violation and refused. */
class RecordingHandler final : public Vst::IComponentHandler, public Vst::IComponentHandler2, public Vst::IUnitHandler
{
public:
    struct Edit
    {
        enum Kind { begin, perform, end } kind;
        Vst::ParamID id;
        double value;
    };

    struct ProgramListChange
    {
        Vst::ProgramListID list;
        int32 program;
    };

    /** A callback that arrived while a call of the host's held the host lock, for the whole wait. */
    struct Violation
    {
        std::string callback, heldBy;
        bool onHostsThread;

        std::string text() const
        {
            return callback + " inside " + heldBy + (onHostsThread ? ", on the thread of the host's call" : ", from another thread");
        }
    };

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
            *obj = static_cast<Vst::IComponentHandler*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler2_iid))
            *obj = static_cast<Vst::IComponentHandler2*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Vst::IUnitHandler_iid))
            *obj = static_cast<Vst::IUnitHandler*> (this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    KORVEL_RAW_VST3_UNCOUNTED

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        return record ("beginEdit", std::to_string (id), [&] { edits.push_back ({ Edit::begin, id, 0.0 }); });
    }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override
    {
        return record ("performEdit", std::to_string (id) + ", " + std::to_string (v), [&] { edits.push_back ({ Edit::perform, id, v }); });
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        return record ("endEdit", std::to_string (id), [&] { edits.push_back ({ Edit::end, id, 0.0 }); });
    }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        return record ("restartComponent", restartFlagsText (flags), [&] { restarts.push_back (flags); });
    }

    tresult PLUGIN_API setDirty (TBool state) override { return record ("setDirty", state ? "true" : "false", [] {}); }
    tresult PLUGIN_API requestOpenEditor (FIDString name) override
    {
        return record ("requestOpenEditor", name != nullptr ? name : "", [] {});
    }
    tresult PLUGIN_API startGroupEdit() override { return record ("startGroupEdit", {}, [] {}); }
    tresult PLUGIN_API finishGroupEdit() override { return record ("finishGroupEdit", {}, [] {}); }

    tresult PLUGIN_API notifyUnitSelection (Vst::UnitID unit) override
    {
        return record ("notifyUnitSelection", std::to_string (unit), [] {});
    }
    tresult PLUGIN_API notifyProgramListChange (Vst::ProgramListID list, int32 program) override
    {
        return record ("notifyProgramListChange", std::to_string (list) + ", " + std::to_string (program),
                       [&] { programListChanges.push_back ({ list, program }); });
    }

    /** From now on every callback takes `lock` first, waiting at most `wait`. */
    void takeBefore (HostLock& lock, std::chrono::milliseconds wait = std::chrono::milliseconds (2000))
    {
        lockWait = wait;
        hostLock.store (&lock);
    }

    std::vector<Edit> takeEdits() { return take (edits); }
    std::vector<int32> takeRestarts() { return take (restarts); }
    std::vector<ProgramListChange> takeProgramListChanges() { return take (programListChanges); }
    std::vector<Violation> takeViolations() { return take (violations); }
    /** Every callback recorded, in order, as "name (arguments)". */
    std::vector<std::string> takeCalls() { return take (calls); }

    /** Callbacks begun, and those not yet returned (waiting for the host lock or recording). */
    int callbacksBegun() const { return begun.load(); }
    int callbacksUnderway() const { return underway.load(); }

    static std::string restartFlagsText (int32 flags)
    {
        static const std::pair<int32, const char*> names[] = {
            { Vst::kReloadComponent, "kReloadComponent" }, { Vst::kIoChanged, "kIoChanged" },
            { Vst::kParamValuesChanged, "kParamValuesChanged" }, { Vst::kLatencyChanged, "kLatencyChanged" },
            { Vst::kParamTitlesChanged, "kParamTitlesChanged" }, { Vst::kMidiCCAssignmentChanged, "kMidiCCAssignmentChanged" },
            { Vst::kNoteExpressionChanged, "kNoteExpressionChanged" }, { Vst::kIoTitlesChanged, "kIoTitlesChanged" },
            { Vst::kPrefetchableSupportChanged, "kPrefetchableSupportChanged" }, { Vst::kRoutingInfoChanged, "kRoutingInfoChanged" }
        };
        std::string text;
        for (const auto& [flag, name] : names)
            if ((flags & flag) != 0)
                text += (text.empty() ? "" : " | ") + std::string (name);
        if (const auto rest = flags & ~0x3ff; rest != 0 || text.empty())
            text += (text.empty() ? "" : " | ") + std::to_string (rest);
        return text;
    }

private:
    template <typename Record>
    tresult record (const char* callback, std::string arguments, Record&& keep)
    {
        ++begun;
        ++underway;
        auto* lock = hostLock.load();
        HostLock::Refusal refusal;
        const bool taken = lock == nullptr || lock->take (callback, lockWait, refusal);
        {
            const std::lock_guard<std::mutex> guard (mutex);
            auto call = std::string (callback) + (arguments.empty() ? "" : " (" + arguments + ")");
            if (taken)
            {
                keep();
                calls.push_back (std::move (call));
            }
            else
            {
                violations.push_back ({ std::move (call), refusal.heldBy != nullptr ? refusal.heldBy : "?", refusal.onHoldersThread });
            }
        }
        if (taken && lock != nullptr)
            lock->release();
        --underway;
        return taken ? kResultOk : kResultFalse;
    }

    template <typename T>
    std::vector<T> take (std::vector<T>& list)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::exchange (list, {});
    }

    std::atomic<HostLock*> hostLock { nullptr };
    std::chrono::milliseconds lockWait { 2000 };
    std::atomic<int> begun { 0 }, underway { 0 };
    std::mutex mutex;
    std::vector<Edit> edits;
    std::vector<int32> restarts;
    std::vector<ProgramListChange> programListChanges;
    std::vector<Violation> violations;
    std::vector<std::string> calls;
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
        if (processor != nullptr && processing)
            setProcessing (false);
        if (component != nullptr && active)
            setActive (false);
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

    /** From now on the host holds its lock across each of its calls below, as a DAW that calls the
        plug-in under a lock of its own does, and every callback of the handler takes it first. */
    void holdLockAcrossCalls (std::chrono::milliseconds callbackWait = std::chrono::milliseconds (2000))
    {
        handler.takeBefore (lock, callbackWait);
        locking = true;
    }

    void activate (double rate = 48000.0, int32 block = 512)
    {
        setupProcessing (rate, block);
        setActive (true);
        setProcessing (true);
    }

    /** What a host does before it changes the set-up or the buses. */
    void deactivate()
    {
        setProcessing (false);
        setActive (false);
    }

    tresult setupProcessing (double rate, int32 block)
    {
        blockSize = block;
        for (auto* buffer : { &left, &right, &outLeft, &outRight })
            buffer->assign ((size_t) block, 0.0f);
        output.queues.reserve (256);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
        const Call call (*this, "setupProcessing");
        return processor->setupProcessing (setup);
    }

    tresult setActive (bool state)
    {
        const Call call (*this, state ? "setActive (true)" : "setActive (false)");
        active = state;
        return component->setActive (state);
    }

    tresult setProcessing (bool state)
    {
        const Call call (*this, state ? "setProcessing (true)" : "setProcessing (false)");
        processing = state;
        return processor->setProcessing (state);
    }

    /** The main buses' arrangements (one entry per bus); the blocks that follow carry as many
        channels as the plug-in then reports for its main buses. */
    tresult setBusArrangements (std::vector<Vst::SpeakerArrangement> inputs, std::vector<Vst::SpeakerArrangement> outputs)
    {
        tresult result;
        {
            const Call call (*this, "setBusArrangements");
            result = processor->setBusArrangements (inputs.data(), (int32) inputs.size(), outputs.data(), (int32) outputs.size());
        }
        Vst::SpeakerArrangement in = 0, out = 0;
        if (processor->getBusArrangement (Vst::kInput, 0, in) == kResultOk && processor->getBusArrangement (Vst::kOutput, 0, out) == kResultOk)
        {
            inChannels = juce::jlimit (1, 2, Vst::SpeakerArr::getChannelCount (in));
            outChannels = juce::jlimit (1, 2, Vst::SpeakerArr::getChannelCount (out));
        }
        return result;
    }

    tresult activateBus (Vst::MediaType type, Vst::BusDirection direction, int32 index, bool state)
    {
        const Call call (*this, "activateBus");
        return component->activateBus (type, direction, index, state);
    }

    /** Every bus the plug-in lists, audio and event, on or off, as hosts do on setting up. */
    void activateBuses (bool state = true)
    {
        for (const auto type : { Vst::kAudio, Vst::kEvent })
            for (const auto direction : { Vst::kInput, Vst::kOutput })
                for (int32 bus = 0; bus < component->getBusCount (type, direction); ++bus)
                    activateBus (type, direction, bus, state);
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
        inBus.numChannels = inChannels;
        outBus.numChannels = outChannels;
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
        const Call call (*this, "process");
        processor->process (data);
    }

    /** The state as a host saves it: the component's chunk. */
    std::vector<char> saveState()
    {
        MemoryStream stream;
        const Call call (*this, "getState");
        component->getState (&stream);
        return stream.data;
    }

    tresult setState (const std::vector<char>& bytes)
    {
        MemoryStream stream (bytes);
        const Call call (*this, "setState");
        return component->setState (&stream);
    }

    tresult setComponentState (const std::vector<char>& bytes)
    {
        MemoryStream stream (bytes);
        const Call call (*this, "setComponentState");
        return controller->setComponentState (&stream);
    }

    /** A restore as hosts do it: the chunk into the component, then into the controller. */
    void restoreState (const std::vector<char>& bytes)
    {
        setState (bytes);
        setComponentState (bytes);
    }

    /** A value set through the controller: a control the host moves, or its program change. */
    tresult setParamNormalized (Vst::ParamID id, double value)
    {
        const Call call (*this, id == programId ? "setParamNormalized of the program change" : "setParamNormalized");
        return controller->setParamNormalized (id, value);
    }

    /** The program the user picks from the host's list, set through the controller. */
    tresult pickProgram (int program) { return setParamNormalized (programId, programValue (program)); }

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

    /** Waits until no callback has begun for `quietMilliseconds` and none is waiting or recording,
        for at most `mostMilliseconds`: what the plug-in posted to its message loop has reached the
        handler by then. */
    void settle (int quietMilliseconds = 400, int mostMilliseconds = 5000)
    {
        int seen = handler.callbacksBegun(), quiet = 0;
        for (int waited = 0; waited < mostMilliseconds && (quiet < quietMilliseconds || handler.callbacksUnderway() > 0); waited += 10)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const int now = handler.callbacksBegun();
            quiet = now == seen ? quiet + 10 : 0;
            seen = now;
        }
    }

    HostLock lock;  // before the handler, which may be left holding a pointer to it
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
    /** One of the host's calls into the plug-in, under the host lock once the host holds one. */
    class Call
    {
    public:
        Call (Host& host, const char* name) : held (host.locking ? &host.lock : nullptr)
        {
            if (held != nullptr)
                held->hold (name);
        }
        ~Call()
        {
            if (held != nullptr)
                held->release();
        }
        Call (const Call&) = delete;
        Call& operator= (const Call&) = delete;

    private:
        HostLock* held;
    };

    void* module = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    int32 blockSize = 512, inChannels = 2, outChannels = 2;
    std::vector<float> left, right, outLeft, outRight;
    bool ready = false, active = false, processing = false, locking = false;
};

#undef KORVEL_RAW_VST3_UNCOUNTED
} // namespace rawvst3

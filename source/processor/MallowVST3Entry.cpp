// The VST3 bundle's entry point. The framework's wrapper is compiled here, with its factory
// function renamed, so that the factory the host sees can add what the wrapper lacks:
//  - a third class, the plug-in compatibility class, after the wrapper's effect and
//    controller classes;
//  - an effect component whose setState reads the host's stream once, refuses a malformed
//    state envelope, and hands the wrapper's unchecked reader only the bytes it checked;
//  - bounds checks on class indices, and a factory that ends with its last reference or
//    with the module's last exit, whichever comes first (the wrapper's module exit, and its
//    ExitDll on Windows, are renamed too, so that ours can end the factory first).

#define GetPluginFactory juceGetPluginFactory
#define ModuleExit juceModuleExit
#define ExitDll juceExitDll
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef ExitDll
#undef ModuleExit
#undef GetPluginFactory

#if JucePlugin_Build_VST3

#include "PluginCompatibility.h"
#include "StateEnvelope.h"

#include <limits>
#include <mutex>

namespace Steinberg
{
DEF_CLASS_IID(IPluginCompatibility)
}

namespace
{
using namespace Steinberg;

// Class ID AB CD EF 01 C0 DE F0 0D, then the manufacturer and plug-in codes.
const FUID compatibilityClassId(0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
constexpr const char* compatibilityClassCategory = "Plugin Compatibility Class";

// Answers the host's question which older classes this plug-in replaces: none.
class MallowPluginCompatibility : public IPluginCompatibility
{
public:
    virtual ~MallowPluginCompatibility() = default;

    JUCE_DECLARE_VST3_COM_REF_METHODS

    tresult PLUGIN_API queryInterface(const TUID targetIID, void** obj) override
    {
        const auto result = juce::testForMultiple(*this, targetIID, juce::UniqueBase<IPluginCompatibility>{},
                                                  juce::UniqueBase<FUnknown>{});
        if (result.isOk())
            return result.extract(obj);

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        static constexpr char emptyList[] = "[]";
        int32 written = 0;
        const auto status = stream->write(const_cast<char*>(emptyList), 2, &written);
        if (status != kResultOk)
            return status;

        return written == 2 ? kResultOk : kResultFalse;
    }

private:
    std::atomic<int> refCount{1};
};

// A saved state read whole into memory, served to the wrapper as a stream of exactly those
// bytes: whatever the host's stream does, the wrapper parses the bytes that were checked.
class StateBytesStream : public IBStream, public ISizeableStream
{
public:
    explicit StateBytesStream(juce::MemoryBlock stateBytes) : bytes(std::move(stateBytes)) {}
    virtual ~StateBytesStream() = default;

    JUCE_DECLARE_VST3_COM_REF_METHODS

    tresult PLUGIN_API queryInterface(const TUID targetIID, void** obj) override
    {
        const auto result = juce::testForMultiple(*this, targetIID, juce::UniqueBase<IBStream>{},
                                                  juce::UniqueBase<ISizeableStream>{},
                                                  juce::SharedBase<FUnknown, IBStream>{});
        if (result.isOk())
            return result.extract(obj);

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        const auto size = static_cast<int64>(bytes.getSize());
        const auto count = static_cast<int32>(juce::jlimit<int64>(0, numBytes, size - position));
        if (count > 0)
            std::memcpy(buffer, static_cast<const char*>(bytes.getData()) + position,
                        static_cast<size_t>(count));

        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }

    tresult PLUGIN_API write(void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        int64 base = 0;
        if (mode == kIBSeekCur)
            base = position;
        else if (mode == kIBSeekEnd)
            base = static_cast<int64>(bytes.getSize());
        else if (mode != kIBSeekSet)
            return kInvalidArgument;

        if (pos < -base || pos > std::numeric_limits<int64>::max() - base)
            return kInvalidArgument;

        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = static_cast<int64>(bytes.getSize());
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize(int64) override { return kResultFalse; }

private:
    std::atomic<int> refCount{1};
    const juce::MemoryBlock bytes;
    int64 position = 0;
};

// Reads a host's state stream from its start, in as many reads as the stream needs, into
// `bytes`. False when the state cannot be trusted to be whole: the stream will not rewind,
// answers a read with nonsense, breaks off before the size it declared, or holds more than
// any state of ours could.
bool readWholeState(IBStream& stream, juce::MemoryBlock& bytes)
{
    // Our states are a few hundred bytes; this bounds what a broken or endless stream costs.
    constexpr int64 largestState = 16 * 1024 * 1024;
    // The block the wrapper itself reads streams of unknown size in, so every host that
    // loads its plug-ins serves reads of this length.
    constexpr int32 readBlock = 4096;

    if (stream.seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;

    // A declared size says where to stop, not that the bytes are there: some hosts declare
    // more than they hold, some report junk, and FL Studio's sizes are not to be trusted at
    // all (the wrapper ignores them there too).
    int64 declaredSize = -1;
    FUnknownPtr<ISizeableStream> sizeable(&stream);
    if (sizeable == nullptr || juce::getHostType().isFruityLoops() ||
        sizeable->getStreamSize(declaredSize) != kResultOk || declaredSize <= 0 ||
        declaredSize > largestState)
        declaredSize = -1;

    const int64 limit = declaredSize > 0 ? declaredSize : largestState + 1;
    juce::MemoryOutputStream all(static_cast<size_t>(declaredSize > 0 ? declaredSize : readBlock));
    char block[readBlock];

    for (auto have = int64{0}; have < limit; have = static_cast<int64>(all.getDataSize()))
    {
        const auto wanted = static_cast<int32>(juce::jmin<int64>(readBlock, limit - have));
        int32 got = 0;
        const auto status = stream.read(block, wanted, &got);
        if (got < 0 || got > wanted)
            return false;

        if (got == 0)
        {
            // The end of the data, unless the stream reports a failure short of the size it
            // declared: then it broke off.
            if (status != kResultOk && declaredSize > 0)
                return false;
            break;
        }

        // The bytes of a read that reports failure are kept: some hosts flag a short last read.
        all.write(block, static_cast<size_t>(got));
    }

    if (static_cast<int64>(all.getDataSize()) > largestState)
        return false;

    bytes.replaceAll(all.getData(), all.getDataSize());
    return true;
}

// The wrapper's effect component, whose state reader gets only bytes that passed a check of
// the envelope's lengths: a malformed envelope is refused and changes nothing.
class GuardedVST3Component : public juce::JuceVST3Component
{
public:
    using juce::JuceVST3Component::JuceVST3Component;

    tresult PLUGIN_API setState(IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        juce::MemoryBlock bytes;
        if (!readWholeState(*state, bytes) || bytes.isEmpty())
            return kResultFalse;

        if (!mallow::StateEnvelope::isWellFormed(static_cast<const std::uint8_t*>(bytes.getData()),
                                                 bytes.getSize()))
            return kResultFalse;

        const juce::VSTComSmartPtr<StateBytesStream> checked(new StateBytesStream(std::move(bytes)), false);
        return juce::JuceVST3Component::setState(checked.get());
    }
};

FUnknown* createGuardedComponent(Vst::IHostApplication* host)
{
    return static_cast<Vst::IAudioProcessor*>(new GuardedVST3Component(host));
}

FUnknown* createCompatibilityObject()
{
    return static_cast<IPluginCompatibility*>(new MallowPluginCompatibility());
}

// The factory the bundle exports: the wrapper's two classes followed by ours. There is at
// most one at a time. It ends when its last reference is released, or at the module's last
// exit if the host still holds some then, and takes with it the wrapper's factory and the
// host context both hold; the next request makes a new one.
class MallowPluginFactory : public IPluginFactory3
{
public:
    // A reference to the current factory, made if there is none.
    static IPluginFactory3* acquire()
    {
        const std::lock_guard<std::mutex> lock(currentLock);

        // One whose count already reached zero is on its way out: make a new one.
        if (current != nullptr && current->addRefUnlessEnded())
            return current;

        auto* juceFactory = dynamic_cast<IPluginFactory3*>(juceGetPluginFactory());
        if (juceFactory == nullptr)
            return nullptr;

        current = new MallowPluginFactory(juceFactory);
        return current;
    }

    // At the module's last exit: whatever references the host still holds end here.
    static void endAtModuleExit()
    {
        MallowPluginFactory* leftOver = nullptr;
        {
            const std::lock_guard<std::mutex> lock(currentLock);
            std::swap(leftOver, current);
        }
        delete leftOver;
    }

    virtual ~MallowPluginFactory()
    {
        {
            const std::lock_guard<std::mutex> lock(currentLock);
            if (current == this)
                current = nullptr;
        }

        host = nullptr;
        juceFactory->release();
    }

    uint32 PLUGIN_API addRef() override { return (uint32)++refCount; }

    // The count stops at zero: a release with no reference left to give back changes nothing.
    uint32 PLUGIN_API release() override
    {
        auto count = refCount.load();
        do
        {
            if (count <= 0)
                return 0;
        } while (!refCount.compare_exchange_weak(count, count - 1));

        if (count == 1)
            delete this;

        return (uint32)(count - 1);
    }

    tresult PLUGIN_API queryInterface(const TUID targetIID, void** obj) override
    {
        const auto result = juce::testForMultiple(
            *this, targetIID, juce::UniqueBase<IPluginFactory3>{}, juce::UniqueBase<IPluginFactory2>{},
            juce::UniqueBase<IPluginFactory>{}, juce::UniqueBase<FUnknown>{});
        if (result.isOk())
            return result.extract(obj);

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        return juceFactory->getFactoryInfo(info);
    }

    int32 PLUGIN_API countClasses() override { return juceClassCount() + 1; }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return classInfo(index, info, &IPluginFactory::getClassInfo, compatibilityInfo);
    }

    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return classInfo(index, info, &IPluginFactory2::getClassInfo2, compatibilityInfo);
    }

    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return classInfo(index, info, &IPluginFactory3::getClassInfoUnicode, compatibilityInfoW);
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString sourceIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || sourceIid == nullptr)
            return kInvalidArgument;

        if (juce::doUIDsMatch(cid, juce::JuceVST3Component::iid.toTUID()))
            return createOwn(createGuardedComponent, sourceIid, obj);

        if (juce::doUIDsMatch(cid, compatibilityClassId.toTUID()))
            return createOwn([](Vst::IHostApplication*) { return createCompatibilityObject(); }, sourceIid,
                             obj);

        return juceFactory->createInstance(cid, sourceIid, obj);
    }

    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        host.loadFrom(context);
        return juceFactory->setHostContext(context);
    }

private:
    // Takes over the caller's reference to the wrapper's factory.
    explicit MallowPluginFactory(IPluginFactory3* juceFactoryToWrap) : juceFactory(juceFactoryToWrap)
    {
        compatibilityInfoW.fromAscii(compatibilityInfo);
    }

    bool addRefUnlessEnded()
    {
        auto count = refCount.load();
        do
        {
            if (count <= 0)
                return false;
        } while (!refCount.compare_exchange_weak(count, count + 1));
        return true;
    }

    int32 juceClassCount() { return juceFactory->countClasses(); }

    template <typename Info, typename Getter, typename OwnInfo>
    tresult classInfo(int32 index, Info* info, Getter getter, const OwnInfo& ownInfo)
    {
        if (info == nullptr || index < 0 || index > juceClassCount())
            return kInvalidArgument;

        if (index < juceClassCount())
            return (juceFactory->*getter)(index, info);

        // The short records are prefixes of the long one, as in the SDK's own factories.
        std::memcpy(static_cast<void*>(info), &ownInfo, sizeof(Info));
        return kResultOk;
    }

    template <typename Create> tresult createOwn(Create create, FIDString sourceIid, void** obj)
    {
        // As the wrapper does: keep the framework and, on Linux, its message thread alive
        // while the object is made.
        juce::ScopedJuceInitialiser_GUI libraryInitialiser;
#if JUCE_LINUX || JUCE_BSD
        juce::SharedResourcePointer<juce::MessageThread> messageThread;
#endif

        TUID requestedIid;
        std::memcpy(requestedIid, sourceIid, sizeof(TUID));

        if (auto* instance = create(host.get()))
        {
            const FReleaser releaser(instance);
            if (instance->queryInterface(requestedIid, obj) == kResultOk)
                return kResultOk;
        }

        return kNoInterface;
    }

    static inline std::mutex currentLock;
    static inline MallowPluginFactory* current = nullptr;

    IPluginFactory3* const juceFactory;
    juce::VSTComSmartPtr<Vst::IHostApplication> host;
    std::atomic<int> refCount{1};

    const PClassInfo2 compatibilityInfo{compatibilityClassId.toTUID(),
                                        PClassInfo::kManyInstances,
                                        compatibilityClassCategory,
                                        JucePlugin_Name,
                                        0,
                                        "",
                                        JucePlugin_Manufacturer,
                                        JucePlugin_VersionString,
                                        kVstVersionString};
    PClassInfoW compatibilityInfoW;
};

} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return MallowPluginFactory::acquire();
}

#if JUCE_LINUX || JUCE_BSD
extern "C" SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    // The wrapper counts entries; only the exit that balances the first one ends the module.
    if (juce::moduleEntryCounter == 1)
        MallowPluginFactory::endAtModuleExit();

    return juce::juceModuleExit();
}
#elif JUCE_WINDOWS
// A Windows host calls ExitDll once, before it unloads the module.
extern "C" __declspec(dllexport) bool ExitDll()
{
    MallowPluginFactory::endAtModuleExit();
    return juce::juceExitDll();
}
#endif

#endif

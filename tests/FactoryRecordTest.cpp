// The bundle's class factory read byte for byte, as a host's scanner reads it: the factory
// record, the three class records in their ASCII and UTF-16 forms, and the compatibility
// class's answer; then the factory's lifetime, which ends with its last reference or the
// module's exit. The binary is opened by hand (dlopen, ModuleEntry, GetPluginFactory on
// Linux; LoadLibrary, InitDll, GetPluginFactory on Windows).

#include "host/BundlePaths.h"
#include "host/ClassIdBytes.h"
#include "host/MemoryStream.h"
#include "host/PluginModule.h"

#include "MallowIdentity.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace Steinberg
{
// The interface a host asks the compatibility class for: FUnknown's three methods, then
// this one. The SDK release in the framework does not declare it, so the test does, under
// the SDK's own name: the bundle's object has this class as a base, and a cast to a class
// of another name is a cast to a type the object is not. Like every SDK interface it is
// released, never deleted through, so it has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;
};
#pragma GCC diagnostic pop
} // namespace Steinberg

namespace
{
using namespace Steinberg;
using mallow::test::MemoryStream;
using mallow::test::PluginModule;

using ClassId = std::array<std::uint8_t, 16>;

using mallow::test::inMemoryOrder;
constexpr ClassId effectClassId =
    inMemoryOrder({'V', 'S', 'T', 'M', 'l', 'l', 'w', 'm', 'a', 'l', 'l', 'o', 'w', 0, 0, 0});
constexpr ClassId controllerClassId =
    inMemoryOrder({'V', 'S', 'E', 'M', 'l', 'l', 'w', 'm', 'a', 'l', 'l', 'o', 'w', 0, 0, 0});
constexpr ClassId compatibilityClassId = inMemoryOrder(
    {0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'V', 'n', 't', 'p', 'M', 'l', 'l', 'w'});

const TUID compatibilityDocumentIid = INLINE_UID(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

FIDString asFid(const ClassId& id)
{
    return reinterpret_cast<FIDString>(id.data());
}

struct ExpectedClass
{
    const char* role;
    ClassId id;
    const char* category;
    const char* subCategories;
};

const ExpectedClass expectedClasses[] = {
    {"effect", effectClassId, "Audio Module Class", "Fx"},
    {"controller", controllerClassId, "Component Controller Class", "Fx"},
    {"compatibility", compatibilityClassId, "Plugin Compatibility Class", ""},
};

// The text, its terminator and nothing but zeros after it, to the end of the field.
template <typename Char, std::size_t size>
testing::AssertionResult holdsPaddedText(const Char (&field)[size], const char* expected)
{
    const auto length = std::strlen(expected);
    if (length >= size)
        return testing::AssertionFailure() << "\"" << expected << "\" does not fit " << size << " characters";

    for (std::size_t i = 0; i < length; ++i)
        if (field[i] != Char(static_cast<unsigned char>(expected[i])))
            return testing::AssertionFailure()
                   << "character " << i << " is " << int(field[i]) << ", expected '" << expected[i]
                   << "' of \"" << expected << "\"";

    for (std::size_t i = length; i < size; ++i)
        if (field[i] != 0)
            return testing::AssertionFailure() << "character " << i << " after \"" << expected << "\" is "
                                               << int(field[i]) << ", not zero";

    return testing::AssertionSuccess();
}

testing::AssertionResult holdsClassId(const TUID actual, const ClassId& expected)
{
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::uint8_t(actual[i]) != expected[i])
            return testing::AssertionFailure()
                   << "byte " << i << " is 0x" << std::hex << int(std::uint8_t(actual[i])) << ", expected 0x"
                   << int(expected[i]);
    return testing::AssertionSuccess();
}

template <typename Interface> Interface* queryFrom(FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface(iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(result);
}

class FactoryRecord : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<PluginModule>(mallow::test::vst3BinaryPath());
        if (!module->isOpen())
            return;

        entered = module->enter();
        factory = module->factory();
        factory2 = queryFrom<IPluginFactory2>(factory, IPluginFactory2::iid);
        factory3 = queryFrom<IPluginFactory3>(factory, IPluginFactory3::iid);
    }

    static void TearDownTestSuite()
    {
        for (FUnknown* reference : {static_cast<FUnknown*>(factory3), static_cast<FUnknown*>(factory2),
                                    static_cast<FUnknown*>(factory)})
            if (reference != nullptr)
                reference->release();

        factory = nullptr;
        factory2 = nullptr;
        factory3 = nullptr;

        if (entered)
        {
            EXPECT_TRUE(module->leave()) << "ModuleExit";
        }
        module.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(module->isOpen()) << module->loadError();
        ASSERT_TRUE(module->hasEntryPoints());
        ASSERT_TRUE(entered) << "ModuleEntry";
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(factory2, nullptr);
        ASSERT_NE(factory3, nullptr);
    }

    static inline std::unique_ptr<PluginModule> module;
    static inline bool entered = false;
    static inline IPluginFactory* factory = nullptr;
    static inline IPluginFactory2* factory2 = nullptr;
    static inline IPluginFactory3* factory3 = nullptr;
};

TEST_F(FactoryRecord, NamesTheVendorAndOffersUnicodeRecords)
{
    PFactoryInfo info;
    std::memset(static_cast<void*>(&info), 0x5A, sizeof(info)); // what the factory leaves unwritten shows
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);

    EXPECT_TRUE(holdsPaddedText(info.vendor, mallow::identity::companyName));
    EXPECT_TRUE(holdsPaddedText(info.url, mallow::identity::companyWebsite));
    EXPECT_TRUE(holdsPaddedText(info.email, mallow::identity::companyEmail));
    EXPECT_EQ(info.flags, 16); // kUnicode: the class records also come in UTF-16

    EXPECT_NE(factory->getFactoryInfo(nullptr), kResultOk);
}

TEST_F(FactoryRecord, OffersThreeClasses)
{
    EXPECT_EQ(factory->countClasses(), 3);
}

// Every field of a full class record, in either its 8-bit or its UTF-16 form.
template <typename Record, typename Expected>
void expectFullRecord(const Record& info, const Expected& expected)
{
    EXPECT_TRUE(holdsClassId(info.cid, expected.id));
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    EXPECT_TRUE(holdsPaddedText(info.category, expected.category));
    EXPECT_TRUE(holdsPaddedText(info.name, mallow::identity::productName));
    EXPECT_EQ(info.classFlags, 0u);
    EXPECT_TRUE(holdsPaddedText(info.subCategories, expected.subCategories));
    EXPECT_TRUE(holdsPaddedText(info.vendor, mallow::identity::companyName));
    EXPECT_TRUE(holdsPaddedText(info.version, mallow::identity::versionString));
    EXPECT_TRUE(holdsPaddedText(info.sdkVersion, mallow::identity::vst3SdkVersion));
}

TEST_F(FactoryRecord, ClassRecordsInAsciiForm)
{
    for (int index = 0; index < 3; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE(expected.role);

        PClassInfo2 info;
        std::memset(static_cast<void*>(&info), 0x5A, sizeof(info));
        ASSERT_EQ(factory2->getClassInfo2(index, &info), kResultOk);
        expectFullRecord(info, expected);

        // The first version of the record is the front of this one.
        PClassInfo first;
        std::memset(static_cast<void*>(&first), 0x5A, sizeof(first));
        ASSERT_EQ(factory->getClassInfo(index, &first), kResultOk);
        EXPECT_TRUE(holdsClassId(first.cid, expected.id));
        EXPECT_EQ(first.cardinality, 0x7FFFFFFF);
        EXPECT_TRUE(holdsPaddedText(first.category, expected.category));
        EXPECT_TRUE(holdsPaddedText(first.name, mallow::identity::productName));
    }
}

TEST_F(FactoryRecord, ClassRecordsInUtf16Form)
{
    for (int index = 0; index < 3; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE(expected.role);

        PClassInfoW info;
        std::memset(static_cast<void*>(&info), 0x5A, sizeof(info));
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &info), kResultOk);
        expectFullRecord(info, expected);
    }
}

TEST_F(FactoryRecord, RefusesIndicesOutsideTheClassList)
{
    for (const int index : {3, 4, -1, 1000, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE(index);
        PClassInfo info;
        PClassInfo2 info2;
        PClassInfoW infoW;
        EXPECT_NE(factory->getClassInfo(index, &info), kResultOk);
        EXPECT_NE(factory2->getClassInfo2(index, &info2), kResultOk);
        EXPECT_NE(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
    }

    for (const int index : {0, 2})
    {
        SCOPED_TRACE(index);
        EXPECT_NE(factory->getClassInfo(index, nullptr), kResultOk);
        EXPECT_NE(factory2->getClassInfo2(index, nullptr), kResultOk);
        EXPECT_NE(factory3->getClassInfoUnicode(index, nullptr), kResultOk);
    }
}

TEST_F(FactoryRecord, HandsEveryCallerTheSameFactory)
{
    auto* first = module->factory();
    auto* second = module->factory();
    EXPECT_EQ(first, factory);
    EXPECT_EQ(second, factory);

    second->release();
    first->release();

    // Dropping every reference but the suite's leaves a working factory.
    auto* again = module->factory();
    EXPECT_EQ(again, factory);
    EXPECT_EQ(again->countClasses(), 3);
    again->release();
}

TEST_F(FactoryRecord, CompatibilityClassListsNoReplacedPlugins)
{
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(asFid(compatibilityClassId),
                                      reinterpret_cast<FIDString>(compatibilityDocumentIid), &object),
              kResultOk);
    ASSERT_NE(object, nullptr);
    auto* document = static_cast<IPluginCompatibility*>(object);

    MemoryStream json;
    EXPECT_EQ(document->getCompatibilityJSON(&json), kResultOk);
    EXPECT_EQ(std::string(json.data().begin(), json.data().end()), "[]");
    EXPECT_EQ(json.outstandingReferences(), 0);

    EXPECT_NE(document->getCompatibilityJSON(nullptr), kResultOk);

    auto* unknown = queryFrom<FUnknown>(document, FUnknown::iid);
    EXPECT_NE(unknown, nullptr);
    if (unknown != nullptr)
        unknown->release();

    document->release();
}

TEST_F(FactoryRecord, CreatesNothingForUnknownClassesOrInterfaces)
{
    constexpr ClassId unknownClass{'N', 'o', 't', 'A', 'C', 'l', 'a', 's',
                                   's', 'O', 'f', 'O', 'u', 'r', 's', '!'};

    void* object = reinterpret_cast<void*>(1);
    EXPECT_NE(factory->createInstance(asFid(unknownClass), FUnknown::iid.toTUID(), &object), kResultOk);
    EXPECT_EQ(object, nullptr);

    // The compatibility class does not pretend to be a stream.
    object = reinterpret_cast<void*>(1);
    EXPECT_NE(factory->createInstance(asFid(compatibilityClassId), IBStream::iid.toTUID(), &object),
              kResultOk);
    EXPECT_EQ(object, nullptr);
}

//==============================================================================
// The factory's lifetime. Each test opens a private copy of the binary, so that no other
// test's hold on the bundle's factory (the framework's plug-in hosting keeps modules open
// for the whole process) keeps it alive.

// A host context that counts the references the plug-in holds on it. It belongs to the
// test, so reaching zero does not delete it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CountingHostContext final : public Vst::IHostApplication
{
public:
    uint32 PLUGIN_API addRef() override { return (uint32)++references; }
    uint32 PLUGIN_API release() override { return (uint32)--references; }

    tresult PLUGIN_API queryInterface(const TUID targetIid, void** obj) override
    {
        using FUnknownPrivate::iidEqual;
        if (iidEqual(targetIid, FUnknown::iid) || iidEqual(targetIid, Vst::IHostApplication::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char16 text[] = STR16("Test host");
        std::memcpy(name, text, sizeof(text));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

    // References the plug-in still holds.
    int held() const noexcept { return references - 1; }

private:
    std::atomic<int> references{1};
};
#pragma GCC diagnostic pop

// Hands the factory a host context, as a host does right after getting it.
testing::AssertionResult giveHostContext(IPluginFactory* factory, CountingHostContext& host)
{
    auto* factory3 = queryFrom<IPluginFactory3>(factory, IPluginFactory3::iid);
    if (factory3 == nullptr)
        return testing::AssertionFailure() << "no IPluginFactory3";

    const auto result = factory3->setHostContext(&host);
    factory3->release();
    if (result != kResultOk)
        return testing::AssertionFailure() << "setHostContext returned " << result;
    return testing::AssertionSuccess();
}

class PrivateModuleCopy
{
public:
    PrivateModuleCopy()
    {
        const auto folder = std::filesystem::path(testing::TempDir()) /
                            ("mallow-factory-" + std::to_string(getpid()) + "-" + std::to_string(++copies));
        std::filesystem::create_directories(folder);
        path = folder / std::filesystem::path(mallow::test::vst3BinaryPath()).filename();
        std::filesystem::copy_file(mallow::test::vst3BinaryPath(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        module = std::make_unique<PluginModule>(path.string());
    }

    ~PrivateModuleCopy()
    {
        module.reset();
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
    }

    PrivateModuleCopy(const PrivateModuleCopy&) = delete;
    PrivateModuleCopy& operator=(const PrivateModuleCopy&) = delete;

    PluginModule& operator*() const { return *module; }
    PluginModule* operator->() const { return module.get(); }

private:
    static inline int copies = 0;
    std::filesystem::path path;
    std::unique_ptr<PluginModule> module;
};

TEST(FactoryLifetime, EndsWithItsLastReferenceAndDropsTheHostContext)
{
    PrivateModuleCopy module;
    ASSERT_TRUE(module->isOpen()) << module->loadError();
    ASSERT_TRUE(module->enter());

    CountingHostContext host;
    auto* factory = module->factory();
    ASSERT_NE(factory, nullptr);

    // The caller's is the only reference: one more makes two, giving it back leaves one.
    EXPECT_EQ(factory->addRef(), 2u);
    EXPECT_EQ(factory->release(), 1u);

    ASSERT_TRUE(giveHostContext(factory, host));
    EXPECT_GT(host.held(), 0);

    // A second request while the first is held: the same factory, one more reference.
    auto* second = module->factory();
    EXPECT_EQ(second, factory);
    EXPECT_EQ(second->release(), 1u);

    // The last release ends it, and with it every reference to the host context.
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(host.held(), 0);

    // A request after the end makes a new, working factory with a count of its own.
    auto* next = module->factory();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->countClasses(), 3);
    EXPECT_EQ(next->addRef(), 2u);
    EXPECT_EQ(next->release(), 1u);
    EXPECT_EQ(next->release(), 0u);

    EXPECT_TRUE(module->leave());
}

#ifdef _WIN32
TEST(FactoryLifetime, ExitDllEndsAFactoryTheHostStillHolds)
{
    PrivateModuleCopy module;
    ASSERT_TRUE(module->isOpen()) << module->loadError();
    ASSERT_TRUE(module->enter());

    CountingHostContext host;
    auto* factory = module->factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(giveHostContext(factory, host));
    EXPECT_GT(host.held(), 0);

    // Windows hosts call ExitDll once, right before they unload the module. The factory,
    // never released, is gone after this; it is not touched again.
    EXPECT_TRUE(module->leave());
    EXPECT_EQ(host.held(), 0);
}
#else
TEST(FactoryLifetime, ModuleExitEndsAFactoryTheHostStillHolds)
{
    PrivateModuleCopy module;
    ASSERT_TRUE(module->isOpen()) << module->loadError();

    // Entered twice, as by two parts of a host: only the second exit ends the module.
    ASSERT_TRUE(module->enter());
    ASSERT_TRUE(module->enter());

    CountingHostContext host;
    auto* factory = module->factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(giveHostContext(factory, host));
    const auto heldWhileOpen = host.held();
    EXPECT_GT(heldWhileOpen, 0);

    EXPECT_TRUE(module->leave());
    EXPECT_EQ(host.held(), heldWhileOpen);
    EXPECT_EQ(factory->countClasses(), 3);

    // The factory, never released, is gone after this; it is not touched again.
    EXPECT_TRUE(module->leave());
    EXPECT_EQ(host.held(), 0);
}

#endif

} // namespace

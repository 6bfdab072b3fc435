/*
 * Loads a plug-in binary and resolves its entry, exit and factory symbols once, in the
 * constructor, then ties unloading to the object's lifetime. A caller checks isOpen() and
 * hasEntryPoints(), calls enter() before factory(), and may call leave() itself. If enter()
 * succeeded and leave() was not called, the destructor calls leave() before unloading the library.
 * Copies are deleted because each copy would close the same handle.
 */
#pragma once

// The VST3 bundle's binary opened the way a host opens it: on Linux dlopen, ModuleEntry with
// the library handle, then GetPluginFactory, and ModuleExit before dlclose; on Windows
// LoadLibrary, InitDll, GetPluginFactory, and ExitDll before FreeLibrary.

#include "pluginterfaces/base/ipluginbase.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mallow::test
{

class PluginModule
{
public:
#ifdef _WIN32
    using EntryFunction = bool (*)();
    static constexpr const char* entryName = "InitDll";
    static constexpr const char* exitName = "ExitDll";
#else
    using EntryFunction = bool (*)(void*);
    static constexpr const char* entryName = "ModuleEntry";
    static constexpr const char* exitName = "ModuleExit";
#endif
    using ExitFunction = bool (*)();
    using FactoryFunction = Steinberg::IPluginFactory* (*)();

    explicit PluginModule(const std::string& binaryPath)
    {
#ifdef _WIN32
        // On failure the message comes from GetLastError and every symbol stays null, so
        // hasEntryPoints() is false and enter() returns false.
        handle = LoadLibraryA(binaryPath.c_str());
        if (handle == nullptr)
        {
            error = "LoadLibrary failed with error " + std::to_string(GetLastError());
            return;
        }
#else
        // RTLD_NOW resolves every undefined symbol at load, so a binary with unresolved
        // dependencies fails here; RTLD_LOCAL keeps its symbols from satisfying later loads.
        handle = dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
#endif

        // A symbol the binary lacks stays null, which hasEntryPoints() reports and enter, leave
        // and factory check before calling.
        entry = symbol<EntryFunction>(entryName);
        exit = symbol<ExitFunction>(exitName);
        getFactory = symbol<FactoryFunction>("GetPluginFactory");
    }

    ~PluginModule()
    {
        if (entered)
            leave();

#ifdef _WIN32
        if (handle != nullptr)
            FreeLibrary(handle);
#else
        if (handle != nullptr)
            dlclose(handle);
#endif
    }

    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    bool isOpen() const noexcept
    {
        return handle != nullptr;
    }
    const std::string& loadError() const noexcept
    {
        return error;
    }

    template <typename Function> Function symbol(const char* name) const
    {
#ifdef _WIN32
        // GetProcAddress returns FARPROC; the detour through void* lets it become any function
        // pointer type.
        return handle != nullptr
                   ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
                   : nullptr;
#else
        return handle != nullptr ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
#endif
    }

    bool enter()
    {
#ifdef _WIN32
        entered = entry != nullptr && entry();
#else
        entered = entry != nullptr && entry(handle);
#endif
        return entered;
    }

    bool leave()
    {
        // Clearing the flag before calling exit keeps the destructor from calling exit a second
        // time, even when exit reports failure.
        entered = false;
        return exit != nullptr && exit();
    }

    // A new reference to the module's factory; the caller releases it.
    Steinberg::IPluginFactory* factory() const
    {
        return getFactory != nullptr ? getFactory() : nullptr;
    }

    bool hasEntryPoints() const noexcept
    {
        return entry != nullptr && exit != nullptr && getFactory != nullptr;
    }

private:
#ifdef _WIN32
    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    std::string error;
    EntryFunction entry = nullptr;
    ExitFunction exit = nullptr;
    FactoryFunction getFactory = nullptr;
    bool entered = false;
};

} // namespace mallow::test

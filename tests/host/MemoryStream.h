#pragma once

// An IBStream over bytes in memory, as a host hands a plug-in a saved state or collects one.
// By default it serves every read in full and reports its true size. It can also behave as
// the streams of some hosts do: leave out ISizeableStream (the reader must then read block
// by block), refuse large reads, deliver a few bytes per read, break off midway, or report a
// size larger than what it holds.

#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace mallow::test
{

// SDK interfaces are released, never deleted through, so they have no virtual destructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    enum class Sizing
    {
        sizeable,
        unsized
    };

    // How reads are served. The defaults serve as a well-behaved host does.
    struct Serving
    {
        Sizing sizing = Sizing::sizeable;
        // A read asking for more gets nothing and a failure.
        std::int32_t largestRead = std::numeric_limits<std::int32_t>::max();
        // A read delivers at most this many bytes, and reports success.
        std::int32_t mostPerRead = std::numeric_limits<std::int32_t>::max();
        // Once this many bytes have been delivered, every read fails and delivers nothing.
        std::size_t failAfter = std::numeric_limits<std::size_t>::max();
        // Added to the true size in what getStreamSize reports.
        std::int64_t sizeOverstatement = 0;
    };

    explicit MemoryStream(std::vector<std::uint8_t> initialBytes = {}, Sizing sizing = Sizing::sizeable)
        : MemoryStream(std::move(initialBytes), Serving{sizing})
    {
    }

    MemoryStream(std::vector<std::uint8_t> initialBytes, Serving servingToOffer)
        : bytes(std::move(initialBytes)), serving(servingToOffer)
    {
    }

    // The stream belongs to the test that made it, never to the references the plug-in
    // takes and drops, so reaching zero does not delete it.
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32)++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32)--references; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;

        if (iidEqual(iid, Steinberg::FUnknown::iid) || iidEqual(iid, Steinberg::IBStream::iid))
            return hand(static_cast<Steinberg::IBStream*>(this), obj);

        if (serving.sizing == Sizing::sizeable && iidEqual(iid, Steinberg::ISizeableStream::iid))
            return hand(static_cast<Steinberg::ISizeableStream*>(this), obj);

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return Steinberg::kInvalidArgument;

        if (numBytes > serving.largestRead || delivered >= serving.failAfter)
            return Steinberg::kResultFalse;

        const auto available = position < bytes.size() ? bytes.size() - position : 0;
        const auto count = std::min({available, (std::size_t)numBytes, (std::size_t)serving.mostPerRead,
                                     serving.failAfter - delivered});
        if (count > 0)
            std::memcpy(buffer, bytes.data() + position, count);

        position += count;
        delivered += count;
        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32)count;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return Steinberg::kInvalidArgument;

        if (position + (std::size_t)numBytes > bytes.size())
            bytes.resize(position + (std::size_t)numBytes);

        if (numBytes > 0)
            std::memcpy(bytes.data() + position, buffer, (std::size_t)numBytes);

        position += (std::size_t)numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode,
                                       Steinberg::int64* result) override
    {
        Steinberg::int64 base = 0;
        if (mode == kIBSeekCur)
            base = (Steinberg::int64)position;
        else if (mode == kIBSeekEnd)
            base = (Steinberg::int64)bytes.size();
        else if (mode != kIBSeekSet)
            return Steinberg::kInvalidArgument;

        const auto target = base + pos;
        if (target < 0)
            return Steinberg::kInvalidArgument;

        position = (std::size_t)target;
        if (result != nullptr)
            *result = target;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;

        *pos = (Steinberg::int64)position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize(Steinberg::int64& size) override
    {
        size = (Steinberg::int64)bytes.size() + serving.sizeOverstatement;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize(Steinberg::int64 size) override
    {
        if (size < 0)
            return Steinberg::kInvalidArgument;

        bytes.resize((std::size_t)size);
        return Steinberg::kResultOk;
    }

    const std::vector<std::uint8_t>& data() const noexcept { return bytes; }

    // References still held by whoever the stream was handed to.
    int outstandingReferences() const noexcept { return references - 1; }

    // Bytes handed out by read so far, however often the stream was rewound.
    std::size_t bytesDelivered() const noexcept { return delivered; }

private:
    template <typename Interface> Steinberg::tresult hand(Interface* face, void** obj)
    {
        addRef();
        *obj = face;
        return Steinberg::kResultOk;
    }

    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t delivered = 0;
    Serving serving;
    std::atomic<int> references{1};
};
#pragma GCC diagnostic pop

} // namespace mallow::test

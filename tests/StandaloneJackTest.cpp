// The Standalone program on a JACK server of the test's own: the dummy backend (no sound card)
// under a server name no other server has. Its audio settings choose JACK, as a user chooses it
// in the program's audio settings. The program joins the graph as a client with two inputs and
// two outputs, and a stereo signal that a client of the test sends through it comes back
// shaped as the literal reference shapes it.

#include "LiteralEngine.h"
#include "MallowIdentity.h"
#include "host/ChildProcess.h"
#include "host/XDisplay.h"

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using mallow::test::ChildProcess;
using mallow::test::FreshHome;
using mallow::test::waitUntil;

constexpr int sampleRate = 48000;
constexpr int period = 512;

// Sends the child's standard output and error to a file, for a person to read after a failure.
std::function<void()> outputTo(const juce::File& file)
{
    return [path = file.getFullPathName().toStdString()]
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
    };
}

// A JACK server with the dummy backend at 48 kHz in periods of 512 frames, two capture and two
// playback ports, without real-time scheduling (which a test machine may not allow), and patient
// with clients that a busy machine holds up.
class JackServer
{
public:
    explicit JackServer(const juce::File& home)
        : name("mallow-test-" + std::to_string(getpid())),
          process("jackd", home,
                  {"--no-realtime", "--timeout", "5000", "--name", name, "-d", "dummy", "--rate",
                   std::to_string(sampleRate), "--period", std::to_string(period), "--wait",
                   std::to_string(1000000 * period / sampleRate), "--capture", "2", "--playback", "2"},
                  outputTo(home.getChildFile("jackd.log")))
    {
    }

    const std::string name;
    ChildProcess process;
};

// The signal the test sends: a stretch of silence, then a different mixture of sines on each
// channel, loud enough to drive the bands into their curves, starting off zero.
constexpr int leadingSilence = 4 * period;
constexpr int signalLength = 48 * period;
constexpr int sentLength = leadingSilence + signalLength;
// Room behind the signal for the way through the graph and back.
constexpr int recordedLength = sentLength + 16 * period;

float sentSample(int channel, int frame)
{
    if (frame < leadingSilence)
        return 0.0f;
    const double t = double(frame - leadingSilence) / sampleRate;
    constexpr double twoPi = 6.283185307179586;
    if (channel == 0)
        return float(0.6 * std::sin(twoPi * 220.0 * t + 0.3) + 0.25 * std::sin(twoPi * 3100.0 * t));
    return float(0.8 * std::sin(twoPi * 97.0 * t + 1.0) + 0.1 * std::sin(twoPi * 7000.0 * t + 0.5));
}

// The test's own client: two outputs that play the signal once armed, two inputs recorded from
// the same cycle on. The process callback only copies between buffers made beforehand.
class ProbeClient
{
public:
    explicit ProbeClient(const std::string& serverName)
    {
        for (int c = 0; c < 2; ++c)
        {
            sent[c].resize(sentLength);
            for (int n = 0; n < sentLength; ++n)
                sent[c][(size_t)n] = sentSample(c, n);
            received[c].assign(recordedLength, 0.0f);
        }

        jack_status_t status{};
        client = jack_client_open("mallow-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                                  serverName.c_str());
        if (client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            const auto n = std::to_string(c + 1);
            outputs[c] = jack_port_register(client, ("send_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
            inputs[c] = jack_port_register(client, ("return_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
        }
        jack_set_process_callback(client, &ProbeClient::process, this);
        if (jack_activate(client) != 0)
        {
            jack_client_close(client);
            client = nullptr;
        }
    }

    ~ProbeClient()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    bool isOpen() const noexcept { return client != nullptr; }
    jack_client_t* handle() const noexcept { return client; }
    std::string outputName(int c) const { return jack_port_name(outputs[c]); }
    std::string inputName(int c) const { return jack_port_name(inputs[c]); }

    void arm() { armed.store(true); }
    bool finished() const { return done.load(); }

    std::vector<float> sent[2];
    std::vector<float> received[2];

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& probe = *static_cast<ProbeClient*>(self);
        const bool running = probe.armed.load() && !probe.done.load();
        for (int c = 0; c < 2; ++c)
        {
            auto* out = static_cast<float*>(jack_port_get_buffer(probe.outputs[c], frames));
            const auto* in = static_cast<const float*>(jack_port_get_buffer(probe.inputs[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
            {
                const int n = probe.position + int(i);
                out[i] = running && n < sentLength ? probe.sent[c][(size_t)n] : 0.0f;
                if (running && n < recordedLength)
                    probe.received[c][(size_t)n] = in[i];
            }
        }
        if (running)
        {
            probe.position += int(frames);
            if (probe.position >= recordedLength)
                probe.done.store(true);
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* outputs[2] = {};
    jack_port_t* inputs[2] = {};
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    int position = 0; // the process thread's alone
};

// The names of a client's ports of one direction, in JACK's order.
std::vector<std::string> portsOf(jack_client_t* client, const std::string& clientName, unsigned long flags)
{
    std::vector<std::string> names;
    if (const char** ports =
            jack_get_ports(client, ("^" + clientName + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (const char** port = ports; *port != nullptr; ++port)
            names.emplace_back(*port);
        jack_free(ports);
    }
    return names;
}

bool isConnected(jack_client_t* client, const std::string& port, const std::string& other)
{
    const auto* handle = jack_port_by_name(client, port.c_str());
    return handle != nullptr && jack_port_connected_to(handle, other.c_str()) != 0;
}

// The Standalone's settings file as a user's choice of JACK in the audio settings leaves it
// (JUCE's XML properties), with the input not muted: the program mutes it by default, against
// feedback from a microphone to the speakers.
void chooseJack(const juce::File& home)
{
    const auto file =
        home.getChildFile(".config").getChildFile(juce::String(mallow::identity::productName) + ".settings");
    file.getParentDirectory().createDirectory();
    file.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
)");
}

TEST(StandaloneOnJack, JoinsTheGraphWithTwoInputsAndTwoOutputsAndShapesWhatPassesThrough)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the program needs an X display (xvfb-run)";
    mallow::test::prepareXlibForHosting();
    mallow::test::XDisplay x11;
    ASSERT_TRUE(x11.isOpen());
    ASSERT_FALSE(x11.hasWindowNamed(mallow::identity::productName))
        << "a window from elsewhere would hide the result";

    FreshHome home;
    ASSERT_TRUE(home.folder.isDirectory());
    JackServer server(home.folder);
    ASSERT_TRUE(server.process.started());

    std::unique_ptr<ProbeClient> probe;
    waitUntil(
        [&]
        {
            probe = std::make_unique<ProbeClient>(server.name);
            return probe->isOpen() || !server.process.isRunning();
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(probe->isOpen()) << "no JACK server came up; see " << home.folder.getFullPathName()
                                 << "/jackd.log";
    jack_client_t* const jack = probe->handle();

    chooseJack(home.folder);
    ChildProcess program(MALLOW_STANDALONE_EXE, home.folder, {},
                         [&]
                         {
                             setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
                             setenv("JACK_NO_START_SERVER", "1", 1);
                         });
    ASSERT_TRUE(program.started());

    // The client is there once its ports are; the device is open once they are connected to the
    // backend's; the program plays through the plug-in once its window is up.
    const std::string client = mallow::identity::productName;
    const bool joined = waitUntil(
        [&]
        {
            return !program.isRunning() || (isConnected(jack, client + ":out_2", "system:playback_2") &&
                                            x11.findMappedWindow(mallow::identity::productName).has_value());
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(program.isRunning()) << "the program ended";
    ASSERT_TRUE(joined) << "the program did not join the JACK graph within 20 s";

    const auto inputs = portsOf(jack, client, JackPortIsInput);
    const auto outputs = portsOf(jack, client, JackPortIsOutput);
    ASSERT_EQ(inputs, (std::vector<std::string>{client + ":in_1", client + ":in_2"}));
    ASSERT_EQ(outputs, (std::vector<std::string>{client + ":out_1", client + ":out_2"}));

    // The probe feeds the program beside the backend's capture ports, which the dummy backend
    // keeps silent, and hears it.
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_EQ(jack_connect(jack, probe->outputName(c).c_str(), inputs[(size_t)c].c_str()), 0);
        ASSERT_EQ(jack_connect(jack, outputs[(size_t)c].c_str(), probe->inputName(c).c_str()), 0);
    }

    probe->arm();
    ASSERT_TRUE(waitUntil([&] { return probe->finished(); }, std::chrono::seconds(20)))
        << "the probe's signal did not get through within 20 s";

    // What the plug-in makes of the signal with its defaults at 48 kHz, block by block.
    mallow::test::LiteralEngine reference;
    std::vector<float> expected[2] = {probe->sent[0], probe->sent[1]};
    for (int start = 0; start < sentLength; start += period)
    {
        float* channels[2] = {expected[0].data() + start, expected[1].data() + start};
        reference.processBlock(mallow::test::LiteralEngine::defaults, sampleRate, channels, 2, period);
    }

    // The way through the graph and back takes whole periods: the number of them that lines up
    // what came back with the reference. (Silence in gives a tiny constant out, so the first
    // sound that returns would not mark it.)
    const auto mismatchesAt = [&](int c, int offset)
    {
        int mismatches = 0;
        for (int n = 0; n < sentLength; ++n)
            if (std::abs(probe->received[c][size_t(n + offset)] - expected[c][(size_t)n]) > 1e-6f)
                ++mismatches;
        return mismatches;
    };
    int delay = 0;
    for (int candidate = period; candidate + sentLength <= recordedLength; candidate += period)
        if (mismatchesAt(0, candidate) < mismatchesAt(0, delay))
            delay = candidate;

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        EXPECT_EQ(mismatchesAt(c, delay), 0) << "through " << delay / period << " periods";
        for (int n = 0, shown = 0; n < sentLength && shown < 5; ++n)
        {
            const float got = probe->received[c][size_t(n + delay)];
            const float want = expected[c][(size_t)n];
            if (std::abs(got - want) > 1e-6f)
            {
                ADD_FAILURE() << "frame " << n << ": " << got << " came back, the reference gives " << want
                              << " (sent " << probe->sent[c][(size_t)n] << ")";
                ++shown;
            }
        }
    }

    EXPECT_TRUE(program.stop()) << "needed SIGKILL";
}

} // namespace

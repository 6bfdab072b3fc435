// Throughput of the audio callback at 48 kHz in 512-sample blocks, stereo and mono, against
// the literal per-sample transcription of the effect (the tests' reference), both timed in the
// same run. The processor is prepared as a host prepares it. Before anything is timed, both
// engines run the same signal and must agree within 1e-6 on every sample; otherwise the
// program stops with an error and times nothing.
//
// MALLOW_ENGINE=baseline in the environment forces the engine's baseline build.
#include "Engine.h"
#include "LiteralEngine.h"
#include "MallowAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void fillMusic(juce::AudioBuffer<float>& buffer, int offset)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (float)(offset + i) / (float)sampleRate;
            buffer.setSample(c, i,
                             0.5f * std::sin(2.0f * 3.14159265f * 110.0f * t + (float)c) +
                                 0.2f * std::sin(2.0f * 3.14159265f * 1760.0f * t));
        }
}

void prepareAsAHost(MallowAudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout({{set}, {set}});
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

void runReference(mallow::test::LiteralEngine& engine, juce::AudioBuffer<float>& buffer)
{
    engine.processBlock(mallow::test::LiteralEngine::defaults, sampleRate, buffer.getArrayOfWritePointers(),
                        buffer.getNumChannels(), buffer.getNumSamples());
}

void setCounters(benchmark::State& state)
{
    const auto frames = (double)state.iterations() * blockSize;
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

void BM_Reference(benchmark::State& state)
{
    const int channels = (int)state.range(0);
    mallow::test::LiteralEngine engine;
    juce::AudioBuffer<float> source(channels, blockSize), buffer(channels, blockSize);
    fillMusic(source, 0);

    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        runReference(engine, buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    setCounters(state);
}

void BM_ProcessBlock(benchmark::State& state)
{
    const int channels = (int)state.range(0);
    MallowAudioProcessor processor;
    prepareAsAHost(processor, channels);
    juce::AudioBuffer<float> source(channels, blockSize), buffer(channels, blockSize);
    fillMusic(source, 0);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    setCounters(state);
}

BENCHMARK(BM_Reference)->Arg(2)->Arg(1)->ArgName("channels");
BENCHMARK(BM_ProcessBlock)->Arg(2)->Arg(1)->ArgName("channels");

// Both engines on the timed signal for two seconds of audio: the largest difference of any
// output sample, or a negative number if the processor was not set up as asked.
double largestDifference(int channels)
{
    MallowAudioProcessor processor;
    prepareAsAHost(processor, channels);
    if (processor.getTotalNumInputChannels() != channels || processor.getSampleRate() != sampleRate)
        return -1.0;

    mallow::test::LiteralEngine reference;
    juce::MidiBuffer midi;
    double largest = 0.0;
    for (int block = 0; block < 2 * (int)sampleRate / blockSize; ++block)
    {
        juce::AudioBuffer<float> viaProcessor(channels, blockSize), viaReference(channels, blockSize);
        fillMusic(viaProcessor, block * blockSize);
        viaReference.makeCopyOf(viaProcessor, true);
        processor.processBlock(viaProcessor, midi);
        runReference(reference, viaReference);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const double d =
                    std::abs((double)viaProcessor.getSample(c, i) - viaReference.getSample(c, i));
                largest = std::isnan(d) ? 1e9 : std::max(largest, d);
            }
    }
    return largest;
}

// Keeps each benchmark's CPU time per iteration, in the run's own time unit, for the summary
// lines: the median when the run has repetitions, else the single run's time.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                medians.count(run.run_name.str()) == 0)
                timePerIteration[run.run_name.str()] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                medians.insert(run.run_name.str());
                timePerIteration[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> timePerIteration;

private:
    std::set<std::string> medians;
};
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the editor benchmark needs the message manager

    // Unless told otherwise, nine repetitions in random order and their medians: on a shared
    // machine single runs vary by a fifth, and whatever slows one benchmark down then falls on
    // the others too.
    std::vector<char*> arguments(argv, argv + argc);
    const bool repetitionsGiven =
        std::any_of(arguments.begin(), arguments.end(),
                    [](const char* a) { return std::strstr(a, "--benchmark_repetitions") != nullptr; });
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (!repetitionsGiven)
        arguments.insert(arguments.begin() + 1, {repetitions, interleaving, aggregatesOnly});
    int count = (int)arguments.size();
    benchmark::Initialize(&count, arguments.data());

    namespace engine = mallow::saturation::engine;
    std::printf("engine build: %s\n", engine::nameOf(engine::activePath()));
    for (int channels : {2, 1})
    {
        const double difference = largestDifference(channels);
        const bool agree = difference >= 0.0 && difference <= 1e-6;
        std::printf("agreement with the reference, %s: largest difference %.3g (%s)\n",
                    channels == 2 ? "stereo" : "mono", difference, agree ? "within 1e-6" : "FAILED");
        if (!agree)
        {
            std::fprintf(stderr, "processBlock does not agree with the reference: nothing timed\n");
            return 1;
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* layout : {"2", "1"})
    {
        const auto literal = reporter.timePerIteration.find(std::string("BM_Reference/channels:") + layout);
        const auto ours = reporter.timePerIteration.find(std::string("BM_ProcessBlock/channels:") + layout);
        if (literal != reporter.timePerIteration.end() && ours != reporter.timePerIteration.end() &&
            ours->second > 0)
            std::printf("\n%s processBlock against the literal reference: %.2fx faster (CPU time)",
                        layout[0] == '2' ? "stereo" : "mono", literal->second / ours->second);
    }
    std::printf("\n");

    for (const char* refreshCase : {"idle", "levels"})
    {
        const auto refresh =
            reporter.timePerIteration.find(std::string("BM_EditorRefreshTick/") + refreshCase);
        if (refresh != reporter.timePerIteration.end())
            std::printf("editor refresh, %s: %.2f us per tick, %.2f %% of the 30 ms period\n",
                        std::strcmp(refreshCase, "idle") == 0 ? "idle" : "every level moving",
                        refresh->second, refresh->second / 30000.0 * 100.0);
    }

    benchmark::Shutdown();
    return 0;
}

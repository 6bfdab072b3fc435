#pragma once

// The effect's processing callback written out step by step as the design states it, one
// sample and one window at a time: nothing hoisted, fused, vectorised or shared with the
// plug-in's own engine. Tests hold the plug-in against it; the benchmark times it as the
// baseline. Plain C++, so that it can be used next to any build of the framework.

namespace mallow::test
{

class LiteralEngine
{
public:
    static constexpr int numParameters = 7;
    static constexpr int maxChannels = 2;
    static constexpr int numLevelKinds = 5;
    static constexpr int windowLength = 60;

    // The parameters' defaults, which also fill the working copy before the first block.
    static constexpr float defaults[numParameters] = {0.6f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};

    struct Crossover
    {
        double lowCoeff = 0.0;
        double lowStage[4] = {};
        double midCoeff = 0.0;
        double midStage[4] = {};
        double delay[3] = {};
    };

    struct Window
    {
        float ring[windowLength] = {};
        int writeIndex = 0;
        float sum = 0.0f;
        float rms = 0.0f;
        int length = windowLength;
    };

    Crossover crossover[maxChannels];
    Window levelWindows[numLevelKinds][maxChannels];
    int outputClipped = 0;
    int lastNumChannels = 1;
    float paramValues[numParameters] = {0.6f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};

    // One block in place. `parameters` are the host's raw values (what getValue answers);
    // `sampleRate` is what getSampleRate answers.
    void processBlock(const float (&parameters)[numParameters], double sampleRate, float* const* channels,
                      int numChannels, int numSamples);

    static float constrainLowFreq(float candidate, float effectiveMidFreq);
    static float constrainMidFreq(float candidate, float effectiveLowFreq);

private:
    void processChannel(int c, double sampleRate, float* samples, int numSamples);
    static void updateWindow(Window& window, float q);
};

} // namespace mallow::test

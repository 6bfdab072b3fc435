// The embedded artwork and fonts: every resource the editor asks for is compiled in and
// decodes to the size its layout assumes, and the named-image loader picks the variant that
// matches the display scale.

#include "NamedImage.h"

#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ImageResource
{
    const char* identifier;
    int width;
    int height;
    bool hasAlpha;
};

// Pixel sizes from the artwork's own dimensions; only the clip mark is stored without alpha.
const ImageResource imageCatalogue[] = {
    {"bg_png", 385, 254, true},        {"bg2x_png", 1540, 1014, true},
    {"vuband_png", 7, 365, true},      {"vuband2x_png", 14, 730, true},
    {"lo_png", 31, 13, true},          {"lo2x_png", 60, 24, true},
    {"mid_png", 27, 14, true},         {"mid2x_png", 52, 26, true},
    {"hi_png", 35, 17, true},          {"hi2x_png", 70, 33, true},
    {"handtagspil_png", 15, 13, true}, {"handtagspil2x_png", 30, 26, true},
    {"windowzoom_png", 32, 32, true},  {"windowzoomidle_png", 32, 32, true},
    {"meterstrip_png", 133, 18, true}, {"peak_png", 7, 18, false},
};

class Resources : public ::testing::Test
{
protected:
    void TearDown() override { setDisplayScaleProvider({}); }

    juce::ScopedJuceInitialiser_GUI gui;
};

// The letters of a band label read as one word only when the clear columns between them are
// alike: a label whose gaps differ by a column reads as two words ("MI D").
TEST_F(Resources, BandLabelLettersAreEvenlySpacedAtBothResolutions)
{
    struct Label
    {
        const char* identifier;
        int letters;
    };
    const Label labels[] = {{"lo_png", 2},    {"lo2x_png", 2}, {"mid_png", 3},
                            {"mid2x_png", 3}, {"hi_png", 2},   {"hi2x_png", 2}};

    for (const auto& label : labels)
    {
        SCOPED_TRACE(label.identifier);
        int size = -1;
        const char* data = BinaryData::getNamedResource(label.identifier, size);
        ASSERT_NE(data, nullptr);
        const auto image = juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
        ASSERT_TRUE(image.isValid());

        // A column is ink once a quarter of one of its pixels is covered.
        std::vector<bool> ink;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            bool inked = false;
            for (int y = 0; y < image.getHeight(); ++y)
                inked = inked || image.getPixelAt(x, y).getAlpha() >= 64;
            ink.push_back(inked);
        }

        std::vector<int> gaps;
        int runs = 0;
        int clear = 0;
        for (bool inked : ink)
        {
            if (inked && (runs == 0 || clear > 0))
            {
                if (runs > 0)
                    gaps.push_back(clear);
                ++runs;
            }
            clear = inked ? 0 : clear + 1;
        }

        EXPECT_EQ(runs, label.letters);
        for (int gap : gaps)
        {
            EXPECT_GE(gap, 1);
            EXPECT_EQ(gap, gaps.front());
        }
    }
}

TEST_F(Resources, EveryImageIsEmbeddedAndDecodesToItsSizeAndAlphaKind)
{
    for (const auto& resource : imageCatalogue)
    {
        SCOPED_TRACE(resource.identifier);
        int size = -1;
        const char* data = BinaryData::getNamedResource(resource.identifier, size);
        ASSERT_NE(data, nullptr);
        ASSERT_GT(size, 4);

        const auto image = juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), resource.width);
        EXPECT_EQ(image.getHeight(), resource.height);
        EXPECT_EQ(image.hasAlphaChannel(), resource.hasAlpha);
    }
}

TEST_F(Resources, BothFontsLoadAsTheTypefacesTheyHold)
{
    struct FontResource
    {
        const char* identifier;
        const char* fullName; // family and style, as the font file names itself
    };
    const FontResource fonts[] = {{"CanterBold_otf", "Canter Bold"}, {"InterRegular_ttf", "Inter Regular"}};

    const auto fallback = juce::Font::getDefaultTypefaceForFont(
        juce::Font(juce::Font::getDefaultSansSerifFontName(), 20.0f, 0));
    ASSERT_NE(fallback, nullptr);
    // A line of text drawn with a typeface, as the editor draws its labels.
    const auto drawn = [](const juce::Typeface::Ptr& typeface)
    {
        juce::Image image(juce::Image::RGB, 320, 60, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(typeface).withHeight(40.0f));
        g.drawText("Mallow 1.2.3", image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    };
    const auto differingPixels = [](const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return count;
    };
    const auto withFallback = drawn(fallback);

    for (const auto& font : fonts)
    {
        SCOPED_TRACE(font.identifier);
        int size = 0;
        const char* data = BinaryData::getNamedResource(font.identifier, size);
        ASSERT_NE(data, nullptr);

        const auto typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
        ASSERT_NE(typeface, nullptr);
        // Linux reports the family as the name and the style apart; Windows reports the full
        // name with no style. Either way the two together name the embedded font.
        EXPECT_EQ((typeface->getName() + " " + typeface->getStyle()).trim(), font.fullName);
        // A font the system could not take would be drawn with a substitute that only carries
        // the requested name: the embedded outlines must draw unlike the default typeface's.
        EXPECT_GT(differingPixels(drawn(typeface), withFallback), 500);
    }
}

TEST_F(Resources, UnknownIdentifiersGiveNoDataAndSizeZero)
{
    for (const char* identifier : {"", "bg", "bg.png", "nothing_png", "BG_PNG", "peak_png_png"})
    {
        SCOPED_TRACE(identifier);
        int size = 123;
        EXPECT_EQ(BinaryData::getNamedResource(identifier, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST_F(Resources, NamedImageFollowsTheDisplayScale)
{
    struct Case
    {
        double scale;
        int expectedWidth;
        int expectedHeight;
    };
    // Exactly 1 keeps the normal art; anything above it, fractional scales included, takes 2x.
    const Case cases[] = {
        {0.75, 385, 254}, {1.0, 385, 254}, {1.25, 1540, 1014}, {1.5, 1540, 1014}, {2.0, 1540, 1014}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        setDisplayScaleProvider([scale = c.scale] { return scale; });
        const auto image = loadNamedImage("bg");
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.expectedWidth);
        EXPECT_EQ(image.getHeight(), c.expectedHeight);
    }
}

TEST_F(Resources, NamedImageIsInvalidForNamesOutsideTheCatalogue)
{
    // A full identifier is no base name: "lo_png" looks up "lo_png_png" or "lo_png2x_png".
    for (const double scale : {1.0, 2.0})
    {
        setDisplayScaleProvider([scale] { return scale; });
        for (const char* name : {"nothing", "lo_png", "BG", ""})
        {
            SCOPED_TRACE(std::string(name) + " at scale " + std::to_string(scale));
            EXPECT_FALSE(loadNamedImage(name).isValid());
        }
    }
}

TEST_F(Resources, SecondFetchIsServedFromTheCache)
{
    setDisplayScaleProvider([] { return 1.0; });
    const auto first = loadNamedImage("handtagspil");
    const auto second = loadNamedImage("handtagspil");
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getPixelData(), second.getPixelData());

    // The other variant is a different resource and so a different image.
    setDisplayScaleProvider([] { return 2.0; });
    const auto doubled = loadNamedImage("handtagspil");
    ASSERT_TRUE(doubled.isValid());
    EXPECT_NE(doubled.getPixelData(), first.getPixelData());
    EXPECT_EQ(doubled.getWidth(), 30);
}
} // namespace

// The product's identity as hosts, users and stored projects know it. Every other test reads
// these values from the generated identity header; this is the one place they are spelled
// out, so that a slip in the identity block fails here instead of passing everywhere else.
#include "MallowIdentity.h"

#include <gtest/gtest.h>

#include <string>

TEST(Identity, TheBuildCarriesTheProductsOwnNamesAndVersion)
{
    struct Field
    {
        const char* what;
        std::string actual;
        const char* expected;
    };
    using namespace mallow::identity;
    const Field fields[] = {
        {"plug-in name", productName, "Mallow"},
        {"vendor", companyName, "Vantorp"},
        {"version", versionString, "1.2.3"},
        {"SDK version", vst3SdkVersion, "VST 3.7.8"},
        {"sub-category", vst3Category, "Fx"},
        {"LV2 URI", lv2Uri, "https://vantorp.audio/plugins/mallow"},
        {"web address", companyWebsite, "https://vantorp.audio"},
        {"support e-mail", companyEmail, "support@vantorp.audio"},
        {"manufacturer code", manufacturerCode, "Vntp"},
        {"plug-in code", pluginCode, "Mllw"},
        {"VST3 bundle", vst3BundleName, "Mallow.vst3"},
        {"LV2 bundle", lv2BundleName, "Mallow.lv2"},
        {"settings file", settingsFileName, "Mallow.settings"},
    };
    for (const auto& field : fields)
        EXPECT_EQ(field.actual, field.expected) << field.what;

    // One byte per component of the version, as the VST2-compatible bank header stores it.
    EXPECT_EQ(versionCode, 0x00010203);
}

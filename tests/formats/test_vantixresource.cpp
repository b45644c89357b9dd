// Loading a reader from a module resource. On Windows the test program carries a small
// Autodesk picture as the raw-data resources "LXPICTURE" and 101, and "LXNOPICTURE", which is
// no picture (tests/formats/resources.rc); elsewhere there are no module resources.
#include <gtest/gtest.h>

#include <string>

#include "base/exceptions.h"
#include "formats/autodeskgraphic.h"
#include "tests/common/testutil.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lx {
namespace {

#ifdef _WIN32

// Pixel for pixel the picture as read from its file.
void ExpectThePicture(TAutodeskGraphic& actual) {
    // The reference is the same picture read from its data file; requiring a width above 1 keeps
    // an empty reference from matching an empty result.
    TAutodeskGraphic expected;
    expected.LoadFromFile(test::DataPath("autodesk/gradient.cel"));
    ASSERT_GT(expected.GetWidth(), 1);
    ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
    ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
    ASSERT_EQ(actual.GetPixelFormat(), expected.GetPixelFormat());
    // ASSERT_EQ stops at the first differing pixel, and the streamed coordinates identify it.
    for (int y = 0; y < expected.GetHeight(); ++y)
        for (int x = 0; x < expected.GetWidth(); ++x)
            ASSERT_EQ(actual.GetPixel(x, y), expected.GetPixel(x, y)) << "pixel " << x << ", " << y;
}

TEST(VantixResource, LoadsANamedAndANumberedResource) {
    // Each resource is loaded with a null module and with the running executable's handle, and
    // both must give the picture, so the test expects a null module to mean the program itself.
    for (void* module : {static_cast<void*>(nullptr), static_cast<void*>(GetModuleHandleW(nullptr))}) {
        TAutodeskGraphic byName;
        byName.LoadFromResourceName(module, "LXPICTURE");
        ExpectThePicture(byName);
        TAutodeskGraphic byNumber;
        byNumber.LoadFromResourceID(module, 101);
        ExpectThePicture(byNumber);
    }
}

// A resource looked up by name is reported with the name in quotes.
TEST(VantixResource, MissingResourcesAreNamed) {
    TAutodeskGraphic image;
    try {
        image.LoadFromResourceName(nullptr, "NOSUCHPICTURE");
        FAIL() << "a missing resource loaded";
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource \"NOSUCHPICTURE\" not found");
    }
    // Numbered resources are reported by their decimal value, the negative one included. None may
    // load, not even the one whose low 16 bits are 101.
    for (int id : {999, -1, 0x10000 + 101}) {
        try {
            image.LoadFromResourceID(nullptr, id);
            FAIL() << "resource " << id << " loaded";
        } catch (const EResNotFound& e) {
            EXPECT_EQ(std::string(e.what()), "Resource " + std::to_string(id) + " not found");
        }
    }
}

// The reader's own error for "LXNOPICTURE" must not leave the object unusable, so the next load
// into the same object has to succeed.
TEST(VantixResource, AFailedLoadRaisesTheReadersErrorAndTheNextOneWorks) {
    TAutodeskGraphic image;
    EXPECT_THROW(image.LoadFromResourceName(nullptr, "LXNOPICTURE"), EInvalidGraphic);
    image.LoadFromResourceName(nullptr, "LXPICTURE");
    ExpectThePicture(image);
}

#else

// Both kinds of lookup still raise EResNotFound, with the platform reason added to the message,
// and the image stays empty.
TEST(VantixResource, NoModuleResourcesOnThisPlatform) {
    TAutodeskGraphic image;
    try {
        image.LoadFromResourceName(nullptr, "LXPICTURE");
        FAIL() << "a resource loaded";
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource \"LXPICTURE\" not found: module resources are not available on this platform");
    }
    try {
        image.LoadFromResourceID(nullptr, 101);
        FAIL() << "a resource loaded";
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource 101 not found: module resources are not available on this platform");
    }
    EXPECT_EQ(image.GetWidth(), 0) << "nothing was loaded";
}

#endif

}  // namespace
}  // namespace lx

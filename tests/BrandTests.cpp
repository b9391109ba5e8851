/*
 * Checks the logo embedded in the plug-in at three levels: looking it up by name, its raw PNG
 * bytes, and the pixels they decode to, both directly and through QuarnEditor::loadLogo. The
 * constants at the top are the shared expectation, so a new logo means changing them together with
 * the literal offsets, corner points and box sizes inside the tests. The last test builds its own
 * small images to cover trimming cases that the real logo cannot show.
 */
#include "PluginEditor.h"
#include "QuarnBrand.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Figures of the committed resources/Logo.png: a 400 x 240 canvas whose visible artwork
// fills 246 x 112 pixels from (77, 64).
constexpr int logoBytes = 9211;
constexpr int canvasWidth = 400;
constexpr int canvasHeight = 240;
// The far edges are exclusive: columns 77 to 322 and rows 64 to 175, which leaves equal margins of
// 77 left and right and 64 above and below.
const juce::Rectangle<int> artwork{77, 64, 246, 112};

struct LookupCase
{
    const char* name;
    bool found;
    const char* what;
};
} // namespace

TEST(Brand, getNamedResourceFindsTheLogoByItsNameHashOnly)
{
    const LookupCase cases[] = {
        {"Logo_png", true, "the resource name"},
        // 'p' + 1 and 'n' - 31 leave the rolling hash unchanged: only the hash is compared.
        {"Logo_qOg", true, "another name with the same hash"},
        {"Logo.png", false, "the original file name"},
        {"logo_png", false, "the name in small letters"},
        {"LOGO_PNG", false, "the name in capitals"},
        {"", false, "an empty name"},
        {nullptr, false, "no name"},
    };
    for (const auto& c : cases)
    {
        // Starts at a value no case expects, so a lookup that leaves the size unwritten fails,
        // even for a missing name, where 0 is required.
        int size = -1;
        const char* data = QuarnBrand::getNamedResource(c.name, size);
        // Compares addresses, not contents: a hit must return the embedded array itself.
        EXPECT_EQ(data, c.found ? QuarnBrand::Logo_png : nullptr) << c.what;
        EXPECT_EQ(size, c.found ? logoBytes : 0) << c.what;
    }
}

TEST(Brand, originalFilenameIsFoundByExactName)
{
    ASSERT_NE(QuarnBrand::getNamedResourceOriginalFilename("Logo_png"), nullptr);
    EXPECT_STREQ(QuarnBrand::getNamedResourceOriginalFilename("Logo_png"), "Logo.png");
    // The key is the resource name, so the file name, although it is the value returned above,
    // finds nothing.
    EXPECT_EQ(QuarnBrand::getNamedResourceOriginalFilename("Logo.png"), nullptr);
    EXPECT_EQ(QuarnBrand::getNamedResourceOriginalFilename("LOGO_PNG"), nullptr);
    EXPECT_EQ(QuarnBrand::namedResourceListSize, 1);
    EXPECT_STREQ(QuarnBrand::namedResourceList[0], "Logo_png");
    EXPECT_STREQ(QuarnBrand::originalFilenames[0], "Logo.png");
}

TEST(Brand, embeddedBytesAreOneWholePngFile)
{
    // Stops the test on a mismatch, because the last check below counts back from logoBytes and
    // would otherwise read at the wrong place.
    ASSERT_EQ(QuarnBrand::Logo_pngSize, logoBytes);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(std::memcmp(QuarnBrand::Logo_png, signature, sizeof(signature)), 0);
    // Empty IEND chunk: zero length, type, and its fixed CRC as the very last bytes.
    const unsigned char iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    // The chunk takes 4 + 4 + 4 = 12 bytes, so the comparison starts at byte 9211 - 12 = 9199.
    EXPECT_EQ(std::memcmp(QuarnBrand::Logo_png + logoBytes - sizeof(iend), iend, sizeof(iend)), 0);
}

TEST(Brand, logoIsDarkArtworkOnATransparentMarginWiderThanTall)
{
    const auto decoded = juce::ImageCache::getFromMemory(QuarnBrand::Logo_png, logoBytes);
    ASSERT_TRUE(decoded.isValid());
    EXPECT_TRUE(decoded.hasAlphaChannel());
    EXPECT_EQ(decoded.getWidth(), canvasWidth);
    EXPECT_EQ(decoded.getHeight(), canvasHeight);

    int opaque = 0;
    for (int y = 0; y < canvasHeight; ++y)
        for (int x = 0; x < canvasWidth; ++x)
        {
            const auto c = decoded.getPixelAt(x, y);
            if (!artwork.contains(x, y))
            {
                // Ends the test at the first bad pixel; the margin has 96000 - 27552 = 68448 of
                // them, each of which could otherwise report a failure.
                ASSERT_EQ(c.getAlpha(), 0) << "margin pixel " << x << ", " << y;
            }
            // Only full alpha is held to the exact colour: JUCE stores ARGB pixels premultiplied,
            // so the colour of a half-transparent edge pixel can come back rounded.
            if (c.getAlpha() == 255)
            {
                ++opaque;
                ASSERT_EQ(c.getARGB(), 0xff1d1d1bu) << "opaque pixel " << x << ", " << y;
            }
        }
    // 246 x 112 / 5 is 5510 in whole numbers, so at least 5511 opaque pixels are needed.
    EXPECT_GT(opaque, artwork.getWidth() * artwork.getHeight() / 5) << "artwork too faint";
    // Sharp in the editor's 125 x 56 box: exactly twice its height, so scaling averages 2 x 2.
    EXPECT_EQ(artwork.getHeight(), 2 * 56);
    // Halving the artwork to fit the height gives 123 x 56, within the box's 125 columns.
    EXPECT_LE(artwork.getWidth(), 2 * 125);
    EXPECT_GT(artwork.getWidth(), 2 * artwork.getHeight());
}

TEST(Brand, loadLogoTrimsTheTransparentMargin)
{
    const auto logo = QuarnEditor::loadLogo(QuarnBrand::Logo_png, logoBytes);
    ASSERT_TRUE(logo.isValid());
    EXPECT_EQ(logo.getWidth(), artwork.getWidth());
    EXPECT_EQ(logo.getHeight(), artwork.getHeight());

    // The trimmed image shares the decoded pixels: its corner is the artwork's corner.
    const auto decoded = juce::ImageCache::getFromMemory(QuarnBrand::Logo_png, logoBytes);
    // The first and last pixels, the middle and one off-centre point; (245, 111) maps to (322,
    // 175), the artwork's last pixel on the canvas.
    for (const auto& p : {juce::Point<int>{0, 0}, juce::Point<int>{245, 111},
                          juce::Point<int>{123, 56}, juce::Point<int>{10, 100}})
        EXPECT_EQ(logo.getPixelAt(p.x, p.y), decoded.getPixelAt(p.x + 77, p.y + 64));
    // Each edge of the trimmed image holds a visible pixel.
    auto rowVisible = [&](int y)
    {
        for (int x = 0; x < logo.getWidth(); ++x)
            if (logo.getPixelAt(x, y).getAlpha() != 0)
                return true;
        return false;
    };
    auto columnVisible = [&](int x)
    {
        for (int y = 0; y < logo.getHeight(); ++y)
            if (logo.getPixelAt(x, y).getAlpha() != 0)
                return true;
        return false;
    };
    // The size checks above would still pass if the artwork rectangle itself included a blank
    // border; these four would not.
    EXPECT_TRUE(rowVisible(0));
    EXPECT_TRUE(rowVisible(logo.getHeight() - 1));
    EXPECT_TRUE(columnVisible(0));
    EXPECT_TRUE(columnVisible(logo.getWidth() - 1));
}

namespace
{
juce::MemoryBlock pngOf(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST(Brand, loadLogoKeepsAnAllTransparentImageWholeAndRejectsUndecodableBytes)
{
    // Static: the image cache keys decoded images by the address of their bytes.
    static const juce::MemoryBlock clear = pngOf(juce::Image(juce::Image::ARGB, 30, 20, true));
    // With no visible pixel there is nothing to trim to, so the full 30 x 20 image is expected
    // back instead of an empty one.
    const auto whole = QuarnEditor::loadLogo(clear.getData(), static_cast<int>(clear.getSize()));
    ASSERT_TRUE(whole.isValid());
    EXPECT_EQ(whole.getBounds(), juce::Rectangle<int>(0, 0, 30, 20));

    static const juce::MemoryBlock dot = []
    {
        juce::Image image(juce::Image::ARGB, 30, 20, true);
        image.setPixelAt(7, 11, juce::Colour(0x01000000)); // faintest visible pixel
        return pngOf(image);
    }();
    const auto trimmed = QuarnEditor::loadLogo(dot.getData(), static_cast<int>(dot.getSize()));
    // An alpha of 1 out of 255 must count as visible. Image bounds start at (0, 0), so this proves
    // the trimmed size, not which pixel was kept.
    EXPECT_EQ(trimmed.getBounds(), juce::Rectangle<int>(0, 0, 1, 1));

    static const char garbage[] = "not an image at all";
    EXPECT_FALSE(QuarnEditor::loadLogo(garbage, sizeof(garbage)).isValid());
}

// The built-in artwork: a skin that cannot be loaded (no Language folder, an entry with files
// missing or damaged) gets the generator's own images, drawn at run time, both sizes; they are
// the pixels of the generated files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/c_load_image.h"

namespace tesl {
namespace {

const std::string kLanguageDir = TESL_LANGUAGE_DIR;

TEST(BuiltInArtwork, NoSkinAtAllGetsEveryImageAtBothSizes) {
    CLoadImage catalogue;  // no image base folder: nothing was loaded
    EXPECT_EQ(artwork::FillFromBuiltInArtwork(catalogue, 0), static_cast<int>(kSkinImageCount));
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto id = static_cast<SkinImage>(i);
        SCOPED_TRACE(i);
        const SkinImageSize size = DrawingSize(id);
        EXPECT_EQ(catalogue.Get(id).size(), QSize(size.width, size.height));
        EXPECT_EQ(catalogue.Ptr(id)->doubled.size(), QSize(size.width * 2, size.height * 2));
    }
    // A complete catalogue is left as it is.
    EXPECT_EQ(artwork::FillFromBuiltInArtwork(catalogue, 0), 0);
}

// What is drawn at run time is what the build wrote into the Language entries.
TEST(BuiltInArtwork, TheSamePixelsAsTheGeneratedFilesInBothLanguages) {
    struct Case {
        const char* entry;
        std::int32_t language;
    } cases[] = {{"English", 0}, {"Vietnamese", 1}, {"Vietnamese", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        CLoadImage files;
        files.imageBaseFolder = kLanguageDir + "/" + c.entry;
        files.LoadAll();
        CLoadImage drawn;
        artwork::FillFromBuiltInArtwork(drawn, c.language);
        for (std::size_t i = 0; i < kSkinImageCount; ++i) {
            const auto id = static_cast<SkinImage>(i);
            EXPECT_EQ(drawn.Get(id), files.Get(id)) << i;
            QImage fileDoubled = files.Ptr(id)->doubled;
            QImage drawnDoubled = drawn.Ptr(id)->doubled;
            fileDoubled.setDevicePixelRatio(1);
            drawnDoubled.setDevicePixelRatio(1);
            EXPECT_EQ(drawnDoubled, fileDoubled) << i;
        }
    }
}

// An entry with a file removed and one damaged: those two come from the artwork, the rest
// from the files.
TEST(BuiltInArtwork, ABrokenEntryGetsOnlyWhatItLacks) {
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("tesl-broken-skin-" + std::to_string(getpid()));
    std::filesystem::remove_all(copy);
    std::filesystem::copy(kLanguageDir + "/English", copy,
                          std::filesystem::copy_options::recursive);
    const std::string base = copy.string();
    std::filesystem::remove(base + std::string(kSkinImagePaths[Index(SkinImage::InfoIco)]));
    std::filesystem::resize_file(
        base + std::string(kSkinImagePaths[Index(SkinImage::BatteryMonitorBg)]), 10);
    CLoadImage catalogue;
    catalogue.imageBaseFolder = base;
    catalogue.LoadAll();
    EXPECT_EQ(catalogue.LoadedCount(), static_cast<int>(kSkinImageCount) - 2);
    EXPECT_EQ(artwork::FillFromBuiltInArtwork(catalogue, 0), 2);
    EXPECT_FALSE(catalogue.Get(SkinImage::InfoIco).isNull());
    EXPECT_FALSE(catalogue.Ptr(SkinImage::BatteryMonitorBg)->doubled.isNull());
    std::filesystem::remove_all(copy);
}

}  // namespace
}  // namespace tesl

// The skin the build generates: both Language entries, in the order the start-up lists them,
// each with all 33 files present, decodable and at the size the pages draw them, each with its
// doubled picture.
#include <gtest/gtest.h>

#include <QImageReader>
#include <filesystem>

#include "manager/desktop/startup_steps.h"
#include "manager/skin/c_load_image.h"

namespace tesl {
namespace {

const std::string kLanguageDir = TESL_LANGUAGE_DIR;

TEST(GeneratedSkin, EnglishIsTheFirstEntryAndVietnameseTheSecond) {
    EXPECT_EQ(ListLanguageEntries(kLanguageDir),
              (std::vector<std::string>{"English", "Vietnamese"}));
}

class GeneratedEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(GeneratedEntry, EveryFileIsPresentDecodableAndAtItsDrawingSize) {
    const std::string base = kLanguageDir + "/" + GetParam();
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto id = static_cast<SkinImage>(i);
        const std::string path = base + std::string(kSkinImagePaths[i]);
        SCOPED_TRACE(path);
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        QImageReader reader(QString::fromStdString(path));
        EXPECT_EQ(reader.format(), "png");
        const QImage image = CLoadImage::DecodeSkinFile(path);
        ASSERT_FALSE(image.isNull());
        const SkinImageSize size = DrawingSize(id);
        EXPECT_EQ(image.width(), size.width);
        EXPECT_EQ(image.height(), size.height);
        // Its doubled picture for high-density panels, beside it at twice the size.
        const QImage doubled =
            CLoadImage::DecodeSkinFile(path.substr(0, path.size() - 4) + "@2x.png");
        ASSERT_FALSE(doubled.isNull());
        EXPECT_EQ(doubled.width(), size.width * 2);
        EXPECT_EQ(doubled.height(), size.height * 2);
    }
}

TEST_P(GeneratedEntry, TheCatalogueLoadsAllOfThem) {
    CLoadImage catalogue;
    catalogue.imageBaseFolder = kLanguageDir + "/" + GetParam();
    catalogue.LoadAll();
    EXPECT_EQ(catalogue.LoadedCount(), static_cast<int>(kSkinImageCount));
    // The backgrounds are opaque pages; the small images keep transparent corners.
    EXPECT_EQ(qAlpha(catalogue.Get(SkinImage::BatteryMonitorBg).pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(catalogue.Get(SkinImage::InfoIco).pixel(0, 0)), 0);
}

TEST(GeneratedSkin, TheEntriesDifferOnlyWhereTheyCarryWords) {
    CLoadImage english;
    english.imageBaseFolder = kLanguageDir + "/English";
    english.LoadAll();
    CLoadImage vietnamese;
    vietnamese.imageBaseFolder = kLanguageDir + "/Vietnamese";
    vietnamese.LoadAll();
    for (const SkinImage withWords :
         {SkinImage::BatteryMonitorBg, SkinImage::RemoteapBg, SkinImage::ChargingIcons,
          SkinImage::OnBtn, SkinImage::BatteryWarningN1}) {
        EXPECT_NE(english.Get(withWords), vietnamese.Get(withWords)) << Index(withWords);
    }
    for (const SkinImage plain : {SkinImage::BB50, SkinImage::BB50C, SkinImage::InfoIco,
                                  SkinImage::SettingsIcon, SkinImage::DegreeC}) {
        EXPECT_EQ(english.Get(plain), vietnamese.Get(plain)) << Index(plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, GeneratedEntry, ::testing::Values("English", "Vietnamese"));

}  // namespace
}  // namespace tesl

// CLoadImage: every catalogue path below the base folder, missing and damaged files draw
// nothing and report nothing, the colour profile is applied at load.
#include "manager/skin/c_load_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColorSpace>
#include <QDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/testing/message_box_recorder.h"
#include "platform/testing/trace_capture.h"

namespace tesl {
namespace {

// Runs CLoadImage against real files on disk. Apart from the check of the path table, each test
// makes a SkinFolder, a temporary directory that is deleted with the object, and writes pictures
// or raw bytes into it at the catalogue's own relative paths. It then sets imageBaseFolder, which
// has to happen before LoadAll, and reads the outcome back through Get, Ptr and LoadedCount.
// Pictures are plain colours, so one pixel is enough to tell which source a loaded image came
// from.
class SkinFolder {
  public:
    SkinFolder() {
        // mkdtemp replaces the X characters in place, so it needs a writable string; path_ is
        // assigned only once the directory exists.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesl-skin-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~SkinFolder() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(SkinImage image) const {
        // Each catalogue path begins with a slash, so base and path join without a separator.
        return path_ + std::string(kSkinImagePaths[Index(image)]);
    }
    std::string DoubledFile(SkinImage image) const {
        const std::string file = File(image);
        return file.substr(0, file.size() - 4) + "@2x.png";
    }
    void WriteDoubled(SkinImage image, const QImage& content) const {
        // Succeeds when the folders are already there, so the write helpers can be called
        // repeatedly and in any order.
        std::filesystem::create_directories(std::filesystem::path(File(image)).parent_path());
        // A failed ASSERT leaves only this helper, not the calling test, and it compiles only in a
        // function returning void.
        ASSERT_TRUE(content.save(QString::fromStdString(DoubledFile(image)), "PNG"));
    }
    void Write(SkinImage image, const QImage& content) const {
        std::filesystem::create_directories(std::filesystem::path(File(image)).parent_path());
        ASSERT_TRUE(content.save(QString::fromStdString(File(image)), "PNG"));
    }
    void WriteBytes(SkinImage image, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(File(image)).parent_path());
        // Binary mode keeps line-end bytes as given. The temporary stream closes at the end of the
        // statement, so the content is on disk before a test calls LoadAll.
        std::ofstream(File(image), std::ios::binary) << bytes;
    }

  private:
    std::string path_;
};

QImage Sized(SkinImage image, QRgb colour) {
    const SkinImageSize size = DrawingSize(image);
    QImage content(size.width, size.height, QImage::Format_ARGB32);
    content.fill(colour);
    return content;
}

TEST(CLoadImage, CatalogueHasThirtyThreeDistinctPngPathsInTwoFolders) {
    // The set drops duplicates, so a path listed twice would make its size smaller than
    // kSkinImageCount.
    std::set<std::string_view> distinct(kSkinImagePaths.begin(), kSkinImagePaths.end());
    EXPECT_EQ(distinct.size(), kSkinImageCount);
    for (const std::string_view path : kSkinImagePaths) {
        EXPECT_TRUE(path.starts_with("/Icon/00_BatteryMonitor/") ||
                    path.starts_with("/Icon/01_RemoteMonitor/"))
            << path;
        EXPECT_TRUE(path.ends_with(".png")) << path;
    }
    EXPECT_EQ(kSkinImagePaths[Index(SkinImage::BatteryMonitorBg)],
              "/Icon/00_BatteryMonitor/Battery Status Monitor_bg.png");
    EXPECT_EQ(kSkinImagePaths[Index(SkinImage::RemoteapBg)],
              "/Icon/01_RemoteMonitor/remoteap_bg.png");
    EXPECT_EQ(kSkinImagePaths[Index(SkinImage::DegreeC)], "/Icon/01_RemoteMonitor/Degree_C.png");
}

TEST(CLoadImage, LoadsEveryImageBelowTheBaseFolder) {
    SkinFolder folder;
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto image = static_cast<SkinImage>(i);
        // The red channel carries the index, so a picture loaded into the wrong slot shows up:
        // slot 5 must read back red 5.
        folder.Write(image, Sized(image, qRgb(static_cast<int>(i), 10, 20)));
    }
    CLoadImage catalogue;
    catalogue.imageBaseFolder = folder.Path();
    catalogue.LoadAll();
    EXPECT_EQ(catalogue.LoadedCount(), static_cast<int>(kSkinImageCount));
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const QImage& loaded = catalogue.Get(static_cast<SkinImage>(i));
        EXPECT_EQ(qRed(loaded.pixel(0, 0)), static_cast<int>(i));
    }
    // After FreeAll, Get can still be called and gives a null image.
    catalogue.FreeAll();
    EXPECT_EQ(catalogue.LoadedCount(), 0);
    EXPECT_TRUE(catalogue.Get(SkinImage::BB10).isNull());
}

TEST(CLoadImage, MissingAndDamagedFilesGiveNullImagesAndNoReport) {
    SkinFolder folder;
    folder.Write(SkinImage::BB25, Sized(SkinImage::BB25, qRgb(1, 2, 3)));
    // Three ways to fail: BB50 has a valid PNG signature followed by text, so checking the first
    // bytes would not be enough to reject it; BB75 is an empty file; the remaining images except
    // BB25 have no file at all.
    folder.WriteBytes(SkinImage::BB50, "\x89PNG\r\n\x1a\n this is not the rest of a PNG");
    folder.WriteBytes(SkinImage::BB75, "");
    // Both recorders exist before LoadAll runs, so a trace line or message box raised while
    // loading would be caught.
    platform::testing::TraceCapture trace;
    platform::testing::MessageBoxRecorder boxes;
    CLoadImage catalogue;
    catalogue.imageBaseFolder = folder.Path();
    catalogue.LoadAll();
    EXPECT_EQ(catalogue.LoadedCount(), 1);
    EXPECT_FALSE(catalogue.Get(SkinImage::BB25).isNull());
    EXPECT_TRUE(catalogue.Get(SkinImage::BB50).isNull());
    EXPECT_TRUE(catalogue.Get(SkinImage::BB75).isNull());
    EXPECT_TRUE(catalogue.Get(SkinImage::BatteryMonitorBg).isNull());
    // Failure shows in the image, not in the pointer: Ptr still returns the catalogue's slot for a
    // picture that did not load.
    EXPECT_NE(catalogue.Ptr(SkinImage::BB50), nullptr);
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST(CLoadImage, EmbeddedColourProfileIsAppliedAtLoad) {
    SkinFolder folder;
    QImage wide = Sized(SkinImage::DegreeC, qRgb(40, 160, 90));
    // setColorSpace only attaches the profile and leaves the pixel values alone, whereas
    // convertToColorSpace below recalculates them. The reference therefore holds the sRGB values
    // that loading should arrive at.
    wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    folder.Write(SkinImage::DegreeC, wide);
    QImage reference = wide;
    reference.convertToColorSpace(QColorSpace(QColorSpace::SRgb));

    CLoadImage catalogue;
    catalogue.imageBaseFolder = folder.Path();
    catalogue.LoadAll();
    const QImage& loaded = catalogue.Get(SkinImage::DegreeC);
    ASSERT_FALSE(loaded.isNull());
    // Unchanged pixel values would mean the profile was ignored. The tolerance of 2 below leaves
    // room for rounding in the conversion.
    EXPECT_NE(loaded.pixel(0, 0), wide.pixel(0, 0));
    EXPECT_NEAR(qGreen(loaded.pixel(0, 0)), qGreen(reference.pixel(0, 0)), 2);
    EXPECT_NEAR(qRed(loaded.pixel(0, 0)), qRed(reference.pixel(0, 0)), 2);
}

// The doubled picture "name@2x.png" is loaded beside its file, never alone.
TEST(CLoadImage, DoubledPicturesLoadBesideTheirFiles) {
    SkinFolder folder;
    folder.Write(SkinImage::BB25, Sized(SkinImage::BB25, qRgb(1, 2, 3)));
    QImage doubled(62, 34, QImage::Format_ARGB32);
    doubled.fill(qRgb(4, 5, 6));
    folder.WriteDoubled(SkinImage::BB25, doubled);
    folder.WriteDoubled(SkinImage::BB50, doubled);  // without its file
    folder.Write(SkinImage::BB75, Sized(SkinImage::BB75, qRgb(7, 8, 9)));
    CLoadImage catalogue;
    catalogue.imageBaseFolder = folder.Path();
    // The path can be asked for before anything is loaded; it depends on the base folder.
    EXPECT_EQ(catalogue.DoubledPathOf(SkinImage::BB25), folder.DoubledFile(SkinImage::BB25));
    catalogue.LoadAll();
    EXPECT_EQ(catalogue.Ptr(SkinImage::BB25)->doubled.size(), QSize(62, 34));
    EXPECT_EQ(catalogue.Ptr(SkinImage::BB25)->doubled.pixel(0, 0), qRgb(4, 5, 6));
    // The doubled picture of BB50 is on disk, but without the standard file the whole picture
    // stays null.
    EXPECT_TRUE(catalogue.Ptr(SkinImage::BB50)->IsNull());
    EXPECT_TRUE(catalogue.Ptr(SkinImage::BB75)->doubled.isNull());
    // BB25 and BB75 count once each; a doubled picture adds nothing to the count, whether its
    // standard file is there or not.
    EXPECT_EQ(catalogue.LoadedCount(), 2);
}

// FillMissing gives a picture to every image that did not load, and to no other.
TEST(CLoadImage, FillMissingGivesOnlyTheImagesThatDidNotLoad) {
    SkinFolder folder;
    folder.Write(SkinImage::BB25, Sized(SkinImage::BB25, qRgb(1, 2, 3)));
    folder.WriteBytes(SkinImage::BB50, "not a PNG");
    CLoadImage catalogue;
    catalogue.imageBaseFolder = folder.Path();
    catalogue.LoadAll();
    std::vector<SkinImage> asked;
    // The callback notes each image it is asked for, so the test sees which ones were requested as
    // well as how many were filled.
    const int filled = catalogue.FillMissing([&asked](SkinImage image) {
        asked.push_back(image);
        return SkinPicture{Sized(image, qRgb(9, 9, 9)), {}};
    });
    EXPECT_EQ(filled, static_cast<int>(kSkinImageCount) - 1);
    EXPECT_EQ(asked.size(), kSkinImageCount - 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), SkinImage::BB25), 0);
    // The loaded file keeps its own colour, while the damaged BB50 now has the supplied one.
    EXPECT_EQ(catalogue.Get(SkinImage::BB25).pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(catalogue.Get(SkinImage::BB50).pixel(0, 0), qRgb(9, 9, 9));
    EXPECT_EQ(catalogue.LoadedCount(), static_cast<int>(kSkinImageCount));
    // Nothing is missing after the first call, so a second one fills 0.
    EXPECT_EQ(catalogue.FillMissing([](SkinImage) { return SkinPicture{}; }), 0);
}

}  // namespace
}  // namespace tesl

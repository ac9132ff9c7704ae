// tesl_skin_artwork: draws the Tesl skin.
//
//   tesl_skin_artwork --out DIR       writes DIR/English/... and DIR/Vietnamese/... (the 33
//                                     files of each Language entry)
//   tesl_skin_artwork --icons DIR     writes the program icon as DIR/<n>x<n>/apps/tesl.png
//   tesl_skin_artwork --preview FILE  writes the two pages of both entries, composed with
//                                     sample readings
//   tesl_skin_artwork --sheet FILE    writes every small image of the first entry enlarged
// Runs on Qt's off-screen platform; no display is needed.
#include <stdlib.h>

#include <QDir>
#include <QGuiApplication>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/artwork/skin_preview.h"
#include "manager/skin/tesl_icon_art.h"

namespace {

int Fail(const std::string& message) {
    std::cerr << "tesl_skin_artwork: " << message << "\n";
    return 1;
}

bool Save(const QImage& image, const std::string& file) {
    return image.save(QString::fromStdString(file), "PNG", 9);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const std::vector<tesl::artwork::SkinTexts> entries = {tesl::artwork::EnglishTexts(),
                                                           tesl::artwork::VietnameseTexts()};
    if (argc < 3 || argc % 2 == 0)
        return Fail(
            "usage: tesl_skin_artwork [--out DIR] [--icons DIR] [--preview FILE] "
            "[--sheet FILE]");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string target = argv[i + 1];
        if (option == "--out") {
            for (const auto& entry : entries) {
                std::string error;
                if (!tesl::artwork::WriteLanguageEntry(target + "/" + entry.entryName.toStdString(),
                                                       entry, error))
                    return Fail(error);
            }
        } else if (option == "--icons") {
            for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
                const std::string folder =
                    target + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
                if (!QDir().mkpath(QString::fromStdString(folder)) ||
                    !Save(tesl::DrawTeslIcon(size), folder + "/tesl.png"))
                    return Fail("cannot write the icon into " + folder);
            }
        } else if (option == "--preview") {
            if (!Save(tesl::artwork::PreviewComposite(entries), target))
                return Fail("cannot write " + target);
        } else if (option == "--sheet") {
            if (!Save(tesl::artwork::PreviewSheet(entries.front(), 4), target))
                return Fail("cannot write " + target);
        } else {
            return Fail("unknown option " + option);
        }
    }
    return 0;
}

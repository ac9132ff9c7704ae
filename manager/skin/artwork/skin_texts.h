// The words the skin's images carry, per Language entry: tab labels, row and column labels of
// the page backgrounds, the state and warning badges and the switch. The pages draw their own
// texts (percentages, times, addresses); these are only what is printed into the artwork.
#pragma once

#include <QString>
#include <array>

namespace tesl::artwork {

struct SkinTexts {
    QString entryName;  // the Language entry's folder name
    QString batteryTab;
    QString remoteTab;
    QString historyTab;
    std::array<QString, 3> packHeadings;  // battery columns A, B, C
    QString chargeRow;
    QString temperatureRow;
    QString timeToFullRow;
    QString timeToEmptyRow;
    QString stateRow;
    QString addressCaption;  // under the unit's own address
    QString degreeUnit;      // "°C" printed behind each temperature of the battery page
    // Remote page: the caption above the list and the column heads.
    QString remoteCaption;
    QString unitColumn;
    QString addressColumn;
    QString packColumn;
    QString timeToFullColumn;
    QString timeToEmptyColumn;
    QString stateColumn;
    // Badges.
    QString charging;
    QString inUse;
    QString standby;
    QString notPresent;
    std::array<QString, 3> warningPacks;  // first line of the warning badges
    QString warningLine;                  // second line
    QString switchOn;
    QString switchOff;
};

SkinTexts EnglishTexts();
SkinTexts VietnameseTexts();

}  // namespace tesl::artwork

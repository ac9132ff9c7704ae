/*
 * Builds the two sets of words that are printed into the skin's images, one function per Language
 * entry. Each starts from an empty SkinTexts and assigns its members one by one, so a member added
 * to the struct must be set in both functions, or its label stays an empty string without any
 * compile error.
 */
#include "manager/skin/artwork/skin_texts.h"

namespace tesl::artwork {

SkinTexts EnglishTexts() {
    SkinTexts t;
    // The preview pages compare this name with "English" to choose the language of their own
    // texts, so changing it here alone would turn them Vietnamese.
    t.entryName = QStringLiteral("English");
    t.batteryTab = QStringLiteral("Battery Status");
    t.remoteTab = QStringLiteral("Remote Units");
    t.historyTab = QStringLiteral("History");
    // The order is A, B, C, since drawing code picks a heading by the pack's index.
    t.packHeadings = {QStringLiteral("Battery A"), QStringLiteral("Battery B"),
                      QStringLiteral("Battery C")};
    t.chargeRow = QStringLiteral("Charge");
    t.temperatureRow = QStringLiteral("Temperature");
    t.timeToFullRow = QStringLiteral("Time to full");
    t.timeToEmptyRow = QStringLiteral("Time to empty");
    t.stateRow = QStringLiteral("State");
    t.addressCaption = QStringLiteral("IP of this unit");
    t.degreeUnit = QStringLiteral("\u00B0C");
    t.remoteCaption = QStringLiteral("Units heard on the local network");
    t.unitColumn = QStringLiteral("Unit");
    t.addressColumn = QStringLiteral("IP / MAC address");
    t.packColumn = QStringLiteral("Battery");
    t.timeToFullColumn = QStringLiteral("Time to full");
    t.timeToEmptyColumn = QStringLiteral("Time to empty");
    t.stateColumn = QStringLiteral("State");
    t.charging = QStringLiteral("Charging");
    t.inUse = QStringLiteral("In use");
    t.standby = QStringLiteral("Standby");
    t.notPresent = QStringLiteral("Not present");
    // Kept apart from packHeadings although the words are equal, so a badge can be worded
    // differently from a column heading.
    t.warningPacks = {QStringLiteral("Battery A"), QStringLiteral("Battery B"),
                      QStringLiteral("Battery C")};
    t.warningLine = QStringLiteral("Unknown type");
    t.switchOn = QStringLiteral("ON");
    t.switchOff = QStringLiteral("OFF");
    return t;
}

// The literals hold accented letters directly, so the source has to be read as UTF-8.
SkinTexts VietnameseTexts() {
    SkinTexts t;
    t.entryName = QStringLiteral("Vietnamese");
    t.batteryTab = QStringLiteral("Trạng thái pin");
    t.remoteTab = QStringLiteral("Máy từ xa");
    t.historyTab = QStringLiteral("Lịch sử");
    t.packHeadings = {QStringLiteral("Pin A"), QStringLiteral("Pin B"), QStringLiteral("Pin C")};
    t.chargeRow = QStringLiteral("Dung lượng");
    t.temperatureRow = QStringLiteral("Nhiệt độ");
    // Row and column labels are separate members because their wording may differ: this battery
    // page row is longer than the remote page's column head "Sạc đầy sau" for the same time.
    t.timeToFullRow = QStringLiteral("Thời gian sạc đầy");
    t.timeToEmptyRow = QStringLiteral("Thời gian còn lại");
    t.stateRow = QStringLiteral("Trạng thái");
    t.addressCaption = QStringLiteral("IP của máy này");
    t.degreeUnit = QStringLiteral("\u00B0C");
    t.remoteCaption = QStringLiteral("Các máy trong mạng nội bộ");
    t.unitColumn = QStringLiteral("Máy");
    t.addressColumn = QStringLiteral("Địa chỉ IP / MAC");
    t.packColumn = QStringLiteral("Pin");
    t.timeToFullColumn = QStringLiteral("Sạc đầy sau");
    t.timeToEmptyColumn = QStringLiteral("Còn lại");
    t.stateColumn = QStringLiteral("Trạng thái");
    t.charging = QStringLiteral("Đang sạc");
    t.inUse = QStringLiteral("Đang dùng");
    t.standby = QStringLiteral("Chờ");
    t.notPresent = QStringLiteral("Không có pin");
    t.warningPacks = {QStringLiteral("Pin A"), QStringLiteral("Pin B"), QStringLiteral("Pin C")};
    t.warningLine = QStringLiteral("Sai loại pin");
    t.switchOn = QStringLiteral("BẬT");
    t.switchOff = QStringLiteral("TẮT");
    return t;
}

}  // namespace tesl::artwork

/*
 * Formats the EC's information blocks and single readings as the texts the user sees. The page
 * functions build one string by repeated AppendF calls, with AppendBattery shared by both
 * batteries, and they read nothing but the block passed in. The order and spelling of the labels
 * are the output format itself, including the spaces before some line ends. Readings that may be
 * absent come as an optional and turn into the error text when empty.
 */
#include "tools/diag/core/page_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pelmot {
namespace {

// printf into a std::string; every page line is a fixed format with small numbers.
__attribute__((format(printf, 2, 3))) void AppendF(std::string& out, const char* format, ...) {
    // Limits each call, not the whole page, to 255 characters; longer pieces are cut, which is why
    // the pages are built from several calls.
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer, so
    // the count is capped at what was really written. A negative result means a formatting error
    // and appends nothing.
    if (n > 0)
        out.append(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Widens a block field to unsigned int, the type that %x takes from variable arguments.
// AppendBattery gets the same conversion from its parameter types.
unsigned U(unsigned value) {
    return value;
}

void AppendBattery(std::string& out, int n, unsigned full, unsigned remain, unsigned voltage,
                   unsigned current, unsigned temp, unsigned charging) {
    // The block stores temperature before current; the page has always printed current first.
    AppendF(out,
            "Bat%dFullCap 0x%x\nBat%dRemainCap 0x%x\nBat%dVoltage 0x%x\nBat%dCurrent 0x%x\n"
            "Bat%dTemp 0x%x\nBat%dCharging 0x%x \n",
            n, full, n, remain, n, voltage, n, current, n, temp, n, charging);
}

}  // namespace

std::string FwVersionText(const SysPowerInfo& info) {
    const char* text = reinterpret_cast<const char*>(info.FwVersionText);
    // The field need not contain a terminating zero, so strnlen stops at its size; a text that
    // fills all 8 bytes is returned whole.
    return std::string(text, strnlen(text, sizeof info.FwVersionText));
}

std::string CaptionText(const SysPowerInfo& info) {
    return kCaptionPrefix + FwVersionText(info);
}

std::string VersionText(const char* driverVersion, const char* libraryVersion) {
    if (driverVersion == nullptr || libraryVersion == nullptr)
        return kVersionsMissing;
    std::string out;
    // The arguments are in the reverse order of the parameters, because the library's version is
    // printed first.
    AppendF(out, "DLL VERSION %s \nDRIVER VERSION %s", libraryVersion, driverVersion);
    return out;
}

std::vector<std::string> SysPowerPage(const SysPowerInfo& info) {
    std::vector<std::string> boxes;
    const std::string fw = FwVersionText(info);
    // The notice is an extra box before the page, so the result holds two boxes in this case and
    // one otherwise. The page box is last either way, and callers may pick it by that position.
    if (fw.empty())
        boxes.emplace_back(kFwVersionMissing);
    std::string page = fw;
    AppendF(page, "Power Status 0x%x \nBat1Cap 0x%x\nBat2Cap 0x%x \n", U(info.PowerStatus),
            U(info.Bat1Cap), U(info.Bat2Cap));
    AppendBattery(page, 1, info.Bat1FullCap, info.Bat1RemainCap, info.Bat1Voltage, info.Bat1Current,
                  info.Bat1Temp, info.Bat1Charging);
    AppendBattery(page, 2, info.Bat2FullCap, info.Bat2RemainCap, info.Bat2Voltage, info.Bat2Current,
                  info.Bat2Temp, info.Bat2Charging);
    AppendF(page, "Dimming Count 0x%x\nDimming Rising 0x%x\nFalling 0x%x \n", U(info.DimmingCount),
            U(info.DimmingRising), U(info.DimmingFalling));
    AppendF(page, "WDG Flag 0x%x\nWDG Count 0x%x \n", U(info.WdgFlag), U(info.WdgCount));
    boxes.push_back(std::move(page));
    return boxes;
}

std::string FunDevPage(const FunDevInfo& info) {
    std::string status;
    std::string control;
    // Both lists are built in one pass and joined at the end, so all the FDSR entries come before
    // the first FDSC entry. The index is printed in hex too: entry 31 appears as FDSR[1f].
    for (unsigned i = 0; i < 32; ++i) {
        AppendF(status, "FDSR[%x]=%x,", i, U(info.FDSR[i]));
        AppendF(control, "FDSC[%x]=%x,", i, U(info.FDSC[i]));
        // Breaks the line after each odd index, which puts entries 0 and 1 on the first line and
        // gives 16 lines per list.
        if (i % 2 == 1) {
            status += '\n';
            control += '\n';
        }
    }
    return status + control;
}

std::string HwMonitorPage(const HWMonitorInfo& info) {
    std::string page;
    AppendF(page, "PECI Temp =0x%x \n", U(info.PeciTemp));
    // Labels count from 1 while the arrays start at 0, hence n - 1 here and in the other loops
    // over n.
    for (int n = 1; n <= 4; ++n)
        AppendF(page, "CPU%d TEMP=0x%x \n", n, U(info.CpuTemp[n - 1]));
    for (int n = 1; n <= 4; ++n) {
        AppendF(page, "System%d TEMP=0x%x \n", n, U(info.SystemTemp[n - 1]));
    }
    // The ADC channels are numbered from 0 as the EC documentation numbers them.
    for (int k = 0; k < 8; ++k)
        AppendF(page, "ADC%d=0x%x \n", k, U(info.Adc[k]));
    for (int n = 1; n <= 2; ++n) {
        AppendF(page, "Fan%d Config=0x%x \n", n, U(info.FanConfig[n - 1]));
    }
    for (int n = 1; n <= 2; ++n) {
        AppendF(page, "Fan%d Tachometer=0x%x PWM Ctrl=0x%x\n", n, U(info.FanTachometer[n - 1]),
                U(info.FanPwmCtrl[n - 1]));
    }
    AppendF(page, "Fan1 TempLimOff=0x%x,TempLimStart=0x%x\n", U(info.Fan1TempLimOff),
            U(info.Fan1TempLimStart));
    AppendF(page, "Fan1 StartPWM=0x%x,Slope=0x%x\n", U(info.Fan1StartPWM), U(info.Fan1Slope));
    AppendF(page, "Fan2 TempLimOff=0x%x,TempLimStart=0x%x\n", U(info.Fan2TempLimOff),
            U(info.Fan2TempLimStart));
    AppendF(page, "Fan2 StartPWM=0x%x,Slope=0x%x\n", U(info.Fan2StartPWM), U(info.Fan2Slope));
    AppendF(page, "Brigtness=0x%x,Volume=0x%x\nShunt Voltage=0x%x,Bus Voltage=0x%x\nPower=0x%x\n",
            U(info.Brigtness), U(info.Volume), U(info.ShuntVoltage), U(info.BusVoltage),
            U(info.Power));
    for (int n = 1; n <= 2; ++n) {
        AppendF(page, "CPU%d PWR Limit=0x%x\n", n, U(info.CpuPwrLimit[n - 1]));
    }
    return page;
}

std::string ReadResultText(std::optional<std::uint8_t> value) {
    if (!value)
        return kReadFailed;
    std::string out;
    // No padding is added, so 5 prints as "5" and 0x0a as "a".
    AppendF(out, "%x", U(*value));
    return out;
}

std::string TemperatureText(std::optional<std::uint8_t> value) {
    if (!value)
        return kReadFailed;
    std::string out;
    // Decimal, unlike the hex on the pages: a byte of 0x2d reads "45 oC". The byte is taken as
    // unsigned, so the range is 0 to 255.
    AppendF(out, "%d oC", static_cast<int>(*value));
    return out;
}

}  // namespace pelmot

// The thirteen persistent settings of Tesl, in the order in which they are loaded and saved.
// Fields are named after their keys.
#pragma once

#include <cstdint>
#include <string>

namespace tesl {

struct AppSettings {
    // [Setting]
    std::int32_t iBuzzerSwitch = 1;   // on only when exactly 1
    std::int32_t iBuzzerValue = 10;   // buzzer below this total percent
    std::int32_t iShowDownValue = 7;  // countdown below this total percent
    std::int32_t iLanguage = 0;       // 0 English, other values Vietnamese
    // [Email]
    std::int32_t iChargeTimesOver = 300;
    std::int32_t iFCCUnder = 50;
    std::string SMTP = "smtp.example.com";
    std::string PORT = "465";
    std::string EMAILADDRESS = "operator@example.com";
    std::string ACCOUNT = "ACCOUNT";
    std::string PASSWORD = "57204913";
    std::string SECURE = "TLS";
    std::int32_t iAutoSend = 0;  // on only when exactly 1
};

}  // namespace tesl

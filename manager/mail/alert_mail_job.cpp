#include "manager/mail/alert_mail_job.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/debug_trace.h"
#include "platform/message_box.h"

namespace tesl::mail {
namespace {

// Texts reach the session in bounded sizes: 511 characters for a setting and for the address
// line, 1,023 for the alert text. A cut never splits a UTF-8 character.
constexpr std::size_t kSettingLimit = 511;
constexpr std::size_t kAlertLimit = 1023;

std::string Bounded(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

tesl::AppSettings BoundedSettings(tesl::AppSettings s) {
    for (std::string* field :
         {&s.SMTP, &s.PORT, &s.EMAILADDRESS, &s.ACCOUNT, &s.PASSWORD, &s.SECURE}) {
        *field = Bounded(*field, kSettingLimit);
    }
    return s;
}

}  // namespace

SmtpSecurity SecurityFromSetting(const std::string& secure) {
    if (secure == "TLS")
        return UpgradeTls;
    if (secure == "SSL")
        return DirectTls;
    return NoTls;
}

std::uint16_t PortFromSetting(const std::string& port) {
    std::uint32_t value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return 0;
    }
    return static_cast<std::uint16_t>(value);
}

std::string FormatMailTime(std::time_t now) {
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::vector<std::string> AlertMailBody(int mode, const std::string& alertText,
                                       const std::string& localAddress, std::time_t now) {
    return {mode != 0 ? Bounded(alertText, kAlertLimit) : kTestMailFirstLine,
            "",
            Bounded("IP:" + localAddress, kSettingLimit),
            "",
            FormatMailTime(now),
            "",
            "Regards",
            "",
            "Tesl"};
}

void ConfigureAlertSession(CSmtp& session, const tesl::AppSettings& settings) {
    session.SetSMTPServer(settings.SMTP, PortFromSetting(settings.PORT));
    session.SetAuthenticate(true);
    session.SetSecurityType(SecurityFromSetting(settings.SECURE));
    session.SetLogin(settings.ACCOUNT);
    session.SetPassword(settings.PASSWORD);
    session.SetSenderName(kAlertSenderName);
    session.SetSenderMail(settings.EMAILADDRESS);
    session.SetReplyTo(settings.EMAILADDRESS);
    session.AddRecipient(settings.EMAILADDRESS);
    session.SetSubject(kAlertSubject);
    session.SetXPriority(3);
    session.SetXMailer(kAlertXMailer);
}

AlertMailJob::AlertMailJob(SettingsSource settings, AddressSource localAddress)
    : settings_(std::move(settings)), localAddress_(std::move(localAddress)) {}

AlertMailJob::~AlertMailJob() {
    shuttingDown_ = true;
    cancel_.Fire();
    WaitIdle();
}

void AlertMailJob::StartMailJob(int mode, const std::string& alertText) {
    // The busy flag is won here, before a thread exists, so that a start that finds a job
    // running neither spawns a thread nor changes the running job's mode.
    if (busy_.exchange(true))
        return;
    mode_.store(mode);
    const tesl::AppSettings settings = settings_ ? settings_() : tesl::AppSettings{};
    const std::string address = localAddress_ ? localAddress_() : std::string();
    std::lock_guard lock(workerMutex_);
    // The previous job has cleared the flag as its last step; its thread is ending.
    if (worker_.joinable())
        worker_.join();
    // The job keeps the mode it was started with, whatever a later start writes before this
    // thread runs.
    try {
        worker_ = std::thread([this, mode, settings, alertText, address] {
            Run(mode, settings, alertText, address);
            busy_.store(false);
        });
    } catch (const std::system_error&) {
        // No thread, no job: the flag must not stay set, or no mail would ever go out again.
        platform::DebugTrace("mail job: no thread could be started");
        busy_.store(false);
    }
}

void AlertMailJob::WaitIdle() {
    std::lock_guard lock(workerMutex_);
    if (worker_.joinable())
        worker_.join();
}

int AlertMailJob::Run(int mode, const tesl::AppSettings& rawSettings, const std::string& alertText,
                      const std::string& localAddress) {
    const tesl::AppSettings settings = BoundedSettings(rawSettings);
    try {
        CSmtp session;
        session.SetTimeUnit(timeUnit_);
        session.SetCancelSignal(&cancel_);
        if (clock_)
            session.SetClock(clock_);
        ConfigureAlertSession(session, settings);
        for (auto& line : AlertMailBody(mode, alertText, localAddress, Now())) {
            session.AddMsgLine(std::move(line));
        }
        session.Transmit();
        session.CloseSession();
        platform::DebugTrace(mode != 0 ? "mail job: alert mail sent" : "mail job: test mail sent");
        return 0;
    } catch (const ECSmtp& error) {
        platform::DebugTrace("mail job: failed with " + std::to_string(error.ErrorCode()));
        ReportError(error.ErrorText());
        return error.ErrorCode();
    } catch (const std::bad_alloc&) {
        // Memory ran out in the job's own bookkeeping: reported like the session's own lack.
        const ECSmtp error(smtp_error::kLackOfMemory);
        ReportError(error.ErrorText());
        return error.ErrorCode();
    }
}

void AlertMailJob::ReportError(const std::string& text) const {
    if (shuttingDown_) {
        platform::StderrMessageBox().Show({text, kMailErrorCaption});
        return;
    }
    if (errorSink_) {
        errorSink_(text);
        return;
    }
    platform::ShowMessageBox(text, kMailErrorCaption, platform::MessageIcon::None,
                             platform::MessageButtons::Ok);
}

}  // namespace tesl::mail

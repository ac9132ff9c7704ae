// The alert mail job: sends one mail with CSmtp on a thread of its own, either a battery alert
// (mode 1, started by the monitor cycle with the alert text of that cycle) or a test mail
// (mode 0, started from the e-mail settings window). The unit mails its own configured
// mailbox: the same address is sender, reply-to and only recipient.
//
// At most one job runs at a time: the job's busy flag is tested and set in one atomic step,
// and a start that finds it set does nothing. The job works on copies of the settings,
// the alert text and the unit's address taken when it starts. A failure ends the job with one
// "Email Send Error" box holding the error's text; the job (and so its busy flag) lasts until
// the box is closed. A success is silent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/mail/csmtp.h"

namespace tesl::mail {

inline constexpr char kMailErrorCaption[] = "Email Send Error";
inline constexpr char kAlertSubject[] = "Tesl Battery Alert";
inline constexpr char kAlertSenderName[] = "Tesl";
inline constexpr char kAlertXMailer[] = "(v3.02) Professional";
inline constexpr char kTestMailFirstLine[] = "Test Email Send! ";

// "TLS" upgrades with STARTTLS, "SSL" speaks TLS from the first byte, anything else is plain
// (the comparison is exact and case-sensitive).
SmtpSecurity SecurityFromSetting(const std::string& secure);
// The leading decimal digits of the setting; none (or a value beyond 65535) give 0, which
// selects the default port.
std::uint16_t PortFromSetting(const std::string& port);
// "%Y/%#m/%#d %#H:%M:%S" in local time: 2019/8/14 9:05:07.
std::string FormatMailTime(std::time_t now);
// The nine body lines of a mail; mode 0 is the test mail, any other value the alert.
std::vector<std::string> AlertMailBody(int mode, const std::string& alertText,
                                       const std::string& localAddress, std::time_t now);
// Fills a session with the fixed fields of every mail and the account of the settings.
void ConfigureAlertSession(CSmtp& session, const tesl::AppSettings& settings);

class AlertMailJob final : public tesl::AlertMailStarter {
  public:
    using SettingsSource = std::function<tesl::AppSettings()>;
    using AddressSource = std::function<std::string()>;
    // Tells the user of a failed mail. The default shows the "Email Send Error" box through
    // the message-box layer (a Qt box on the GUI thread, standard error without a display).
    using ErrorSink = std::function<void(const std::string& text)>;

    AlertMailJob(SettingsSource settings, AddressSource localAddress);
    // Ends a running job at once: its session's waits are cancelled, and a failure it still
    // reports goes to the debug trace and standard error instead of a box, so that shutting
    // down never waits for a time-out or for the user.
    ~AlertMailJob() override;
    AlertMailJob(const AlertMailJob&) = delete;
    AlertMailJob& operator=(const AlertMailJob&) = delete;

    void SetErrorSink(ErrorSink sink) { errorSink_ = std::move(sink); }
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }
    void SetTimeUnit(std::chrono::milliseconds unit) { timeUnit_ = unit; }

    // Starts one job on its own thread and returns at once; does nothing while one runs.
    void StartMailJob(int mode, const std::string& alertText) override;
    // Waits until the thread of the last job has ended.
    void WaitIdle();
    // True from a job's start until its end; the mode of the last job started (1 alert, 0 test).
    bool Busy() const { return busy_; }
    int Mode() const { return mode_; }

    // The job itself, on the calling thread, with the busy flag already owned by the caller.
    // Returns 0 after a sent mail, else the error code that was reported.
    int Run(int mode, const tesl::AppSettings& settings, const std::string& alertText,
            const std::string& localAddress);

  private:
    void ReportError(const std::string& text) const;
    std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }

    std::atomic<bool> busy_{false};
    std::atomic<int> mode_{1};
    SettingsSource settings_;
    AddressSource localAddress_;
    ErrorSink errorSink_;
    std::function<std::time_t()> clock_;
    std::chrono::milliseconds timeUnit_{1000};
    CancelSignal cancel_;
    std::atomic<bool> shuttingDown_{false};
    std::mutex workerMutex_;
    std::thread worker_;
};

}  // namespace tesl::mail

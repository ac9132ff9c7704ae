// The alert mail job: the fields and body lines it fills in, the security and port settings,
// one box per failure, the busy guard, and the mails it delivers to a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "manager/core/battery_snapshot.h"
#include "manager/mail/alert_mail_job.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/mail/support/aiosmtpd_server.h"
#include "tests/mail/support/scripted_smtp_server.h"
#include "tests/mail/support/temp_dir.h"
#include "tests/mail/support/test_pki.h"

namespace tesl::mail {
namespace {

using mailtest::ScriptedSmtpServer;
using mailtest::Step;
using namespace std::chrono_literals;

// Checks the alert mail job from the text of its settings to the delivered message. The setting
// and body helpers are called directly, while the Job fixture builds jobs with a fixed clock and
// address and runs them against a scripted server or, for whole deliveries, aiosmtpd. StartMailJob
// works in the background, so results are read after WaitIdle, whereas Run returns its error code
// to the caller. Failures surface as message boxes, which the fixture's recorder collects unless a
// test puts another backend in its place.
constexpr std::time_t kClock = 1565773507;  // 2019/8/14 9:05:07 UTC

TEST(AlertMailSettings, SecureMapping) {
    // The match is case-sensitive: lower case names, "NULL" and an empty text all select NoTls.
    EXPECT_EQ(SecurityFromSetting("TLS"), UpgradeTls);
    EXPECT_EQ(SecurityFromSetting("SSL"), DirectTls);
    EXPECT_EQ(SecurityFromSetting("tls"), NoTls);
    EXPECT_EQ(SecurityFromSetting("ssl"), NoTls);
    EXPECT_EQ(SecurityFromSetting("NULL"), NoTls);
    EXPECT_EQ(SecurityFromSetting(""), NoTls);
}

TEST(AlertMailSettings, PortIsTheLeadingDigits) {
    // Reading stops at the first character that is no digit, so "25abc" gives 25 and " 25" gives
    // 0. A leading zero does not make the number octal, and a value above 65535 counts as no port.
    const std::pair<const char*, int> cases[] = {{"587", 587}, {"", 0},      {"25abc", 25},
                                                 {"abc", 0},   {" 25", 0},   {"65535", 65535},
                                                 {"70000", 0}, {"0465", 465}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(PortFromSetting(text), port) << text;
}

TEST(AlertMailBodyLines, TestAndAlertModes) {
    EXPECT_EQ(FormatMailTime(kClock), "2019/8/14 9:05:07");
    // 1577836800 is midnight UTC at the start of 2020; 13 hours and 61 seconds later it is
    // 13:01:01. Month, day and hour carry no leading zero, minutes and seconds do.
    EXPECT_EQ(FormatMailTime(1577836800 + 13 * 3600 + 61), "2020/1/1 13:01:01");
    // Mode 0 drops the given text in favour of the fixed test line. Text and empty lines
    // alternate, nine in all, and an alert keeps that count.
    EXPECT_EQ(AlertMailBody(0, "ignored", "10.0.0.5", kClock),
              (std::vector<std::string>{"Test Email Send! ", "", "IP:10.0.0.5", "",
                                        "2019/8/14 9:05:07", "", "Regards", "", "Tesl"}));
    const auto alert = AlertMailBody(1, "Battery A Charge Times Over setting;", "10.0.0.5", kClock);
    EXPECT_EQ(alert.front(), "Battery A Charge Times Over setting;");
    EXPECT_EQ(alert.size(), 9u);
    EXPECT_EQ(AlertMailBody(7, "x", "", kClock).front(), "x");  // any non-zero mode alerts
    // The alert text is cut to 1023 characters.
    EXPECT_EQ(AlertMailBody(1, std::string(3000, 'a'), "", kClock).front().size(), 1023u);
}

// The default "NULL" selects an unencrypted session, which the scripted servers can follow as
// plain lines.
tesl::AppSettings SettingsFor(std::uint16_t port, const std::string& secure = "NULL") {
    tesl::AppSettings s;
    s.SMTP = "127.0.0.1";
    s.PORT = std::to_string(port);
    s.SECURE = secure;
    s.EMAILADDRESS = "operator@example.test";
    s.ACCOUNT = "operator";
    s.PASSWORD = "secret";
    return s;
}

class Job : public ::testing::Test {
  protected:
    // The lambda holds its own copy of the settings, so a test that changes its variable
    // afterwards does not affect the job. With a unit of 20 ms instead of a second, a wait of 300
    // units ends after 6 seconds.
    std::unique_ptr<AlertMailJob> MakeJob(tesl::AppSettings settings) {
        auto job = std::make_unique<AlertMailJob>([settings] { return settings; },
                                                  [] { return std::string("192.168.7.21"); });
        job->SetClock([] { return kClock; });
        job->SetTimeUnit(20ms);
        return job;
    }

    // Lives as long as the fixture, so a backend made inside a test body is gone again before this
    // one is destroyed.
    platform::testing::MessageBoxRecorder boxes_;
};

// The client's two lines are EHLO and MAIL FROM. The bare "250 OK" offers no extensions, so no
// login comes between them, and the 550 answers the sender address.
std::vector<Step> RefuseSender() {
    return {Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n"), Step::Line(),
            Step::Send("550 sender refused\r\n")};
}

TEST_F(Job, FailureShowsOneBoxWithTheErrorText) {
    ScriptedSmtpServer server(RefuseSender());
    auto job = MakeJob(SettingsFor(server.Port()));
    job->StartMailJob(1, "Battery A Charge Times Over setting;");
    job->WaitIdle();
    const auto shown = boxes_.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Server returned error after sending MAIL FROM");
    EXPECT_EQ(shown[0].caption, "Email Send Error");
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
    EXPECT_FALSE(job->Busy());
}

TEST_F(Job, UnreachableServerShowsExactlyOneBox) {
    std::uint16_t port;
    {
        // Finds a port where nobody listens: the probe binds one, the first job uses up its
        // connection, and the end of the block closes it again.
        ScriptedSmtpServer probe({Step::Close()});
        port = probe.Port();
        auto job = MakeJob(SettingsFor(port));
        job->Run(1, SettingsFor(port), "x", "");  // takes the probe's one connection
    }
    // Takes over from the fixture's recorder, so the box of the probe run is not counted here.
    platform::testing::MessageBoxRecorder fresh;
    auto job = MakeJob(SettingsFor(port));
    const int code = job->Run(1, SettingsFor(port), "alert", "10.0.0.5");
    // Either code is accepted, and the expected box text is looked up from the one that came back.
    EXPECT_TRUE(code == 104 || code == 109) << code;
    EXPECT_EQ(fresh.Texts(), std::vector<std::string>{ECSmtp(code).ErrorText()});
}

TEST_F(Job, EmptyAddressFailsAfterTheSessionIsOpen) {
    // The script ends with the EHLO reply. The empty address is noticed only after that, so the
    // server sees a polite QUIT and no MAIL FROM.
    ScriptedSmtpServer server({Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n")});
    tesl::AppSettings settings = SettingsFor(server.Port());
    settings.EMAILADDRESS = "";
    auto job = MakeJob(settings);
    EXPECT_EQ(job->Run(0, settings, "", ""), 201);
    server.WaitDone();
    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"EHLO " + CSmtp().LocalHostName(), "QUIT"}));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Undefined mail sender"});
}

// Holds the first box open until the test lets it go.
class BlockingBox final : public platform::MessageBoxBackend {
  public:
    // Remembers the backend it replaces, here the fixture's recorder, and the destructor puts it
    // back. Such objects therefore have to be destroyed in reverse order of their creation.
    BlockingBox() { previous_ = platform::SetMessageBoxBackend(this); }
    ~BlockingBox() override { platform::SetMessageBoxBackend(previous_); }
    // Runs on the job's thread. Waiting releases the mutex, so the test can still call the other
    // methods, and the 10 second limit keeps a failing test from hanging. Once closed_ is set,
    // later boxes return at once.
    platform::MessageResult Show(const platform::MessageBoxRequest&) override {
        std::unique_lock lock(mutex_);
        ++shown_;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return closed_; });
        return platform::MessageResult::Ok;
    }
    // The predicate also covers a box that appeared before this call. False means that none came
    // within 10 seconds.
    bool WaitShown() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return shown_ > 0; });
    }
    void CloseBox() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    int Shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    // Guards shown_ and closed_. One condition variable carries both signals, box shown and box
    // closed.
    std::mutex mutex_;
    std::condition_variable changed_;
    int shown_ = 0;
    bool closed_ = false;
    platform::MessageBoxBackend* previous_ = nullptr;
};

TEST_F(Job, StaysBusyWhileTheBoxIsOpenAndIgnoresFurtherStarts) {
    // Declared before the job, so it is destroyed after it and the job's thread never meets a dead
    // backend.
    BlockingBox box;
    ScriptedSmtpServer server(RefuseSender());
    auto job = MakeJob(SettingsFor(server.Port()));
    job->StartMailJob(1, "alert");
    ASSERT_TRUE(box.WaitShown());
    EXPECT_TRUE(job->Busy());
    job->StartMailJob(0, "");  // a test mail requested meanwhile does nothing
    // The ignored start must not overwrite the mode of the running job.
    EXPECT_EQ(job->Mode(), 1);
    box.CloseBox();
    job->WaitIdle();
    EXPECT_FALSE(job->Busy());
    EXPECT_EQ(box.Shown(), 1);
    // A single connection after WaitIdle shows that the second start was dropped and not queued
    // for later.
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Job, SecondStartWhileSendingDoesNothing) {
    // The hold before the greeting keeps the first job running until Release, so the second start
    // is certain to meet a busy job. The four lines after it are EHLO, MAIL FROM, RCPT TO and
    // DATA.
    ScriptedSmtpServer server({Step::Hold(), Step::Send("220 x\r\n"), Step::Line(),
                               Step::Send("250 OK\r\n"), Step::Line(), Step::Send("250 OK\r\n"),
                               Step::Line(), Step::Send("250 OK\r\n"), Step::Line(),
                               Step::Send("354 go\r\n"), Step::Data(), Step::Send("250 OK\r\n")});
    tesl::AppSettings settings = SettingsFor(server.Port());
    auto job = MakeJob(settings);
    job->SetTimeUnit(1000ms);  // the held greeting must not time out
    job->StartMailJob(1, "Battery B FCC Under setting;");
    job->StartMailJob(0, "");
    EXPECT_TRUE(job->Busy());
    server.Release();
    job->WaitIdle();
    server.WaitDone();
    EXPECT_FALSE(job->Busy());
    EXPECT_TRUE(boxes_.Shown().empty());
    // The empty line ends the headers, so this finds the alert as the first line of the body.
    EXPECT_NE(server.Data().find("\r\n\r\nBattery B FCC Under setting;\r\n"), std::string::npos);
    EXPECT_EQ(server.Data().find("Test Email Send!"), std::string::npos);
}

// --- Against aiosmtpd ----------------------------------------------------------------------

struct SecureCase {
    // Pairs the SECURE text with the mode the server is started in and the host name the client
    // connects to.
    const char* name;
    const char* secure;
    const char* serverMode;
    const char* host;
};

class JobRealServer : public Job, public ::testing::WithParamInterface<SecureCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mailtest::AiosmtpdAvailable()) << "python3-aiosmtpd is missing";
        pki_ = mailtest::SharedTestPki();
        ASSERT_NE(pki_, nullptr);
        // Set up before any job connects. A failed assertion above leaves SetUp early, and the
        // test body is then skipped.
        trust_ = std::make_unique<mailtest::TrustTestCa>(*pki_);
        outdir_ = dir_.File("received");
        std::filesystem::create_directory(outdir_);
    }
    std::unique_ptr<mailtest::AiosmtpdServer> Start(const std::string& mode) {
        mailtest::AiosmtpdOptions options;
        options.mode = mode;
        options.mechanisms = "LOGIN,PLAIN";
        options.cert = pki_->serverCert;
        options.key = pki_->serverKey;
        options.outdir = outdir_;
        return std::make_unique<mailtest::AiosmtpdServer>(options);
    }
    // Shared between the tests and not owned by the fixture.
    const mailtest::TestPki* pki_ = nullptr;
    std::unique_ptr<mailtest::TrustTestCa> trust_;
    mailtest::TempDir dir_;
    std::string outdir_;
};

TEST_P(JobRealServer, DeliversTheMailToTheOwnMailbox) {
    const SecureCase& c = GetParam();
    auto server = Start(c.serverMode);
    ASSERT_NE(server->Port(), 0) << server->Error();
    tesl::AppSettings settings = SettingsFor(server->Port(), c.secure);
    settings.SMTP = c.host;
    auto job = MakeJob(settings);
    job->StartMailJob(0, "");
    job->WaitIdle();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes_.Shown().empty()) << boxes_.Texts().front();
    EXPECT_EQ(mailtest::ReadFile(outdir_ + "/auth.log"), "LOGIN operator ok\n");
    // The configured address is both sender and recipient.
    EXPECT_EQ(mailtest::ReadFile(outdir_ + "/envelope-1.txt"),
              "MAIL FROM operator@example.test\nRCPT TO operator@example.test\n");
    const std::string message = mailtest::ReadFile(outdir_ + "/message-1.eml");
    // The Date header writes the time without padding, 9:5:7, while the body line of the same
    // clock reads 9:05:07.
    EXPECT_EQ(message,
              "Date: 14 Aug 2019 9:5:7\r\n"
              "From: Tesl <operator@example.test>\r\n"
              "X-Mailer: (v3.02) Professional\r\n"
              "Reply-To: operator@example.test\r\n"
              "X-Priority: 3 (Normal)\r\n"
              "To: <operator@example.test>\r\n"
              "Subject: Tesl Battery Alert\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Test Email Send! \r\n\r\nIP:192.168.7.21\r\n\r\n2019/8/14 9:05:07\r\n\r\n"
              "Regards\r\n\r\nTesl\r\n"
              "\r\n");  // the empty line of the end mark "\r\n.\r\n"
}

// Lower case "tls" is paired with a plain server, so the delivery itself proves that no upgrade
// was demanded.
INSTANTIATE_TEST_SUITE_P(
    Secure, JobRealServer,
    ::testing::Values(SecureCase{"Null", "NULL", "plain", "127.0.0.1"},
                      SecureCase{"LowerCaseTlsIsPlain", "tls", "plain", "127.0.0.1"},
                      SecureCase{"TlsIsStartTls", "TLS", "starttls", "localhost"},
                      SecureCase{"SslIsDirectTls", "SSL", "tls", "localhost"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tesl::mail

namespace tesl::mail {
namespace {

TEST_F(Job, ShutdownEndsARunningJobWithoutWaitingOrABox) {
    // The server accepts but never greets; with real time-outs the job would wait 300 s.
    ScriptedSmtpServer server({Step::Hold()});
    {
        auto job = MakeJob(SettingsFor(server.Port()));
        job->SetTimeUnit(1000ms);
        job->StartMailJob(1, "alert");
        // Waits up to 5 seconds, 500 rounds of 10 ms, so that the shutdown meets a job that is
        // already connected and not one still starting.
        for (int i = 0; i < 500 && server.Connections() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(server.Connections(), 1);
        ::testing::internal::CaptureStderr();
        // The destructor has to break off the wait for the greeting. Its failure text goes to
        // stderr, because a box would hold up the shutdown.
        job.reset();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Email Send Error: Server not responding\n");
    }
    EXPECT_TRUE(boxes_.Shown().empty());
    // Released only now, so no greeting can have helped the job to end.
    server.Release();
}

}  // namespace
}  // namespace tesl::mail

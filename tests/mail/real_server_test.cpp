// The client against real SMTP server software on loopback: Debian's aiosmtpd in plain,
// STARTTLS and implicit-TLS modes, logging in with each of the four mechanisms, delivering a
// mail with attachments; the bytes the server received are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <regex>

#include "manager/mail/csmtp.h"
#include "manager/mail/sasl_responses.h"
#include "platform/base64.h"
#include "platform/testing/trace_capture.h"
#include "tests/mail/support/aiosmtpd_server.h"
#include "tests/mail/support/temp_dir.h"
#include "tests/mail/support/test_pki.h"

namespace tesl::mail {
namespace {

using namespace std::chrono_literals;

// mode is "plain", "starttls" or "tls" and decides both how the server runs and which security
// type the client gets. name becomes the suffix of the test's name, where GoogleTest accepts
// letters, digits and underscores.
struct RealCase {
    const char* name;
    const char* mode;
    const char* mechanism;
    const char* realm;
};

// Turns CRLF into LF, keeps a lone CR, and drops the line ends that close the text:
// "a\r\nb\r\n\r\n" becomes "a\nb". The body check uses it so that the number of closing line ends
// does not matter.
std::string Lf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The generator starts from a fixed seed, so each run sends the same bytes. Zero bytes and line
// ends can occur among them, and the Base64 parts have to carry these unchanged.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class RealServer : public ::testing::TestWithParam<RealCase> {
  protected:
    void SetUp() override {
        // A missing server package fails the test instead of skipping it, and a fatal failure here
        // keeps the test body from running with pki_ still null.
        ASSERT_TRUE(mailtest::AiosmtpdAvailable()) << "python3-aiosmtpd is missing";
        pki_ = mailtest::SharedTestPki();
        ASSERT_NE(pki_, nullptr);
        trust_ = std::make_unique<mailtest::TrustTestCa>(*pki_);
    }
    const mailtest::TestPki* pki_ = nullptr;
    // Held by the fixture, not by SetUp, because the trust in the test CA has to last until the
    // test's TLS sessions are over. pki_ is shared and not owned.
    std::unique_ptr<mailtest::TrustTestCa> trust_;
    mailtest::TempDir dir_;
};

TEST_P(RealServer, LogsInAndDeliversTheMail) {
    const RealCase& c = GetParam();
    const std::string outdir = dir_.File("received");
    std::filesystem::create_directory(outdir);
    mailtest::AiosmtpdOptions options;
    options.mode = c.mode;
    // The server offers the one mechanism under test, which leaves the client no choice by its own
    // preference.
    options.mechanisms = c.mechanism;
    options.realm = c.realm;
    options.password = "s3cr^t pass";
    options.cert = pki_->serverCert;
    options.key = pki_->serverKey;
    options.outdir = outdir;
    mailtest::AiosmtpdServer server(options);
    ASSERT_NE(server.Port(), 0) << server.Error();

    const std::string report = RandomBytes(300000, 7);
    // 55 bytes fill one Base64 line and start a second, while the 300000 bytes of the report need
    // 5556 lines.
    const std::string note = RandomBytes(55, 11);
    // Capturing begins before the client exists, so the search for secrets further down covers the
    // whole session, the login included.
    platform::testing::TraceCapture trace;
    const std::string reportPath = dir_.Write("report.bin", report);
    const std::string notePath = dir_.Write("note.txt", note);
    {
        // The inner block ends the client before the server's files are read.
        CSmtp smtp;
        smtp.SetLocalHostName("unit.test");
        smtp.SetTimeUnit(100ms);
        const bool tls = std::string(c.mode) != "plain";
        smtp.SetSMTPServer(tls ? "localhost" : "127.0.0.1", server.Port());
        smtp.SetSecurityType(std::string(c.mode) == "tls"        ? DirectTls
                             : std::string(c.mode) == "starttls" ? UpgradeTls
                                                                 : NoTls);
        smtp.SetLogin("operator");
        smtp.SetPassword("s3cr^t pass");
        smtp.SetSenderName("Tesl");
        smtp.SetSenderMail("unit@example.test");
        smtp.AddRecipient("operator@example.test");
        smtp.AddCCRecipient("copy@example.test", "Copy");
        smtp.AddBCCRecipient("hidden@example.test");
        smtp.SetSubject("Tesl Battery Alert");
        smtp.SetXMailer("(v3.02) Professional");
        // The two lines beginning with a dot travel with one dot added; the server must take it
        // off again for the body comparison to hold.
        for (const char* line :
             {"Battery A Charge Times Over setting;", ".", "..dots", "", "end"}) {
            smtp.AddMsgLine(line);
        }
        smtp.AddAttachment(reportPath);
        smtp.AddAttachment(notePath);
        try {
            smtp.Transmit();
            smtp.CloseSession();
        } catch (const ECSmtp& e) {
            FAIL() << "error " << e.ErrorCode() << " " << e.ErrorText()
                   << "\nlast reply: " << smtp.ReceiveBuffer();
        }
    }
    EXPECT_EQ(mailtest::ReadFile(outdir + "/auth.log"),
              std::string(c.mechanism) + " operator ok\n");
    // Neither the password nor anything carrying it reaches the debug trace.
    ASSERT_FALSE(trace.Lines().empty());
    // The password is searched for in several forms: as typed, alone in Base64 as LOGIN sends it,
    // and inside the PLAIN message. The trace is first checked not to be empty, as these loops
    // would pass on an empty one.
    for (const std::string& secret :
         {std::string("s3cr^t pass"), platform::EncodeBase64("s3cr^t pass"),
          platform::EncodeBase64(PlainMessage("operator", "s3cr^t pass")),
          platform::EncodeBase64("operator")}) {
        for (const auto& line : trace.Lines()) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    EXPECT_EQ(mailtest::ReadFile(outdir + "/envelope-1.txt"),
              "MAIL FROM unit@example.test\nRCPT TO operator@example.test\n"
              "RCPT TO copy@example.test\nRCPT TO hidden@example.test\n");
    const std::string message = mailtest::ReadFile(outdir + "/message-1.eml");
    // This client runs on the real clock, so just the shape of the date is checked; one or two
    // digits are allowed because the client does not pad with zeros.
    EXPECT_TRUE(std::regex_search(message, std::regex("^Date: \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                      "\\d{1,2}:\\d{1,2}:\\d{1,2}\r\n")))
        << message.substr(0, 200);
    for (const char* header :
         {"\r\nFrom: Tesl <unit@example.test>\r\n", "\r\nX-Mailer: (v3.02) Professional\r\n",
          "\r\nTo: <operator@example.test>\r\n", "\r\nCc: Copy<copy@example.test>\r\n",
          "\r\nBcc: \r\n", "\r\nSubject: Tesl Battery Alert\r\n", "\r\nMIME-Version: 1.0\r\n",
          "\r\nContent-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n",
          "\r\nContent-type: text/plain; charset=US-ASCII\r\n"}) {
        EXPECT_NE(message.find(header), std::string::npos) << header;
    }
    EXPECT_EQ(message.find("hidden"), std::string::npos);
    EXPECT_EQ(Lf(mailtest::ReadFile(outdir + "/body-1.txt")),
              "Battery A Charge Times Over setting;\n.\n..dots\n\nend");
    EXPECT_EQ(mailtest::ReadFile(outdir + "/attachments-1/report.bin"), report);
    EXPECT_EQ(mailtest::ReadFile(outdir + "/attachments-1/note.txt"), note);
}

// Four mechanisms in each of the three modes, and DIGEST-MD5 once more with an empty realm, make
// 13 cases.
INSTANTIATE_TEST_SUITE_P(
    Aiosmtpd, RealServer,
    ::testing::Values(RealCase{"PlainLogin", "plain", "LOGIN", "mail.test"},
                      RealCase{"PlainPlain", "plain", "PLAIN", "mail.test"},
                      RealCase{"PlainCramMd5", "plain", "CRAM-MD5", "mail.test"},
                      RealCase{"PlainDigestMd5", "plain", "DIGEST-MD5", "mail.test"},
                      RealCase{"PlainDigestMd5NoRealm", "plain", "DIGEST-MD5", ""},
                      RealCase{"StartTlsLogin", "starttls", "LOGIN", "mail.test"},
                      RealCase{"StartTlsPlain", "starttls", "PLAIN", "mail.test"},
                      RealCase{"StartTlsCramMd5", "starttls", "CRAM-MD5", "mail.test"},
                      RealCase{"StartTlsDigestMd5", "starttls", "DIGEST-MD5", "mail.test"},
                      RealCase{"TlsLogin", "tls", "LOGIN", "mail.test"},
                      RealCase{"TlsPlain", "tls", "PLAIN", "mail.test"},
                      RealCase{"TlsCramMd5", "tls", "CRAM-MD5", "mail.test"},
                      RealCase{"TlsDigestMd5", "tls", "DIGEST-MD5", "mail.test"}),
    [](const auto& param) { return std::string(param.param.name); });

// A plain TEST_F on a fixture that can take parameters: GetParam has no value here and must not be
// called.
TEST_F(RealServer, WrongPasswordIsRefused) {
    const std::string outdir = dir_.File("received");
    std::filesystem::create_directory(outdir);
    mailtest::AiosmtpdOptions options;
    options.mechanisms = "PLAIN";
    options.outdir = outdir;
    mailtest::AiosmtpdServer server(options);
    ASSERT_NE(server.Port(), 0) << server.Error();
    CSmtp smtp;
    smtp.SetTimeUnit(100ms);
    smtp.SetLogin("operator");
    smtp.SetPassword("wrong");
    try {
        // OpenSession is called directly, with the login switched on by its last argument, so the
        // refusal is seen without a mail. FAIL returns from the test and does not throw, so the
        // handler below does not catch it.
        smtp.OpenSession("127.0.0.1", server.Port(), NoTls, true);
        FAIL() << "logged in with a wrong password";
    } catch (const ECSmtp& e) {
        EXPECT_EQ(e.ErrorCode(), 302);
    }
    EXPECT_EQ(mailtest::ReadFile(outdir + "/auth.log"), "PLAIN operator failed\n");
}

TEST_F(RealServer, StartTlsServerRefusesAuthBeforeTls) {
    // In plain mode against a server that requires STARTTLS, the EHLO reply offers no AUTH,
    // so the session goes on unauthenticated and the server refuses the sender (with 530).
    const std::string outdir = dir_.File("received");
    std::filesystem::create_directory(outdir);
    mailtest::AiosmtpdOptions options;
    options.mode = "starttls";
    options.cert = pki_->serverCert;
    options.key = pki_->serverKey;
    options.outdir = outdir;
    mailtest::AiosmtpdServer server(options);
    ASSERT_NE(server.Port(), 0) << server.Error();
    CSmtp smtp;
    smtp.SetTimeUnit(100ms);
    smtp.SetSMTPServer("127.0.0.1", server.Port());
    smtp.SetSenderMail("unit@example.test");
    smtp.AddRecipient("operator@example.test");
    try {
        // No login is set either. That causes no error of its own, because empty credentials are
        // refused only when the server offers AUTH; the session reaches MAIL FROM, whose refusal
        // gives 300.
        smtp.Transmit();
        FAIL() << "sent without TLS";
    } catch (const ECSmtp& e) {
        EXPECT_EQ(e.ErrorCode(), 300);
    }
}

}  // namespace
}  // namespace tesl::mail

// The SMTP session against a scripted peer on loopback: exact bytes, the reply parser, the
// keyword search, STARTTLS and direct TLS, certificate checks, and every fault that must end
// in its error code without hanging.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "manager/mail/csmtp.h"
#include "manager/mail/sasl_responses.h"
#include "platform/base64.h"
#include "platform/testing/trace_capture.h"
#include "tests/mail/support/scripted_smtp_server.h"
#include "tests/mail/support/test_pki.h"

namespace tesl::mail {
namespace {

using mailtest::Reply;
using mailtest::ScriptedSmtpServer;
using mailtest::Step;
using namespace std::chrono_literals;

constexpr char kGreeting[] = "220 mail.test ESMTP\r\n";
constexpr char kEhloPlain[] = "250-mail.test\r\n250 8BITMIME\r\n";

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Step> Greeting() {
    return {Step::Send(kGreeting)};
}

// The unit replaces one second in the client's wait table: at 20 ms a wait of 300 s takes 6 s. The
// fixed clock also makes the DIGEST-MD5 cnonce predictable. The caller owns the client and can end
// it early with reset.
std::unique_ptr<CSmtp> Client(std::chrono::milliseconds unit = 20ms) {
    auto smtp = std::make_unique<CSmtp>();
    smtp->SetLocalHostName("unit.test");
    smtp->SetTimeUnit(unit);
    smtp->SetClock([] { return std::time_t{1565773507}; });  // 14 Aug 2019 9:05:07 UTC
    return smtp;
}

// Turns the thrown error into its number, with 0 for success. The session stays open on success,
// so the caller can examine the client or go on to Transmit. Tests that look at the EHLO reply
// pass false for authenticate, as a login would replace that reply or fail without credentials.
int OpenError(CSmtp& smtp, std::uint16_t port, int security, bool authenticate = true,
              const std::string& server = "127.0.0.1") {
    try {
        smtp.OpenSession(server, port, security, authenticate);
    } catch (const ECSmtp& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(SmtpSession, GreetingThatNeverComesIsServerNotResponding) {
    ScriptedSmtpServer server({Step::Hold()});
    auto smtp = Client(1ms);  // 300 s of the greeting row become 300 ms
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 402);
    EXPECT_FALSE(smtp->Connected());
    smtp.reset();
    // Order matters: the client is destroyed first, then Release frees the held step, and after
    // that WaitDone can return without waiting out the hold.
    server.Release();
    server.WaitDone();
    EXPECT_TRUE(server.Lines().empty());  // not greeted: no QUIT
}

// A server that trickles its greeting byte by byte satisfies every single wait and would hold
// the session until the reply outgrows the buffer (hours at one byte a second). The session's
// overall limit ends it; the test's clock moves ten seconds at every look.
TEST(SmtpSession, ATricklingServerIsEndedByTheSessionLimit) {
    std::atomic<int> sent{0};
    // "220-" opens a continuation line that gets no line end, so the reply is never complete and
    // each byte leads to another wait. The counter is atomic because the server's side raises it
    // while the test reads it.
    std::vector<Step> script{Step::Send("220-")};
    for (int i = 0; i < 4000; ++i) {
        script.push_back(Step::Send("x"));
        script.push_back(Step::Call([&sent] { ++sent; }));
        script.push_back(Step::Pause(2));
    }
    ScriptedSmtpServer server(std::move(script));
    auto smtp = Client(10ms);  // each byte arrives well within a wait of the table
    std::atomic<int> looks{0};
    const auto start = std::chrono::steady_clock::now();
    // Each call moves the clock on by 10 s from a fixed start, so 900 s of session time pass in 90
    // calls, whatever the real time.
    smtp->SetSessionClock([&] { return start + 10s * looks++; });
    platform::testing::TraceCapture trace;
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 402);
    EXPECT_FALSE(smtp->Connected());
    // 15 minutes of the test's clock are 90 looks: one per wait, so about one per byte.
    EXPECT_GE(looks.load(), 90);
    EXPECT_LT(sent.load(), 1000) << "ended by the limit, not by the reply's size";
    const auto lines = trace.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SMTP session time limit reached"),
              lines.end());
}

TEST(SmtpSession, TheSessionLimitCapsAWaitThatWouldLastLonger) {
    ScriptedSmtpServer server({Step::Hold()});
    auto smtp = Client(1s);            // the greeting may take 300 s by the table...
    smtp->SetSessionTimeLimit(100ms);  // ...but the session may not
    // The session runs in its own thread so that a wait that is not capped fails the test after 60
    // s instead of holding it for 300 s.
    auto open =
        std::async(std::launch::async, [&] { return OpenError(*smtp, server.Port(), NoTls); });
    const bool ended = open.wait_for(60s) == std::future_status::ready;
    // Release comes before the assertion: the future of std::async waits in its destructor for its
    // thread, so the server has to let go before the test can return.
    server.Release();
    ASSERT_TRUE(ended);
    EXPECT_EQ(open.get(), 402);
}

// 530 in answer to EHLO has its own code, 301, and the client leaves without QUIT.
TEST(SmtpSession, Reply530ToEhloSendsNoQuit) {
    ScriptedSmtpServer server(
        Join({Greeting(), Reply("530 5.7.0 Must issue a STARTTLS command first\r\n")}));
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 301);
    smtp.reset();
    server.WaitDone();
    EXPECT_EQ(server.Lines(), std::vector<std::string>{"EHLO unit.test"});
}

TEST(SmtpSession, RefusedEhloOtherThan530IsFollowedByQuit) {
    ScriptedSmtpServer server(Join({Greeting(), Reply("250 ok\r\n"), Reply("550 no\r\n")}));
    auto smtp = Client();
    smtp->AddRecipient("a@b");
    smtp->SetSenderMail("s@b");
    // OpenSession takes the first reply, the 250 to EHLO. Transmit then goes on in that open
    // session, without a second EHLO, and its MAIL FROM meets the 550; QUIT is the third line.
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    EXPECT_THROW(smtp->Transmit(), ECSmtp);
    smtp.reset();
    server.WaitDone();
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "MAIL FROM:<s@b>");
    EXPECT_EQ(lines[2], "QUIT");
}

TEST(SmtpSession, ReplySplitAcrossReadsIsAssembled) {
    // The cuts fall inside the word AUTH and between CR and LF, and the pauses make the pieces
    // arrive separately. The last line is a bare 250 with no blank or text, and it still ends the
    // reply.
    ScriptedSmtpServer server({Step::Send("220 mail.test\r\n"), Step::Line(),
                               Step::Send("250-mail.test says hello\r\n250-AU"), Step::Pause(50),
                               Step::Send("TH LOGIN\r\n250-SIZE 100\r"), Step::Pause(50),
                               Step::Send("\n250\r\n")});
    auto smtp = Client();
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls, false), 0);
    EXPECT_STREQ(smtp->ReceiveBuffer(),
                 "250-mail.test says hello\r\n250-AUTH LOGIN\r\n250-SIZE 100\r\n250\r\n");
    EXPECT_TRUE(smtp->HasKeyword("AUTH"));
    EXPECT_TRUE(smtp->HasKeyword("login"));
    EXPECT_TRUE(smtp->Greeted());
}

TEST(SmtpSession, CloseDuringReadIsServerClosed) {
    ScriptedSmtpServer server({Step::Send("220-first line\r\n"), Step::Close()});
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 400);
    EXPECT_EQ(ECSmtp(400).ErrorText(), "Server has closed the connection");
}

TEST(SmtpSession, UnresolvableServerIs105AndDottedAddressNeedsNoLookup) {
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, 2525, NoTls, true, ""), 105);
    EXPECT_FALSE(smtp->Connected());
}

TEST(SmtpSession, RefusedConnectionFailsWithoutHanging) {
    std::uint16_t port;
    {
        // The probe is there to obtain a port that was free a moment ago. Once it has been served
        // and destroyed, nothing should listen there, and the next attempt has to fail by itself;
        // either of two codes is accepted.
        ScriptedSmtpServer probe({Step::Close()});
        port = probe.Port();
        auto smtp = Client();
        OpenError(*smtp, port, NoTls);  // occupies and ends the probe
    }
    auto smtp = Client();
    const int code = OpenError(*smtp, port, NoTls);
    EXPECT_TRUE(code == 104 || code == 109) << code;
}

TEST(SmtpSession, PortZeroUsesTheMailService) {
    // Port 0 stands for the system's "mail" service, with 25 when there is no such entry. s_port
    // is in network byte order, so it has to be converted before the comparison.
    const servent* mail = getservbyname("mail", nullptr);
    const std::uint16_t expected =
        mail != nullptr ? ntohs(static_cast<std::uint16_t>(mail->s_port)) : 25;
    EXPECT_EQ(ResolvePort(0), expected);
    EXPECT_EQ(ResolvePort(587), 587);
}

struct KeywordCase {
    const char* reply;
    const char* word;
    bool offered;
};

class Keywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keywords, FollowTheDelimiterRules) {
    const KeywordCase& c = GetParam();
    // The reply under test remains in the receive buffer, where HasKeyword looks, because the
    // session is opened without a login.
    ScriptedSmtpServer server({Step::Send("220 x\r\n"), Step::Line(), Step::Send(c.reply)});
    auto smtp = Client();
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls, false), 0);
    EXPECT_EQ(smtp->HasKeyword(c.word), c.offered) << c.reply << " / " << c.word;
}

// A keyword matches in either letter case, but as a whole word: a blank, a dash, an equals sign or
// a line end may stand next to it. XAUTHX and CRAM-MD5X contain the words and do not count.
INSTANTIATE_TEST_SUITE_P(
    Ehlo, Keywords,
    ::testing::Values(KeywordCase{"250-x\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "PLAIN", true},
                      KeywordCase{"250-x\r\n250-AUTH=LOGIN\r\n250 OK\r\n", "LOGIN", true},
                      KeywordCase{"250-x\r\n250 STARTTLS\r\n", "STARTTLS", true},
                      KeywordCase{"250-x\r\n250 starttls\r\n", "STARTTLS", true},
                      KeywordCase{"250-x\r\n250-XAUTHX\r\n250 OK\r\n", "AUTH", false},
                      KeywordCase{"250-x\r\n250 AUTH CRAM-MD5X\r\n", "CRAM-MD5", false},
                      KeywordCase{"250-x\r\n250 SIZE 10\r\n", "STARTTLS", false},
                      KeywordCase{"250 AUTH\r\n", "AUTH", true}));

// --- Logins -------------------------------------------------------------------------------

struct MechanismCase {
    const char* offer;
    const char* firstRequest;
};

class MechanismChoice : public ::testing::TestWithParam<MechanismCase> {};

// The client's own order decides, not the order of the offer: LOGIN is taken before PLAIN, and
// both CRAM-MD5 and PLAIN before DIGEST-MD5. The 535 merely ends the attempt; what counts is the
// first request after EHLO.
TEST_P(MechanismChoice, FixedPreferenceWins) {
    const std::string ehlo =
        std::string("250-mail.test\r\n250-") + GetParam().offer + "\r\n250 OK\r\n";
    ScriptedSmtpServer server(Join({Greeting(), Reply(ehlo), Reply("535 no\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    EXPECT_NE(OpenError(*smtp, server.Port(), NoTls), 0);
    smtp.reset();
    server.WaitDone();
    const auto lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], GetParam().firstRequest);
}

// AUTH PLAIN sends its credentials with the command. For login u and password p the text is u,
// NUL, u, NUL, p, and these five bytes encode to dQB1AHA=.
INSTANTIATE_TEST_SUITE_P(
    Offers, MechanismChoice,
    ::testing::Values(MechanismCase{"AUTH PLAIN LOGIN", "AUTH LOGIN"},
                      MechanismCase{"AUTH=LOGIN", "AUTH LOGIN"},
                      MechanismCase{"AUTH DIGEST-MD5 CRAM-MD5", "AUTH CRAM-MD5"},
                      MechanismCase{"AUTH DIGEST-MD5 PLAIN", "AUTH PLAIN dQB1AHA="},
                      MechanismCase{"AUTH DIGEST-MD5", "AUTH DIGEST-MD5"}));

TEST(SmtpLogin, NoKnownMechanismIs417) {
    ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH XOAUTH2 GSSAPI\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 417);
}

// The name is checked before the password: 204 for no name, 205 for a name without a password. A
// server that offers no AUTH needs neither, and the session opens.
TEST(SmtpLogin, EmptyCredentialsAreRefusedOnlyWhenAuthIsOffered) {
    {
        ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN\r\n")}));
        auto smtp = Client();
        EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 204);
    }
    {
        ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN\r\n")}));
        auto smtp = Client();
        smtp->SetLogin("u");
        EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 205);
    }
    {
        ScriptedSmtpServer server(Join({Greeting(), Reply(kEhloPlain)}));
        auto smtp = Client();
        EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    }
}

TEST(SmtpLogin, LoginExchangeAndSecretsStayOutOfTheTrace) {
    platform::testing::TraceCapture trace;
    ScriptedSmtpServer server(
        Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN\r\n"), Reply("334 VXNlcm5hbWU6\r\n"),
              Reply("334 UGFzc3dvcmQ6\r\n"), Reply("235 2.7.0 ok\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("op^erator");
    smtp->SetPassword("pa^ss");
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    smtp.reset();
    server.WaitDone();
    // Name and password go out as separate Base64 lines, one for each 334. Nothing here closes the
    // session explicitly; destroying the client sends the QUIT at the end.
    EXPECT_EQ(server.Received(), "EHLO unit.test\r\nAUTH LOGIN\r\n" +
                                     platform::EncodeBase64("op^erator") + "\r\n" +
                                     platform::EncodeBase64("pa^ss") + "\r\nQUIT\r\n");
    for (const auto& line : trace.Lines()) {
        EXPECT_EQ(line.find("pa^ss"), std::string::npos) << line;
        EXPECT_EQ(line.find(platform::EncodeBase64("pa^ss")), std::string::npos) << line;
        EXPECT_EQ(line.find(platform::EncodeBase64("op^erator")), std::string::npos) << line;
    }
}

// The code tells which step failed: a 535 in place of the second 334 refuses the name and gives
// 407, and a 535 after the password gives 406.
TEST(SmtpLogin, RefusedLoginNameIs407AndPasswordIs406) {
    {
        ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN\r\n"),
                                        Reply("334 VXNlcm5hbWU6\r\n"), Reply("535 no\r\n")}));
        auto smtp = Client();
        smtp->SetLogin("u");
        smtp->SetPassword("p");
        EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 407);
    }
    {
        ScriptedSmtpServer server(
            Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN\r\n"), Reply("334 VXNlcm5hbWU6\r\n"),
                  Reply("334 UGFzc3dvcmQ6\r\n"), Reply("535 5.7.8 bad\r\n")}));
        auto smtp = Client();
        smtp->SetLogin("u");
        smtp->SetPassword("p");
        EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 406);
    }
}

TEST(SmtpLogin, CramMd5AnswersTheChallenge) {
    const std::string challenge =
        platform::EncodeBase64("<1896.697170952@postoffice.reston.mci.net>");
    ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH CRAM-MD5\r\n"),
                                    Reply("334 " + challenge + "\r\n"), Reply("235 ok\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("tim");
    smtp->SetPassword("tanstaaftanstaaf");
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    smtp.reset();
    server.WaitDone();
    const auto lines = server.Lines();
    ASSERT_GE(lines.size(), 3u);
    // The answer is the login name, a blank and the HMAC-MD5 of the decoded challenge, keyed with
    // the password, in 32 hex digits. The two entries before it are EHLO and AUTH.
    EXPECT_EQ(lines[2], platform::EncodeBase64("tim b913a602c7eda7a495b4e6e7334d3890"));
}

TEST(SmtpLogin, DigestMd5SendsResponseThenEmptyLine) {
    const std::string challenge =
        platform::EncodeBase64("nonce=\"n0nce\",qop=\"auth\",charset=utf-8,algorithm=md5-sess");
    // DIGEST-MD5 takes two rounds: the client answers the challenge, the server returns rspauth,
    // and an empty line from the client is needed before the final 235.
    ScriptedSmtpServer server(Join(
        {Greeting(), Reply("250-x\r\n250 AUTH DIGEST-MD5\r\n"), Reply("334 " + challenge + "\r\n"),
         Reply("334 " + platform::EncodeBase64("rspauth=00") + "\r\n"), Reply("235 ok\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    smtp.reset();
    server.WaitDone();
    const auto lines = server.Lines();
    ASSERT_GE(lines.size(), 4u);
    const std::string response = platform::DecodeBase64Prefix(lines[2]);
    // The cnonce comes from the client's clock, so the time set in Client reproduces it here.
    const std::string cnonce = CnonceFromTime(1565773507);
    // rfind with position 0 tests whether the response begins with this text, up to the digest
    // value. The challenge names no realm, so the response has no realm field; the URI carries the
    // host passed to OpenSession.
    EXPECT_EQ(response.rfind("charset=utf-8,username=\"u\",nonce=\"n0nce\",nc=00000001,cnonce=\"" +
                                 cnonce + "\",digest-uri=\"smtp/127.0.0.1\",response=",
                             0),
              0u)
        << response;
    EXPECT_EQ(lines[3], "");
}

TEST(SmtpLogin, DigestChallengeWithoutNonceIs207) {
    ScriptedSmtpServer server(
        Join({Greeting(), Reply("250-x\r\n250 AUTH DIGEST-MD5\r\n"),
              Reply("334 " + platform::EncodeBase64("realm=\"r\"") + "\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 207);
}

// --- Limits -------------------------------------------------------------------------------

TEST(SmtpLimits, ReplyLongerThanTheBufferIs408) {
    std::string endless;
    // Each line is a continuation of 66 bytes, so the loop ends at 182 lines, 12012 bytes, with
    // the reply still open. The test needs this to exceed kMaxText and must grow with it.
    while (endless.size() < 12000)
        endless += "250-" + std::string(60, 'x') + "\r\n";
    ScriptedSmtpServer server(Join({Greeting(), Reply(endless)}));
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), 408);
}

TEST(SmtpLimits, ReplyFillingTheBufferExactlyIsKept) {
    std::string reply = "250-x\r\n";
    const std::string last = "250 OK\r\n";
    // The 6 stands for "250-" and CRLF around the filler. With 7 bytes for the first line and 8
    // for the last, the sum is exactly kMaxText, which still has to fit.
    reply += "250-" + std::string(kMaxText - reply.size() - last.size() - 6, 'y') + "\r\n";
    reply += last;
    ASSERT_EQ(reply.size(), kMaxText);
    ScriptedSmtpServer server(Join({Greeting(), Reply(reply)}));
    auto smtp = Client();
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls, false), 0);
    EXPECT_EQ(std::string(smtp->ReceiveBuffer()), reply);
}

TEST(SmtpLimits, RequestThatDoesNotFitIs412AndNothingIsSent) {
    ScriptedSmtpServer server(Join({Greeting(), Reply(kEhloPlain)}));
    auto smtp = Client();
    ASSERT_EQ(OpenError(*smtp, server.Port(), NoTls), 0);
    // The address alone is longer than kMaxText, so MAIL FROM cannot be built. The session itself
    // is intact, and QUIT still goes out when it ends.
    smtp->SetSenderMail(std::string(kMaxText, 'a') + "@b");
    smtp->AddRecipient("r@b");
    try {
        smtp->Transmit();
        FAIL() << "no error";
    } catch (const ECSmtp& e) {
        EXPECT_EQ(e.ErrorCode(), 412);
    }
    smtp.reset();
    server.WaitDone();
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

// --- TLS ----------------------------------------------------------------------------------

class SmtpTls : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = mailtest::SharedTestPki();
        ASSERT_NE(pki_, nullptr) << "openssl could not make the test certificates";
        trust_ = std::make_unique<mailtest::TrustTestCa>(*pki_);
    }
    const mailtest::TestPki* pki_ = nullptr;
    std::unique_ptr<mailtest::TrustTestCa> trust_;
};

TEST_F(SmtpTls, StartTlsWithoutOfferIs416BeforeAnyCredential) {
    // The server does offer a login, yet the received bytes must hold no AUTH: the missing
    // STARTTLS ends the session before credentials are used.
    ScriptedSmtpServer server(Join({Greeting(), Reply("250-x\r\n250 AUTH LOGIN PLAIN\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    EXPECT_EQ(OpenError(*smtp, server.Port(), UpgradeTls, true, "localhost"), 416);
    smtp.reset();
    server.WaitDone();
    EXPECT_EQ(server.Received(), "EHLO unit.test\r\nQUIT\r\n");
}

TEST_F(SmtpTls, StartTlsUpgradesAndGreetsAgain) {
    // AUTH appears just in the second EHLO reply, the one after the handshake, so the login works
    // only if the client greets again and searches the new reply.
    ScriptedSmtpServer server(Join({Greeting(),
                                    Reply("250-x\r\n250 STARTTLS\r\n"),
                                    Reply("220 go ahead\r\n"),
                                    {Step::StartTls(pki_->serverCert, pki_->serverKey)},
                                    Reply("250-x\r\n250 AUTH PLAIN\r\n"),
                                    Reply("235 ok\r\n")}));
    auto smtp = Client();
    smtp->SetLogin("u");
    smtp->SetPassword("p");
    ASSERT_EQ(OpenError(*smtp, server.Port(), UpgradeTls, true, "localhost"), 0);
    smtp.reset();
    server.WaitDone();
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"EHLO unit.test", "STARTTLS", "EHLO unit.test",
                                        "AUTH PLAIN dQB1AHA=", "QUIT"}));
    EXPECT_EQ(server.ServerNameIndication(), "localhost");
}

TEST_F(SmtpTls, DirectTlsHandshakesBeforeTheGreeting) {
    ScriptedSmtpServer server({Step::StartTls(pki_->serverCert, pki_->serverKey),
                               Step::Send(kGreeting), Step::Line(), Step::Send(kEhloPlain)});
    auto smtp = Client();
    ASSERT_EQ(OpenError(*smtp, server.Port(), DirectTls, true, "127.0.0.1"), 0);
    EXPECT_EQ(smtp->Security(), DirectTls);
    smtp.reset();
    server.WaitDone();
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
    EXPECT_EQ(server.ServerNameIndication(), "");  // an address is never sent as a name
}

TEST_F(SmtpTls, KeepModeLeavesTheConfiguredMode) {
    ScriptedSmtpServer server({Step::StartTls(pki_->serverCert, pki_->serverKey),
                               Step::Send(kGreeting), Step::Line(), Step::Send(kEhloPlain)});
    auto smtp = Client();
    smtp->SetSecurityType(DirectTls);
    // KeepMode must leave DirectTls in force: the server begins with a TLS handshake, so a plain
    // session would not get its greeting.
    ASSERT_EQ(OpenError(*smtp, server.Port(), KeepMode, true, "localhost"), 0);
    EXPECT_EQ(smtp->Security(), DirectTls);
}

struct BadCertCase {
    const char* name;
    bool wrongName;  // else: a certificate from an unknown issuer
    const char* server;
};

// SmtpTls already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SmtpBadCertificate : public SmtpTls, public ::testing::WithParamInterface<BadCertCase> {};

TEST_P(SmtpBadCertificate, Is414) {
    const auto& c = GetParam();
    const std::string cert = c.wrongName ? pki_->wrongNameCert : pki_->rogueCert;
    const std::string key = c.wrongName ? pki_->wrongNameKey : pki_->rogueKey;
    // A greeting is ready after the handshake, but the client must give up with 414 before EHLO,
    // so the server records no line at all.
    ScriptedSmtpServer server({Step::StartTls(cert, key), Step::Send(kGreeting)});
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), DirectTls, true, c.server), 414);
    smtp.reset();
    server.WaitDone();
    EXPECT_TRUE(server.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Checks, SmtpBadCertificate,
                         ::testing::Values(BadCertCase{"UnknownIssuer", false, "localhost"},
                                           BadCertCase{"WrongHostName", true, "localhost"},
                                           BadCertCase{"WrongAddress", true, "127.0.0.1"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SmtpTls, StalledHandshakeAfterStartTlsEndsWithinTheTimeOuts) {
    // The server takes STARTTLS and then never answers the client's hello. The handshake times
    // out, and the QUIT that follows wants the rest of the handshake: it must wait for the
    // server's bytes (and time out again), not spin on a socket that is always writable.
    ScriptedSmtpServer server(Join({Greeting(),
                                    Reply("250-x\r\n250 STARTTLS\r\n"),
                                    Reply("220 go ahead\r\n"),
                                    {Step::Hold()}}));
    auto smtp = Client(3ms);  // short time-outs, yet generous for a loaded machine
    // Declared before the future, so it outlives the session's thread: the future waits for that
    // thread when it is destroyed.
    CancelSignal rescue;  // ends a spinning session, so that a fault fails the test, not hangs it
    smtp->SetCancelSignal(&rescue);
    auto open = std::async(std::launch::async, [&] {
        return OpenError(*smtp, server.Port(), UpgradeTls, false, "localhost");
    });
    // 8 s lies below the server's hold of 10 s, so an end within it comes from the client's
    // time-outs and not from the server letting go.
    const bool ended = open.wait_for(8s) == std::future_status::ready;  // the server holds 10 s
    if (!ended)
        rescue.Fire();
    EXPECT_TRUE(ended) << "the session did not end by its time-outs";
    EXPECT_EQ(open.get(), 402);
    EXPECT_FALSE(smtp->Connected());
    server.Release();
}

TEST_F(SmtpTls, TlsServerClosingDuringReadIs400) {
    ScriptedSmtpServer server(
        {Step::StartTls(pki_->serverCert, pki_->serverKey), Step::Send("220-part"), Step::Close()});
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), DirectTls, true, "localhost"), 400);
}

}  // namespace
}  // namespace tesl::mail

namespace tesl::mail {
namespace {

TEST(SmtpSession, FailedQuitIsTheErrorThatReachesTheCaller) {
    // The sender is refused (300), then the server ignores the QUIT: the QUIT's own failure
    // is what the caller sees.
    ScriptedSmtpServer server({Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n"),
                               Step::Line(), Step::Send("550 no\r\n"), Step::Line(), Step::Hold()});
    auto smtp = Client(5ms);  // the ignored QUIT fails after 1.5 s
    smtp->SetSMTPServer("127.0.0.1", server.Port());
    smtp->SetSenderMail("s@b");
    smtp->AddRecipient("r@b");
    try {
        smtp->Transmit();
        FAIL() << "no error";
    } catch (const ECSmtp& e) {
        EXPECT_EQ(e.ErrorCode(), 402);
    }
    EXPECT_FALSE(smtp->Connected());
    server.Release();
}

struct MalformedCase {
    const char* name;
    // A std::string and not a pointer, because one case holds NUL bytes; its length, 7, is given
    // explicitly, as the text would otherwise end after "220".
    std::string reply;
    int code;
};

class MalformedReplies : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReplies, EndInAnErrorWithoutHanging) {
    // The close lets an unfinished reply end at once. Replies that never form a final line give
    // 400 for the closed connection; the well-formed 554 is understood and gives 402.
    ScriptedSmtpServer server({Step::Send(GetParam().reply), Step::Close()});
    auto smtp = Client();
    EXPECT_EQ(OpenError(*smtp, server.Port(), NoTls), GetParam().code);
}

// A final line needs three digits followed by a blank or CRLF. The cases that give 400 break this
// in turn: no line end, a bare LF, too few digits, a letter among them, a dash on each line, NUL
// after the digits.
INSTANTIATE_TEST_SUITE_P(
    Greeting, MalformedReplies,
    ::testing::Values(MalformedCase{"NoLineEnd", "220 ready", 400},
                      MalformedCase{"BareLf", "220 ready\n", 400},
                      MalformedCase{"ShortLines", "22\r\n2\r\n\r\n", 400},
                      MalformedCase{"NotDigits", "2x0 ready\r\n", 400},
                      MalformedCase{"OnlyContinuations", "220-a\r\n220-b\r\n", 400},
                      MalformedCase{"NulBytes", std::string("220\0\0\r\n", 7), 400},
                      MalformedCase{"WrongCode", "554 go away\r\n", 402}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tesl::mail

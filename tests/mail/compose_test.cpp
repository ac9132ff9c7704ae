// Composition: the exact bytes of header, body and attachments as the server receives them,
// and the checks that must refuse a mail before MAIL FROM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "manager/mail/csmtp.h"
#include "platform/base64.h"
#include "tests/mail/support/scripted_smtp_server.h"
#include "tests/mail/support/temp_dir.h"

namespace tesl::mail {
namespace {

using mailtest::Reply;
using mailtest::ScriptedSmtpServer;
using mailtest::Step;
using namespace std::chrono_literals;

// Day, hour, minute and second are printed without leading zeros: the clock that SetUp installs
// stands at 09:05:07 UTC, and the line shows 9:5:7.
constexpr char kDate[] = "Date: 14 Aug 2019 9:5:7\r\n";  // the test clock in UTC

// A server that accepts everything for a mail with the given number of recipients.
std::vector<Step> AcceptingServer(int recipients = 1) {
    std::vector<Step> s = {Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n")};
    // With one recipient the loop runs twice, once for MAIL FROM and once for RCPT TO; with four
    // it runs five times. A count that differs from the mail's recipients, hidden ones included,
    // would give later commands the wrong replies.
    for (int i = 0; i < recipients + 1; ++i) {  // MAIL FROM and the RCPT TOs
        s.push_back(Step::Line());
        s.push_back(Step::Send("250 OK\r\n"));
    }
    s.push_back(Step::Line());
    s.push_back(Step::Send("354 go\r\n"));
    s.push_back(Step::Data());
    s.push_back(Step::Send("250 queued\r\n"));
    return s;
}

// A server that greets and then only answers QUIT: for mails refused before MAIL FROM.
std::vector<Step> GreetOnly() {
    // There is no reply here for a MAIL FROM. The tests that use this script also compare the
    // recorded lines, so a check that runs too late shows up as an extra command.
    return {Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n")};
}

// The result of one Send: code stays 0 unless an ECSmtp was thrown, and data holds the raw message
// with its terminating dot.
struct Outcome {
    int code = 0;
    std::vector<std::string> lines;
    std::string data;
};

class Compose : public ::testing::Test {
  protected:
    void SetUp() override {
        // Send destroys the client, so a test that sends twice needs a new one.
        // AttachmentSizeLimit calls SetUp again by hand for that, which also restores the defaults
        // below.
        smtp_ = std::make_unique<CSmtp>();
        smtp_->SetLocalHostName("unit.test");
        // One unit stands for one second of the client's wait table, so a wait of 300 s lasts 6 s
        // here.
        smtp_->SetTimeUnit(20ms);
        smtp_->SetClock([] { return std::time_t{1565773507}; });
        smtp_->SetSenderMail("unit@example.test");
        smtp_->AddRecipient("ops@example.test");
    }

    // Runs one whole session against the script and hands back what both sides saw. It uses up
    // smtp_: the pointer is null afterwards, so everything must be set on the client before the
    // call.
    Outcome Send(std::vector<Step> script) {
        ScriptedSmtpServer server(std::move(script));
        smtp_->SetSMTPServer("127.0.0.1", server.Port());
        Outcome out;
        try {
            smtp_->Transmit();
            smtp_->CloseSession();
        } catch (const ECSmtp& e) {
            out.code = e.ErrorCode();
        }
        // The client must go before the wait, since destroying it ends a session that is still
        // open. The records are read after WaitDone, when the server has finished its part.
        smtp_.reset();
        server.WaitDone();
        out.lines = server.Lines();
        out.data = server.Data();
        return out;
    }

    std::unique_ptr<CSmtp> smtp_;
    mailtest::TempDir dir_;
};

TEST_F(Compose, PlainMailExactBytes) {
    smtp_->SetSenderName("Tesl");
    smtp_->SetSubject("Tesl Battery Alert");
    smtp_->SetXMailer("(v3.02) Professional");
    smtp_->SetReplyTo("unit@example.test");
    smtp_->AddMsgLine("first");
    // A lone dot would be taken for the end of the message, so the client doubles a dot at the
    // start of a line: "." travels as ".." and "..two" as "...two".
    smtp_->AddMsgLine(".");
    smtp_->AddMsgLine("..two");
    smtp_->AddMsgLine("");
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{"EHLO unit.test", "MAIL FROM:<unit@example.test>",
                                        "RCPT TO:<ops@example.test>", "DATA", "QUIT"}));
    // The whole message is compared, so header order, letter case and spacing all count. Each body
    // line carries its own CRLF and the terminator starts with another, which leaves an extra
    // blank line before the final dot.
    EXPECT_EQ(out.data, std::string(kDate) +
                            "From: Tesl <unit@example.test>\r\n"
                            "X-Mailer: (v3.02) Professional\r\n"
                            "Reply-To: unit@example.test\r\n"
                            "X-Priority: 3 (Normal)\r\n"
                            "To: <ops@example.test>\r\n"
                            "Subject: Tesl Battery Alert\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n"
                            "\r\n"
                            "first\r\n"
                            "..\r\n"
                            "...two\r\n"
                            "\r\n"
                            "\r\n.\r\n");
}

// Without a sender name the From header keeps the blanks on both sides of the gap, while X-Mailer
// and Reply-To, also not set, are left out altogether. The missing body becomes a line with a
// single blank.
TEST_F(Compose, NoBodyLinesSendsOneSpaceAndEmptySubjectHasTwoSpaces) {
    smtp_->SetHtml(true);
    smtp_->SetXPriority(2);
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.data, std::string(kDate) +
                            "From:  <unit@example.test>\r\n"
                            "X-Priority: 2 (High)\r\n"
                            "To: <ops@example.test>\r\n"
                            "Subject:  \r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/html; charset=\"US-ASCII\"\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n"
                            "\r\n"
                            " \r\n"
                            "\r\n.\r\n");
}

TEST_F(Compose, CcBccReadReceiptAndPriorities) {
    smtp_->AddRecipient("second@example.test", "Second ");
    smtp_->AddCCRecipient("cc@example.test", "Copy");
    smtp_->AddBCCRecipient("hidden@example.test", "Hidden");
    smtp_->SetReadReceipt(true);
    smtp_->SetXPriority(5);
    smtp_->AddMsgLine("x");
    const Outcome out = Send(AcceptingServer(4));
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "EHLO unit.test", "MAIL FROM:<unit@example.test>", "RCPT TO:<ops@example.test>",
                  "RCPT TO:<second@example.test>", "RCPT TO:<cc@example.test>",
                  "RCPT TO:<hidden@example.test>", "DATA", "QUIT"}));
    EXPECT_NE(out.data.find("Disposition-Notification-To: unit@example.test\r\n"),
              std::string::npos);
    // The priority 5 set above has no text of its own, so the header falls back to 3 (Normal); in
    // the neighbouring tests 2 gives High and 4 gives Low.
    EXPECT_NE(out.data.find("X-Priority: 3 (Normal)\r\n"), std::string::npos);
    EXPECT_NE(out.data.find("To: <ops@example.test>,Second <second@example.test>\r\n"),
              std::string::npos);
    EXPECT_NE(out.data.find("Cc: Copy<cc@example.test>\r\n"), std::string::npos);
    EXPECT_NE(out.data.find("Bcc: \r\n"), std::string::npos);
    EXPECT_EQ(out.data.find("hidden"), std::string::npos);
}

TEST_F(Compose, ReadReceiptNamesTheReplyToWhenThereIsOne) {
    smtp_->SetReadReceipt(true);
    smtp_->SetReplyTo("reply@example.test");
    smtp_->SetXPriority(4);
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    EXPECT_NE(out.data.find("Disposition-Notification-To: reply@example.test\r\n"),
              std::string::npos);
    EXPECT_NE(out.data.find("X-Priority: 4 (Low)\r\n"), std::string::npos);
}

TEST_F(Compose, AttachmentsAreStreamedAsBase64Lines) {
    // 54 bytes are 18 groups of three and give 18 times 4, or 72, characters: exactly one full
    // line. 55 bytes leave one byte for a second line, and the empty file gives no line at all.
    std::string bytes54(54, '\0'), bytes55(55, '\0');
    for (std::size_t i = 0; i < 55; ++i)
        bytes55[i] = static_cast<char>(i * 7);
    bytes54 = bytes55.substr(0, 54);
    const std::string p54 = dir_.Write("a54.bin", bytes54);
    const std::string p55 = dir_.Write("b55.bin", bytes55);
    const std::string pEmpty = dir_.Write("empty.bin", "");
    smtp_->AddAttachment(p54);
    smtp_->AddAttachment(p55);
    smtp_->AddAttachment(pEmpty);
    smtp_->AddMsgLine("see files");
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    const std::string b = "__MESSAGE__ID__54yg6f6h6y456345";
    // Builds the header expected for one attachment. The file is announced by the text after the
    // last slash, as a UTF-8 Base64 word that serves as both name and filename.
    const auto partFor = [&](const std::string& path) {
        const std::string name =
            "=?UTF-8?B?" + platform::EncodeBase64(path.substr(path.rfind('/') + 1)) + "?=";
        return "--" + b + "\r\nContent-Type: application/x-msdownload; name=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
               "filename=\"" +
               name + "\"\r\n\r\n";
    };
    const std::string line54 = platform::EncodeBase64(bytes54);
    ASSERT_EQ(line54.size(), 72u);
    // Each attachment part begins right after the CRLF of the line before it. The empty file has
    // no data line, so its header block is followed at once by the CRLF that opens the closing
    // boundary.
    const std::string expectedBody =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"" +
        b +
        "\"\r\n"
        "\r\n"
        "--" +
        b +
        "\r\n"
        "Content-type: text/plain; charset=US-ASCII\r\n"
        "Content-Transfer-Encoding: 7bit\r\n"
        "\r\n"
        "see files\r\n" +
        partFor(p54) + line54 + "\r\n" + partFor(p55) + line54 + "\r\n" +
        platform::EncodeBase64(bytes55.substr(54)) + "\r\n" + partFor(pEmpty) + "\r\n--" + b +
        "--\r\n"
        "\r\n.\r\n";
    const std::size_t at = out.data.find("MIME-Version");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.data.substr(at), expectedBody);
    // The 55th byte is 54 * 7 = 378, which wraps to 122, the letter z. On its own it encodes to
    // "eg==": four characters, two of them padding.
    EXPECT_EQ(platform::EncodeBase64(bytes55.substr(54)).size(), 4u);
    EXPECT_EQ(platform::EncodeBase64(bytes55.substr(54)).substr(2), "==");
}

TEST_F(Compose, WindowsPathIsAnnouncedByItsLastComponent) {
    // A backslash separates as in a Windows path, besides the slash of this system.
    const std::string path = dir_.File("C:\\logs\\a.bin");
    // On this system the backslashes are ordinary characters of one file name, so the file can be
    // created; the client still cuts the announced name after the last of them.
    dir_.Write("C:\\logs\\a.bin", "abc");
    smtp_->AddAttachment(path);
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    const std::string name = "=?UTF-8?B?" + platform::EncodeBase64("a.bin") + "?=";
    EXPECT_NE(out.data.find("name=\"" + name + "\"\r\n"), std::string::npos);
    EXPECT_NE(out.data.find("filename=\"" + name + "\"\r\n"), std::string::npos);
    EXPECT_NE(out.data.find("\r\nYWJj\r\n"), std::string::npos);
}

TEST_F(Compose, LargeAttachmentGoesInBlocksAndArrivesWhole) {
    // 100000 bytes make 1851 full lines of 54 bytes and a last one of 46. The byte pattern repeats
    // after 2048 bytes, so a lost or doubled line, or two neighbouring ones in the wrong order,
    // changes the decoded result.
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) >> 3);
    smtp_->AddAttachment(dir_.Write("big.bin", bytes));
    const Outcome out = Send(AcceptingServer());
    ASSERT_EQ(out.code, 0);
    const std::string marker =
        "filename=\"=?UTF-8?B?" + platform::EncodeBase64("big.bin") + "?=\"\r\n\r\n";
    const std::size_t start = out.data.find(marker);
    ASSERT_NE(start, std::string::npos);
    // The two trailing dashes single out the closing boundary. The match begins at the CRLF that
    // belongs to it, so the CRLF of the last data line stays inside encoded and the loop below
    // finds a line end for that line too.
    const std::size_t end = out.data.find("\r\n--__MESSAGE__ID__54yg6f6h6y456345--");
    ASSERT_NE(end, std::string::npos);
    std::string encoded = out.data.substr(start + marker.size(), end - start - marker.size());
    std::string decoded;
    std::size_t pos = 0;
    while (pos < encoded.size()) {
        const std::size_t eol = encoded.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        ASSERT_LE(eol - pos, 72u);
        decoded += platform::DecodeBase64Prefix(encoded.substr(pos, eol - pos));
        pos = eol + 2;
    }
    EXPECT_EQ(decoded, bytes);
}

TEST_F(Compose, MissingAttachmentFailsBeforeMailFrom) {
    smtp_->AddAttachment(dir_.File("does-not-exist.bin"));
    const Outcome out = Send(GreetOnly());
    EXPECT_EQ(out.code, 404);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

TEST_F(Compose, AttachmentSizeLimit) {
    const auto sparse = [&](const std::string& name, off_t size) {
        const std::string path = dir_.Write(name, "");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a lambda that returns a path.
        EXPECT_EQ(truncate(path.c_str(), size), 0);
        return path;
    };
    // 26,214,400 + 1,023 still rounds down to the limit; the server then refuses the sender,
    // which shows that the size check let the mail through.
    smtp_->AddAttachment(sparse("half1", 13107200));
    // The limit applies to the sum of the attachments. In units of 1024 bytes, 26,215,423 gives
    // 25,600 and passes, while the single file of 26,215,424 further down gives 25,601 and is
    // refused.
    smtp_->AddAttachment(sparse("half2", 13107200 + 1023));
    std::vector<Step> refuseSender = {Step::Send("220 x\r\n"), Step::Line(),
                                      Step::Send("250 OK\r\n"), Step::Line(),
                                      Step::Send("552 too much\r\n")};
    Outcome out = Send(refuseSender);
    EXPECT_EQ(out.code, 300);

    SetUp();
    smtp_->AddAttachment(sparse("limit", 26215424));
    out = Send(GreetOnly());
    EXPECT_EQ(out.code, 405);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

TEST_F(Compose, EnvelopeChecks) {
    smtp_->SetSenderMail("");
    Outcome out = Send(GreetOnly());
    EXPECT_EQ(out.code, 201);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));

    smtp_ = std::make_unique<CSmtp>();
    smtp_->SetLocalHostName("unit.test");
    smtp_->SetSenderMail("unit@example.test");
    // A hidden recipient alone does not count: with none added by AddRecipient the mail ends with
    // 203, after the server has accepted the sender.
    smtp_->AddBCCRecipient("hidden@example.test");
    out = Send({Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n"), Step::Line(),
                Step::Send("250 OK\r\n")});
    EXPECT_EQ(out.code, 203);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test",
                                                   "MAIL FROM:<unit@example.test>", "QUIT"}));

    EXPECT_THROW(CSmtp().AddRecipient(nullptr), ECSmtp);
    EXPECT_NO_THROW(CSmtp().AddRecipient(""));
}

TEST_F(Compose, RefusedRecipientEndsTheMail) {
    smtp_->AddRecipient("second@example.test");
    const Outcome out =
        Send({Step::Send("220 x\r\n"), Step::Line(), Step::Send("250 OK\r\n"), Step::Line(),
              Step::Send("250 OK\r\n"), Step::Line(), Step::Send("550 no such user\r\n")});
    EXPECT_EQ(out.code, 309);
    EXPECT_EQ(out.lines.back(), "QUIT");
    EXPECT_EQ(out.lines.size(), 4u);
}

TEST_F(Compose, RefusedMessageBodyIs310AndQuits) {
    std::vector<Step> script = AcceptingServer();
    // The last step of the script is the answer to the message, so replacing it refuses a mail
    // that was sent completely. The data is finished by then, and QUIT is a command again.
    script.back() = Step::Send("554 rejected\r\n");
    const Outcome out = Send(script);
    EXPECT_EQ(out.code, 310);
    EXPECT_EQ(out.lines.back(), "QUIT");
}

TEST_F(Compose, FailureInsideTheDataSendsNoQuit) {
    // The attachment vanishes after the size check: the mail fails inside its data, where a
    // QUIT would only become message text, so the connection is dropped without one.
    const std::string path = dir_.Write("vanishing.bin", "abc");
    smtp_->AddAttachment(path);
    // The removal runs after the server has read DATA and before it answers 354. The client waits
    // for that answer, so the file is gone by the time it starts on the attachments.
    std::vector<Step> script = {Step::Send("220 x\r\n"),
                                Step::Line(),
                                Step::Send("250 OK\r\n"),
                                Step::Line(),
                                Step::Send("250 OK\r\n"),
                                Step::Line(),
                                Step::Send("250 OK\r\n"),
                                Step::Line(),
                                Step::Call([path] { std::remove(path.c_str()); }),
                                Step::Send("354 go\r\n")};
    const Outcome out = Send(script);
    EXPECT_EQ(out.code, 404);
    const auto data = std::find(out.lines.begin(), out.lines.end(), "DATA");
    ASSERT_NE(data, out.lines.end());
    EXPECT_EQ(std::find(data, out.lines.end(), "QUIT"), out.lines.end());
}

TEST_F(Compose, DirectoryIsNotAnAttachment) {
    smtp_->AddAttachment(dir_.Path().string());
    const Outcome out = Send(GreetOnly());
    EXPECT_EQ(out.code, 404);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

TEST_F(Compose, OverlongBodyLineIsRefusedBeforeMailFrom) {
    // With its CRLF this line comes to exactly kMaxText characters, and that is already refused.
    smtp_->AddMsgLine(std::string(kMaxText - 2, 'x'));
    const Outcome out = Send(GreetOnly());
    EXPECT_EQ(out.code, 412);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

TEST_F(Compose, ClockAtZeroIs409BeforeMailFrom) {
    smtp_->SetClock([] { return std::time_t{0}; });
    const Outcome out = Send(GreetOnly());
    EXPECT_EQ(out.code, 409);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"EHLO unit.test", "QUIT"}));
}

}  // namespace
}  // namespace tesl::mail

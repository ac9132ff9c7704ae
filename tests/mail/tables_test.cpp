// The error texts and the command table.
#include <gtest/gtest.h>

#include <string>

#include "manager/mail/smtp_commands.h"
#include "manager/mail/smtp_error.h"

namespace tesl::mail {
namespace {

TEST(ErrorText, KnownUnknownAndZero) {
    EXPECT_EQ(ECSmtp(402).ErrorText(), "Server not responding");
    EXPECT_EQ(ECSmtp(203).ErrorText(), "Undefined at least one reciepent");
    EXPECT_EQ(ECSmtp(417).ErrorText(), "AUTH LOGIN is not supported by the server");
    // 109 and 403 have no text of their own and get the fallback, while 0 gives an empty text.
    EXPECT_EQ(ECSmtp(109).ErrorText(), "Undefined error id");
    EXPECT_EQ(ECSmtp(403).ErrorText(), "Undefined error id");
    EXPECT_EQ(ECSmtp(0).ErrorText(), "");
    EXPECT_EQ(ECSmtp(412).ErrorCode(), 412);
}

// The socket failures say what went wrong with the mail server's connection, in this system's
// terms; no text names another system's socket library.
TEST(ErrorText, SocketFailuresSpeakOfTheMailServersConnection) {
    EXPECT_EQ(ECSmtp(105).ErrorText(), "Unable to determine remote server");
    EXPECT_EQ(ECSmtp(106).ErrorText(), "Unable to create a socket for the mail server");
    EXPECT_EQ(ECSmtp(108).ErrorText(), "Unable to make the mail server's socket non-blocking");
    // The sweep also takes in codes that get the fallback text, such as 109; streaming the code
    // makes a failure name it.
    for (int code = 100; code < 500; ++code) {
        const std::string text = ECSmtp(code).ErrorText();
        EXPECT_EQ(text.find("winsock"), std::string::npos) << code;
        EXPECT_EQ(text.find("ioctlsocket"), std::string::npos) << code;
    }
}

TEST(CommandTable, RowsDriveTheSteps) {
    struct Expected {
        SmtpCommand command;
        int send, receive, code, error;
    };
    // Each row gives the send and receive timeouts in seconds, the reply code expected and the
    // error code. Data, for example, has 300 s to send, 120 s for reply 354, and error 307.
    // Greeting needs no send time because an SMTP server speaks first; DataBlock expects no reply
    // because the server answers the message only after its end, at DataEnd.
    const Expected rows[] = {
        {SmtpCommand::Greeting, 0, 300, 220, 402},
        {SmtpCommand::Ehlo, 300, 300, 250, 301},
        {SmtpCommand::FinalCredential, 300, 300, 235, 406},
        {SmtpCommand::Data, 300, 120, 354, 307},
        {SmtpCommand::DataBlock, 180, 0, 0, 415},
        {SmtpCommand::DataEnd, 180, 600, 250, 310},
        {SmtpCommand::StartTls, 300, 300, 220, 413},
    };
    for (const auto& e : rows) {
        const CommandRow& row = FindCommand(e.command);
        // Checking the command too catches a lookup that lands on another row.
        EXPECT_EQ(row.command, e.command);
        EXPECT_EQ(row.sendTimeoutSeconds, e.send);
        EXPECT_EQ(row.receiveTimeoutSeconds, e.receive);
        EXPECT_EQ(row.expectedCode, e.code);
        EXPECT_EQ(row.errorCode, e.error);
    }
}

}  // namespace
}  // namespace tesl::mail

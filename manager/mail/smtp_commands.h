// The command table: one row per protocol step of a session. Each row says what a step waits
// for and how long: the send and receive time-outs (in seconds, each wait for socket
// readiness may last that long), the reply code that must come back and the error raised when
// another code arrives.
#pragma once

namespace tesl::mail {

enum class SmtpCommand : int {
    Greeting = 0,
    Ehlo = 1,
    AuthPlain = 2,
    AuthLogin = 3,
    AuthCramMd5 = 4,
    AuthDigestMd5 = 5,
    DigestMd5Response = 6,
    LoginName = 7,
    FinalCredential = 8,
    MailFrom = 9,
    RcptTo = 10,
    Data = 11,
    DataBlock = 12,
    DataEnd = 13,
    Quit = 14,
    StartTls = 15,
};

struct CommandRow {
    SmtpCommand command;
    int sendTimeoutSeconds;
    int receiveTimeoutSeconds;
    int expectedCode;  // 0: no reply is read for this step
    int errorCode;
};

// The row of a command; every step looks its row up here.
const CommandRow& FindCommand(SmtpCommand command);

}  // namespace tesl::mail

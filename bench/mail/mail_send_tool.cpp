// tesl-mail-send: sends one mail through CSmtp, as the benchmark's child process (so that its
// peak memory can be measured on its own, like curl's).
//   tesl-mail-send SERVER PORT FROM TO [ATTACHMENT...]
// Exits 0 after the server accepted the mail, else prints the error and exits 1.
#include <cstdio>
#include <cstdlib>

#include "manager/mail/csmtp.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER PORT FROM TO [ATTACHMENT...]\n", argv[0]);
        return 2;
    }
    try {
        tesl::mail::CSmtp smtp;
        smtp.SetSMTPServer(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])));
        smtp.SetSecurityType(tesl::mail::NoTls);
        smtp.SetSenderName("Tesl");
        smtp.SetSenderMail(argv[3]);
        smtp.AddRecipient(argv[4]);
        smtp.SetSubject("Tesl Battery Alert");
        smtp.AddMsgLine("Battery log attached.");
        for (int i = 5; i < argc; ++i)
            smtp.AddAttachment(argv[i]);
        smtp.Transmit();
        smtp.CloseSession();
    } catch (const tesl::mail::ECSmtp& e) {
        std::fprintf(stderr, "mail failed: %d %s\n", e.ErrorCode(), e.ErrorText().c_str());
        return 1;
    }
    return 0;
}

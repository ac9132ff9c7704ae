// Composition and transmission of one mail: envelope, header, body lines and the attachments
// as Base64 MIME parts streamed from their files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "manager/mail/csmtp.h"
#include "platform/base64.h"
#include "platform/debug_trace.h"

namespace tesl::mail {
namespace {

constexpr std::size_t kChunkBytes = 54;  // one Base64 line of 72 characters
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kBlockThreshold = 5120;  // bytes of file data (plus 2 per line) per block
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is an attachment; a folder or a device cannot be sent as one.
File OpenForReading(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    if (file && (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)))
        file.reset();
    return file;
}

std::string JoinRecipients(const std::vector<Recipient>& list) {
    std::string text;
    for (const auto& r : list) {
        if (!text.empty())
            text += ",";
        text += r.name + "<" + r.address + ">";
    }
    return text;
}

// The name an attachment is announced with: the part of the path after its last slash or
// backslash. A path written with backslashes in the settings (C:\logs\a.bin) announces a.bin
// just as /var/log/a.bin does, so that no folder name ever leaves the unit.
std::string AttachmentName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CSmtp::HeaderText(std::time_t now) const {
    std::tm local{};
    localtime_r(&now, &local);
    char date[96];
    std::snprintf(date, sizeof date, "Date: %d %s %d %d:%d:%d\r\n", local.tm_mday,
                  kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::string h = date;
    h += "From: " + senderName_ + " <" + senderAddress_ + ">\r\n";
    if (!xMailer_.empty())
        h += "X-Mailer: " + xMailer_ + "\r\n";
    if (!replyTo_.empty())
        h += "Reply-To: " + replyTo_ + "\r\n";
    if (readReceipt_) {
        h += "Disposition-Notification-To: " + (replyTo_.empty() ? senderAddress_ : replyTo_) +
             "\r\n";
    }
    if (priority_ == 2) {
        h += "X-Priority: 2 (High)\r\n";
    } else if (priority_ == 4) {
        h += "X-Priority: 4 (Low)\r\n";
    } else {
        h += "X-Priority: 3 (Normal)\r\n";
    }
    h += "To: " + JoinRecipients(to_) + "\r\n";
    if (!cc_.empty())
        h += "Cc: " + JoinRecipients(cc_) + "\r\n";
    // Blind copies get their RCPT TO only; the header names none of them.
    if (!bcc_.empty())
        h += "Bcc: \r\n";
    h += "Subject: " + (subject_.empty() ? std::string(" ") : subject_) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    const char* type = html_ ? "text/html" : "text/plain";
    if (attachments_.empty()) {
        h += html_ ? "Content-Type: " : "Content-type: ";
        h += std::string(type) + "; charset=\"" + charset_ + "\"\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    } else {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + kMimeBoundary + "\"\r\n";
        h += "\r\n";
        h += std::string("--") + kMimeBoundary + "\r\n";
        h += std::string("Content-type: ") + type + "; charset=" + charset_ + "\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    }
    return h;
}

void CSmtp::ComposeHeader() {
    ComposeHeaderAt(Now());
}

void CSmtp::ComposeHeaderAt(std::time_t now) {
    if (now <= 0)
        throw ECSmtp(smtp_error::kClockError);
    if (to_.empty())
        throw ECSmtp(smtp_error::kNoRecipient);
    if (senderAddress_.empty())
        throw ECSmtp(smtp_error::kNoSender);
    SetRequest({HeaderText(now)});
}

std::string CSmtp::AttachmentPartHeader(const std::string& path) const {
    const std::string encoded = "=?UTF-8?B?" + platform::EncodeBase64(AttachmentName(path)) + "?=";
    std::string h = std::string("--") + kMimeBoundary + "\r\n";
    h += "Content-Type: application/x-msdownload; name=\"" + encoded + "\"\r\n";
    h += "Content-Transfer-Encoding: base64\r\n";
    h += "Content-Disposition: attachment; filename=\"" + encoded + "\"\r\n";
    h += "\r\n";
    return h;
}

void CSmtp::CheckAttachmentSizes() const {
    std::uint64_t total = 0;
    for (const auto& path : attachments_) {
        File file = OpenForReading(path);
        if (!file)
            throw ECSmtp(smtp_error::kAttachmentMissing);
        if (std::fseek(file.get(), 0, SEEK_END) != 0)
            throw ECSmtp(smtp_error::kAttachmentMissing);
        const long size = std::ftell(file.get());
        if (size < 0)
            throw ECSmtp(smtp_error::kAttachmentMissing);
        total += static_cast<std::uint64_t>(size);
        if ((total & ~std::uint64_t{1023}) > kMaxAttachmentTotal) {
            throw ECSmtp(smtp_error::kMessageTooBig);
        }
    }
}

// Every piece of message data must fit the send buffer. It is checked before MAIL FROM: once
// DATA is accepted, a refusal could only leave the server with half a mail.
void CSmtp::CheckRequestSizes(std::time_t now) const {
    if (now <= 0)
        throw ECSmtp(smtp_error::kClockError);
    if (HeaderText(now).size() > kMaxText - 8)
        throw ECSmtp(smtp_error::kRequestTooLong);
    for (const auto& line : bodyLines_) {
        if (line.size() + 3 > kMaxText)
            throw ECSmtp(smtp_error::kRequestTooLong);
    }
    for (const auto& path : attachments_) {
        if (AttachmentPartHeader(path).size() > kMaxText) {
            throw ECSmtp(smtp_error::kRequestTooLong);
        }
    }
}

void CSmtp::SendEnvelope() {
    if (senderAddress_.empty())
        throw ECSmtp(smtp_error::kNoSender);
    SetRequest({"MAIL FROM:<", senderAddress_, ">\r\n"});
    Exchange(SmtpCommand::MailFrom);
    if (to_.empty())
        throw ECSmtp(smtp_error::kNoRecipient);
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const auto& r : *list) {
            SetRequest({"RCPT TO:<", r.address, ">\r\n"});
            Exchange(SmtpCommand::RcptTo);
        }
    }
}

void CSmtp::SendBody() {
    if (bodyLines_.empty()) {
        SetRequest({" \r\n"});
        WriteRequest(SmtpCommand::DataBlock);
        return;
    }
    for (const auto& line : bodyLines_) {
        // A line starting with "." gets a second one, so that it cannot end the data.
        SetRequest({line.starts_with('.') ? "." : "", line, "\r\n"});
        WriteRequest(SmtpCommand::DataBlock);
    }
}

void CSmtp::SendAttachment(const std::string& path) {
    SetRequest({AttachmentPartHeader(path)});
    WriteRequest(SmtpCommand::DataBlock);

    File file = OpenForReading(path);
    if (!file)
        throw ECSmtp(smtp_error::kAttachmentMissing);
    // Read ahead in large pieces; the 54-byte chunks then come from memory.
    std::setvbuf(file.get(), nullptr, _IOFBF, kReadAhead);
    unsigned char chunk[kChunkBytes];
    char* block = sendBuf_.get();
    std::size_t blockLength = 0;
    std::size_t count = 0;
    const CommandRow& row = FindCommand(SmtpCommand::DataBlock);
    const auto sendBlock = [&] {
        block[blockLength] = '\0';
        WriteBytes(block, blockLength, row);
        platform::DebugTrace("[attachment data: " + std::to_string(blockLength) + " bytes]");
        blockLength = 0;
        count = 0;
    };
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, kChunkBytes, file.get());
        if (got == 0)
            break;
        blockLength += platform::EncodeBase64To(chunk, got, block + blockLength);
        block[blockLength++] = '\r';
        block[blockLength++] = '\n';
        count += got + 2;
        if (count >= kBlockThreshold)
            sendBlock();
    }
    if (std::ferror(file.get()))
        throw ECSmtp(smtp_error::kAttachmentMissing);
    if (blockLength > 0)
        sendBlock();
}

void CSmtp::Transmit() {
    if (socket_ < 0)
        OpenSession(server_, port_, security_, authenticate_);
    try {
        CheckAttachmentSizes();
        const std::time_t now = Now();
        CheckRequestSizes(now);
        SendEnvelope();
        SetRequest({"DATA\r\n"});
        Exchange(SmtpCommand::Data);
        inData_ = true;
        HoldPartialSegments(true);
        ComposeHeaderAt(now);
        WriteRequest(SmtpCommand::DataBlock);
        SendBody();
        for (const auto& path : attachments_)
            SendAttachment(path);
        if (!attachments_.empty()) {
            SetRequest({"\r\n--", kMimeBoundary, "--\r\n"});
            WriteRequest(SmtpCommand::DataBlock);
        }
        SetRequest({"\r\n.\r\n"});
        WriteRequest(SmtpCommand::DataEnd);
        HoldPartialSegments(false);
        inData_ = false;  // the mail is complete; the server answers as to any command
        ReadReply(SmtpCommand::DataEnd);
    } catch (const ECSmtp&) {
        // Inside the data a QUIT would only become part of the half-sent mail; the connection
        // is dropped instead, which makes the server discard it.
        if (inData_)
            greeted_ = false;
        inData_ = false;
        CloseSession();
        throw;
    }
}

}  // namespace tesl::mail

/*
 * Turns the numeric code carried by an ECSmtp into the text shown to the user, by a linear search
 * through a constant table. The codes are the same numbers the command table names as its errors,
 * so a new error code there needs a row here as well, or the user gets only the fallback text.
 */
#include "manager/mail/smtp_error.h"

#include <array>
#include <utility>

namespace tesl::mail {
namespace {

// 109 and 403 are raised but deliberately have no text: the user sees "Undefined error id".
// 100 and 101 are never raised (sockets need no start-up here); they keep their numbers.
constexpr std::array<std::pair<int, const char*>, 48> kErrorTexts = {{
    {100, "Unable to initialise the network sockets"},
    {101, "Unsupported version of the network sockets"},
    {102, "Function send() failed"},
    {103, "Function recv() failed"},
    {104, "Function connect failed"},
    {105, "Unable to determine remote server"},
    {106, "Unable to create a socket for the mail server"},
    {107, "Function hostname() failed"},
    {108, "Unable to make the mail server's socket non-blocking"},
    {110, "Improper IPv4 address"},
    {200, "Undefined message header"},
    {201, "Undefined mail sender"},
    {202, "Undefined message subject"},
    {203, "Undefined at least one reciepent"},
    {204, "Undefined user login"},
    {205, "Undefined user password"},
    {206, "Invalid user login or password"},
    {207, "Server returned a bad digest MD5 response"},
    {208, "Unable to determine server name for digest MD5 response"},
    {209, "Undefined recipent mail"},
    {300, "Server returned error after sending MAIL FROM"},
    {301, "Server returned error after sending EHLO"},
    {302, "Server returned error after sending AUTH PLAIN"},
    {303, "Server returned error after sending AUTH LOGIN"},
    {304, "Server returned error after sending AUTH CRAM-MD5"},
    {305, "Server returned error after sending AUTH DIGEST-MD5"},
    {306, "Server returned error after sending MD5 DIGEST"},
    {307, "Server returned error after sending DATA"},
    {308, "Server returned error after sending QUIT"},
    {309, "Server returned error after sending RCPT TO"},
    {310, "Error in message body"},
    {400, "Server has closed the connection"},
    {401, "Server is not ready"},
    {402, "Server not responding"},
    {404, "Attachment file does not exist"},
    {405, "Message is too big"},
    {406, "Bad login or password"},
    {407, "Undefined xyz SMTP response"},
    {408, "Lack of memory"},
    {409, "time() error"},
    {410, "RecvBuf is empty"},
    {411, "SendBuf is empty"},
    {412, "Specified line number is out of message size"},
    {413, "Server returned error after sending STARTTLS"},
    {414, "SSL problem"},
    {415, "Failed to send data block"},
    {416, "The STARTTLS command is not supported by the server"},
    {417, "AUTH LOGIN is not supported by the server"},
}};

}  // namespace

// Returns a fresh string each time, so the caller's copy does not depend on the exception object.
// A StartTls step that fails with 413, for example, yields "Server returned error after sending
// STARTTLS".
std::string ECSmtp::ErrorText() const {
    // Zero means no error and gives an empty text. Answering it before the search also matters for
    // the table: if its declared size exceeded its rows, the remaining entries would be zero codes
    // with null texts, and a match on one would build a string from a null pointer.
    if (code_ == 0)
        return {};
    // The first match wins, so a duplicate code further down would never be shown.
    for (const auto& [code, text] : kErrorTexts) {
        if (code == code_)
            return text;
    }
    // Reached for 109 and 403 and for any other number without a row.
    return "Undefined error id";
}

}  // namespace tesl::mail

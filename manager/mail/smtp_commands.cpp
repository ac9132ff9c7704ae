/*
 * Keeps the fixed time-outs, expected reply codes and error codes of the session's steps in one
 * constant table, which FindCommand searches by command.
 */
#include "manager/mail/smtp_commands.h"

#include <array>

namespace tesl::mail {
namespace {

using C = SmtpCommand;

// Columns follow CommandRow: MailFrom waits up to 300 seconds each way, expects 250 and otherwise
// raises 300.
constexpr std::array<CommandRow, 16> kCommandTable = {{
    {C::Greeting, 0, 300, 220, 402},
    {C::Ehlo, 300, 300, 250, 301},
    {C::AuthPlain, 300, 300, 235, 302},
    {C::AuthLogin, 300, 300, 334, 303},
    {C::AuthCramMd5, 300, 300, 334, 304},
    {C::AuthDigestMd5, 300, 300, 334, 305},
    {C::DigestMd5Response, 300, 300, 334, 306},
    {C::LoginName, 300, 300, 334, 407},
    {C::FinalCredential, 300, 300, 235, 406},
    {C::MailFrom, 300, 300, 250, 300},
    {C::RcptTo, 300, 300, 250, 309},
    {C::Data, 300, 120, 354, 307},
    {C::DataBlock, 180, 0, 0, 415},
    {C::DataEnd, 180, 600, 250, 310},
    {C::Quit, 300, 300, 221, 308},
    {C::StartTls, 300, 300, 220, 413},
}};

}  // namespace

// Matches the command field, not the position, so row order is free. The reference stays valid for
// the whole run.
const CommandRow& FindCommand(SmtpCommand command) {
    for (const auto& row : kCommandTable) {
        if (row.command == command)
            return row;
    }
    return kCommandTable[0];  // unreachable: every command has its row
}

}  // namespace tesl::mail

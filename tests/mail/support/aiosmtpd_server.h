// Starts Debian's aiosmtpd (through smtp_test_server.py and /usr/bin/python3) on a free
// loopback port for one test and stops it again. Only the process started here is signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mailtest {

struct AiosmtpdOptions {
    std::string mode = "plain";  // plain, starttls or tls
    std::string mechanisms = "LOGIN,PLAIN,CRAM-MD5,DIGEST-MD5";
    std::string user = "operator";
    std::string password = "secret";
    std::string realm = "mail.test";
    std::string cert, key;
    std::string outdir;
};

class AiosmtpdServer {
  public:
    explicit AiosmtpdServer(const AiosmtpdOptions& options);
    ~AiosmtpdServer();
    AiosmtpdServer(const AiosmtpdServer&) = delete;
    AiosmtpdServer& operator=(const AiosmtpdServer&) = delete;

    // 0 when the server did not come up; Error() says why.
    std::uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// Whether /usr/bin/python3 can import aiosmtpd.
bool AiosmtpdAvailable();

}  // namespace mailtest

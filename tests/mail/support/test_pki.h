// Test-only certificates, generated with the openssl command when a test binary first needs
// them (no private key is kept in the source tree):
//   ca.pem          the test CA (tests point SSL_CERT_FILE at it)
//   server.pem/key  signed by the CA for localhost and 127.0.0.1
//   wrongname.pem/key  signed by the CA for another name only
//   rogue.pem/key   self-signed for localhost and 127.0.0.1, trusted by nobody
#pragma once

#include <string>

namespace mailtest {

struct TestPki {
    std::string dir;
    std::string caCert;
    std::string serverCert, serverKey;
    std::string wrongNameCert, wrongNameKey;
    std::string rogueCert, rogueKey;
};

// Generated once per process; null when openssl failed (the caller fails the test).
const TestPki* SharedTestPki();

// Points SSL_CERT_FILE at the test CA for the object's lifetime.
class TrustTestCa {
  public:
    explicit TrustTestCa(const TestPki& pki);
    ~TrustTestCa();
    TrustTestCa(const TrustTestCa&) = delete;
    TrustTestCa& operator=(const TrustTestCa&) = delete;

  private:
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace mailtest

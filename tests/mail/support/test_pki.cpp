/*
 * Builds a small certificate set by running the openssl command in a temporary folder, and lets a
 * test name its CA in the environment. The first SharedTestPki call makes the CA and then the
 * leaves, in that order because two of them are signed with the CA's key. Later calls return the
 * same result, null included, so check it before handing it to TrustTestCa.
 */
#include "tests/mail/support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/mail/support/temp_dir.h"

namespace mailtest {
namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool MakeLeaf(const std::string& dir, const std::string& name, const std::string& san,
              bool selfSigned) {
    const std::string key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr";
    const std::string cert = dir + "/" + name + ".pem";
    const std::string ext = dir + "/" + name + ".ext";
    // openssl x509 reads the leaf's extensions from this file, so the host names and addresses
    // come from san, while name only sets the CN.
    std::ofstream(ext) << "subjectAltName=" << san << "\n"
                       << "basicConstraints=CA:FALSE\n"
                       << "keyUsage=digitalSignature,keyEncipherment\n"
                       << "extendedKeyUsage=serverAuth\n";
    if (!Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
             key + " -out " + csr + " -subj /CN=" + name)) {
        return false;
    }
    // A self-signed leaf is signed with its own key and has no chain to ca.pem; -CAcreateserial
    // makes the CA's serial file if there is none yet.
    const std::string signer =
        selfSigned ? " -signkey " + key
                   : " -CA " + dir + "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial";
    return Run("openssl x509 -req -in " + csr + signer + " -days 30 -sha256 -extfile " + ext +
               " -out " + cert);
}

std::unique_ptr<TestPki> Generate() {
    // Static because the returned paths point into this folder: it must outlast the call, and is
    // removed at process exit.
    static TempDir folder;
    const std::string dir = folder.Path().string();
    if (dir.empty())
        return nullptr;
    if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
             dir + "/ca.key -out " + dir +
             "/ca.pem -days 30 -subj /CN=Tesl-Test-CA -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=critical,keyCertSign,cRLSign")) {
        return nullptr;
    }
    if (!MakeLeaf(dir, "server", "DNS:localhost,IP:127.0.0.1", false) ||
        !MakeLeaf(dir, "wrongname", "DNS:other.invalid", false) ||
        !MakeLeaf(dir, "rogue", "DNS:localhost,IP:127.0.0.1", true)) {
        return nullptr;
    }
    auto pki = std::make_unique<TestPki>();
    pki->dir = dir;
    pki->caCert = dir + "/ca.pem";
    pki->serverCert = dir + "/server.pem";
    pki->serverKey = dir + "/server.key";
    pki->wrongNameCert = dir + "/wrongname.pem";
    pki->wrongNameKey = dir + "/wrongname.key";
    pki->rogueCert = dir + "/rogue.pem";
    pki->rogueKey = dir + "/rogue.key";
    return pki;
}

}  // namespace

const TestPki* SharedTestPki() {
    static const std::unique_ptr<TestPki> pki = Generate();
    return pki.get();
}

TrustTestCa::TrustTestCa(const TestPki& pki) {
    // The old value is copied since setenv may invalidate getenv's pointer; hadPrevious_ tells a
    // variable set to empty from one not set.
    if (const char* old = std::getenv("SSL_CERT_FILE")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
}

TrustTestCa::~TrustTestCa() {
    if (hadPrevious_) {
        setenv("SSL_CERT_FILE", previous_.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace mailtest

/*
 * Builds a throwaway P-256 certificate authority in a directory by running the openssl tool. It
 * then issues server certificates, each with its own key and signing request, signed by the CA
 * with an extension file carrying subjectAltName and serverAuth. Every command goes through run,
 * which discards its output and throws on a nonzero exit.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}
}  // namespace

TestPki::TestPki(std::string directory)
    : dir_(std::move(directory)), caFile_(dir_ + "/ca.pem"), caKey_(dir_ + "/ca.key") {
    // The CA is made once, in the constructor, and is valid for two days.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Talvoren Test CA' -keyout " + caKey_ + " -out " + caFile_);
}

TestPki::Issued TestPki::issue(const std::string& name, const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses) const {
    Issued issued{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    std::string san;
    for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    const std::string ext = dir_ + "/" + name + ".ext";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
    const std::string csr = dir_ + "/" + name + ".csr";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
        "' -keyout " + issued.keyFile + " -out " + csr);
    // -CAcreateserial creates the CA's serial file on first use, so repeated issues need no
    // set-up.
    run("openssl x509 -req -in " + csr + " -CA " + caFile_ + " -CAkey " + caKey_ +
        " -CAcreateserial -days 2 -extfile " + ext + " -out " + issued.certFile);
    return issued;
}

}  // namespace testsupport

#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A certificate authority made at test time with the openssl tool, and server certificates it
// signs. Point SSL_CERT_FILE at caFile() so the code under test trusts it.
class TestPki {
public:
    explicit TestPki(std::string directory);

    struct Issued {
        std::string certFile;
        std::string keyFile;
    };
    // A server certificate for the given DNS names and IP addresses.
    Issued issue(const std::string& name, const std::vector<std::string>& dnsNames,
                 const std::vector<std::string>& ipAddresses) const;

    const std::string& caFile() const { return caFile_; }

private:
    std::string dir_;
    std::string caFile_;
    std::string caKey_;
};

}  // namespace testsupport

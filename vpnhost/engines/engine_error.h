#pragma once

#include <stdexcept>
#include <string>

namespace vpnhost {

// A synchronous failure of a tunnel class: a domain ("Utun", "WG"), a code and the message the
// controller reports to the user as it stands.
class EngineError : public std::runtime_error {
public:
    EngineError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

}  // namespace vpnhost

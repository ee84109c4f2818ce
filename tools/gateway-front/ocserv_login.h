#pragma once

// ocserv's XML sign-in on behalf of a web form: the init request, then the username and the
// password, each a form body, the session context carried between them in a cookie.

#include "upstream.h"

#include <string>

namespace gateway_front {

struct LoginOutcome {
    enum Kind { kSignedIn, kDenied, kFailed };
    Kind kind = kFailed;
    std::string cookie;  // the webvpn cookie's value when signed in
    std::string detail;  // for the log: which step and why, never a secret
};

asio::awaitable<LoginOutcome> ocservLogin(Upstream& upstream, const std::string& username,
                                          const std::string& password);

}  // namespace gateway_front

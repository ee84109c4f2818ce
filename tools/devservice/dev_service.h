#pragma once

#include "http_exchange.h"
#include "world.h"

#include <map>

namespace talvoren::devservice {

// The client API over one world: answers each request and keeps the sessions that sign-ins
// open. Sessions live as long as the object; nothing is written back to the world.
class DevService {
  public:
    // Uploaded logs go to logDir, one file each; an empty logDir keeps none.
    DevService(World world, QString logDir);

    HttpAnswer handle(const HttpCall& call);

    const World& world() const { return world_; }

  private:
    struct Session {
        QString username;
        QString serviceKey;
        QString sessionId;
        int heartbeats = 0;
    };

    HttpAnswer liInfo(const HttpCall& call);
    HttpAnswer login(const HttpCall& call);
    HttpAnswer userConfig(const HttpCall& call, Session& session);
    HttpAnswer networkConfig(const HttpCall& call, Session& session);
    HttpAnswer heartbeat(const HttpCall& call, Session& session);
    HttpAnswer logUpload(const HttpCall& call, Session& session);
    HttpAnswer versionCheck(const HttpCall& call);
    HttpAnswer connectivityProbe(const HttpCall& call);
    HttpAnswer routeTable(const RouteTable& table);

    Session* sessionOf(const HttpCall& call);
    const Account& accountOf(const Session& session) const;

    World world_;
    QString logDir_;
    std::map<QString, Session> sessions_;  // by bearer token
    int uploads_ = 0;
};

}  // namespace talvoren::devservice

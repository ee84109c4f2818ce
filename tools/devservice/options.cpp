/*
 * Turns the program's arguments into an Options value or an error text, finds the sample world
 * beside an installed program, and holds the help text. parseOptions walks the arguments once,
 * accepting both "--name value" and "--name=value". It hands --listen to parseListen, which splits
 * and checks the host and port. A later occurrence of an option overwrites an earlier one, and the
 * certificate and key must come as a pair.
 */
#include "options.h"

#include <QDir>
#include <QFileInfo>

namespace talvoren::devservice {

namespace {

constexpr const char* kSampleWorldName = "sample-world.json";

// "HOST:PORT", "[IPV6]:PORT"; "localhost" stands for 127.0.0.1.
bool parseListen(const QString& text, Options& options, QString& error) {
    // The last colon separates the port, so the colons inside a bracketed IPv6 address stay in the
    // host: "[::1]:8600" splits into "[::1]" and "8600".
    const auto colon = text.lastIndexOf(':');
    // A colon at position 0, or no colon at all, leaves host empty and portOk false, so both
    // ":8600" and "8600" are rejected.
    QString host = colon > 0 ? text.left(colon) : QString();
    bool portOk = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&portOk) : 0;
    // Brackets are removed only as a matched pair at both ends, so "[::1]" gives "::1".
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    // toUInt accepts values far above 65535, so the range is checked here before the cast to
    // quint16. "0" passes and means any free port.
    if (!portOk || port > 65535 || host.isEmpty()) {
        error = "--listen wants HOST:PORT, got \"" + text + "\"";
        return false;
    }
    // Only the literal "localhost" is translated. Other names are not looked up, so "myhost:80"
    // fails as not an IP address.
    const QHostAddress address = host == QLatin1String("localhost")
                                     ? QHostAddress(QHostAddress::LocalHost)
                                     : QHostAddress(host);
    if (address.isNull()) {
        error = "--listen: \"" + host + "\" is not an IP address";
        return false;
    }
    options.host = address;
    options.port = quint16(port);
    return true;
}

}  // namespace

OptionsParse parseOptions(const QStringList& arguments) {
    Options options;
    QString error;
    // i also advances inside the loop when a value is taken from the following argument.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        // Set only for the --name=value form, so the code below can tell an empty inline value
        // from no inline value at all.
        std::optional<QString> inlineValue;
        // Only "--" options take an inline value, split at the first "=": "--world=a=b.json" gives
        // the name "--world" and the value "a=b.json". "-h=x" keeps its whole text as the name and
        // is unknown.
        if (const auto equals = name.indexOf('='); name.startsWith("--") && equals > 0) {
            inlineValue = name.mid(equals + 1);
            name.truncate(equals);
        }
        // Help never takes a value, and an inline one, as in "--help=yes", is ignored. Parsing
        // goes on, so a later bad argument still fails even when --help is given.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            options.help = true;
            continue;
        }
        QString* target = nullptr;
        // At most one of these matches, leaving target pointing at the field this option fills.
        if (name == QLatin1String("--world")) target = &options.worldFile;
        if (name == QLatin1String("--https-cert")) target = &options.httpsCertificate;
        if (name == QLatin1String("--https-key")) target = &options.httpsKey;
        if (name == QLatin1String("--log-dir")) target = &options.logDir;
        const bool isListen = name == QLatin1String("--listen");
        // The first unknown argument stops parsing, and that includes plain words without dashes.
        if (!target && !isListen) return {std::nullopt, "unknown argument \"" + name + "\""};

        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value even if it starts with dashes: "--world
            // --listen" sets the world file to "--listen".
            value = arguments[++i];
        } else {
            return {std::nullopt, name + " needs a value"};
        }
        // An empty value, given inline as "--world=" or as an empty next argument, is refused
        // rather than clearing the field.
        if (value.isEmpty()) return {std::nullopt, name + " needs a value"};
        if (isListen) {
            // parseListen sets the host and port only when both are valid; otherwise its message
            // becomes the parse error.
            if (!parseListen(value, options, error)) return {std::nullopt, error};
        } else {
            *target = value;
        }
    }
    // Checked after the loop, so the two options may come in either order and anywhere on the
    // line.
    if (options.httpsCertificate.isEmpty() != options.httpsKey.isEmpty()) {
        return {std::nullopt, QStringLiteral("--https-cert and --https-key go together")};
    }
    // Fields that were not given keep the defaults of Options.
    return {options, {}};
}

QString sampleWorldFile(const QString& programDir) {
    const QDir dir(programDir);
    // Two places are tried in order: beside the program, then ../share/talvoren relative to it, as
    // in an installed layout. cleanPath removes the "..".
    for (const QString& candidate :
         {dir.filePath(kSampleWorldName),
          dir.filePath(QString("../share/talvoren/") + kSampleWorldName)}) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    // An empty result means neither file exists; main then asks for --world.
    return {};
}

// Returned whole for main to print on standard output. Flags, endpoints and world keys described
// here are plain text, so a change to them elsewhere has to be mirrored here by hand.
QString helpText() {
    return QStringLiteral(R"(usage: talvoren-devservice [OPTIONS]

A reference backend of the Talvoren client API for development, the demo and the app's tests.
It answers from one JSON "world" file and keeps sessions in memory only.

Options:
  --world FILE          the world to serve (default: sample-world.json beside the program,
                        else ../share/talvoren/sample-world.json from the program's directory)
  --listen HOST:PORT    address to listen on (default 127.0.0.1:8600); HOST is an IPv4
                        address, [IPv6] or localhost; port 0 takes a free port
  --https-cert FILE     serve HTTPS with this PEM certificate (chain after it, if any);
  --https-key FILE      ... and this unencrypted PEM key (RSA or EC); both or neither
  --log-dir DIR         keep each uploaded log there as one file,
                        YYYYMMDD-HHMMSS-mmm-USERNAME-N.log (default: logs are not kept)
  -h, --help            this text

Once listening it prints "talvoren-devservice: listening on URL" on standard error, then one
line per request: "request: PEER METHOD PATH -> STATUS (N bytes) NOTE". Queries, passwords and
tokens are never logged.

Endpoints (a "signed-in" request carries "Authorization: Bearer TOKEN" from a sign-in; without a
known token it gets HTTP 401 {"code":401,"msg":...}):
  GET  /api/v1/li/info               the service descriptor, bare (no envelope). The service is
                                     the one X-Li-Domain names, else the one the Host header
                                     names, else the default service. With an Authorization
                                     header the token must be known.
  POST /api/v1/auth/login            {"username","password","client_nonce"} ->
                                     {"code":200,"msg":"ok","data":{"access_token",
                                     "session_id","expire"}}, or {"code":401|403|...,"msg"}
  GET  /api/v1/user/config           signed-in; {"code":200,"data":USER_CONFIG}
  GET  /api/v1/vpn/network-config    signed-in; {"code":200,"data":NETWORK_CONFIG}
  POST /api/v1/vpn/heartbeat         signed-in; {"session_id","device_info"} ->
                                     {"code":200,"data":{"action","force_disconnect",
                                     "notification"?}}; an unknown session_id gives code 404
  POST /api/v1/client/log/upload     signed-in; {"username","log"} -> {"code":200,...}
  GET  /api/v1/client/version/check?version=V&apps_type=T
                                     {"code":200,"data":UPDATE} when UPDATE's latest_version
                                     is newer than V, else {"code":400,"msg":"no update ..."}
  GET  /generate_204                 204, no body (connectivity probe)
  GET  ROUTE_TABLE_PATH, PAGE_PATH   the route table and the web pages of the world
Business errors come as HTTP 200 with an envelope code, as the client expects.

World file (JSON object; "comment" keys are allowed in every server setting object):
  "services": {ADDRESS: DESCRIPTOR, ...}          required, at least one
      ADDRESS is the service address the service is found by (case, scheme, path and port
      are ignored when comparing; the descriptor's "backup_domains" find it too).
      DESCRIPTOR is served as it is: "service_name", "license_key", "nodes" [{"id","name",
      "url","protocol":"ssl"|"wireguard","port","public_key","dns_servers","doh"}],
      "heartbeat_interval", "web_whitelist", "backup_domains", "route_table_url",
      "custom_service_url", "service_url", "morvic_url", "about_description", "about_team",
      "about_email", "about_website", or any other key and shape a test needs.
  "default_service": ADDRESS                      required with several services
  "unknown_domains": "default"|"not_found"        an X-Li-Domain naming no service gets the
                                                  default service (default) or HTTP 404
  "accounts": [ACCOUNT, ...]
      "username", "password"                      required
      "services": [ADDRESS, ...]                  allowed services (default: all); the session's
                                                  service is the one X-Li-Domain names on
                                                  sign-in, else the first listed, else default
      "reject_login": true                        every password is wrong (code 401)
      "service_disabled": true                    sign-in answers code 403 "service disabled"
      "login_error" / "config_error" / "network_config_error": {"code": N, "msg": TEXT}
                                                  that envelope instead of the normal answer
      "heartbeat": {"action": "confirm"|"notify"|"li_update"|"force_disconnect"|"unavailable",
                    "after": N, "repeat": BOOL, "notification": {"id","text","url",
                    "carry_credentials"}}
                                                  the first N heartbeats of a session confirm,
                                                  the next gives the action (every later one
                                                  too with "repeat"); "unavailable" is HTTP 503
      "log_upload": "store"|"not_found"|"fail"    store (default), HTTP 404, HTTP 500
      "user_config": {"forced_route_table_url": URL|null,
                      "wireguard": {"privatekey": KEY, "ipaddress": "A.B.C.D/32"}}
                                                  served as the user configuration's data
  "network_config": {"dns_servers", "routes": [CIDR, ...] | URL, "mtu", "nodes"}
                                                  served as is; without "nodes", the nodes of
                                                  the session's service
  "route_table": {"path": "/...", "routes": [CIDR, ...],
                  "format": "array"|"envelope"|"text"}
                                                  a JSON array (default), {"code":200,"data":
                                                  {"routes":[...]}}, or one CIDR per line
  "update": {"latest_version", "download_url", "is_required", "description", "update_time"}
                                                  served as the version check's data; absent or
                                                  null: never an update
  "pages": {"/path": HTML, ...}                   web pages (service and product pages)
  "demo_keys": ANY                                ignored by the server; the demo reads the
                                                  gateway's WireGuard keys from it
  A text value beginning with "/" in the descriptor's route_table_url, custom_service_url,
  service_url, morvic_url, about_website and web_whitelist, in forced_route_table_url, in the
  network configuration's "routes", in "update".download_url and in a notification's "url" is
  served as an address on this server, from the scheme and Host of the request.

Example (the demo): talvoren-devservice --log-dir /tmp/talvoren-logs
  then run the app with TALVOREN_API_BASE_URL=http://127.0.0.1:8600 and
  TALVOREN_PROBE_HOST=localhost, and add the service http://127.0.0.1:8600 as alice/wonderland.
)");
}

}  // namespace talvoren::devservice

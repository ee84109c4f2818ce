#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/models/auth_models.h"

// The backend's answer rules: pure functions from JSON or text to the app's records, kept apart
// from the network so they can be tested and fuzzed on their own.
namespace talvoren::backend_answers {

inline constexpr const char* kAppVersion = "0.1.0";

// A new random version-4 UUID in its 36-character form.
QString newUuid();

// Any JSON value, scalars included; none when the text is not JSON.
std::optional<QJsonValue> parseJsonValue(const QString& text);

// The envelope {"code", "msg", "data"}: data for code 200 or none, an ApiException otherwise.
QJsonObject unwrapData(const QJsonObject& answer, const QString& context);
QStringList parseRouteList(const QString& text);
QStringList extractCidrs(const QString& text);
NetworkConfig parseNetworkConfig(const QJsonObject& answer);
HeartbeatResponse parseHeartbeat(const QJsonObject& answer);
std::optional<VersionInfo> parseVersion(const QJsonObject& answer);
std::optional<LiInfo> parseProbeAnswer(const QString& address, const QJsonObject& answer);
// A node as it may be written to a log: private keys masked.
QJsonObject maskedNode(const QJsonObject& node);

}  // namespace talvoren::backend_answers

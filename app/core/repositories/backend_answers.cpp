/*
 * Converts backend answers into the app's records. Many answers come either bare or wrapped in a
 * {code, msg, data} envelope, and callers check for a "code" key before calling unwrapData.
 * unwrapData throws ApiException for a code other than 200, and the parsers throw
 * json::FormatError where a field has a type they will not bend on. parseProbeAnswer is the
 * exception: it returns none instead of throwing. Route tables are accepted in several shapes, and
 * any text that is not usable JSON is scanned for CIDR blocks.
 */
#include "core/repositories/backend_answers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include "core/api/api_exception.h"
#include "core/diagnostics.h"
#include "core/models/json_rules.h"

namespace talvoren::backend_answers {

namespace {

// Written over private-key values in nodes that maskedNode prepares for logs.
const QString kMask = QStringLiteral("***");


// Same element rule as json::stringList: null elements become "null", so positions are kept.
QStringList textForms(const QJsonArray& array) {
    QStringList list;
    for (const auto& item : array) list.append(json::textForm(item).value_or(QStringLiteral("null")));
    return list;
}

// Undefined values fall to the default and are reported as "null" too.
QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool: return QStringLiteral("bool");
        case QJsonValue::Double: return QStringLiteral("number");
        case QJsonValue::String: return QStringLiteral("string");
        case QJsonValue::Array: return QStringLiteral("array");
        case QJsonValue::Object: return QStringLiteral("object");
        default: return QStringLiteral("null");
    }
}

// A route field in any of the shapes backends use for it.
QStringList coerceRouteField(const QJsonValue& value) {
    if (value.isArray()) return textForms(value.toArray());
    // Numbers, objects, booleans and blank strings give no routes.
    if (!value.isString() || value.toString().trimmed().isEmpty()) return {};
    const QString text = value.toString();
    if (auto parsed = parseJsonValue(text)) {
        if (parsed->isArray()) return textForms(parsed->toArray());
        if (parsed->isObject() && parsed->toObject().value(QStringLiteral("routes")).isArray()) {
            return textForms(parsed->toObject().value(QStringLiteral("routes")).toArray());
        }
    }
    return extractCidrs(text);
}

}  // namespace

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

std::optional<QJsonValue> parseJsonValue(const QString& text) {
    QJsonParseError error{};
    // Wrapping the text in brackets lets QJsonDocument, which only takes an array or an object at
    // top level, accept scalars such as 42 or "x". The size check rejects text such as 1,2, which
    // would parse as two elements.
    const auto document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) return std::nullopt;
    return document.array().first();
}


QJsonObject unwrapData(const QJsonObject& answer, const QString& context) {
    const auto code = json::numberOrAbsent(answer, QStringLiteral("code"));
    // A missing code counts as success, like 200. A "data" that is not an object gives an empty
    // object.
    if (!code || *code == 200) {
        const auto data = answer.value(QStringLiteral("data"));
        return data.isObject() ? data.toObject() : QJsonObject{};
    }
    // The message text comes from "msg", or else from the code's digits.
    const QString detail = json::optionalText(answer, QStringLiteral("msg")).value_or(QString::number(*code));
    throw ApiException(context + QStringLiteral(" 失败: ") + detail, static_cast<int>(*code), false);
}

QStringList extractCidrs(const QString& text) {
    static const QRegularExpression cidr(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}/\d{1,2}\b)"));
    QStringList found;
    // The set keeps each duplicate check constant-time, so removing duplicates stays linear. The
    // first occurrence keeps its place in the output order.
    QSet<QString> seen;  // a route table can hold tens of thousands of blocks
    for (auto it = cidr.globalMatch(text); it.hasNext();) {
        QString block = it.next().captured(0);
        if (!seen.contains(block)) {
            seen.insert(block);
            found.append(std::move(block));
        }
    }
    return found;
}

QStringList parseRouteList(const QString& text) {
    const auto parsed = parseJsonValue(text);
    // Non-JSON text, such as one block per line, is scanned for CIDR blocks.
    if (!parsed) return extractCidrs(text);
    if (parsed->isArray()) return textForms(parsed->toArray());
    if (parsed->isObject()) {
        QJsonObject object = parsed->toObject();
        // An object with "code" is treated as an envelope. A non-200 code therefore throws rather
        // than yielding an empty table.
        if (object.contains(QStringLiteral("code"))) object = unwrapData(object, QStringLiteral("路由表"));
        return coerceRouteField(object.value(QStringLiteral("routes")));
    }
    // A top-level JSON string may itself hold JSON text, so it goes through the same route-field
    // rules.
    if (parsed->isString()) return coerceRouteField(*parsed);
    // Numbers, booleans and null give an empty table.
    return {};
}

NetworkConfig parseNetworkConfig(const QJsonObject& answer) {
    NetworkConfig config;
    const auto nodes = answer.value(QStringLiteral("nodes"));
    if (!nodes.isUndefined() && !nodes.isNull()) {
        // A "nodes" of the wrong type aborts the whole config, while non-object elements inside
        // the array are skipped without error.
        if (!nodes.isArray()) throw json::FormatError("\"nodes\" must be an array");
        for (const auto& item : nodes.toArray()) {
            if (item.isObject()) config.nodes.append(LiNode::fromJson(item.toObject()));
        }
    }
    const auto routes = answer.value(QStringLiteral("routes"));
    if (routes.isArray()) {
        config.routes = textForms(routes.toArray());
    } else if (routes.isString() && routes.toString().startsWith(QLatin1String("http"))) {
        config.routeTableUrl = routes.toString();
    }
    config.dnsServers = json::stringList(answer.value(QStringLiteral("dns_servers")));
    // A present "mtu" that is not a number throws FormatError.
    if (auto mtu = json::numberOrAbsent(answer, QStringLiteral("mtu"))) config.mtu = static_cast<int>(*mtu);
    return config;
}

HeartbeatResponse parseHeartbeat(const QJsonObject& raw) {
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat raw keys: ") + raw.keys().join(QStringLiteral(", ")));
    // A non-200 code throws ApiException here, before any action is read.
    const QJsonObject answer = raw.contains(QStringLiteral("code")) ? unwrapData(raw, QStringLiteral("心跳")) : raw;
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat res keys: %1, res=%2")
                                                .arg(answer.keys().join(QStringLiteral(", ")), json::compactText(answer)));
    const QString action = json::textOr(answer, QStringLiteral("action"));
    const QJsonValue flag = answer.value(QStringLiteral("force_disconnect"));
    const QString flagText = json::textForm(flag).value_or(QStringLiteral("null"));
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat action=%1 force_disconnect=%2 type=%3")
                                                .arg(action, flagText, jsonTypeName(flag)));

    HeartbeatResponse response;
    // A disconnect is forced by any of these: action "force_disconnect", a boolean true, the
    // number 1, or the text "1" or "true". It wins over "notify", so a forced answer never carries
    // a message.
    const bool forced = action == QLatin1String("force_disconnect") || (flag.isBool() && flag.toBool()) ||
                        (flag.isDouble() && flag.toDouble() == 1.0) ||
                        (json::textForm(flag) && (*json::textForm(flag) == QLatin1String("1") ||
                                                  *json::textForm(flag) == QLatin1String("true")));
    if (forced) {
        response.type = HeartbeatReturnType::ForceDisconnect;
    } else if (action == QLatin1String("notify")) {
        response.type = HeartbeatReturnType::Notification;
        const auto notification = answer.value(QStringLiteral("notification"));
        // "notify" with no notification still yields Notification type, just without a message.
        if (!notification.isUndefined() && !notification.isNull()) {
            if (!notification.isObject()) throw json::FormatError("\"notification\" must be an object");
            const auto object = notification.toObject();
            PushMessage message;
            // A missing id gets a fresh UUID, so each message remains distinguishable.
            message.id = json::optionalText(object, QStringLiteral("id")).value_or(newUuid());
            message.text = json::optionalText(object, QStringLiteral("text"));
            // An empty url counts as no url.
            if (auto url = json::optionalText(object, QStringLiteral("url")); url && !url->isEmpty()) message.url = url;
            // Only a JSON boolean true counts; "true" or 1 leave it false.
            message.carryCredentials = object.value(QStringLiteral("carry_credentials")) == QJsonValue(true);
            message.receivedAt = QDateTime::currentDateTime();
            response.message = message;
        }
    } else if (action == QLatin1String("li_update")) {
        // Any other action, the empty one included, keeps the Confirm default.
        response.type = HeartbeatReturnType::LiUpdate;
    }
    return response;
}

std::optional<VersionInfo> parseVersion(const QJsonObject& raw) {
    const auto code = json::numberOrAbsent(raw, QStringLiteral("code"));
    // This is tested before unwrapping because unwrapData would throw for code 400.
    if (code && *code == 400) return std::nullopt;  // no update for this version
    const QJsonObject answer = raw.contains(QStringLiteral("code")) ? unwrapData(raw, QStringLiteral("版本检查")) : raw;
    const QString latest = json::textOr(answer, QStringLiteral("latest_version"));
    // A version equal to this build's kAppVersion means there is no update.
    if (latest.isEmpty() || latest == QLatin1String(kAppVersion)) return std::nullopt;
    // A non-numeric update_time throws FormatError and so fails the whole check.
    json::numberOrAbsent(answer, QStringLiteral("update_time"));  // checked, not used
    VersionInfo info;
    info.latestVersion = latest;
    info.downloadUrl = json::textOr(answer, QStringLiteral("download_url"));
    info.description = json::optionalText(answer, QStringLiteral("description"));
    const auto required = answer.value(QStringLiteral("is_required"));
    const QString requiredText = json::textForm(required).value_or(QString());
    // True for JSON true, for "1" (the number 1 included, since its text form is "1"), and for
    // "true" in any letter case.
    info.isRequired = required == QJsonValue(true) || requiredText == QLatin1String("1") ||
                      requiredText.toLower() == QLatin1String("true");
    return info;
}

std::optional<LiInfo> parseProbeAnswer(const QString& address, const QJsonObject& answer) {
    QJsonObject descriptor;
    if (answer.contains(QStringLiteral("code"))) {
        const auto code = answer.value(QStringLiteral("code"));
        // A null code is allowed through. Any code other than the number 200 (the string "200"
        // included) gives none instead of the ApiException unwrapData would raise.
        if (!code.isNull() && !(code.isDouble() && code.toDouble() == 200)) return std::nullopt;
        if (!answer.value(QStringLiteral("data")).isObject()) return std::nullopt;
        descriptor = answer.value(QStringLiteral("data")).toObject();
    } else {
        descriptor = answer;
        const auto nodes = descriptor.value(QStringLiteral("nodes"));
        // A bare answer must have a "nodes" array or none at all.
        if (!nodes.isUndefined() && !nodes.isNull() && !nodes.isArray()) return std::nullopt;
        // A bare answer without a license and without nodes describes no service.
        if (json::textOr(descriptor, QStringLiteral("license_key")).isEmpty() && nodes.toArray().isEmpty()) {
            return std::nullopt;
        }
    }
    try {
        // Format errors become none, so a probe reports an unusable address instead of throwing.
        return LiInfo::fromJson(address, descriptor);
    } catch (const json::FormatError&) {
        return std::nullopt;
    }
}

QJsonObject maskedNode(const QJsonObject& node) {
    QJsonObject masked = node;
    // The key is masked only where it exists, so no key is added to a node that lacked one.
    if (masked.contains(QStringLiteral("client_private_key"))) masked.insert(QStringLiteral("client_private_key"), kMask);
    if (masked.value(QStringLiteral("userinfo")).isObject()) {
        QJsonObject userinfo = masked.value(QStringLiteral("userinfo")).toObject();
        if (userinfo.value(QStringLiteral("wireguard")).isArray()) {
            QJsonArray identities;
            for (const auto& item : userinfo.value(QStringLiteral("wireguard")).toArray()) {
                QJsonObject identity = item.toObject();
                // toObject on a non-object gives an empty object, so the isObject test is what
                // keeps non-objects as they were.
                if (item.isObject() && identity.contains(QStringLiteral("privatekey"))) {
                    identity.insert(QStringLiteral("privatekey"), kMask);
                    identities.append(identity);
                } else {
                    identities.append(item);
                }
            }
            userinfo.insert(QStringLiteral("wireguard"), identities);
        }
        // Written back even when "wireguard" was not an array; in that case the content is
        // unchanged.
        masked.insert(QStringLiteral("userinfo"), userinfo);
    }
    return masked;
}

}  // namespace talvoren::backend_answers

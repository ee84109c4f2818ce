// Feeds arbitrary text to the route-list parser and, when it is a JSON object, to the service
// descriptor parser: they may refuse, never crash or hang.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/models/auth_models.h"
#include "core/models/json_rules.h"
#include "core/repositories/backend_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    try {
        (void)talvoren::backend_answers::parseRouteList(text);
    } catch (const talvoren::ApiException&) {
    } catch (const talvoren::json::FormatError&) {
    }
    const auto document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        try {
            (void)talvoren::LiInfo::fromJson(QStringLiteral("fuzz.example"), document.object());
        } catch (const talvoren::json::FormatError&) {
        }
        (void)talvoren::backend_answers::parseProbeAnswer(QStringLiteral("fuzz.example"), document.object());
    }
    return 0;
}

/*
 * Reads values out of backend JSON answers leniently, turning them into text, string lists and
 * whole numbers. textForm is the base the other readers build on, so a field that should hold text
 * also accepts a number, boolean, array or object. Absent and null values are treated alike
 * throughout. numberOrAbsent is the only reader here that throws FormatError.
 */
#include "core/models/json_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <cmath>

namespace talvoren::json {

std::optional<QString> textForm(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // The 9e15 bound keeps the cast inside the range where a double holds whole numbers
            // exactly: 5.0 gives "5", while 1e16 is left to the shortest form below.
            if (std::trunc(number) == number && std::fabs(number) < 9.0e15) {
                return QString::number(static_cast<qint64>(number));
            }
            // FloatingPointShortest gives the fewest digits that still read back as the same
            // double, so 45.9 stays "45.9" rather than a long expansion.
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        // Undefined and Null both end up here, so a missing key and a JSON null read the same.
        default:
            return std::nullopt;
    }
}

QString textOr(const QJsonObject& object, const QString& key, const QString& fallback) {
    return textForm(object.value(key)).value_or(fallback);
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key) {
    return textForm(object.value(key));
}

QStringList stringList(const QJsonValue& value) {
    QStringList list;
    if (value.isArray()) {
        // A null element becomes the text "null" rather than being dropped, so the list keeps one
        // entry per element. An empty string inside an array is kept as "".
        for (const auto& item : value.toArray()) list.append(textForm(item).value_or(QStringLiteral("null")));
    } else if (value.isString() && !value.toString().isEmpty()) {
        list.append(value.toString());
    }
    return list;
}

qint64 integerOr(const QJsonValue& value, qint64 fallback) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        // NaN, infinities and anything beyond ±9e18 (qint64 ends near 9.22e18) return the fallback
        // instead of overflowing the cast. Truncation goes toward zero: 3.9 gives 3 and -3.9 gives
        // -3.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return fallback;
        return static_cast<qint64>(std::trunc(number));
    }
    // Other types go through their text: the string " 42 " trims to 42, while true gives "true",
    // which fails to parse and returns the fallback.
    auto text = textForm(value);
    if (!text) return fallback;
    bool ok = false;
    const qint64 parsed = text->trimmed().toLongLong(&ok);
    return ok ? parsed : fallback;
}

std::optional<qint64> numberOrAbsent(const QJsonObject& object, const QString& key) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isDouble()) {
        throw FormatError(QStringLiteral("\"%1\" must be a number").arg(key).toStdString());
    }
    // A number past the ±9e18 bound comes back as 0 rather than as absent.
    return integerOr(value, 0);
}

bool present(const QJsonObject& object, const QString& key) {
    const auto value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString compactText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace talvoren::json

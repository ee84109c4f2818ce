#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The lenient reading rules the backend's answers need: most fields accept several JSON types,
// and a few wrong types are errors that abort the whole answer.
namespace talvoren::json {

// A value of the wrong JSON type where the format allows no leniency.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value as text: strings as they are, numbers without a needless fraction (5 -> "5",
// 45.9 -> "45.9"), booleans as true/false, arrays and objects as compact JSON. None for a
// missing or null value.
std::optional<QString> textForm(const QJsonValue& value);
QString textOr(const QJsonObject& object, const QString& key, const QString& fallback = {});
std::optional<QString> optionalText(const QJsonObject& object, const QString& key);

// An array gives its elements' text forms; a non-empty string gives itself; anything else none.
QStringList stringList(const QJsonValue& value);

// A JSON number truncated, else the text form parsed as a whole number, else the fallback.
qint64 integerOr(const QJsonValue& value, qint64 fallback);

// A JSON number truncated, or none when absent or null; any other type is a FormatError.
std::optional<qint64> numberOrAbsent(const QJsonObject& object, const QString& key);

bool present(const QJsonObject& object, const QString& key);  // there and not null

QString compactText(const QJsonObject& object);

}  // namespace talvoren::json

/*
 * Gives GoogleTest PrintTo overloads for QString, QStringList, QJsonValue and QJsonArray, so
 * failed comparisons show readable text.
 */
#pragma once

// Readable failure messages for the Qt values the tests compare.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[' << list.join(", ").toStdString() << ']';
}

// The value is wrapped in a one-element array so that scalars can be serialised too; a string x
// prints as ["x"].
inline void PrintTo(const QJsonValue& value, std::ostream* out) {
    if (value.isUndefined()) {
        *out << "(absent)";
        return;
    }
    *out << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonArray& array, std::ostream* out) {
    PrintTo(QJsonValue(array), out);
}

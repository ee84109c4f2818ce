#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace talvoren::devservice {

inline constexpr quint16 kDefaultPort = 8600;

struct Options {
    QString worldFile;  // empty: the sample world found by sampleWorldFile()
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = kDefaultPort;
    QString httpsCertificate;
    QString httpsKey;
    QString logDir;
    bool help = false;
};

struct OptionsParse {
    std::optional<Options> options;
    QString error;  // set when options is not
};

// The arguments without the program name.
OptionsParse parseOptions(const QStringList& arguments);

// The --help text: options, endpoints and the world file format.
QString helpText();

// Where the sample world is looked for: beside the program (build tree), then the installed
// share/talvoren beside its bin directory. Empty when neither exists.
QString sampleWorldFile(const QString& programDir);

}  // namespace talvoren::devservice

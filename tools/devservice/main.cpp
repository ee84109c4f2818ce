/*
 * Parses the command line and loads the world file, then wraps the world in a DevService, puts
 * that on a DevServer and runs the Qt event loop. Status and request lines go to standard error,
 * and the help text goes to standard output.
 */
#include "dev_server.h"
#include "dev_service.h"
#include "options.h"
#include "world.h"

#include <QCoreApplication>

#include <cstdio>

using namespace talvoren::devservice;

namespace {

void printLine(std::FILE* stream, const QString& line) {
    // Flushing after each line keeps the output current when standard error is piped or
    // redirected.
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral("talvoren-devservice");

    const auto parse = parseOptions(app.arguments().mid(1));
    if (!parse.options) {
        printLine(stderr, program + ": " + parse.error + " (see --help)");
        // Exit status 2 marks a bad command line; failures to load the world or to listen use 1.
        return 2;
    }
    const Options& options = *parse.options;
    if (options.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    const QString worldFile = options.worldFile.isEmpty()
                                  ? sampleWorldFile(QCoreApplication::applicationDirPath())
                                  : options.worldFile;
    if (worldFile.isEmpty()) {
        printLine(stderr, program + ": no sample world beside the program; give --world FILE");
        return 1;
    }
    auto load = loadWorldFile(worldFile);
    if (!load.world) {
        printLine(stderr, program + ": " + load.error);
        return 1;
    }
    // Counted here because the world is moved into the DevService on the next step.
    const auto services = load.world->services.size();
    const auto accounts = load.world->accounts.size();

    DevService service(std::move(*load.world), options.logDir);
    // The service is declared first, so it outlives the server that holds a reference to it.
    DevServer server(service, [](const QString& line) { printLine(stderr, line); });
    std::optional<TlsFiles> tls;
    if (!options.httpsCertificate.isEmpty())
        tls = TlsFiles{options.httpsCertificate, options.httpsKey};
    if (auto error = server.listen(options.host, options.port, tls)) {
        printLine(stderr, program + ": " + *error);
        return 1;
    }
    printLine(stderr, program + ": listening on " + server.origin() + " (world " + worldFile +
                          ", " + QString::number(services) + " services, " +
                          QString::number(accounts) + " accounts, logs " +
                          (options.logDir.isEmpty() ? QStringLiteral("not kept") : options.logDir) +
                          ")");
    return app.exec();
}

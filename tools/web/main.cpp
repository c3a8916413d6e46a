// velmora-web: the findings, the lines and every device's history for team
// leads in a browser, read from the desks' database, never written; and the
// users allowed to sign in.
#include "CommandLine.h"
#include "Database.h"
#include "Gate.h"
#include "HttpServer.h"
#include "Rules.h"
#include "Site.h"
#include "StopSignal.h"
#include "Translations.h"
#include "Users.h"
#include "WebError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cstdio>
#include <limits>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace webtool;

const QString kProgram = QStringLiteral("velmora-web");
const QString kDefaultUsers = QStringLiteral("velmora-web.users");

// The program's own words, translated (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Web)
};

cli::Help help()
{
    return {.about = Tr::tr(
                "Serves a read-only web view of the readings to browsers: 概览 (per line, for a period), 异常 (the\n"
                "report's findings), 线路 (one line's towers and phases), 设备 (one device's readings and chart),\n"
                "downloads (the report workbook, a device's readings as CSV) and a JSON API under /api/v1/.\n"
                "Nobody gets past the login form without a user of the users file; there is no built-in user.\n"
                "The database is opened read-only and never written.\n"),
            .notes = Tr::tr(
                "Serving prints \"listening on http://ADDR:PORT\" once ready, a line per request on standard\n"
                "error (time, address, method, path, status, milliseconds, user), and stops cleanly on SIGTERM\n"
                "or SIGINT. The users file is read again when it changes: `user add` and `user remove` count\n"
                "at the next login, without a restart.\n"
                "\n"
                "user add NAME asks for the password twice without echo on a terminal, or reads one line from\n"
                "standard input otherwise (echo \"$PW\" | velmora-web user add lead); a NAME already there gets\n"
                "the new password. The file keeps argon2id hashes only and is made readable by its owner alone.\n"
                "\n"
                "examples:\n"
                "  velmora-web user add 张三\n"
                "  velmora-web --listen 0.0.0.0:8443 --cert site.pem --key site.key\n"),
            .exitCodes = {{ExitOk, Tr::tr("stopped by SIGTERM or SIGINT; the user was added or removed")},
                          {ExitFailure, Tr::tr("an unexpected failure")},
                          {ExitUsage, Tr::tr("a bad option or argument")},
                          {ExitDatabase, Tr::tr("the database cannot be opened or read")},
                          {ExitUsers,
                           Tr::tr("the users file is missing, holds no user, or cannot be read or "
                                  "written")},
                          {ExitUnknownUser, Tr::tr("user remove: there is no user of that name")},
                          {ExitPassword, Tr::tr("user add: no password given, or the two did not match")},
                          {ExitListen,
                           Tr::tr("the address cannot be listened on, or the certificate or key "
                                  "cannot be used")}}};
}

cli::Option usersOption()
{
    return {.name = QStringLiteral("users"),
            .valueName = QStringLiteral("FILE"),
            .help =
                Tr::tr("the users file (\"name:hash\" lines); default: %1 in the current folder").arg(kDefaultUsers)};
}

cli::CommandLine commandLine()
{
    return cli::CommandLine(
        kProgram, help(),
        {{.help = Tr::tr("serves the web view"),
          .options = {cli::databaseOption(Tr::tr("the SQLite file or postgresql:// URI to read; default: "
                                                 "the first line of sys.txt in the current folder. An "
                                                 "SQLite file is opened read-only; PostgreSQL needs "
                                                 "nothing but SELECT.")),
                      {.name = QStringLiteral("listen"),
                       .valueName = QStringLiteral("ADDR:PORT"),
                       .help = Tr::tr("the address and port to serve on, an IPv4 or IPv6 address "
                                      "([::1]:8080); port 0: any free one (default 127.0.0.1:8080, "
                                      "this computer only)")},
                      usersOption(),
                      {.name = QStringLiteral("cert"),
                       .valueName = QStringLiteral("FILE"),
                       .help = Tr::tr("serve HTTPS with this certificate (PEM, with its chain); needs "
                                      "--key")},
                      {.name = QStringLiteral("key"),
                       .valueName = QStringLiteral("FILE"),
                       .help = Tr::tr("the certificate's private key (PEM), readable by its owner alone")},
                      {.name = QStringLiteral("jump"),
                       .valueName = QStringLiteral("N"),
                       .help = Tr::tr("as velmora-report: an increase of at least N discharges over the "
                                      "period is flagged \"放电次数突增\" (default %1)")
                                   .arg(analysis::kDefaultJump)},
                      {.name = QStringLiteral("still-days"),
                       .valueName = QStringLiteral("N"),
                       .help = Tr::tr("as velmora-report: a device that has not risen for N days while "
                                      "another of its line did is flagged \"长期未动作\" (default %1)")
                                   .arg(analysis::kDefaultStillDays)}}},
         {.name = QStringLiteral("user"),
          .help = Tr::tr("adds a user (or gives one a new password), or removes one"),
          .options = {usersOption()},
          .arguments = {{QStringLiteral("add|remove"), Tr::tr("action (add or remove)")},
                        {QStringLiteral("NAME"), Tr::tr("user name")}}}});
}

QString usersPath(const cli::CommandLine& line)
{
    const QString given = line.value(QStringLiteral("users"));
    return given.isEmpty() ? kDefaultUsers : given;
}

// One line of standard input, without its line break.
QByteArray readLine(bool* ok)
{
    QByteArray line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line += char(c);
    *ok = c == '\n' || !line.isEmpty();
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

QByteArray askHidden(const QString& prompt, bool* ok)
{
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
    termios old{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line = readLine(ok);
    if (terminal)
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    return line;
}

// The new password: asked twice on a terminal, else one line of input.
QByteArray newPassword()
{
    bool ok = false;
    QByteArray password;
    if (::isatty(STDIN_FILENO)) {
        password = askHidden(Tr::tr("password: "), &ok);
        QByteArray again = askHidden(Tr::tr("the same password again: "), &ok);
        const bool same = again == password;
        sodium_memzero(again.data(), size_t(again.size()));
        if (!same) {
            sodium_memzero(password.data(), size_t(password.size()));
            throw cli::EExitError(ExitPassword, Tr::tr("the two passwords differ; nothing was changed"));
        }
    } else {
        password = readLine(&ok);
    }
    if (password.isEmpty())
        throw cli::EExitError(ExitPassword, Tr::tr("no password given; nothing was changed"));
    return password;
}

int manageUser(const cli::CommandLine& line)
{
    const QString action = line.argument(0);
    const QString name = line.argument(1);
    if (action != QLatin1String("add") && action != QLatin1String("remove"))
        throw cli::EUsageError(Tr::tr("user takes add or remove, not \"%1\"").arg(action));
    if (const QString why = web::checkName(name); !why.isEmpty())
        throw cli::EUsageError(Tr::tr("\"%1\": %2").arg(name, why));
    web::UsersFile users(usersPath(line));
    try {
        if (action == QLatin1String("remove")) {
            users.remove(name);
            cli::note(kProgram, Tr::tr("removed the user \"%1\" from %2").arg(name, users.path()));
            return ExitOk;
        }
        QByteArray password = newPassword();
        const bool added = users.add(name, password);
        sodium_memzero(password.data(), size_t(password.size()));
        cli::note(kProgram,
                  (added ? Tr::tr("added the user \"%1\" to %2") : Tr::tr("gave the user \"%1\" of %2 a new password"))
                      .arg(name, users.path()));
    } catch (const web::EUsersError& e) {
        throw cli::EExitError(e.kind() == web::EUsersError::Kind::UnknownUser ? ExitUnknownUser : ExitUsers,
                              e.message());
    }
    return ExitOk;
}

enum class Pem { Certificate, Key };

QByteArray readPem(const QString& path, Pem what)
{
    const bool key = what == Pem::Key;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw cli::EExitError(
            ExitListen,
            (key ? Tr::tr("cannot read the key %1: %2") : Tr::tr("cannot read the certificate %1: %2"))
                .arg(path, f.errorString()));
    const QByteArray pem = f.read(1024 * 1024);
    if (!pem.contains("-----BEGIN "))
        throw cli::EExitError(
            ExitListen,
            (key ? Tr::tr("the key %1 is not in PEM form") : Tr::tr("the certificate %1 is not in PEM form"))
                .arg(path));
    return pem;
}

int serve(QCoreApplication& app, const cli::CommandLine& line)
{
    web::ServerSettings server;
    try {
        web::parseListen(line.isSet(QStringLiteral("listen")) ? line.value(QStringLiteral("listen"))
                                                              : QStringLiteral("127.0.0.1:8080"),
                         server);
    } catch (const web::EServerError& e) {
        throw cli::EUsageError(e.message());
    }
    const QString cert = line.value(QStringLiteral("cert"));
    const QString key = line.value(QStringLiteral("key"));
    if (cert.isEmpty() != key.isEmpty())
        throw cli::EUsageError(Tr::tr("--cert and --key go together"));
    const qint64 jump =
        line.number(QStringLiteral("jump"), 1, std::numeric_limits<qint64>::max(), analysis::kDefaultJump);
    const int stillDays = int(line.number(QStringLiteral("still-days"), 1, 36500, analysis::kDefaultStillDays));

    QString location;
    std::unique_ptr<web::Site> site;
    try {
        location = storage::databaseLocation(line.value(QStringLiteral("database")), QStringLiteral("sys.txt"));
        web::SiteSettings settings;
        settings.location = location;
        settings.jump = jump;
        settings.stillDays = stillDays;
        settings.noChangeCounter = [] {
            cli::note(kProgram,
                      Tr::tr("the database has no change counter: each change has the periods shown read anew; "
                             "open it once with velmora-dbtool check (or the window, velmora-collect, "
                             "velmora-import) to have new readings added to them instead"));
        };
        site = std::make_unique<web::Site>(settings);
    } catch (const storage::EStartupFileError& e) {
        throw cli::EExitError(ExitDatabase, e.message());
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(
            ExitDatabase, Tr::tr("cannot open the database %1: %2").arg(storage::shownDatabase(location), e.message()));
    }

    if (!cert.isEmpty()) {
        const QFileInfo keyInfo(key);
        if (keyInfo.exists() && (keyInfo.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther)))
            throw cli::EExitError(ExitListen,
                                  Tr::tr("the key %1 can be read by anyone; make it its owner's alone "
                                         "(chmod 600 %1)")
                                      .arg(key));
        if (keyInfo.exists() && (keyInfo.permissions() & QFileDevice::ReadGroup))
            cli::note(kProgram, Tr::tr("warning: the key %1 can be read by its group").arg(key));
        server.certificate = readPem(cert, Pem::Certificate);
        server.key = readPem(key, Pem::Key);
    }

    // No user, no server: nobody could sign in, and there is no built-in one.
    web::UsersFile users(usersPath(line));
    const QString addOne = Tr::tr("add one with: %1 user add NAME --users %2").arg(kProgram, users.path());
    int count = 0;
    try {
        count = users.count();
    } catch (const web::EUsersError& e) {
        throw cli::EExitError(ExitUsers, Tr::tr("%1; %2").arg(e.message(), addOne));
    }
    if (count == 0)
        throw cli::EExitError(ExitUsers, Tr::tr("the users file %1 holds no user; %2").arg(users.path(), addOne));
    if (const QString warning = users.permissionWarning(); !warning.isEmpty())
        cli::note(kProgram, Tr::tr("warning: %1").arg(warning));

    cli::StopSignal stop;
    stop.installHandlers();
    QSocketNotifier stopNotifier(stop.fd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] { app.exit(ExitOk); });

    web::Gate gate(
        users,
        [&site](const web::Request& r, const QString& user, const web::Wake& wake) {
            return site->handle(r, user, wake);
        },
        &web::Site::styleSheet);
    std::unique_ptr<web::HttpServer> http;
    try {
        http = std::make_unique<web::HttpServer>(server, gate.handler());
    } catch (const web::EServerError& e) {
        throw cli::EExitError(ExitListen, e.message());
    }
    const QString url = QStringLiteral("%1://%2:%3")
                            .arg(server.certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"),
                                 web::hostForUrl(server.address))
                            .arg(http->port());
    std::fprintf(stdout, "listening on %s (database %s)\n", url.toUtf8().constData(),
                 storage::shownDatabase(location).toUtf8().constData());
    std::fflush(stdout);

    int code = ExitOk;
    if (!stop.requested())
        code = app.exec();
    http->stop();
    cli::note(kProgram, Tr::tr("stopped"));
    return code;
}

int run(QCoreApplication& app)
{
    cli::CommandLine line = commandLine();
    if (!line.parse(app.arguments().mid(1)))
        return ExitOk;
    if (line.command() == QLatin1String("user"))
        return manageUser(line);
    return serve(app, line);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::installTranslations();
    return cli::runGuarded(kProgram, [&] { return run(app); });
}

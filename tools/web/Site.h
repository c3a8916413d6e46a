// The web view's pages, API and downloads for a signed-in user: every path
// but the login's. Reads the database only, never writes it.
#pragma once

#include "Http.h"

#include <QString>
#include <functional>
#include <memory>

namespace web {

struct SiteSettings {
    QString location;  // the SQLite file or postgresql:// URI, as the tools take it
    qint64 jump = 10;  // the report's --jump
    int stillDays = 365;  // the report's --still-days
    // How often the database is asked whether readings or the register
    // changed (SQLite: PRAGMA data_version on a connection of its own;
    // PostgreSQL: the readings' and register's highest keys and row counts,
    // and the server's statistics of their updated and deleted rows).
    int watchMs = 1000;
    // Called once, from a worker, when an SQLite database turns out to have
    // no change counter (storage::changeCount): every change then has the
    // periods worked out anew instead of brought up to date.
    std::function<void()> noChangeCounter;
};

class Site {
public:
    // Opens the database read-only at once, so that a wrong location fails
    // here. Throws storage::EDatabaseError.
    explicit Site(const SiteSettings& settings);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // user: the signed-in user's name, shown in the page header.
    // Answers 404 for a path it does not know, 400 for a bad parameter.
    std::optional<Response> handle(const Request& request, const QString& user, const Wake& wake);

    // The shared style sheet (/style.css), served to anyone, signed in or not.
    static Response styleSheet();

    // How many analyses of a period have been started since construction
    // (for the tests and the log): periods read in full.
    quint64 analysesStarted() const;
    // How many held analyses were brought up to date from appended readings.
    quint64 analysesCaughtUp() const;

    struct State;  // the implementation's

private:
    std::unique_ptr<State> m;
};

}  // namespace web

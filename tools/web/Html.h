// HTML text for the web view: every value from the database or the address
// goes through escape() before it reaches a page, and every page has the same
// frame (title, style sheet, the header with the navigation and the user).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

namespace web {

// Text as HTML text or as an attribute's value in double quotes: & < > " '
// become entities.
QString escape(const QString& text);

// A value as one part of an address's query or path, percent-encoded.
QString urlPart(const QString& text);

struct PageFrame {
    QString title;  // shown in the tab and as the page's heading
    QString body;  // HTML, already escaped where it needs to be
    QString user;  // the signed-in user; empty on the login page (no navigation then)
    QString current;  // the navigation entry to mark: "overview", "findings", "search"
    QString periodQuery;  // "from=...&to=...&line=..." carried by the navigation links; may be empty
};

// A whole page, UTF-8.
QByteArray page(const PageFrame& frame);

}  // namespace web

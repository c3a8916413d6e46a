/*
 * Builds the HTML around the web view's contents. Text passes through escape() on its way into
 * markup and through urlPart() on its way into an address, while page() puts a finished body into
 * the common frame. The body is inserted as it is, so its builder has to do the escaping.
 */
#include "Html.h"

#include <QUrl>

namespace web {

// Works character by character on the original, so entities it writes are not escaped again.
// Calling it twice does change the text: "<" becomes "&lt;" and then "&amp;lt;".
QString escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Slashes and ampersands are encoded as well: "A/B 1" gives A%2FB%201. A whole path must therefore
// not go through here if its slashes are to stay.
QString urlPart(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QByteArray page(const PageFrame& frame)
{
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                           "<title>%1 - Velmora</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body>")
                .arg(escape(frame.title));
    if (!frame.user.isEmpty()) {
        const QString q = frame.periodQuery.isEmpty() ? QString() : QLatin1Char('?') + frame.periodQuery;
        auto entry = [&](const QString& key, const QString& href, const QString& label) {
            // The arguments go in with a single arg() call, so a percent code in the address, such
            // as %20, is not mistaken for a placeholder. The label is not escaped; the ones passed
            // below are literals.
            return QStringLiteral("<a href=\"%1\"%2>%3</a>")
                .arg(escape(href), key == frame.current ? QStringLiteral(" aria-current=\"page\"") : QString(), label);
        };
        html += QStringLiteral("<header><nav>") + entry(QStringLiteral("overview"), QStringLiteral("/overview") + q,
                                                          QStringLiteral("概览"))
            + entry(QStringLiteral("findings"), QStringLiteral("/findings") + q, QStringLiteral("异常"))
            + QStringLiteral("<form class=\"search\" method=\"get\" action=\"/search\"><input type=\"search\" "
                             "name=\"q\" placeholder=\"产品编号或杆塔\" aria-label=\"搜索\"><button>搜索</button></form>")
            + QStringLiteral("</nav><form class=\"user\" method=\"post\" action=\"/logout\"><span>%1</span>"
                             "<button>退出</button></form></header>")
                  .arg(escape(frame.user));
    }
    // The body is appended after arg() has run, so percent signs in it stay as they are.
    html += QStringLiteral("<main><h1>%1</h1>").arg(escape(frame.title)) + frame.body
        + QStringLiteral("</main></body></html>\n");
    return html.toUtf8();
}

}  // namespace web

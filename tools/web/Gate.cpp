/*
 * Stands between the HTTP server and the site: requests for the style sheet, the login and the
 * logout are answered here, and the rest needs a session cookie that names a user. A login runs in
 * two passes over the same request. The first checks origin, throttle and limits, starts a thread
 * for the password and returns nothing; the wake from that thread brings the request back, and the
 * second pass finds the result by request id and turns it into a session. The mutex guards the
 * pending logins and their counters, which the server's threads and the password threads share.
 */
#include "Gate.h"

#include "Html.h"

#include <QUrl>
#include <sodium.h>
#include <thread>

namespace web {
namespace {

const QString kHome = QStringLiteral("/overview");

Response redirect(const QString& to)
{
    Response r;
    // 303 makes the browser follow with a GET, so a form that was posted is not posted again to
    // the target.
    r.status = 303;
    r.contentType = "text/plain; charset=utf-8";
    // Only printable ASCII goes in a header; what is encoded already stays so.
    QByteArray location;
    for (const char c : to.toUtf8()) {
        // Bytes of 0x80 and above fail this test whether char is signed or not, so 中 is written as
        // %E4%B8%AD. A line break becomes %0A and cannot start a header of its own.
        if (c > 0x20 && c < 0x7f)
            location += c;
        else
            location += '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
    }
    r.headers.emplaceBack("Location", location);
    return r;
}

Response forbidden()
{
    Response r;
    r.status = 403;
    r.body = page({.title = QStringLiteral("禁止访问"),
                   .body = QStringLiteral("<p>请求来源不符，请从本站页面重新操作。</p>"
                                          "<p><a href=\"/login\">登录</a></p>"), .user = {}, .current = {}, .periodQuery = {}});
    return r;
}

// The login form, with a message above it when there is one.
Response loginPage(int status, const QString& message, const QString& next)
{
    QString body;
    if (!message.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(escape(message));
    body += QStringLiteral("<form class=\"login\" method=\"post\" action=\"/login\">");
    if (!next.isEmpty() && isLocalPath(next))
        body += QStringLiteral("<input type=\"hidden\" name=\"next\" value=\"%1\">").arg(escape(next));
    body += QStringLiteral("<p><label>用户名 <input name=\"name\" autocomplete=\"username\" maxlength=\"64\" "
                           "required autofocus></label></p>"
                           "<p><label>密码 <input type=\"password\" name=\"password\" "
                           "autocomplete=\"current-password\" required></label></p>"
                           "<p><button type=\"submit\">登录</button></p></form>");
    Response r;
    r.status = status;
    r.body = page({.title = QStringLiteral("登录"), .body = body, .user = {}, .current = {}, .periodQuery = {}});
    return r;
}

// This server's own origin as the browser sees it.
QByteArray ownOrigin(const Request& request)
{
    const QByteArray host = request.header("host").trimmed().toLower();
    if (host.isEmpty())
        return QByteArray();
    return (request.https ? "https://" : "http://") + host;
}

// The scheme://host[:port] part of an address.
QByteArray originOf(const QByteArray& url)
{
    const qsizetype scheme = url.indexOf("://");
    if (scheme <= 0)
        return QByteArray();
    // The search starts three characters on, past the "://", so that its own slashes are not taken
    // for the start of the path.
    const qsizetype end = url.indexOf('/', scheme + 3);
    return url.left(end < 0 ? url.size() : end).toLower();
}

// Compares Origin with this server's own origin, and falls back to the Referer just when Origin is
// absent. An Origin of "null" is present and does not match, so it is refused. A request without a
// Host, or with neither header, is refused too.
bool sameOrigin(const Request& request)
{
    const QByteArray own = ownOrigin(request);
    if (own.isEmpty())
        return false;
    const QByteArray origin = request.header("origin").trimmed();
    if (!origin.isEmpty())
        return origin.toLower() == own;
    const QByteArray referer = request.header("referer").trimmed();
    return !referer.isEmpty() && originOf(referer) == own;
}

QByteArray cookie(const Request& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers) {
        // Header names arrive in lower case, so the exact comparison is enough.
        if (key != "cookie")
            continue;
        for (const QByteArray& part : value.split(';')) {
            const QByteArray p = part.trimmed();
            // The '=' belongs to the prefix, otherwise a cookie whose name merely begins with this
            // one would match.
            if (p.startsWith(name + '='))
                return p.mid(name.size() + 1);
        }
    }
    return QByteArray();
}

// Setting and clearing share the same name and path, because the browser replaces a cookie just
// when these agree; Max-Age=0 then makes it drop the cookie at once.
QByteArray sessionCookie(const QByteArray& token, bool https, bool clear)
{
    QByteArray c = QByteArray(kSessionCookie) + '=' + token + "; HttpOnly; SameSite=Strict; Path=/";
    if (clear)
        c += "; Max-Age=0";
    if (https)
        c += "; Secure";
    return c;
}

// The path and query a request asked for, encoded, to come back to.
QString askedFor(const Request& request)
{
    // The path in a Request is already decoded, so it is encoded again here, slashes excepted. A
    // path /findings with line = "A&B" gives /findings?line=A%26B; the caller encodes that once
    // more as the value of next, and reading the query removes that outer layer.
    QString s = QString::fromLatin1(QUrl::toPercentEncoding(request.path, "/"));
    for (qsizetype i = 0; i < request.query.size(); ++i)
        s += (i == 0 ? u'?' : u'&') + urlPart(request.query[i].first) + u'=' + urlPart(request.query[i].second);
    return s;
}

// Gives the first field of that name as text, and an empty string both for a missing field and for
// an empty one.
QString fieldText(const QList<QPair<QString, QByteArray>>& fields, const QString& name)
{
    for (const auto& [k, v] : fields)
        if (k == name)
            return QString::fromUtf8(v);
    return QString();
}

}  // namespace

bool isLocalPath(const QString& next)
{
    // Browsers read "//host" as an address on another host, and treat a backslash there like a
    // slash.
    if (!next.startsWith(u'/') || next.startsWith(QLatin1String("//")) || next.startsWith(QLatin1String("/\\")))
        return false;
    // Browsers drop tabs and line breaks inside an address, so "/", a tab and "/host" would turn
    // into "//host" after the test above had passed.
    for (const QChar c : next)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c.isSpace())
            return false;
    return true;
}

// Splits at '&' and '=' before decoding, so encoded separators stay inside their value.
// "name=a%2Bb+c&next" gives name = "a+b c" and next with an empty value. Values stay bytes, and
// repeated names are kept in order.
QList<QPair<QString, QByteArray>> formFields(const QByteArray& body)
{
    QList<QPair<QString, QByteArray>> out;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        auto decode = [](QByteArray part) {
            // Must come before the percent-decoding, or a real plus sent as %2B would turn into a
            // space.
            part.replace('+', ' ');
            return QByteArray::fromPercentEncoding(part);
        };
        out.append({QString::fromUtf8(decode(pair.left(eq < 0 ? pair.size() : eq))),
                    eq < 0 ? QByteArray() : decode(pair.mid(eq + 1))});
    }
    return out;
}

// A password being checked, on the gate's thread, for one request.
struct Gate::Login {
    // The name cut to 64 characters, the same key the throttle and the counter per name use.
    QString name;
    QString address;
    QString next;
    // Set under the gate's mutex together with the two results below, which mean nothing until
    // then.
    bool done = false;
    bool right = false;
    // The check could not be carried out, which says nothing about the password.
    bool busy = false;
};

// The sessions and the throttle are built from m_settings, not from the moved-from parameter, so
// m_settings has to stay declared before them in the class. The users file is kept by reference
// and must outlive the gate.
Gate::Gate(UsersFile& users, SiteHandler site, std::function<Response()> styleSheet, GateSettings settings)
    : m_users(users),
      m_site(std::move(site)),
      m_styleSheet(std::move(styleSheet)),
      m_settings(std::move(settings)),
      m_sessions(m_settings.sessions, m_settings.now),
      m_throttle(m_settings.throttle, m_settings.now)
{ }

// The password threads are detached and use this object, so destruction blocks until the last of
// them has counted itself out.
Gate::~Gate()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running == 0; });
}

// The returned function holds a plain pointer to the gate, which must outlive the server that
// calls it.
Handler Gate::handler()
{
    return [this](const Request& r, const Wake& w) { return handle(r, w); };
}

// Returns an empty name when there is no valid session; token, if given, receives the cookie's
// value either way.
QString Gate::sessionUser(const Request& request, QByteArray* token)
{
    const QByteArray t = cookie(request, kSessionCookie);
    if (token)
        *token = t;
    return m_sessions.user(t);
}

std::optional<Response> Gate::handle(const Request& request, const Wake& wake)
{
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (request.path == QLatin1String("/style.css") && read) {
        Response r = m_styleSheet();
        bool cached = false;
        // The server adds "no-store" to an answer without Cache-Control, so one is put in here
        // unless the style sheet's handler chose its own.
        for (const auto& h : r.headers)
            cached = cached || h.first.compare("Cache-Control", Qt::CaseInsensitive) == 0;
        if (!cached)
            r.headers.emplaceBack("Cache-Control", "max-age=3600");
        return r;
    }
    // Has to come before the session check, which would otherwise redirect the login page to
    // itself.
    if (request.path == QLatin1String("/login")) {
        if (request.method == "POST")
            return login(request, wake);
        const QString next = request.queryValue(QStringLiteral("next"));
        const QString user = sessionUser(request);
        if (!user.isEmpty()) {
            // next comes from the address and may have been written by anyone, so it is tested
            // before use.
            Response r = redirect(isLocalPath(next) ? next : kHome);
            r.user = user;
            return r;
        }
        return loginPage(200, QString(), next);
    }
    if (request.path == QLatin1String("/logout")) {
        // A plain link or a prefetch is a GET and must not sign anybody out.
        if (request.method != "POST") {
            Response r;
            r.status = 405;
            r.contentType = "text/plain; charset=utf-8";
            r.headers.emplaceBack("Allow", "POST");
            return r;
        }
        return logout(request);
    }

    const QString user = sessionUser(request);
    if (user.isEmpty()) {
        // A program calling the API would follow a redirect and receive the login form instead of
        // an error.
        if (request.path.startsWith(QLatin1String("/api/"))) {
            Response r;
            r.status = 401;
            r.contentType = "application/json; charset=utf-8";
            r.body = QStringLiteral("{\"error\":\"需要登录\"}\n").toUtf8();
            return r;
        }
        return redirect(QStringLiteral("/login?next=") + urlPart(askedFor(request)));
    }
    std::optional<Response> r;
    if (request.method == "HEAD") {
        // The site answers a HEAD as a GET; the server sends no body.
        Request get = request;
        get.method = "GET";
        r = m_site(get, user, wake);
    } else {
        r = m_site(request, user, wake);
    }
    // Without an answer the site is waiting; after its wake the whole of handle() runs again,
    // session check included.
    if (r)
        r->user = user;
    return r;
}

std::optional<Response> Gate::login(const Request& request, const Wake& wake)
{
    {
        std::unique_lock lock(m_mutex);
        const auto it = m_logins.find(request.id);
        // Found means this is the run after the wake; origin and throttle were checked on the
        // first run and are not consulted again.
        if (it != m_logins.end()) {
            if (!it->second->done)
                return std::nullopt;  // its wake is still to come
            const std::shared_ptr<Login> done = it->second;
            m_logins.erase(it);
            // finishLogin() locks the same mutex, which is not recursive, so it would deadlock if
            // this lock were kept.
            lock.unlock();
            return finishLogin(request, *done);
        }
    }
    if (!sameOrigin(request))
        return forbidden();
    const auto fields = formFields(request.body);
    const QString name = fieldText(fields, QStringLiteral("name"));
    QString next = fieldText(fields, QStringLiteral("next"));
    if (next.isEmpty())
        next = request.queryValue(QStringLiteral("next"));
    QByteArray password;
    for (const auto& [k, v] : fields)
        if (k == QLatin1String("password"))
            password = v;

    const QString key = name.left(64);
    if (const qint64 wait = m_throttle.waitMs(key, request.clientAddress); wait > 0) {
        Response r = loginPage(429, QStringLiteral("尝试次数过多，请稍后再试"), next);
        // Rounded up to whole seconds, so the client is not told to come back too early: 1500 ms
        // gives 2.
        r.headers.emplaceBack("Retry-After", QByteArray::number((wait + 999) / 1000));
        return r;
    }

    auto job = std::make_shared<Login>();
    job->name = key;
    job->address = request.clientAddress;
    job->next = next;
    {
        // Testing the limits and raising the counters happen under one lock, otherwise two
        // simultaneous guesses could both find room.
        std::lock_guard lock(m_mutex);
        if (m_checkingName.value(key) >= m_settings.maxLoginsPerName
            || m_checkingAddress.value(job->address) >= m_settings.maxLoginsPerAddress) {
            Response r = loginPage(429, QStringLiteral("尝试次数过多，请稍后再试"), next);
            r.headers.emplaceBack("Retry-After", "1");
            return r;
        }
        if (m_running >= m_settings.maxLoginsWaiting) {
            Response r = loginPage(503, QStringLiteral("登录的人过多，请稍后再试"), next);
            r.headers.emplaceBack("Retry-After", "1");
            return r;
        }
        // The three counters end at different times: m_running when the thread is done, the other
        // two in finishLogin(), once the throttle has the result.
        ++m_running;
        ++m_checkingName[key];
        ++m_checkingAddress[job->address];
        m_logins.emplace(request.id, job);
    }
    const bool validName = checkName(name).isEmpty();
    // The job and the wake are captured by value because this call returns, and its references
    // end, long before the check does.
    std::thread([this, job, wake, validName, password = std::move(password)]() mutable {
        bool right = false;
        bool busy = false;
        try {
            // A name that cannot be one is checked all the same, against no
            // user, so it takes as long.
            right = m_users.verify(validName ? job->name : QString(), password) && validName;
        } catch (const EUsersError&) {
            busy = true;
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so whatever is
            // thrown becomes "busy".
            busy = true;
        }
        sodium_memzero(password.data(), size_t(password.size()));
        {
            std::lock_guard lock(m_mutex);
            job->right = right;
            job->busy = busy;
            job->done = true;
        }
        // Called without the mutex, because the request may run again on another thread at once
        // and needs it; the results must be stored by then.
        wake();
        std::lock_guard lock(m_mutex);
        // Counted down after the wake has returned, so the destructor waits for that as well.
        // Notifying under the lock keeps m_idle alive until the call is over.
        --m_running;
        m_idle.notify_all();
    }).detach();
    return std::nullopt;
}

Response Gate::finishLogin(const Request& request, const Login& done)
{
    // The result is counted before the next guess of this name or from this
    // address may be checked.
    if (!done.busy) {
        if (done.right)
            m_throttle.succeeded(done.name, done.address);
        else
            m_throttle.failed(done.name, done.address);
    }
    {
        std::lock_guard lock(m_mutex);
        // Entries that reach zero are removed, or the tables would grow with each name and address
        // ever tried.
        if (--m_checkingName[done.name] <= 0)
            m_checkingName.remove(done.name);
        if (--m_checkingAddress[done.address] <= 0)
            m_checkingAddress.remove(done.address);
    }
    if (done.busy) {
        Response r = loginPage(503, QStringLiteral("登录的人过多，请稍后再试"), done.next);
        r.headers.emplaceBack("Retry-After", "1");
        return r;
    }
    if (!done.right)
        return loginPage(401, QStringLiteral("用户名或密码错误"), done.next);
    const QByteArray token = m_sessions.start(done.name);
    Response r = redirect(isLocalPath(done.next) ? done.next : kHome);
    r.headers.emplaceBack("Set-Cookie", sessionCookie(token, request.https, false));
    r.user = done.name;
    return r;
}

Response Gate::logout(const Request& request)
{
    if (!sameOrigin(request))
        return forbidden();
    QByteArray token;
    // The name is read before the session ends, since the access log still needs it. The cookie is
    // cleared even if no session was found.
    const QString user = sessionUser(request, &token);
    m_sessions.end(token);
    Response r = redirect(QStringLiteral("/login"));
    r.headers.emplaceBack("Set-Cookie", sessionCookie(QByteArray(), request.https, true));
    r.user = user;
    return r;
}

}  // namespace web

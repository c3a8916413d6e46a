// What the web server runs for every request: the login form, the login and
// the logout, the style sheet, and in front of everything else the check
// that a session is there. Only a signed-in request reaches the site.
//
//   GET  /login      the form (用户名 / 密码 / 登录); signed in: on to `next`
//   POST /login      name, password, next (form-urlencoded); the Origin (or
//                    else the Referer) must be this server's own, or 403
//   POST /logout     the same check; ends the session, clears the cookie
//   GET  /style.css  the style sheet, for anyone
//   anything else    signed in: the site; else a page gets 303 to
//                    /login?next=..., a path under /api/ gets 401 (JSON)
//
// A password is checked on a thread of the gate's own while the connection
// waits without a worker (the handler answers nothing and wakes it), so a
// login's fraction of a second and 64 MiB hold no server thread.
#pragma once

#include "Http.h"
#include "Sessions.h"
#include "Users.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace web {

// The site behind the gate: a request of a signed-in user.
using SiteHandler = std::function<std::optional<Response>(const Request&, const QString& user, const Wake&)>;

inline constexpr char kSessionCookie[] = "velmora_session";

struct GateSettings {
    SessionSettings sessions;
    ThrottleSettings throttle;
    NowMs now = steadyNow();
    int maxLoginsWaiting = 16;  // more at once get 503
    // Logins being checked at once for one name and from one address; more
    // get 429, so that guesses sent side by side are counted one by one.
    int maxLoginsPerName = 1;
    int maxLoginsPerAddress = 4;
};

class Gate {
public:
    Gate(UsersFile& users, SiteHandler site, std::function<Response()> styleSheet, GateSettings settings = {});
    ~Gate();  // waits for the checks of passwords in progress
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    std::optional<Response> handle(const Request& request, const Wake& wake);
    // handle() as the server takes it.
    Handler handler();

private:
    struct Login;
    std::optional<Response> login(const Request& request, const Wake& wake);
    Response finishLogin(const Request& request, const Login& done);
    Response logout(const Request& request);
    QString sessionUser(const Request& request, QByteArray* token = nullptr);

    UsersFile& m_users;
    SiteHandler m_site;
    std::function<Response()> m_styleSheet;
    GateSettings m_settings;
    Sessions m_sessions;
    Throttle m_throttle;

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_idle;
    std::map<quint64, std::shared_ptr<Login>> m_logins;  // by request id
    QHash<QString, int> m_checkingName;  // logins being checked, per name
    QHash<QString, int> m_checkingAddress;  // and per client address
    int m_running = 0;
};

// Whether `next` may be gone to after a login: a path of this server
// ("/..."), never "//host" or "/\host" or one with a space or control
// character in it.
bool isLocalPath(const QString& next);

// The name and value pairs of an application/x-www-form-urlencoded body.
QList<QPair<QString, QByteArray>> formFields(const QByteArray& body);

}  // namespace web

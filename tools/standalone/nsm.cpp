/*
 * Speaks the session manager's OSC protocol through one liblo server that both sends and receives.
 * announce opens it, registers the handlers with the Session as their data and sends the
 * announcement; poll then runs those handlers on the calling thread. They only note what arrived:
 * requests gather in pending until poll hands them over, while the answer to the announcement
 * stays in the Session.
 */
#include "nsm.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qrvnsm {

namespace {

constexpr int API_MAJOR = 1;
constexpr int API_MINOR = 2;
// The error code the protocol gives a failed operation.
constexpr int ERR_GENERAL = -1;

void onLoError(int, const char*, const char*) {}

Session& self(void* data) { return *static_cast<Session*>(data); }

int onOpen(const char*, const char*, lo_arg** argv, int, lo_message, void* data)
{
    // The argv strings belong to the message, so they are copied here before liblo frees it. The
    // reads need no check of argc, as the handler is registered for "sss".
    Requests& p = self(data).pending;
    p.open = true;
    p.path = &argv[0]->s;
    p.displayName = &argv[1]->s;
    p.clientId = &argv[2]->s;
    return 0;
}

int onSave(const char*, const char*, lo_arg**, int, lo_message, void* data)
{
    self(data).pending.save = true;
    return 0;
}

int onShow(const char*, const char*, lo_arg**, int, lo_message, void* data)
{
    // Show and hide cancel each other, so the last to arrive before a poll wins: show, then hide,
    // leaves only hide set.
    self(data).pending.show = true;
    self(data).pending.hide = false;
    return 0;
}

int onHide(const char*, const char*, lo_arg**, int, lo_message, void* data)
{
    self(data).pending.hide = true;
    self(data).pending.show = false;
    return 0;
}

// "/reply" s:"/nsm/server/announce" s:message s:server_name s:capabilities
int onReply(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data)
{
    Session& s = self(data);
    if (argc >= 1 && types[0] == 's' && std::strcmp(&argv[0]->s, "/nsm/server/announce") == 0) {
        s.announced = true;
        if (argc >= 3 && types[2] == 's') s.managerName = &argv[2]->s;
    }
    return 0;
}

// "/error" s:path i:code s:message
int onError(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data)
{
    Session& s = self(data);
    if (argc >= 3 && types[0] == 's' && std::strcmp(&argv[0]->s, "/nsm/server/announce") == 0)
        s.refusal = types[2] == 's' ? &argv[2]->s : "refused";
    return 0;
}

}  // namespace

Session::~Session()
{
    if (manager) lo_address_free(manager);
    if (server) lo_server_free(server);
}

std::string managerUrl()
{
    const char* url = std::getenv("NSM_URL");
    return url ? url : "";
}

bool announce(Session& s, const std::string& url, const std::string& executable, bool gui,
              std::string& error)
{
    s.manager = lo_address_new_from_url(url.c_str());
    if (!s.manager) {
        error = "NSM_URL '" + url + "' is no OSC address";
        return false;
    }
    // The null port lets the system pick a free one; the protocol follows the manager's address,
    // so a UDP URL gets a UDP socket.
    s.server = lo_server_new_with_proto(nullptr, lo_address_get_protocol(s.manager), onLoError);
    if (!s.server) {
        error = "cannot open a socket to answer the session manager";
        return false;
    }
    lo_server_add_method(s.server, "/nsm/client/open", "sss", onOpen, &s);
    lo_server_add_method(s.server, "/nsm/client/save", "", onSave, &s);
    lo_server_add_method(s.server, "/nsm/client/show_optional_gui", "", onShow, &s);
    lo_server_add_method(s.server, "/nsm/client/hide_optional_gui", "", onHide, &s);
    // A null type string matches any arguments, hence the checks of argc and types in these two
    // handlers.
    lo_server_add_method(s.server, "/reply", nullptr, onReply, &s);
    lo_server_add_method(s.server, "/error", nullptr, onError, &s);
    const char* caps = gui ? ":optional-gui:" : ":";
    // Sent from s.server, so the manager's answers come back to the socket that poll reads.
    if (lo_send_from(s.manager, s.server, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii",
                     "Quorvel Reverb", caps, executable.c_str(), API_MAJOR, API_MINOR,
                     int(getpid())) < 0) {
        error = "cannot reach the session manager at " + url;
        return false;
    }
    return true;
}

Requests poll(Session& s, int waitMs)
{
    // Only the first receive may wait; the loop's zero timeout drains the rest, so three queued
    // messages cost one wait at most.
    if (s.server && lo_server_recv_noblock(s.server, waitMs) > 0)
        while (lo_server_recv_noblock(s.server, 0) > 0) {
        }
    Requests r = s.pending;
    s.pending = Requests{};
    return r;
}

void reply(Session& s, const char* path, bool ok, const std::string& message)
{
    if (ok)
        lo_send_from(s.manager, s.server, LO_TT_IMMEDIATE, "/reply", "ss", path, message.c_str());
    else
        lo_send_from(s.manager, s.server, LO_TT_IMMEDIATE, "/error", "sis", path, ERR_GENERAL,
                     message.c_str());
}

void guiShown(Session& s, bool shown)
{
    lo_send_from(s.manager, s.server, LO_TT_IMMEDIATE,
                 shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", "");
}

}  // namespace qrvnsm

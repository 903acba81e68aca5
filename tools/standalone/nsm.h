// The Non Session Manager side of quorvel-reverb (liblo): when NSM_URL
// names a session manager, the program announces itself, waits to be told
// which session folder is its own, and then answers save, show and hide.
// The manager quits a client with SIGTERM. All of it runs on the main
// thread, polled between the window's ticks; nothing here reaches the
// audio thread.
#pragma once

#include <lo/lo.h>

#include <string>

namespace qrvnsm {

// What the manager asked for since the last poll.
struct Requests {
    bool open = false;  // `path`, `displayName` and `clientId` are set
    std::string path, displayName, clientId;
    bool save = false;
    bool show = false, hide = false;
};

struct Session {
    lo_server server = nullptr;
    lo_address manager = nullptr;
    bool announced = false;  // the manager answered the announce
    std::string managerName;
    std::string refusal;  // the manager's /error to the announce
    Requests pending;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

// The manager's URL from the environment; empty without one.
std::string managerUrl();
// Opens a socket and announces the program to the manager at `url`
// (optional GUI when `gui`). False with `error` set when the URL is no
// usable address.
bool announce(Session& s, const std::string& url, const std::string& executable, bool gui,
              std::string& error);
// Takes every message that has arrived, waiting at most `waitMs` for the
// first; returns what they ask for and clears it.
Requests poll(Session& s, int waitMs);
// Answers a request: "/reply PATH MESSAGE", or "/error PATH CODE MESSAGE"
// when `ok` is false.
void reply(Session& s, const char* path, bool ok, const std::string& message);
// Tells the manager whether the window shows.
void guiShown(Session& s, bool shown);

}  // namespace qrvnsm
